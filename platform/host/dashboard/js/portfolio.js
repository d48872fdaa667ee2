// The portfolio panel: the index, the window and the stocks (a table to edit, a
// pasted list, or a scheme's holdings). Every change goes into the URL.
import {el, clear, field, select, showDate, apiDate, uniqueId} from './dom.js';
import {state, writeUrl} from './state.js';
import {format} from './format.js';

const WINDOW_DAYS = 120;
let chosenScheme = null;  // the scheme whose holdings were taken last, kept selected

// The portfolio as the requests take it, with the defaults filled in.
export function portfolioOf(ref) {
  const days = ref.tradingDays;
  const last = days.length ? days[days.length - 1] : ref.systemDate;
  const first = days.length ? days[Math.max(0, days.length - WINDOW_DAYS)] : ref.systemDate;
  const index = state.index ?? ref.schemes[0]?.index ?? ref.indices[0]?.code ?? '';
  let stocks = state.stocks;
  if (stocks === null) {
    const scheme = ref.schemes.find((s) => s.index === index) ?? ref.schemes[0];
    stocks = scheme ? holdingsOf(scheme) : [];
  }
  return {index, from: state.from ?? String(first), to: state.to ?? String(last), stocks};
}

function holdingsOf(scheme) {
  return (scheme.stocks ?? []).map((s) => ({code: String(s.code), amount: String(s.amount), price: String(s.price)}));
}

// "CODE AMOUNT PRICE" a line (blanks, tabs, commas or semicolons between); a header
// line or a line that does not read is left out and counted.
export function parseStocks(text) {
  const stocks = [];
  let skipped = 0;
  for (const line of text.split(/\r?\n/)) {
    const parts = line.trim().split(/[\s,;]+/).filter(Boolean);
    if (parts.length === 0) continue;
    if (parts.length < 3 || !Number.isFinite(Number(parts[1])) || !Number.isFinite(Number(parts[2]))) {
      skipped += 1;
      continue;
    }
    stocks.push({code: parts[0], amount: parts[1], price: parts[2]});
  }
  return {stocks, skipped};
}

// Builds the panel into `root`; onChange() after every change of the portfolio.
export function renderPortfolio(root, ref, onChange) {
  clear(root);
  const current = portfolioOf(ref);
  const changed = () => {
    writeUrl();
    onChange();
  };

  root.append(el('h2', {id: 'portfolio-title', text: 'Portfolio'}));
  const index = select(ref.indices.map((i) => ({value: i.code, label: `${i.code} ${i.name ?? ''}`})), current.index);
  index.id = 'portfolio-index';
  index.addEventListener('change', () => {
    state.index = index.value;
    changed();
  });
  const dateInput = (id, value, key) => {
    const input = el('input', {id, type: 'text', inputmode: 'numeric', placeholder: 'yyyy-mm-dd', autocomplete: 'off',
      value: showDate(value), pattern: '\\d{4}-\\d{2}-\\d{2}'});
    input.addEventListener('change', () => {
      state[key] = apiDate(input.value) ?? input.value.trim();
      input.value = showDate(state[key]);
      changed();
    });
    return input;
  };
  root.append(el('div', {className: 'row'},
    field('Index', index),
    field('From', dateInput('portfolio-from', current.from, 'from')),
    field('To', dateInput('portfolio-to', current.to, 'to'))));

  // The stocks table: every edit writes the whole list into the state.
  const rowsBody = el('tbody');
  const readTable = () => {
    state.stocks = [...rowsBody.rows].map((tr) => {
      const [code, amount, price] = [...tr.querySelectorAll('input')].map((i) => i.value.trim());
      return {code, amount, price};
    });
    summary.textContent = summaryText(state.stocks);
    changed();
  };
  const addRow = (stock, focus) => {
    const n = rowsBody.rows.length + 1;
    const cell = (key, label, mode) => el('td', {}, el('input', {type: 'text', value: stock[key] ?? '', inputmode: mode,
      'aria-label': `${label} of stock ${n}`, autocomplete: 'off', dataset: {stock: key}, onchange: readTable}));
    const remove = el('button', {type: 'button', className: 'icon', 'aria-label': `Remove stock ${n}`, text: '×',
      onclick: () => {
        tr.remove();
        readTable();
      }});
    const tr = el('tr', {}, cell('code', 'Code', 'text'), cell('amount', 'Amount', 'numeric'), cell('price', 'Price', 'decimal'),
      el('td', {}, remove));
    rowsBody.append(tr);
    if (focus) tr.querySelector('input').focus();
  };
  for (const stock of current.stocks) addRow(stock, false);
  const summary = el('p', {className: 'summary', id: 'portfolio-summary', role: 'status', text: summaryText(current.stocks)});
  const tableBox = el('div', {className: 'scroll stocks', tabindex: '-1'},
    el('table', {id: 'portfolio-stocks'},
      el('caption', {className: 'visually-hidden', text: 'Stocks of the portfolio'}),
      el('thead', {}, el('tr', {}, el('th', {scope: 'col', text: 'Code'}), el('th', {scope: 'col', text: 'Amount'}),
        el('th', {scope: 'col', text: 'Price'}), el('th', {scope: 'col'}, el('span', {className: 'visually-hidden', text: 'Remove'})))),
      rowsBody));
  const add = el('button', {type: 'button', className: 'secondary', id: 'portfolio-add', text: 'Add a stock',
    onclick: () => {
      addRow({code: '', amount: '', price: ''}, true);
    }});
  root.append(el('h3', {text: 'Stocks'}), summary, tableBox, el('div', {className: 'buttons'}, add));

  // Pasted as text.
  const pasteId = uniqueId('paste');
  const paste = el('textarea', {id: pasteId, rows: '4', placeholder: '600000SS 10000 8.5\n000001SZ 5000 11', spellcheck: 'false'});
  const pasteNote = el('p', {className: 'hint', role: 'status'});
  const usePaste = el('button', {type: 'button', className: 'secondary', id: 'portfolio-use-paste', text: 'Use the pasted list',
    onclick: () => {
      const {stocks, skipped} = parseStocks(paste.value);
      state.stocks = stocks;
      writeUrl();
      renderPortfolio(root, ref, onChange);
      onChange();
      const note = root.querySelector('#portfolio-paste-note');
      if (note) note.textContent = `${stocks.length} stocks taken${skipped ? `, ${skipped} lines left out` : ''}.`;
    }});
  pasteNote.id = 'portfolio-paste-note';
  root.append(el('details', {className: 'paste'},
    el('summary', {text: 'Paste a list'}),
    field('Stocks, one a line: code, amount, price', paste), el('div', {className: 'buttons'}, usePaste), pasteNote));

  // A scheme's holdings.
  if (ref.schemes.length > 0) {
    const scheme = select(ref.schemes.map((s) => ({value: String(s.id), label: `${s.id} ${s.name ?? ''} (${s.index})`})));
    scheme.id = 'portfolio-scheme';
    if (chosenScheme !== null) scheme.value = chosenScheme;
    const use = el('button', {type: 'button', className: 'secondary', id: 'portfolio-use-scheme', text: "Use its holdings",
      onclick: () => {
        const chosen = ref.schemes.find((s) => String(s.id) === scheme.value);
        if (!chosen) return;
        chosenScheme = scheme.value;
        state.stocks = holdingsOf(chosen);
        state.index = chosen.index;
        writeUrl();
        renderPortfolio(root, ref, onChange);
        onChange();
        root.querySelector('#portfolio-use-scheme')?.focus();
      }});
    root.append(el('div', {className: 'row end'}, field('Demo scheme', scheme), el('div', {className: 'buttons'}, use)));
  }
}

function summaryText(stocks) {
  let value = 0;
  for (const s of stocks) value += (Number(s.amount) || 0) * (Number(s.price) || 0);
  return `${stocks.length} stock${stocks.length === 1 ? '' : 's'}, worth ¥${format(value, 'money')} at the prices given`;
}
