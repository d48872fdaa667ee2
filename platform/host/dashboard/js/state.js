// The page's whole state, kept in the URL's fragment so that a view can be shared
// and reloaded:
//   #v=VIEW&ix=INDEX&from=YYYYMMDD&to=YYYYMMDD&s=CODE:AMOUNT:PRICE,...&VIEW.FIELD=VALUE...&run=1
// `s` absent: the default holdings; `s=` an empty list. A VIEW.FIELD is a value the
// person set; fields without one take their defaults. run=1: the view's request is
// sent again on load.

export const state = {
  view: null,
  index: null,
  from: null,
  to: null,
  stocks: null,  // [{code, amount, price}] of texts, or null for the default
  fields: {},    // {view: {field: text}}
  run: false,
};

const enc = (text) => encodeURIComponent(String(text));

export function readUrl(hash = location.hash) {
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  state.view = null;
  state.index = null;
  state.from = null;
  state.to = null;
  state.stocks = null;
  state.fields = {};
  state.run = false;
  for (const part of text.split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const key = decodeSafe(eq < 0 ? part : part.slice(0, eq));
    const raw = eq < 0 ? '' : part.slice(eq + 1);
    if (key === 's') {
      state.stocks = raw === '' ? [] : raw.split(',').map((item) => {
        const [code = '', amount = '', price = ''] = item.split(':').map(decodeSafe);
        return {code, amount, price};
      });
      continue;
    }
    const value = decodeSafe(raw);
    if (key === 'v') state.view = value;
    else if (key === 'ix') state.index = value;
    else if (key === 'from') state.from = value;
    else if (key === 'to') state.to = value;
    else if (key === 'run') state.run = value === '1';
    else if (key.includes('.')) {
      const dot = key.indexOf('.');
      const view = key.slice(0, dot);
      (state.fields[view] ??= {})[key.slice(dot + 1)] = value;
    }
  }
}

function decodeSafe(text) {
  try {
    return decodeURIComponent(text.replaceAll('+', ' '));
  } catch {
    return text;
  }
}

// The fragment of a state (the page's own unless another is given).
export function urlOfState(of = state) {
  const parts = [];
  if (of.view) parts.push(`v=${enc(of.view)}`);
  if (of.index) parts.push(`ix=${enc(of.index)}`);
  if (of.from) parts.push(`from=${enc(of.from)}`);
  if (of.to) parts.push(`to=${enc(of.to)}`);
  if (of.stocks) {
    parts.push('s=' + of.stocks.map((s) => [s.code, s.amount, s.price].map(enc).join(':')).join(','));
  }
  for (const [view, values] of Object.entries(of.fields)) {
    for (const [name, value] of Object.entries(values)) parts.push(`${enc(view)}.${enc(name)}=${enc(value)}`);
  }
  if (of.run) parts.push('run=1');
  return '#' + parts.join('&');
}

// push: a new history entry (a switch of view), else the current one is replaced.
export function writeUrl(push = false) {
  const url = urlOfState();
  if (url === location.hash) return;
  if (push) history.pushState(null, '', url);
  else history.replaceState(null, '', url);
}
