// The pieces every view's answer is made of: figures, tables (sortable, with their
// CSV), charts and the missing-quotes table. A cell shows its figure as its kind
// says (format.js: decimals, separators; the unit is in the column head); the CSV
// holds each value's text as the answer's JSON has it; the charts and the sorting
// read the numbers.
import {el, showDate} from './dom.js';
import {saveText, toCsv} from './download.js';
import {num, textOf} from './answers.js';
import {format, headText, implausible, KINDS} from './format.js';
import {columns as columnsOf, gloss} from './labels.js';

const numeric = (kind) => !!KINDS[kind] && !KINDS[kind].text;

// The text a cell or figure shows, and the node that shows it: an implausible figure
// is marked (class implausible, its reason as the tooltip), never left out.
function showValue(node, value, kind) {
  node.textContent = kind === 'date' ? showDate(textOf(value)) : format(value, kind);
  const reason = implausible(value, kind);
  if (reason) {
    node.classList.add('implausible');
    node.dataset.flag = reason;
    node.title = `${reason}; the answer says ${textOf(value)}`;
  } else if (kind === 'updown' && textOf(value) !== node.textContent) {
    node.title = textOf(value);
    node.lang = 'en';
  } else if (kind === 'text' && gloss(textOf(value))) {
    // A known text of the module (a model's name, a remark): its English as tooltip.
    node.title = gloss(textOf(value));
  }
  return node;
}

// A column's head: its English label with the unit, the attribute's name as tooltip.
function headOf(column) {
  return headText(column.label, column.kind, column.unit);
}

// columns: [{key, label, kind, unit}] (labels.js; kind as in format.js); rows:
// objects by key. source: the answer's element or record set the rows are
// (data-source, for checks). The first column stays in view when the table scrolls.
export function table({title, name, columns, rows, source, sortable = false, filename}) {
  const body = el('tbody', {dataset: {source}});
  const order = rows.map((row, i) => i);
  const headCells = columns.map((column) => {
    const th = el('th', {scope: 'col', className: numeric(column.kind) ? 'num' : undefined, title: column.key,
      dataset: {key: column.key, kind: column.kind}});
    const text = headOf(column);
    if (sortable) {
      th.setAttribute('aria-sort', 'none');
      th.append(el('button', {type: 'button', className: 'sort', text,
        'aria-label': `Sort by ${text}`, onclick: () => sortBy(column, th)}));
    } else {
      th.textContent = text;
    }
    return th;
  });
  const fill = () => {
    body.replaceChildren(...order.map((i) => el('tr', {dataset: {row: String(i)}},
      columns.map((column) => showValue(el('td', {className: numeric(column.kind) ? 'num' : undefined,
        dataset: {key: column.key}}), rows[i][column.key], column.kind)))));
  };
  let sorted = {key: null, direction: 1};
  const sortBy = (column, th) => {
    const direction = sorted.key === column.key ? -sorted.direction : 1;
    sorted = {key: column.key, direction};
    const value = (i) => rows[i][column.key] ?? '';
    order.sort((a, b) => {
      if (numeric(column.kind) || column.kind === 'date') {
        const x = num(value(a));
        const y = num(value(b));
        if (x !== y) return ((x ?? -Infinity) < (y ?? -Infinity) ? -1 : 1) * direction;
        return a - b;
      }
      return (textOf(value(a)).localeCompare(textOf(value(b))) || a - b) * direction;
    });
    for (const cell of headCells) cell.setAttribute('aria-sort', 'none');
    th.setAttribute('aria-sort', direction > 0 ? 'ascending' : 'descending');
    fill();
  };
  fill();
  const tableNode = el('table', {className: 'figures-table', dataset: {table: name}},
    el('caption', {text: title}),
    el('thead', {}, el('tr', {}, headCells)), body);
  // The CSV keeps the attribute names and each value's JSON text: what a program
  // reading it needs, the same as reading the JSON (docs/dashboard.md).
  const csv = () => toCsv(columns.map((c) => c.key), order.map((i) => columns.map((c) => textOf(rows[i][c.key]))));
  const download = el('button', {type: 'button', className: 'secondary', dataset: {download: 'csv', table: name},
    text: 'CSV', 'aria-label': `Download ${title} as CSV`,
    onclick: () => saveText(filename || `${name}.csv`, csv(), 'text/csv;charset=utf-8')});
  return el('div', {className: 'block'},
    el('div', {className: 'block-head'}, el('h3', {text: title}), download),
    el('div', {className: 'scroll', tabindex: '0', role: 'region', 'aria-label': title}, tableNode));
}

// Key figures of one answer element: items [{key, label, kind, unit, value}]
// (labels.js' columns with the value).
export function figures(items, source) {
  return el('dl', {className: 'figures', dataset: {source, row: '0'}},
    items.map((item) => el('div', {className: 'figure'},
      el('dt', {text: headOf(item), title: item.key}),
      showValue(el('dd', {dataset: {key: item.key, kind: item.kind}}), item.value, item.kind))));
}

export function missingQuotes(missing, withScheme) {
  const columns = columnsOf('missing', withScheme ? ['scheme', 'code', 'date'] : ['code', 'date']);
  return table({title: 'Missing quotes', name: 'missing', columns, rows: missing, source: 'missing',
    sortable: true, filename: 'missing-quotes.csv'});
}

const PALETTE = ['#1f5fa8', '#d1495b', '#2a9d8f', '#e9a23b', '#6d597a', '#3d405b', '#8ab17d', '#b56576'];
export const colour = (i) => PALETTE[i % PALETTE.length];

const charts = new Set();

// A Chart.js chart in a box of its own; drawn at once (no animation) so that what
// is on screen is the answer, not a frame of an animation.
export function chart(title, config) {
  const canvas = el('canvas', {role: 'img', 'aria-label': title});
  const box = el('figure', {className: 'chart'}, el('figcaption', {text: title}), el('div', {className: 'canvas-box'}, canvas));
  const options = config.options ?? {};
  options.animation = false;
  options.responsive = true;
  options.maintainAspectRatio = false;
  options.plugins = {legend: {position: 'bottom'}, ...(options.plugins ?? {})};
  config.options = options;
  pending.push({canvas, config});
  return box;
}

const pending = [];

// Draws the charts made since the last call whose canvas is now on the page (a
// chart needs its box's size).
export function drawCharts() {
  for (const {canvas, config} of pending.splice(0)) {
    if (canvas.isConnected) charts.add(new window.Chart(canvas, config));
  }
}

// Charts of a view that is emptied go with it.
export function dropCharts(container) {
  for (const instance of [...charts]) {
    if (!instance.canvas || !instance.canvas.isConnected || container.contains(instance.canvas)) {
      instance.destroy();
      charts.delete(instance);
    }
  }
}

export function dateLabels(rows, key = 'date') {
  return rows.map((row) => showDate(textOf(row[key])));
}

export function series(rows, key) {
  return rows.map((row) => num(row[key]));
}
