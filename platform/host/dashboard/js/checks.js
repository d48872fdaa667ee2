// The checks a request passes before it is sent: a portfolio with stocks, each with
// a code and numbers where numbers go, real calendar days, a window that does not
// end before it begins, and every number field a number of its kind. Each problem
// names the control it is about, so that the page marks that control; a request
// with problems is not sent.
import {apiDate, showDate} from './dom.js';

const INTEGER = /^[+-]?\d+$/;
const REAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const IDS = /^\s*[+-]?\d+\s*(,\s*[+-]?\d+\s*)*$/;

// yyyymmdd of a real calendar day, or null.
export function calendarDay(text) {
  const t = apiDate(text);
  if (t === null) return null;
  const [y, m, d] = [Number(t.slice(0, 4)), Number(t.slice(4, 6)), Number(t.slice(6))];
  const day = new Date(Date.UTC(y, m - 1, d));
  return day.getUTCFullYear() === y && day.getUTCMonth() === m - 1 && day.getUTCDate() === d ? t : null;
}

const isInteger = (t) => INTEGER.test(t) && Number.isSafeInteger(Number(t));
const isReal = (t) => REAL.test(t) && Number.isFinite(Number(t));

// The problems of a view's request: [{selector, message}] in the order of the page.
// portfolio: {from, to, stocks} as texts; values: the fields' texts by name.
export function checkRequest(view, portfolio, values) {
  const problems = [];
  const problem = (selector, message) => problems.push({selector, message});
  if (view.portfolio) {
    const from = calendarDay(portfolio.from);
    const to = calendarDay(portfolio.to);
    if (from === null) problem('#portfolio-from', 'From must be a calendar day yyyy-mm-dd.');
    if (to === null) problem('#portfolio-to', 'To must be a calendar day yyyy-mm-dd.');
    if (from !== null && to !== null && from > to) {
      problem('#portfolio-to', `To (${showDate(to)}) must not be before From (${showDate(from)}).`);
    }
    if (portfolio.stocks.length === 0) {
      problem('#portfolio-stocks', 'The portfolio has no stocks: add one, paste a list or take a scheme\'s holdings.');
    }
    portfolio.stocks.forEach((stock, i) => {
      const cell = (key) => `#portfolio-stocks tbody tr:nth-child(${i + 1}) input[data-stock=${key}]`;
      if (String(stock.code ?? '').trim() === '') problem(cell('code'), `Stock ${i + 1} has no code.`);
      if (!isInteger(String(stock.amount ?? '').trim())) {
        problem(cell('amount'), `The amount of stock ${i + 1} must be a whole number of shares.`);
      }
      if (view.priced && !isReal(String(stock.price ?? '').trim())) {
        problem(cell('price'), `The price of stock ${i + 1} must be a number.`);
      }
    });
  }
  for (const f of view.fields) {
    const text = String(values[f.name] ?? '').trim();
    const selector = `#field-${f.name}`;
    const kind = f.json ?? f.type;
    if (f.type === 'select' || f.type === 'checks') continue;
    if (kind === 'int' && !isInteger(text)) problem(selector, `${f.label} must be a whole number.`);
    else if (kind === 'int' && ((f.min !== undefined && Number(text) < f.min) || (f.max !== undefined && Number(text) > f.max))) {
      problem(selector, `${f.label} must be a whole number from ${f.min ?? '−∞'} to ${f.max ?? '∞'}.`);
    }
    else if (kind === 'real' && !isReal(text)) problem(selector, `${f.label} must be a number.`);
    else if (kind === 'date' && calendarDay(text) === null) problem(selector, `${f.label} must be a calendar day yyyy-mm-dd.`);
    else if (kind === 'ids' && !IDS.test(text)) problem(selector, `${f.label} must be whole numbers separated by commas.`);
    if (f.notBefore && kind === 'date') {
      const first = view.fields.find((g) => g.name === f.notBefore);
      const a = calendarDay(values[f.notBefore]);
      const b = calendarDay(text);
      if (a !== null && b !== null && a > b) {
        problem(selector, `${f.label} (${showDate(b)}) must not be before ${first?.label ?? f.notBefore} (${showDate(a)}).`);
      }
    }
  }
  return problems;
}
