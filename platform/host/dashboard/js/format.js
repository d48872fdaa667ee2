// The one formatting layer of the page: a figure of a kind (money, ratio, per cent…)
// shown with the kind's decimals, thousands separators and unit. A figure is rounded
// from the decimal text of its JSON number, not from the double, so that nothing the
// binary form adds (1012140.0000000001) reaches the screen and a tie rounds the same
// way whoever rounds the text: half away from zero. The charts use it too (format,
// displayNumber) for their axes and tooltips.
import {Figure} from './answers.js';
import {UP_DOWN} from './labels.js';

// decimals: after the point; unit: shown in the column head; shift: the power of ten
// the answer's figure is multiplied by (a fraction shown in per cent).
export const KINDS = {
  money: {decimals: 2, unit: '¥'},
  points: {decimals: 2, unit: 'pts'},
  ratio: {decimals: 4, unit: ''},
  percent: {decimals: 2, unit: '%'},               // the answer is per cent already
  fraction: {decimals: 2, unit: '%', shift: 2},    // the answer is a fraction: shown in per cent
  contracts: {decimals: 2, unit: 'contracts'},
  rounded: {decimals: 0, unit: 'contracts'},
  count: {decimals: 0, unit: ''},                  // an integer of a unit the column names
  days: {decimals: 2, unit: 'trading days'},
  date: {text: true, unit: ''},
  text: {text: true, unit: ''},
  updown: {text: true, unit: ''},                  // 涨/跌, shown Up/Down
  id: {text: true, unit: ''},                      // ids, codes, types: as the JSON has them
};

const isNumberKind = (kind) => !!KINDS[kind] && !KINDS[kind].text;

// The unit a column of `kind` shows in its head ('' for none); a column may name its own.
export function unitOf(kind, own) {
  if (own !== undefined) return own;
  return KINDS[kind]?.unit ?? '';
}

// "Label (unit)", or the label alone.
export function headText(label, kind, own) {
  const unit = unitOf(kind, own);
  return unit ? `${label} (${unit})` : label;
}

const DECIMAL = /^([+-])?(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

// The text of a number: a Figure's JSON text, a number's shortest form.
function textOfNumber(value) {
  if (value instanceof Figure) return value.text;
  if (typeof value === 'number') return String(value);
  return String(value ?? '').trim();
}

// The decimal text `text` × 10^shift rounded half away from zero to `decimals`,
// with a comma every three integer digits; null when it is no decimal number.
export function roundText(text, decimals, shift = 0) {
  const m = DECIMAL.exec(text);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const negative = m[1] === '-';
  let digits = (m[2] || '') + (m[3] || '');
  // The position of the point, counted in digits from the left of `digits`.
  let point = (m[2] || '').length + Number(m[4] || 0) + shift;
  // Make room so that the point and every kept digit fall inside `digits`.
  if (point < 1) {
    digits = '0'.repeat(1 - point) + digits;
    point = 1;
  }
  const keep = point + decimals;
  if (digits.length < keep + 1) digits += '0'.repeat(keep + 1 - digits.length);
  const kept = digits.slice(0, keep).split('').map(Number);
  if (Number(digits[keep]) >= 5) {
    let i = kept.length - 1;
    while (i >= 0 && kept[i] === 9) kept[i--] = 0;
    if (i >= 0) kept[i] += 1;
    else {
      kept.unshift(1);
      point += 1;
    }
  }
  let whole = kept.slice(0, point).join('').replace(/^0+(?=\d)/, '');
  const fraction = kept.slice(point).join('');
  whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const zero = kept.every((d) => d === 0);
  return `${negative && !zero ? '-' : ''}${whole}${decimals > 0 ? '.' + fraction : ''}`;
}

// A value of the answer (a Figure, a number or a text) as a cell of `kind` shows it.
export function format(value, kind) {
  const form = KINDS[kind];
  if (value === undefined || value === null) return '';
  if (!form || form.text) {
    const text = value instanceof Figure ? value.text : String(value);
    return kind === 'updown' ? UP_DOWN[text] ?? text : text;
  }
  const text = textOfNumber(value);
  if (text === '') return '';
  return roundText(text, form.decimals, form.shift ?? 0) ?? text;
}

// The number a figure of `kind` stands for in the unit it is shown in (a fraction
// × 100), for a chart's point; null for no number.
export function displayNumber(value, kind) {
  const n = value instanceof Figure ? value.value : typeof value === 'number' ? value : Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return null;
  const shift = KINDS[kind]?.shift ?? 0;
  return shift ? n * 10 ** shift : n;
}

// Why a figure of `kind` cannot be what it claims to be, or null. Such a figure is
// shown (never hidden) with a mark and this reason: a per cent beyond ±1,000 %, a
// ratio beyond ±1,000, anything beyond ±10^15 in its unit.
export function implausible(value, kind) {
  if (!isNumberKind(kind)) return null;
  const n = displayNumber(value, kind);
  if (n === null) return null;
  const size = Math.abs(n);
  if (KINDS[kind].unit === '%' && size > 1000) return 'Implausible: beyond ±1,000 %';
  if (kind === 'ratio' && size > 1000) return 'Implausible: a ratio beyond ±1,000';
  if (size >= 1e15) return 'Implausible: beyond 10^15, a figure no portfolio can have';
  return null;
}
