// The Backtest view's answer: POST /v1/backtest answers its own JSON (no outcome or
// result), read here in one place (readBacktest) so that a renamed member of it is
// one edit; the rest of the view reads only what the reader gives.
import {el, showDate} from './dom.js';
import {parseFigures, textOf, num, Figure} from './answers.js';
import {table, chart, colour} from './render.js';
import {drawdown, drawdownChart} from './charts.js';
import {format} from './format.js';
import {columns, column, glossAll} from './labels.js';

// A strategy's figures, by the answer's names.
const FIGURES = ['days', 'varianceReduction', 'inSample', 'mean', 'volatility', 'var95', 'cvar95', 'maxDrawdown',
  'turnover', 'rolls', 'fees', 'finalValue'];

const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object' && !(x instanceof Figure)) : []);

// The answer as the view uses it: {dates, strategies}, every number a Figure.
//   dates: [{date, contract, value, price, evaluated, positions: {name: {ratio, contracts, held}},
//            failures: [{strategy, reason, missing: [{code, date}]}]}]
//   strategies: [{name, kind, model, figures: {days, …}, curve: [{date, value}]}]
//   feeFailure: why the fee rate could not be read ('' when it was)
export function readBacktest(raw) {
  let body;
  try {
    body = parseFigures(raw);
  } catch {
    return {outcome: null, missing: [], result: {}, problem: 'The answer is not JSON.', backtest: null};
  }
  const strategies = list(body?.strategies).map((s) => ({
    name: textOf(s.name), kind: textOf(s.kind), model: textOf(s.model),
    figures: Object.fromEntries(FIGURES.map((k) => [k, s.figures?.[k] ?? null])),
    curve: list(s.curve).map((p) => ({date: textOf(p.date), value: p.value})),
  }));
  const dates = list(body?.dates).map((d) => ({
    date: textOf(d.date), contract: textOf(d.contract), value: d.value, price: d.price, evaluated: d.evaluated === true,
    positions: Object.fromEntries(list(d.positions).map((p) => [textOf(p.name),
      {ratio: p.ratio, contracts: p.contracts, held: p.held === true}])),
    failures: list(d.failures).map((f) => ({strategy: textOf(f.strategy), reason: textOf(f.reason),
      missing: list(f.missing).map((m) => ({code: textOf(m.code), date: textOf(m.date)}))})),
  }));
  return {outcome: null, missing: [], result: {}, problem: null,
    backtest: {dates, strategies, feeFailure: textOf(body?.feeFailure)}};
}

// The models of the last answer shown (the choice of the next request).
let modelsSeen = [];
export const modelsOfLastAnswer = () => modelsSeen;

// The English of the baselines' names; a model is named by its algorithm.
const BASELINES = {none: 'Unhedged', one_to_one: '1:1', full_window_beta: 'Full-window beta'};
const strategyLabel = (s) => BASELINES[s.name] ? `${BASELINES[s.name]} (${s.name})` : s.name;

// The status line: the request was answered; how many dates, and how many failed.
export function backtestStatus(answer) {
  const bt = answer.backtest;
  if (!bt) return el('p', {className: 'status error', role: 'alert', dataset: {code: 'refused'}}, answer.problem);
  const failed = bt.dates.filter((d) => d.failures.length > 0).length;
  const ok = failed === 0;
  const english = glossAll(bt.feeFailure);
  return el('p', {className: ok ? 'status ok' : 'status error', role: ok ? 'status' : 'alert',
    dataset: {code: '0', dates: String(bt.dates.length), failed: String(failed)}},
  `${bt.dates.length} rebalancing dates, ${bt.strategies.length} strategies`
    + (failed ? `; ${failed} ${failed === 1 ? 'date' : 'dates'} with failures (below)` : '; no failure'),
  // Without the fee rate the fees are not counted: the reason, the module's and glossed.
  bt.feeFailure ? el('span', {className: 'fee-failure'}, '; fees not counted: ',
    el('span', {className: 'msg', lang: 'zh', text: bt.feeFailure}),
    english ? el('span', {className: 'gloss', lang: 'en', text: ` (${english})`}) : null) : null);
}

// The gap of the in-sample effectiveness over the out-of-sample variance reduction.
function overfit(figures) {
  const a = num(figures.inSample);
  const b = num(figures.varianceReduction);
  if (a === null || b === null) return null;
  const gap = a - b;
  return new Figure(gap, String(gap));
}

const moneyAxis = (text) => ({title: {display: true, text}, ticks: {callback: (v) => format(v, 'money')}});

export function backtest(answer) {
  const bt = answer.backtest;
  if (!bt || bt.strategies.length === 0) return [];
  modelsSeen = bt.strategies.filter((s) => s.kind === 'model').map((s) => s.name);
  // Every curve on the days of all of them, oldest first.
  const days = [...new Set(bt.strategies.flatMap((s) => s.curve.map((p) => p.date)))].sort();
  const labels = days.map(showDate);
  const valuesOf = (s) => {
    const byDay = new Map(s.curve.map((p) => [p.date, num(p.value)]));
    return days.map((d) => byDay.get(d) ?? null);
  };
  const dashed = (s) => (s.name === 'none' ? {borderDash: [6, 4]} : {});
  const valueBox = chart('Hedged value of each strategy (¥)', {
    type: 'line',
    data: {labels, datasets: bt.strategies.map((s, i) => ({key: s.name, label: strategyLabel(s), data: valuesOf(s),
      borderColor: colour(i), backgroundColor: colour(i), pointRadius: 0, borderWidth: 2, spanGaps: true, ...dashed(s)}))},
    options: {interaction: {mode: 'index', intersect: false}, scales: {y: moneyAxis('hedged value (¥)')},
      plugins: {tooltip: {callbacks: {label: (ctx) => `${ctx.dataset.label}: ${format(ctx.parsed.y, 'money')} ¥`}}}},
  });
  valueBox.dataset.chart = 'backtest-value';
  const drawdownBox = drawdownChart('backtest-drawdown', 'Drawdown of each strategy', labels,
    bt.strategies.map((s, i) => ({key: s.name, label: strategyLabel(s), data: drawdown(valuesOf(s)), colour: i,
      fill: false, ...dashed(s)})));

  const figureRows = bt.strategies.map((s) => ({name: s.name, kind: s.kind, model: s.model, ...s.figures,
    overfit: overfit(s.figures)}));
  const dateRows = bt.dates.map((d) => {
    const row = {date: d.date, contract: d.contract, value: d.value, price: d.price, evaluated: d.evaluated ? 'yes' : 'no'};
    for (const s of bt.strategies) {
      const p = d.positions[s.name];
      row[`ratio.${s.name}`] = p?.ratio ?? null;
      row[`contracts.${s.name}`] = p && p.held ? p.contracts : null;
    }
    return row;
  });
  const perStrategy = bt.strategies.flatMap((s) => [
    {key: `ratio.${s.name}`, label: `${s.name}: ${column('backtest', 'ratio').label}`, kind: 'fraction'},
    {key: `contracts.${s.name}`, label: `${s.name}: ${column('backtest', 'contracts').label}`, kind: 'rounded'},
  ]);
  const failureRows = bt.dates.flatMap((d) => d.failures.map((f) => ({
    date: d.date, strategy: f.strategy || 'every strategy', reason: f.reason, english: glossAll(f.reason),
    missing: f.missing.map((m) => `${m.code} ${showDate(m.date)}`).join('; '),
  })));
  return [
    el('div', {className: 'chart-pair'}, valueBox, drawdownBox),
    table({title: 'Figures of each strategy', name: 'backtest-figures', source: 'strategies', sortable: true,
      rows: figureRows, columns: columns('backtest', ['name', 'kind', 'model', 'days', 'varianceReduction', 'inSample',
        'overfit', 'mean', 'volatility', 'var95', 'cvar95', 'maxDrawdown', 'turnover', 'rolls', 'fees', 'finalValue'])}),
    table({title: 'Rebalancing dates', name: 'backtest-dates', source: 'dates', sortable: true, rows: dateRows,
      columns: [...columns('backtest', ['date', 'contract', 'value', 'price', 'evaluated']), ...perStrategy]}),
    failureRows.length > 0
      ? table({title: 'Failed dates', name: 'backtest-failures', source: 'failures', sortable: true, rows: failureRows,
        columns: columns('backtest', ['date', 'strategy', 'reason', 'english', 'missing'])})
      : el('p', {className: 'hint', dataset: {failures: '0'}, text: 'No date failed: every strategy was held on every date.'}),
  ];
}
