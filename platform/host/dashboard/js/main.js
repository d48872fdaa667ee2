// The dashboard: the reference data, the views' navigation, each view's request
// fields, running a request (progress, cancel), and its answer with downloads.
import {el, clear, field, select, showDate, apiDate, uniqueId} from './dom.js';
import {request, ApiError} from './api.js';
import {readAnswer, textOf} from './answers.js';
import {state, readUrl, writeUrl} from './state.js';
import {portfolioOf, renderPortfolio} from './portfolio.js';
import {VIEWS, viewById, typedValues} from './views.js';
import {missingQuotes, dropCharts, drawCharts} from './render.js';
import {saveText} from './download.js';
import {checkRequest} from './checks.js';
import {gloss} from './labels.js';

let ref = null;
let running = null;  // {controller, view} of the request in flight

const $ = (id) => document.getElementById(id);

// The skip link moves the focus to the view (its href would change the fragment,
// which is the page's state).
function skipToView(event) {
  event.preventDefault();
  $('view').focus();
}

// One column below this width: the view comes first and the answer is scrolled to.
const narrow = () => window.matchMedia('(max-width: 760px)').matches;

async function boot() {
  $('skip-link').onclick = skipToView;
  readUrl();
  try {
    const answer = await request('/v1/reference');
    ref = JSON.parse(answer.text);
  } catch (error) {
    const status = $('boot-status');
    status.className = 'error';
    status.textContent = `The reference data could not be loaded: ${messageOf(error)}`;
    // The token dialog was dismissed: let the person sign in without a reload.
    if (error instanceof ApiError && error.status === 401) {
      status.append(' ', el('button', {type: 'button', id: 'boot-sign-in', text: 'Sign in', onclick: () => {
        status.className = 'loading';
        status.textContent = 'Loading the reference data…';
        boot();
      }}));
    }
    return;
  }
  $('system-date').textContent = `System date ${showDate(ref.systemDate)}`;
  renderPage();
  window.addEventListener('popstate', () => {
    cancelRunning();
    readUrl();
    renderPage();
  });
  document.body.dataset.ready = '1';
}

// Everything the URL's state decides.
function renderPage() {
  renderNav();
  renderPortfolio($('portfolio'), ref, () => renderForm(false));
  renderView();
}

function messageOf(error) {
  if (error instanceof ApiError) return `${error.message} (HTTP ${error.status}, ${error.code})`;
  return error && error.message ? error.message : String(error);
}

function currentView() {
  return viewById(state.view) ?? VIEWS[0];
}

function renderNav() {
  const nav = clear($('views'));
  const list = el('ul');
  for (const view of VIEWS) {
    const active = view === currentView();
    list.append(el('li', {}, el('button', {type: 'button', id: `nav-${view.id}`, className: active ? 'active' : undefined,
      'aria-current': active ? 'page' : undefined, dataset: {view: view.id}, text: view.label,
      onclick: () => switchView(view.id)})));
  }
  nav.append(list);
}

function switchView(id) {
  if (id === currentView().id) return;
  cancelRunning();
  state.view = id;
  state.run = false;
  writeUrl(true);
  renderNav();
  renderView();
  $(`nav-${id}`)?.focus();
}

// ---- a view's fields ------------------------------------------------------------

// The field values in order, each a default unless the person set it.
function valuesOf(view) {
  const own = state.fields[view.id] ?? {};
  const portfolio = portfolioOf(ref);
  const values = {};
  for (const f of view.fields) values[f.name] = own[f.name] ?? f.value({ref, portfolio, values});
  return values;
}

let form = null;  // {view, controls: {name: control}}

function renderView() {
  const view = currentView();
  const root = $('view');
  dropCharts(root);
  clear(root);
  document.body.dataset.view = view.id;
  root.append(el('h2', {id: 'view-title', text: view.label}), el('p', {className: 'about', text: view.about}));
  if (!view.portfolio) {
    root.append(el('p', {className: 'hint', text: view.id === 'margin'
      ? 'Takes its index from the portfolio unless you choose another.' : 'This view does not use the portfolio.'}));
  }
  const fieldsBox = el('div', {className: 'row fields', id: 'view-fields'});
  const run = el('button', {type: 'submit', id: 'run', text: 'Run'});
  const cancel = el('button', {type: 'button', id: 'cancel', className: 'secondary', text: 'Cancel', hidden: true,
    onclick: () => cancelRunning()});
  const formNode = el('form', {id: 'view-form', 'aria-labelledby': 'view-title'}, fieldsBox,
    el('div', {className: 'buttons'}, run, cancel));
  formNode.addEventListener('submit', (event) => {
    event.preventDefault();
    runView();
  });
  root.append(formNode,
    el('div', {id: 'progress', className: 'progress', role: 'status', hidden: true}),
    el('div', {id: 'answer', className: 'answer'}));
  form = {view, controls: {}, box: fieldsBox};
  renderForm(true);
  if (state.run) runView();
}

// Builds the controls (fresh: a new view) or refreshes the values of those the
// person did not set (the portfolio or an earlier field changed).
function renderForm(fresh) {
  if (!form) return;
  const {view} = form;
  const values = valuesOf(view);
  const portfolio = portfolioOf(ref);
  if (fresh) clear(form.box);
  for (const f of view.fields) {
    const value = values[f.name];
    const shown = f.type === 'date' ? showDate(value) : value;
    let control = form.controls[f.name];
    if (f.type === 'checks') {
      const fresher = checksOf(view, f, f.options(ref, values, portfolio), value);
      if (control) control.replaceWith(fresher);
      else form.box.append(fresher);
      form.controls[f.name] = fresher;
      continue;
    }
    if (fresh || !control) {
      control = f.type === 'select' ? select(f.options(ref, values, portfolio), value) : el('input', {
        type: 'text', value: shown, autocomplete: 'off',
        inputmode: f.type === 'int' || f.type === 'date' ? 'numeric' : f.type === 'real' ? 'decimal' : undefined,
        placeholder: f.type === 'date' ? 'yyyy-mm-dd' : undefined});
      control.id = `field-${f.name}`;
      control.dataset.field = f.name;
      control.addEventListener('change', () => {
        const text = f.type === 'date' ? (apiDate(control.value) ?? control.value.trim()) : control.value.trim();
        (state.fields[view.id] ??= {})[f.name] = text;
        if (f.type === 'date') control.value = showDate(text);
        writeUrl();
        renderForm(false);
      });
      form.controls[f.name] = control;
      form.box.append(field(f.label, control, f.type === 'date' ? 'yyyy-mm-dd' : undefined));
    } else if (!(state.fields[view.id] ?? {})[f.name]) {
      if (f.type === 'select') {
        const options = f.options(ref, values, portfolio);
        const fresher = select(options, value);
        control.replaceChildren(...fresher.options);
        control.value = value;
      } else {
        control.value = shown;
      }
    }
  }
}

// A choice of several (checkboxes) as one field: its text the names chosen, comma-
// separated, '' for every one (the default). The last one checked cannot be unchecked.
function checksOf(view, f, options, value) {
  const chosen = new Set(String(value ?? '').split(',').filter(Boolean));
  const all = chosen.size === 0;
  const box = el('fieldset', {className: 'field checks', id: `field-${f.name}`, dataset: {field: f.name}},
    el('legend', {text: f.label}));
  if (options.length === 0) {
    box.append(el('small', {className: 'hint', text: 'Every active model; run once to choose among them.'}));
    return box;
  }
  const inputs = options.map((name) => el('input', {type: 'checkbox', value: name, checked: all || chosen.has(name),
    dataset: {choice: name}}));
  const update = () => {
    const on = inputs.filter((i) => i.checked).map((i) => i.value);
    for (const i of inputs) i.disabled = i.checked && on.length === 1;
    const own = (state.fields[view.id] ??= {});
    if (on.length === inputs.length) delete own[f.name];
    else own[f.name] = on.join(',');
    writeUrl();
  };
  for (const input of inputs) input.addEventListener('change', update);
  for (const i of inputs) i.disabled = i.checked && inputs.filter((j) => j.checked).length === 1;
  box.append(...inputs.map((input) => el('label', {className: 'check'}, input, ` ${input.value}`)));
  return box;
}

// ---- running a request -------------------------------------------------------------

function cancelRunning() {
  if (running) running.controller.abort();
}

// ---- checks before sending -------------------------------------------------------------

function clearProblems() {
  for (const node of document.querySelectorAll('[data-problem]')) {
    node.removeAttribute('aria-invalid');
    node.removeAttribute('aria-errormessage');
    const described = (node.getAttribute('aria-describedby') ?? '').split(' ').filter((id) => id && id !== node.dataset.problem);
    if (described.length) node.setAttribute('aria-describedby', described.join(' '));
    else node.removeAttribute('aria-describedby');
    delete node.dataset.problem;
  }
  for (const node of document.querySelectorAll('.field-error')) node.remove();
}

// Each problem in its control: aria-invalid, and the message beside it (below the
// stocks table for the stocks), tied to the control by aria-describedby.
function showProblems(problems) {
  let first = null;
  for (const {selector, message} of problems) {
    const node = document.querySelector(selector);
    if (!node) continue;
    const note = el('p', {className: 'field-error', id: uniqueId('problem'), text: message});
    if (!node.dataset.problem) {
      node.setAttribute('aria-invalid', 'true');
      node.setAttribute('aria-errormessage', note.id);
      node.setAttribute('aria-describedby', [node.getAttribute('aria-describedby'), note.id].filter(Boolean).join(' '));
      node.dataset.problem = note.id;
      node.addEventListener('input', () => node.removeAttribute('aria-invalid'), {once: true});
    }
    const box = node.closest('.field');
    if (box) box.append(note);
    else (node.closest('.stocks') ?? node).after(note);
    first ??= node;
  }
  const answerBox = $('answer');
  dropCharts(answerBox);
  clear(answerBox).append(el('div', {className: 'status error', id: 'status', role: 'alert', dataset: {outcome: 'invalid'}},
    el('p', {text: `Not sent: ${problems.length === 1 ? 'one field needs' : `${problems.length} fields need`} mending.`}),
    el('ul', {}, problems.map((p) => el('li', {text: p.message})))));
  if (first) {
    if (first.tagName === 'TABLE') $('portfolio-add')?.focus();
    else first.focus();
  }
}

async function runView() {
  const view = currentView();
  clearProblems();
  const problems = checkRequest(view, portfolioOf(ref), valuesOf(view));
  if (problems.length > 0) {
    showProblems(problems);
    return;
  }
  cancelRunning();
  const controller = new AbortController();
  const mine = {controller, view};
  running = mine;
  state.run = true;
  writeUrl();
  const parts = view.parts(portfolioOf(ref), typedValues(view, valuesOf(view)));
  const answerBox = $('answer');
  const progress = $('progress');
  const runButton = $('run');
  const cancel = $('cancel');
  dropCharts(answerBox);
  clear(answerBox);
  const started = Date.now();
  const tick = () => {
    const seconds = Math.floor((Date.now() - started) / 1000);
    progress.replaceChildren(el('progress', {'aria-label': 'Request running'}),
      el('span', {text: ` Running ${view.fn}… ${seconds} s`}));
  };
  tick();
  const timer = setInterval(tick, 1000);
  progress.hidden = false;
  cancel.hidden = false;
  runButton.disabled = true;
  document.body.dataset.busy = '1';
  let outcome;
  try {
    const answers = await Promise.all(parts.map(async (part) => {
      const reply = await request(view.path ?? `/v1/functions/${view.fn}`, {method: 'POST', body: part.body,
        contentType: 'application/json', accept: 'application/json', signal: controller.signal});
      return {...part, raw: reply.text, contentType: reply.contentType};
    }));
    outcome = {answers, companions: await companionsOf(view, answers, controller.signal)};
  } catch (error) {
    outcome = {error};
  } finally {
    clearInterval(timer);
  }
  if (running !== mine) return;  // another request or view took over
  running = null;
  progress.hidden = true;
  clear(progress);
  cancel.hidden = true;
  runButton.disabled = false;
  delete document.body.dataset.busy;
  if (outcome.error) {
    const cancelled = outcome.error.name === 'AbortError';
    // A request the service refused (a field it does not take, one missing, a value
    // of the wrong type) is shown in the service's own words.
    const refusal = outcome.error instanceof ApiError && outcome.error.status === 400;
    answerBox.append(el('p', {className: cancelled ? 'status' : 'status error', id: 'status', role: 'alert',
      dataset: {outcome: cancelled ? 'cancelled' : 'failed', error: outcome.error instanceof ApiError ? outcome.error.code : undefined},
      text: cancelled ? 'Cancelled: the request was not answered.'
        : refusal ? `The service refused the request: ${messageOf(outcome.error)}`
          : `The request failed: ${messageOf(outcome.error)}`}));
    if (narrow()) answerBox.scrollIntoView({block: 'start'});
    return;
  }
  showAnswers(view, outcome.answers, answerBox, outcome.companions);
}

// A view's companion requests (another function whose answer its charts read) go
// once the view's own answers are in, each with code 0; they get no section of
// their own, and one that fails leaves only its chart's line out.
async function companionsOf(view, answers, signal) {
  if (!view.companions) return [];
  if (!answers.every((a) => textOf(readAnswer(a.raw).outcome?.code) === '0')) return [];
  return (await Promise.all(view.companions(portfolioOf(ref)).map(async (c) => {
    try {
      const reply = await request(`/v1/functions/${c.fn}`, {method: 'POST', body: c.body,
        contentType: 'application/json', accept: 'application/json', signal});
      return {...c, ...readAnswer(reply.text)};
    } catch (error) {
      if (error.name === 'AbortError') throw error;
      return null;
    }
  }))).filter(Boolean);
}

function showAnswers(view, answers, box, companions = []) {
  for (const answer of answers) {
    const section = el('section', {className: 'part', dataset: {part: answer.label || 'answer'}});
    if (answer.label) section.append(el('h3', {className: 'part-title', text: answer.label}));
    // A view of another route than the functions' reads its answer its own way.
    Object.assign(answer, (view.read ?? readAnswer)(answer.raw));
    section.append(view.status ? view.status(answer) : statusLine(answer));
    if (answer.missing.length > 0) {
      const missing = answer.missing.map((m) => ({scheme: textOf(m.scheme), code: textOf(m.code), date: textOf(m.date)}));
      section.append(missingQuotes(missing, missing.some((m) => m.scheme !== '')));
    }
    section.append(...view.render(answer, {companions, ref}));
    const name = `${view.fn}${answer.label ? '-' + answer.label.toLowerCase() : ''}`;
    section.append(el('div', {className: 'buttons downloads'},
      el('button', {type: 'button', className: 'secondary', dataset: {download: 'raw'},
        text: `Raw answer${answer.label ? ` (${answer.label.toLowerCase()})` : ''}`,
        'aria-label': `Download the raw answer${answer.label ? ` (${answer.label.toLowerCase()})` : ''}`,
        onclick: () => saveText(`${name}.json`, answer.raw, answer.contentType || 'application/json')})));
    box.append(section);
  }
  drawCharts();
  // A choice among what the answer named (the backtest's models) follows it.
  if (view.fields.some((f) => f.type === 'checks')) renderForm(false);
  // One column: the answer is below the form, out of sight.
  if (narrow()) box.scrollIntoView({block: 'start'});
}

// A message, the module's Chinese kept, with its English when it is a known one.
function messageNodes(message) {
  const english = gloss(message);
  return [el('span', {className: 'msg', lang: 'zh', text: message}),
    english ? el('span', {className: 'gloss', lang: 'en', text: ` (${english})`}) : null];
}

// The module's outcome: the code and message of its ErrorMsg, or of a message
// function's errCode/errMsg (a margin analysis that answers its records has none:
// the service says 0). An answer without one shows what it holds instead.

function statusLine(answer) {
  if (!answer.outcome) {
    return el('p', {className: 'status error', role: 'alert', dataset: {code: 'refused'}},
      answer.problem ?? `Refused: ${reasonOfRefusal(answer.raw)}`);
  }
  const code = textOf(answer.outcome.code);
  const ok = code === '0';
  return el('p', {className: ok ? 'status ok' : 'status error', role: ok ? 'status' : 'alert', dataset: {code}},
    el('span', {className: 'code', text: `code ${code}`}), ' ',
    ...messageNodes(textOf(answer.outcome.message)));
}

// What an answer without an outcome holds instead: an error column of any record
// set (errMsg), else the record sets it has.
function reasonOfRefusal(raw) {
  let body = null;
  try {
    body = JSON.parse(raw);
  } catch {
    return 'the answer is not JSON.';
  }
  const sets = Array.isArray(body?.record_sets) ? body.record_sets : [];
  for (const set of sets) {
    const at = Array.isArray(set.fields) ? set.fields.indexOf('errMsg') : -1;
    const record = Array.isArray(set.records) ? set.records[0] : null;
    if (at >= 0 && Array.isArray(record) && record[at]) {
      const english = gloss(record[at]);
      return `${record[at]}${english ? ` (${english})` : ''}`;
    }
  }
  if (sets.length === 0) return 'the module answered no record set: neither a reason nor records.';
  return `the module answered no reason, only the record sets ${sets.map((s) => s.name || '(unnamed)').join(', ')}.`;
}

boot();
