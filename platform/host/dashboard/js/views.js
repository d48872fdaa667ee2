// The views: each one's request fields (with their defaults from the portfolio
// and the reference data), the request(s) it sends and how it shows the answer.
import {el, showDate} from './dom.js';
import {rowsAt, objectAt, typedValue, textOf, num, Figure} from './answers.js';
import {table, figures, chart, colour, dateLabels, series} from './render.js';
import {cumulative, hedgedYields, drawdown, levelOf, regressionStats, betaBand, cumulativeChart, drawdownChart,
  percentAxis, percentTooltips,
  bandChart, lines, rangeBars, rangeControl, topNBars} from './charts.js';
import {KINDS as FIGURE_KINDS, format} from './format.js';
import {columns, column, inOrder, UP_DOWN} from './labels.js';
import {state, urlOfState} from './state.js';
import {readBacktest, backtest, backtestStatus, modelsOfLastAnswer} from './backtest.js';

// ---- requests ---------------------------------------------------------------

// Every request is a JSON object of typed fields (application/json); the service
// writes the module's request from it and answers the typed JSON.
const windowOf = (p) => ({fromdate: typedValue('date', p.from), todate: typedValue('date', p.to), index: p.index});

// The stock list; `priced`: the function values the portfolio and takes the prices.
function stocksOf(stocks, priced) {
  return stocks.map((s) => (priced
    ? {code: s.code, amount: typedValue('int', s.amount), price: typedValue('real', s.price)}
    : {code: s.code, amount: typedValue('int', s.amount)}));
}

const part = (fields, label = '') => ({label, body: JSON.stringify(fields)});
const onePart = (fields) => [part(fields)];

// ---- reference look-ups -------------------------------------------------------

export function tradingDaysBefore(ref, n) {
  const days = ref.tradingDays.filter((d) => d < ref.systemDate);
  return days.length === 0 ? ref.systemDate : days[Math.max(0, days.length - n)];
}

function contractsOf(ref, index) {
  return ref.contracts.filter((c) => c.index === index).sort((a, b) => a.kind - b.kind || a.lastSettlementDate - b.lastSettlementDate);
}

function schemeOf(ref, id) {
  return ref.schemes.find((s) => String(s.id) === String(id));
}

const LONG_TYPES = new Set(['1', '3', '5']);
const schemeOptions = (ref) => ref.schemes.map((s) => ({value: String(s.id), label: `${s.id} ${s.name ?? ''}`}));
const indexOptions = (ref) => ref.indices.map((i) => ({value: i.code, label: `${i.code} ${i.name ?? ''}`}));
// The contract kinds the module numbers 0–3 (the replay 1–4: its kind + 1).
export const KIND_NAMES = ['current month', 'next month', 'next quarter', 'quarter after'];
const KINDS = KIND_NAMES.map((label, kind) => ({value: String(kind), label}));
const kindName = (kind) => KIND_NAMES[Number(kind)] ?? `kind ${kind}`;

// ---- showing answers ----------------------------------------------------------

// The figures of attributes `keys` of one answer element (labels.js names them).
const figureItems = (fn, row, keys) => columns(fn, keys).map((c) => ({...c, value: row[c.key]}));

function lineChart(title, labels, datasets, options = {}) {
  return chart(title, {
    type: 'line',
    data: {labels, datasets: datasets.map((d, i) => ({
      borderColor: colour(i), backgroundColor: colour(i), pointRadius: 1.5, borderWidth: 2, spanGaps: true, ...d,
    }))},
    options: {interaction: {mode: 'index', intersect: false}, ...options},
  });
}

function barChart(title, labels, datasets, options = {}) {
  return chart(title, {
    type: 'bar',
    data: {labels, datasets: datasets.map((d, i) => ({backgroundColor: colour(i), ...d}))},
    options,
  });
}

// Two value axes: series of different scales (beta and correlation, profit and margin).
function twoAxes(left, right) {
  return {scales: {
    y: {position: 'left', title: {display: true, text: left}},
    y1: {position: 'right', grid: {drawOnChartArea: false}, title: {display: true, text: right}},
  }};
}

// Two charts side by side where the page is wide enough.
const pair = (...boxes) => el('div', {className: 'chart-pair'}, boxes);

function regression(answer) {
  const summary = objectAt(answer.result, 'regression');
  if (!summary) return [];
  const yields = rowsAt(summary, 'yield');
  const points = yields.map((y) => ({x: num(y.index), y: num(y.combi)})).filter((p) => p.x !== null && p.y !== null);
  const xs = points.map((p) => p.x);
  const alpha = num(summary.alpha) ?? 0;
  const beta = num(summary.beta) ?? 0;
  const line = xs.length ? [Math.min(...xs), Math.max(...xs)].map((x) => ({x, y: alpha + beta * x})) : [];
  // Oldest first: the yields compound from the window's first day.
  const ascending = [...yields].reverse();
  const portfolio = series(ascending, 'combi');
  const index = series(ascending, 'index');
  const stats = regressionStats(index, portfolio, num(summary.beta), num(summary.corr));
  // Figures the page derives from the answer, kept as Figures so they are shown alike.
  const derived = (value) => (value === null ? '' : new Figure(value, String(value)));
  return [
    figures([
      ...figureItems('hedging_regression', summary, ['alpha', 'beta', 'corr', 'se']),
      {key: 'n', label: 'Days in the fit', kind: 'count', value: derived(stats.n)},
      {key: 'r2', label: 'R²', kind: 'ratio', value: derived(stats.r2)},
      {key: 'tstat', label: 'Beta t-statistic', kind: 'ratio', value: derived(stats.t)},
    ], 'regression'),
    pair(chart('Portfolio against index daily yields', {
      type: 'scatter',
      data: {datasets: [
        {label: 'Days', data: points, backgroundColor: colour(0), pointRadius: 3},
        {label: 'Fitted line', data: line, type: 'line', borderColor: colour(1), backgroundColor: colour(1), pointRadius: 0, borderWidth: 2},
      ]},
      options: {scales: {x: percentAxis('index yield'), y: percentAxis('portfolio yield')}, plugins: percentTooltips},
    }),
    cumulativeChart('cumulative', 'Cumulative yields: portfolio, index, hedged at the fitted beta', dateLabels(ascending), [
      {key: 'portfolio', label: 'Portfolio', data: cumulative(portfolio)},
      {key: 'index', label: 'Index', data: cumulative(index)},
      {key: 'hedged', label: `Hedged at beta ${format(summary.beta, 'ratio')}`, data: cumulative(hedgedYields(portfolio, index, beta))},
    ])),
    table({title: 'Daily yields', name: 'yields', source: 'yield', sortable: true, rows: yields,
      columns: columns('hedging_regression', ['date', 'combi', 'index'])}),
  ];
}

// The rolling window of the request the answer is of (its vdays).
function windowDaysOf(answer) {
  try {
    const days = JSON.parse(answer.body ?? '{}').vdays;
    return Number.isInteger(days) ? days : null;
  } catch {
    return null;
  }
}

// companions: the answers of the view's companion requests (the regression over the
// same window, whose beta is the full-window line).
function timeVarying(answer, {companions = []} = {}) {
  const rows = rowsAt(answer.result, 'timevarying', 'time');
  if (rows.length === 0) return [];
  const ascending = [...rows].reverse();
  const labels = dateLabels(ascending);
  const betas = series(ascending, 'beta');
  const corrs = series(ascending, 'corr');
  const band = betaBand(betas, corrs, windowDaysOf(answer));
  const whole = companions.map((c) => objectAt(c.result, 'regression')).find((r) => r && num(r.beta) !== null);
  const betaBox = bandChart('beta-band', 'Rolling beta with a band of ±2 standard errors', labels, {
    estimate: betas, lower: band.lower, upper: band.upper, whole: whole ? num(whole.beta) : null,
    estimateLabel: 'Rolling beta', wholeLabel: whole ? `Beta of the whole window (${textOf(whole.beta)})` : '',
  });
  const corrBox = lines('correlation', 'Rolling correlation', labels, [{key: 'corr', label: 'Correlation', data: corrs, colour: 2}],
    {scales: {y: {suggestedMin: 0, suggestedMax: 1, title: {display: true, text: 'correlation'}}}});
  return [
    betaBox,
    whole ? null : el('p', {className: 'hint', text: 'The regression over the whole window did not answer: no full-window beta.'}),
    corrBox,
    rangeControl([betaBox, corrBox], labels),
    table({title: 'Beta and correlation', name: 'timevarying', source: 'time', sortable: true, rows,
      columns: columns('time_varying', ['date', 'beta', 'corr'])}),
  ].filter(Boolean);
}

function position(answer) {
  const rows = rowsAt(answer.result, 'positionset', 'position');
  if (rows.length === 0) return [];
  const first = rows[0];
  return [
    figures(figureItems('calc_position', first, ['stockvalue', 'beta', 'corr']), 'position'),
    barChart('Hedge ratio and effectiveness by model', rows.map((r) => textOf(r.algorithm)), [
      {label: 'Hedge ratio', data: series(rows, 'hedratio')},
      {label: 'Hedging effectiveness (HEI)', data: series(rows, 'hei')},
    ], {scales: {y: percentAxis('per cent')}, plugins: percentTooltips}),
    table({title: 'Position per model', name: 'positions', source: 'position', sortable: true, rows,
      columns: columns('calc_position', ['model', 'algorithm', 'hedratio', 'futureamount', 'roundamount', 'hei', 'risk',
        'stockvalue', 'beta', 'corr'])}),
  ];
}

// ref: the reference data, whose contracts carry their own last settlement date.
function contracts(answer, {ref} = {}) {
  const rows = rowsAt(answer.result, 'contracts', 'contract');
  if (rows.length === 0) return [];
  const settles = (row) => (ref?.contracts ?? []).find((c) => c.code === textOf(row.name))?.lastSettlementDate;
  const planned = rows.map((r) => textOf(r.enddate)).find((d) => d !== '') ?? '';
  const ranges = rows.map((r) => ({
    label: settles(r) ? [textOf(r.name), `settles ${showDate(String(settles(r)))}`] : textOf(r.name),
    min: num(r.minbasis), low: num(r.vardbasis), mid: num(r.midbasis), high: num(r.varubasis), max: num(r.maxbasis),
  }));
  return [
    rangeBars('basis', `Basis of each contract over the window (index points): min, 5 %, median, 95 %, max`, ranges, 'basis'),
    el('ul', {className: 'settlements', 'aria-label': 'Last settlement of each contract and the planned end'},
      rows.map((r) => {
        const own = settles(r);
        const end = textOf(r.enddate) || planned;
        return el('li', {dataset: {contract: textOf(r.name), settles: own ? String(own) : '', end}},
          `${textOf(r.name)}: settles ${own ? showDate(String(own)) : 'on an unknown day'}; the hedge is planned to end ${showDate(end)}`
          + (own && Number(own) < Number(end) ? ' (it settles first: the hedge rolls over)' : ''));
      })),
    table({title: 'Contracts', name: 'contracts', source: 'contract', sortable: true, rows,
      columns: columns('select_contract', ['name', 'price', 'amount', 'enddate', 'dateu', 'shiftt', 'shiftc', 'ricku',
        'tradef', 'predeal', 'prepos', 'dealrate', 'posrate', 'futureBuyDays', 'maxbasis', 'minbasis', 'avgbasis',
        'midbasis', 'stdbasis', 'varubasis', 'vardbasis'])}),
  ];
}

function scenarios(answer) {
  const rows = rowsAt(answer.result, 'scenarioset', 'scenario');
  if (rows.length === 0) return [];
  const labels = rows.map((r) => `${textOf(r.rate)} %`);
  const dashed = {borderDash: [6, 4]};
  return [
    lineChart('Yield and volatility against the hedging rate', labels, [
      {label: 'Yield', data: series(rows, 'yield'), yAxisID: 'y'},
      {label: 'Yield, rounded contracts', data: series(rows, 'ryield'), yAxisID: 'y', ...dashed},
      {label: 'Volatility', data: series(rows, 'vol'), yAxisID: 'y1'},
      {label: 'Volatility, rounded contracts', data: series(rows, 'rvol'), yAxisID: 'y1', ...dashed},
    ], {scales: {y: percentAxis('yield', {position: 'left'}),
      y1: percentAxis('volatility', {position: 'right', grid: {drawOnChartArea: false}})}, plugins: percentTooltips}),
    lineChart('Beta and HEI against the hedging rate', labels, [
      {label: 'Beta', data: series(rows, 'beta')}, {label: 'Beta, rounded contracts', data: series(rows, 'rbeta'), ...dashed},
      {label: 'HEI (right, per cent)', data: series(rows, 'HEI'), yAxisID: 'y1'},
    ], {scales: {y: {position: 'left', title: {display: true, text: 'beta'}},
      y1: percentAxis('HEI', {position: 'right', grid: {drawOnChartArea: false}})}}),
    table({title: 'Scenarios', name: 'scenarios', source: 'scenario', sortable: true, rows,
      columns: columns('scenario_analysis', ['rate', 'amount', 'rounded', 'yield', 'vol', 'beta', 'HEI', 'ryield', 'rvol',
        'rbeta'])}),
  ];
}

const DEPOSIT_COLUMNS = columns('deposit_analysis', ['vc_inter_code', 'c_position_flag', 'c_up_down', 'l_multiple',
  'en_last_price', 'en_extreme_range', 'en_extreme_deposit', 'en_extreme_profit', 'en_extreme_capital_change',
  'en_custom_range', 'en_custom_deposit', 'en_custom_profit', 'en_custom_capital_change']);

function deposit(answer) {
  // A refusal or failure has no records: its outcome is the status line.
  if (!Array.isArray(answer.result.records)) return [];
  const rows = rowsAt(answer.result, 'records');
  const side = answer.label ? `${answer.label}: ` : '';
  const keys = [];
  for (const row of rows) for (const k of Object.keys(row)) if (!keys.includes(k)) keys.push(k);
  const known = new Set(DEPOSIT_COLUMNS.map((c) => c.key));
  const columns = [...DEPOSIT_COLUMNS.filter((c) => keys.includes(c.key)),
    ...keys.filter((k) => !known.has(k)).map((k) => column('deposit_analysis', k))];
  const nodes = [];
  if (rows.length > 0) {
    nodes.push(barChart(`${side}profit and free capital by move`, rows.map((r) => `${textOf(r.vc_inter_code)} ${UP_DOWN[textOf(r.c_up_down)] ?? textOf(r.c_up_down)}`), [
      {label: 'Profit, extreme move', data: series(rows, 'en_extreme_profit')},
      {label: 'Free capital, extreme move', data: series(rows, 'en_extreme_capital_change')},
      {label: 'Profit, custom move', data: series(rows, 'en_custom_profit')},
      {label: 'Free capital, custom move', data: series(rows, 'en_custom_capital_change')},
    ]));
  }
  nodes.push(table({title: `${side}rise and fall records`, name: `margin${answer.label ? '-' + answer.label.toLowerCase() : ''}`,
    source: 'records', sortable: true, rows, columns}));
  return nodes;
}

function replay(answer) {
  const rows = rowsAt(answer.result, 'records');
  if (rows.length === 0) return [];
  const labels = dateLabels(rows, 'l_date');
  const stock = series(rows, 'en_stock_yield');
  const future = series(rows, 'en_future_yield');
  return [
    pair(lineChart('Stock and futures yields', labels, [
      {label: 'Stock yield (cumulative)', data: stock},
      {label: 'Futures yield', data: future},
    ], {scales: {y: percentAxis('yield')}, plugins: percentTooltips}),
    // The wealth of each side is 1 + its yield since the first day.
    drawdownChart('replay-drawdown', 'Drawdown of the stock and futures sides', labels, [
      {key: 'stock', label: 'Stocks', data: drawdown(levelOf(stock), 1), colour: 0},
      {key: 'future', label: 'Futures', data: drawdown(levelOf(future), 1), colour: 1},
    ])),
    chart('Floating profit and margin calls', {
      type: 'bar',
      data: {labels, datasets: [
        {type: 'line', label: 'Floating profit', data: series(rows, 'en_float_profit'), borderColor: colour(2), backgroundColor: colour(2), pointRadius: 1.5, yAxisID: 'y'},
        {type: 'bar', label: 'Additional margin', data: series(rows, 'en_addition_margin'), backgroundColor: colour(3), yAxisID: 'y1'},
      ]},
      options: twoAxes('floating profit', 'additional margin'),
    }),
    table({title: 'Replay by day', name: 'replay', source: 'records', sortable: true, rows,
      columns: columns('history_reprodcut', ['l_date', 'en_stock_yield', 'en_future_yield', 'en_float_profit',
        'en_addition_margin'])}),
  ];
}

// A long scheme's figures carry the prefix Long_ (its margin is l_en_despoccupy):
// one column holds the short and the long scheme's figure of a kind.
export function trackingKey(attribute) {
  if (attribute === 'l_en_despoccupy') return 'en_despoccupy';
  return attribute.startsWith('Long_') ? attribute.slice(5) : attribute;
}

function tracking(answer) {
  const schemes = rowsAt(answer.result, 'hedging', 'hed').map((row) => {
    const out = {};
    for (const [k, v] of Object.entries(row)) out[trackingKey(k)] = v;
    return out;
  });
  if (schemes.length === 0) return [];
  const keys = [];
  for (const row of schemes) for (const k of Object.keys(row)) if (!keys.includes(k)) keys.push(k);
  const heads = columns('hedging_tracking', inOrder('hedging_tracking', keys));
  // The chart shows the top N by a chosen figure (134 schemes make no readable chart).
  const numbers = schemes.map((s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, num(v)])));
  const names = new Map(numbers.map((r, i) => [r, `${textOf(schemes[i].id)} ${textOf(schemes[i].name)}`]));
  const ranked = heads.filter((c) => !FIGURE_KINDS[c.kind]?.text && c.key !== 'status' && numbers.some((r) => r[c.key] !== null));
  return [
    ...topNBars('tracking-top', 'Yields of the schemes (per cent)', numbers, {
      labelOf: (r) => names.get(r),
      bars: [{key: 'Yield', label: 'Scheme'}, {key: 'StockYield', label: 'Stocks'}, {key: 'FutureYield', label: 'Futures'}],
      figures: ranked.map((c) => ({key: c.key, label: c.label})), by: ranked.some((c) => c.key === 'Yield') ? 'Yield' : ranked[0]?.key,
      n: 10,
    }),
    table({title: 'Schemes', name: 'tracking', source: 'hed', sortable: true, rows: schemes, columns: heads}),
    el('nav', {className: 'links', 'aria-label': 'Trends of the schemes'}, el('span', {text: 'Trend of '}),
      schemes.map((s) => el('a', {href: trendUrl(s), dataset: {scheme: textOf(s.id)}, text: `${textOf(s.id)} ${textOf(s.name)}`}))),
  ];
}

// The trend view of a scheme of the tracking, run at once; a fragment link, so the
// page's history handler opens it and Back returns to the tracking. The index is
// left to its default, the scheme's own.
function trendUrl(scheme) {
  const {targetcode, ...others} = state.fields.trend ?? {};
  const fields = {...others, l_scheme_id: textOf(scheme.id)};
  return urlOfState({...state, view: 'trend', fields: {...state.fields, trend: fields}, run: true});
}

function trend(answer) {
  // An analysis that ended early answers its days without <trend_analysis>.
  const days = rowsAt(answer.result, 'trend_analysis', 'time');
  const rows = days.length > 0 ? days : rowsAt(answer.result, 'time');
  if (rows.length === 0) return [];
  const ascending = [...rows].reverse();
  const labels = dateLabels(ascending);
  return [
    pair(lineChart('Profit of the stock and futures sides', labels, [
      {label: 'Profit', data: series(ascending, 'profit')}, {label: 'Stocks', data: series(ascending, 'sprofit')},
      {label: 'Futures', data: series(ascending, 'fprofit')},
    ]),
    // The scheme's wealth is 1 + its compounded yield (the profit itself may be negative).
    drawdownChart('trend-drawdown', 'Drawdown of the scheme (compounded yield)', labels, [
      {key: 'scheme', label: 'Scheme', data: drawdown(levelOf(series(ascending, 'totalyield')), 1), colour: 0},
    ])),
    lineChart('Yield', labels, [
      {label: "Day's yield", data: series(ascending, 'yield')}, {label: 'Compounded', data: series(ascending, 'totalyield')},
    ], {scales: {y: percentAxis('yield')}, plugins: percentTooltips}),
    lineChart('Beta and hedge ratios', labels, [
      {label: 'Beta', data: series(ascending, 'beta')}, {label: "Model's ratio", data: series(ascending, 'bestratio')},
      {label: 'Futures against stock value', data: series(ascending, 'ratio')},
    ], {scales: {y: {title: {display: true, text: 'beta; hedge ratios (1 = 100 %)'}}}}),
    table({title: 'Trend by day', name: 'trend', source: 'time', sortable: true, rows,
      columns: columns('trend_analysis', ['date', 'beta', 'profit', 'sprofit', 'fprofit', 'yield', 'totalyield', 'bestratio',
        'ratio'])}),
  ];
}

// ---- the views ----------------------------------------------------------------

// A field: {name (the API's), label, type: 'text' | 'int' | 'real' | 'date' | 'select',
// json: how the request sends it when the type does not say ('int', 'real', 'date',
// 'ids', 'flag', 'text'; typedValue in answers.js),
// options(ref, values), value(ctx): the default}. ctx: {ref, portfolio, values} with
// the values (texts) of the fields before it. parts(portfolio, values): the requests,
// [{label, body}]; the values are those of typedValues, in the fields' order.
export const VIEWS = [
  {
    id: 'regression', fn: 'hedging_regression', label: 'Regression', portfolio: true,
    about: 'Alpha, beta, correlation and standard error of the portfolio against the index over the window.',
    fields: [],
    parts: (p) => onePart({...windowOf(p), stocks: stocksOf(p.stocks, false)}),
    render: regression,
  },
  {
    id: 'timevarying', fn: 'time_varying', label: 'Time-varying beta', portfolio: true,
    about: 'Beta and correlation over a rolling window of trading days, day by day.',
    fields: [{name: 'vdays', label: 'Rolling window (trading days)', type: 'int', value: () => '20'}],
    parts: (p, v) => onePart({...windowOf(p), ...v, stocks: stocksOf(p.stocks, false)}),
    // The full-window beta: the regression of the same portfolio over the same window.
    companions: (p) => [{fn: 'hedging_regression', body: JSON.stringify({...windowOf(p), stocks: stocksOf(p.stocks, false)})}],
    render: timeVarying,
  },
  {
    id: 'position', fn: 'calc_position', label: 'Position', portfolio: true, priced: true,
    about: 'Hedge ratio, contracts (exact and rounded), effectiveness and exposure of every active model.',
    fields: [
      {name: 'useFutureTrackFlag', label: 'Hedge against', type: 'select', json: 'int', value: () => '0',
        options: () => [{value: '0', label: 'the index'}, {value: '1', label: 'the futures contract'}]},
      {name: 'future', label: 'Contract kind', type: 'select', json: 'int', value: () => '0', options: () => KINDS},
      {name: 'futureInterCode', label: 'Contract', type: 'select', json: 'text',
        value: ({ref, portfolio}) => contractsOf(ref, portfolio.index).find((c) => c.kind === 1)?.code ?? contractsOf(ref, portfolio.index)[0]?.code ?? '',
        options: (ref, values, portfolio) => contractsOf(ref, portfolio.index).map((c) => ({value: c.code, label: `${c.code} (${kindName(c.kind)})`}))},
      {name: 'beta', label: 'Target beta', type: 'real', value: () => '1'},
      {name: 'A', label: 'Risk aversion A', type: 'real', value: () => '3'},
      {name: 'alpha', label: 'Confidence', type: 'real', value: () => '0.95'},
      {name: 'beforedays', label: 'Days before', type: 'int', value: () => '0'},
    ],
    parts: (p, v) => onePart({...windowOf(p), ...v, stocks: stocksOf(p.stocks, true)}),
    render: position,
  },
  {
    id: 'contracts', fn: 'select_contract', label: 'Contracts', portfolio: true, priced: true,
    about: 'Every listed contract of the index compared for a planned hedge, with the basis statistics of the window.',
    fields: [
      {name: 'enddate', label: 'Planned end of the hedge', type: 'date',
        value: ({ref, portfolio}) => {
          const list = contractsOf(ref, portfolio.index);
          return String((list.find((c) => c.kind === 3) ?? list[list.length - 1])?.lastSettlementDate ?? ref.systemDate);
        }},
      {name: 'amount', label: 'Planned contracts', type: 'int', value: () => '10'},
    ],
    parts: (p, v) => onePart({...windowOf(p), ...v, stocks: stocksOf(p.stocks, true)}),
    render: contracts,
  },
  {
    id: 'scenarios', fn: 'scenario_analysis', label: 'Scenarios', portfolio: true, priced: true,
    about: 'The portfolio hedged at 0 % to 100 % of a hedge ratio: yield, volatility, beta and HEI, exact and rounded.',
    fields: [
      {name: 'future', label: 'Contract kind', type: 'select', json: 'int', value: () => '0', options: () => KINDS},
      {name: 'hedRatio', label: 'Hedge ratio (fraction, 1 is 100 %)', type: 'real', value: () => '1'},
    ],
    parts: (p, v) => onePart({...windowOf(p), ...v, stocks: stocksOf(p.stocks, true)}),
    render: scenarios,
  },
  {
    id: 'margin', fn: 'deposit_analysis', label: 'Margin', portfolio: false,
    about: 'Margin, profit and free capital of a futures position in every contract of the index, for a ±10 % and a custom move.',
    fields: [
      {name: 'targetCode', label: 'Index', type: 'select', json: 'text', value: ({portfolio}) => portfolio.index, options: (ref) => indexOptions(ref)},
      {name: 'positionFlag', label: 'Position', type: 'select', json: 'flag', value: () => 'both',
        options: () => [{value: 'both', label: 'long and short'}, {value: '1', label: 'long'}, {value: '2', label: 'short'}]},
      {name: 'futureAmount', label: 'Contracts', type: 'int', value: () => '10'},
      {name: 'indexRange', label: 'Custom move (fraction, 0.05 is +5 %)', type: 'real', value: () => '0.05'},
      {name: 'depositRatio', label: 'Margin ratio (fraction)', type: 'real', value: () => '0.12'},
    ],
    parts: (p, v) => {
      const fields = (flag) => ({indexRange: v.indexRange, futureAmount: v.futureAmount, depositRatio: v.depositRatio,
        targetCode: v.targetCode, positionFlag: flag});
      if (v.positionFlag === 'both') return [part(fields('1'), 'Long'), part(fields('2'), 'Short')];
      return [part(fields(v.positionFlag), v.positionFlag === '1' ? 'Long' : v.positionFlag === '2' ? 'Short' : '')];
    },
    render: deposit,
  },
  {
    id: 'replay', fn: 'history_reprodcut', label: 'Replay', portfolio: false,
    about: 'A hedging scheme replayed over a past period with a futures position: yields, floating profit and margin calls.',
    fields: [
      {name: 'l_scheme_id', label: 'Scheme', type: 'select', json: 'int', options: (ref) => schemeOptions(ref),
        value: ({ref}) => String((ref.schemes.find((s) => LONG_TYPES.has(String(s.type))) ?? ref.schemes[0])?.id ?? '')},
      {name: 'c_scheme_type', label: 'Scheme kind', type: 'select', json: 'flag',
        options: () => [{value: '1', label: 'long'}, {value: '2', label: 'short'}],
        value: ({ref, values}) => (LONG_TYPES.has(String(schemeOf(ref, values.l_scheme_id)?.type ?? '')) ? '1' : '2')},
      {name: 'vc_index_code', label: 'Index', type: 'select', json: 'text', options: (ref) => indexOptions(ref),
        value: ({ref, values, portfolio}) => schemeOf(ref, values.l_scheme_id)?.index ?? portfolio.index},
      // The replay numbers the kinds from 1: 1 is the current month (kind 0).
      {name: 'l_future_index', label: 'Contract held', type: 'select', json: 'int', value: () => '4',
        options: () => KIND_NAMES.map((label, kind) => ({value: String(kind + 1), label}))},
      {name: 'l_future_amount', label: 'Contracts', type: 'int', value: () => '5'},
      {name: 'en_margin_rate', label: 'Margin ratio (fraction)', type: 'real', value: () => '0.12'},
      // tcl_quote lacks the data set's latest days until an analysis back-fills them.
      {name: 'l_begin_date', label: 'From', type: 'date', value: ({ref}) => String(tradingDaysBefore(ref, 63))},
      {name: 'l_end_date', label: 'To', type: 'date', notBefore: 'l_begin_date', value: ({ref}) => String(tradingDaysBefore(ref, 4))},
    ],
    parts: (p, v) => onePart(v),
    render: replay,
  },
  {
    id: 'tracking', fn: 'hedging_tracking', label: 'Tracking', portfolio: false,
    about: 'Profit, yield, risk and effectiveness of every hedging scheme in force you may see.',
    fields: [
      {name: 'fund', label: 'Funds (ids, comma-separated; -1 every fund)', type: 'text', json: 'ids', value: ({ref}) => ref.funds.length ? ref.funds.join(',') : '-1'},
      {name: 'type', label: 'Scheme types (comma-separated)', type: 'text', json: 'ids',
        value: ({ref}) => [...new Set(ref.schemes.map((s) => String(s.type)))].sort().join(',') || '1,2'},
      {name: 'days', label: 'Sample window (trading days)', type: 'int', value: () => '60'},
      {name: 'interest', label: 'Risk-free rate %', type: 'real', value: () => '3'},
      {name: 'op', label: 'Operators (-1 every operator)', type: 'text', json: 'ids', value: () => '-1'},
    ],
    parts: (p, v) => onePart(v),
    render: tracking,
  },
  {
    id: 'trend', fn: 'trend_analysis', label: 'Trend', portfolio: false,
    about: "A hedging scheme day by day over its last trading days: profits, yields, beta and its model's ratio.",
    fields: [
      {name: 'l_scheme_id', label: 'Scheme', type: 'select', json: 'int', options: (ref) => schemeOptions(ref),
        value: ({ref}) => String(ref.schemes[0]?.id ?? '')},
      {name: 'c_beta_type', label: 'Beta of', type: 'select', json: 'flag', value: () => '1',
        options: () => [{value: '1', label: 'the current holdings'}, {value: '0', label: "each day's holdings"}]},
      {name: 'vdays', label: 'Back-test days', type: 'int', value: () => '20'},
      {name: 'targetcode', label: 'Index', type: 'select', json: 'text', options: (ref) => indexOptions(ref),
        value: ({ref, values, portfolio}) => schemeOf(ref, values.l_scheme_id)?.index ?? portfolio.index},
      {name: 'sampledays', label: 'Beta window (trading days)', type: 'int', value: () => '60'},
    ],
    parts: (p, v) => onePart(v),
    render: trend,
  },
  {
    id: 'backtest', fn: 'backtest', path: '/v1/backtest', label: 'Backtest', portfolio: true,
    about: 'Each model and the baselines (unhedged, 1:1, the full-window beta) walked forward over the window: '
      + 'refitted on the lookback days before every rebalancing date, held over the holding days after it.',
    fields: [
      {name: 'lookback', label: 'Lookback L (trading days)', type: 'int', min: 1, max: 1000, value: () => '120'},
      {name: 'holding', label: 'Holding H (trading days)', type: 'int', min: 1, max: 250, value: () => '20'},
      {name: 'future', label: 'Contract kind', type: 'select', json: 'int', value: () => '0', options: () => KINDS},
      // The models of the last answer (every active one when none is chosen).
      {name: 'models', label: 'Models', type: 'checks', value: () => '',
        options: (ref, values) => [...new Set([...modelsOfLastAnswer(),
          ...String(values.models ?? '').split(',').filter(Boolean)])]},
    ],
    parts: (p, v) => {
      const {models, ...rest} = v;
      const chosen = String(models ?? '').split(',').map((m) => m.trim()).filter(Boolean);
      return onePart({...windowOf(p), ...rest, stocks: stocksOf(p.stocks, false),
        ...(chosen.length ? {models: chosen} : {})});
    },
    read: readBacktest,
    status: backtestStatus,
    render: backtest,
  },
];

export const viewById = (id) => VIEWS.find((v) => v.id === id);

// A view's field texts as its request sends them: numbers where the field is one.
export function typedValues(view, values) {
  return Object.fromEntries(view.fields.map((f) => [f.name, typedValue(f.json ?? f.type, values[f.name])]));
}
