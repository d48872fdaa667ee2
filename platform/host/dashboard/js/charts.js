// The analyst's charts: cumulative yields, a band around a rolling estimate,
// underwater (drawdown) curves, ranges as floating bars, the top N of many, and a
// range control for long series. The derived series are small pure functions of
// plain numbers (null for a missing one), exported so that a test can call them
// with a hand-made input; the builders draw them with render.js's chart().
import {el} from './dom.js';
import {chart, colour} from './render.js';

// ---- derived series ---------------------------------------------------------------

// Compounded yield up to each day: Π(1 + r) − 1 over the days so far, oldest first.
// A missing day keeps the level of the day before (null shown, nothing compounded).
export function cumulative(yields) {
  let level = 1;
  return yields.map((r) => {
    if (r === null || r === undefined || !Number.isFinite(r)) return null;
    level *= 1 + r;
    return level - 1;
  });
}

// The portfolio's daily yield with the index hedged away at `beta`: r_p − β·r_i.
export function hedgedYields(portfolio, index, beta) {
  return portfolio.map((p, i) => {
    const x = index[i];
    return p === null || x === null || !Number.isFinite(p) || !Number.isFinite(x) ? null : p - beta * x;
  });
}

// The underwater curve of a value (a wealth level, 1 + a cumulative yield): value /
// its running maximum − 1, 0 at every new high. `start`: the level before the first
// value (1 for a yield since the first day began, so that a first day's loss is a
// drawdown), null for none. A level at or below zero (a wealth wiped out) has no
// drawdown ratio: null, and it does not become the maximum.
export function drawdown(values, start = null) {
  let high = start;
  return values.map((v) => {
    if (v === null || v === undefined || !Number.isFinite(v) || v <= 0) return null;
    if (high === null || v > high) high = v;
    return v / high - 1;
  });
}

// 1 + y: the wealth level of a cumulative yield.
export const levelOf = (yields) => yields.map((y) => (y === null || !Number.isFinite(y) ? null : 1 + y));

// The least-squares figures of y on x that the answer does not carry: n; the
// residual standard error s = sqrt(Σe² / (n − 2)) of the line fitted to these
// yields; SE(β) = s / sqrt(Σ(x − x̄)²); the t-statistic β / SE(β) of the answer's
// beta; R² = corr² of the answer's correlation. Pairs with a missing side are left out.
export function regressionStats(xs, ys, beta, corr) {
  const pairs = xs.map((x, i) => [x, ys[i]]).filter(([x, y]) => Number.isFinite(x) && Number.isFinite(y));
  const n = pairs.length;
  const out = {n, r2: Number.isFinite(corr) ? corr * corr : null, s: null, seBeta: null, t: null};
  if (n < 3) return out;
  const mx = pairs.reduce((a, [x]) => a + x, 0) / n;
  const my = pairs.reduce((a, [, y]) => a + y, 0) / n;
  let sxx = 0;
  let sxy = 0;
  for (const [x, y] of pairs) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  if (!(sxx > 0)) return out;
  const slope = sxy / sxx;
  const intercept = my - slope * mx;
  let sse = 0;
  for (const [x, y] of pairs) sse += (y - intercept - slope * x) ** 2;
  out.s = Math.sqrt(sse / (n - 2));
  out.seBeta = out.s / Math.sqrt(sxx);
  out.t = out.seBeta > 0 && Number.isFinite(beta) ? beta / out.seBeta : null;
  return out;
}

// Smaller |corr| than this leaves the band open: beta/corr is 0/0 there.
export const MIN_CORR = 1e-6;

// The standard error of an OLS beta over n days from the beta and the correlation
// alone: SE² = (1 − ρ²)/(n − 2) · Syy/Sxx and β = ρ·sqrt(Syy/Sxx), so
// SE = |β| · sqrt((1 − ρ²) / ((n − 2) ρ²)). null when n ≤ 2 or ρ ≈ 0.
export function betaSe(beta, corr, n) {
  if (!Number.isFinite(beta) || !Number.isFinite(corr) || !(n > 2) || Math.abs(corr) < MIN_CORR) return null;
  const rho2 = Math.min(corr * corr, 1);
  return Math.abs(beta) * Math.sqrt((1 - rho2) / ((n - 2) * rho2));
}

// β ± k·SE for each day.
export function betaBand(betas, corrs, n, k = 2) {
  const lower = [];
  const upper = [];
  betas.forEach((b, i) => {
    const se = betaSe(b, corrs[i], n);
    lower.push(se === null ? null : b - k * se);
    upper.push(se === null ? null : b + k * se);
  });
  return {lower, upper};
}

// The indices of the `n` rows with the largest values (descending; ties in their
// order; rows without a value last), at most n of them.
export function topN(values, n) {
  const order = values.map((v, i) => i);
  const key = (i) => (Number.isFinite(values[i]) ? values[i] : -Infinity);
  order.sort((a, b) => {
    const x = key(a);
    const y = key(b);
    if (x !== y) return x > y ? -1 : 1;
    return a - b;
  });
  return order.slice(0, Math.max(0, Math.floor(n)));
}

// ---- builders ---------------------------------------------------------------------

// A chart's box marked for the tests and the range control (data-chart).
function named(name, box) {
  box.dataset.chart = name;
  return box;
}

const line = (d, i) => ({borderColor: colour(i), backgroundColor: colour(i), pointRadius: 1.5, borderWidth: 2,
  spanGaps: true, ...d});

// Lines over dates; each dataset may carry a `key` (kept in the chart's data, for tests).
export function lines(name, title, labels, datasets, options = {}) {
  return named(name, chart(title, {
    type: 'line',
    data: {labels, datasets: datasets.map((d, i) => line(d, d.colour ?? i))},
    options: {interaction: {mode: 'index', intersect: false}, ...options},
  }));
}

// An axis of fractions shown in per cent, as the tables show them.
export const percentAxis = (text, more = {}) => ({title: {display: true, text}, ...more,
  ticks: {callback: (v) => `${(v * 100).toFixed(1)} %`}});

// Tooltips of a chart whose values are fractions: each value in per cent, two decimals.
export const percentTooltips = {tooltip: {callbacks: {label: (ctx) => {
  const value = ctx.parsed.y;
  const x = ctx.chart.config.type === 'scatter' ? `${(ctx.parsed.x * 100).toFixed(2)} %, ` : '';
  return `${ctx.dataset.label}: ${x}${value === null ? '' : `${(value * 100).toFixed(2)} %`}`;
}}}};

// Cumulative yields (fractions) as lines, the axis in per cent.
export function cumulativeChart(name, title, labels, datasets) {
  return lines(name, title, labels, datasets, {scales: {y: percentAxis('cumulative yield')}});
}

// Underwater curves: 0 at a new high, below it the fall from the high so far.
export function drawdownChart(name, title, labels, datasets) {
  return lines(name, title, labels, datasets.map((d) => ({fill: 'origin', pointRadius: 0, ...d,
    backgroundColor: `${colour(d.colour ?? 0)}33`})), {scales: {y: {...percentAxis('drawdown'), max: 0}}});
}

// A rolling estimate with its band (lower, upper) and a constant (the full window's).
export function bandChart(name, title, labels, {estimate, lower, upper, whole, estimateLabel, wholeLabel}) {
  const band = `${colour(0)}2e`;
  const datasets = [
    {key: 'upper', label: '±2 standard errors', data: upper, borderColor: band, backgroundColor: band, pointRadius: 0,
      borderWidth: 1, fill: '+1', spanGaps: false},
    {key: 'lower', label: '−2 standard errors', data: lower, borderColor: band, backgroundColor: band, pointRadius: 0,
      borderWidth: 1, fill: false, spanGaps: false},
    {key: 'estimate', label: estimateLabel, data: estimate, colour: 0},
  ];
  if (whole !== null && whole !== undefined) {
    datasets.push({key: 'whole', label: wholeLabel, data: labels.map(() => whole), colour: 1, borderDash: [6, 4],
      pointRadius: 0});
  }
  return lines(name, title, labels, datasets, {
    plugins: {legend: {position: 'bottom', labels: {filter: (item) => item.datasetIndex !== 1}}},
  });
}

// Each category's range as floating bars: min–max thin, 5 %–95 % wide, the median a
// marker. ranges: [{label, min, low, mid, high, max}].
export function rangeBars(name, title, ranges, axis) {
  const pair = (a, b) => (Number.isFinite(a) && Number.isFinite(b) ? [a, b] : null);
  return named(name, chart(title, {
    type: 'bar',
    data: {
      labels: ranges.map((r) => r.label),
      datasets: [
        {key: 'extremes', label: 'Min to max', data: ranges.map((r) => pair(r.min, r.max)), backgroundColor: `${colour(0)}55`,
          borderColor: colour(0), borderWidth: 1, grouped: false, barPercentage: 0.18, categoryPercentage: 1, order: 2},
        {key: 'quantiles', label: '5 % to 95 %', data: ranges.map((r) => pair(r.low, r.high)), backgroundColor: `${colour(0)}bb`,
          borderColor: colour(0), borderWidth: 1, grouped: false, barPercentage: 0.55, categoryPercentage: 1, order: 1},
        {key: 'median', label: 'Median', type: 'line', data: ranges.map((r) => (Number.isFinite(r.mid) ? r.mid : null)),
          showLine: false, pointStyle: 'line', pointRadius: 14, pointHoverRadius: 16, pointBorderWidth: 3,
          borderColor: colour(1), backgroundColor: colour(1), order: 0},
      ],
    },
    options: {scales: {y: {title: {display: true, text: axis}}}},
  }));
}

let controls = 0;

function numberField(labelText, input) {
  const id = input.id;
  return el('div', {className: 'field'}, el('label', {htmlFor: id, text: labelText}), input);
}

// Two sliders that set the first and last day the charts of `boxes` show (their x
// axes' min and max, as indices of `labels`), for windows too long to read at once.
export function rangeControl(boxes, labels) {
  const n = ++controls;
  const last = Math.max(0, labels.length - 1);
  const from = el('input', {type: 'range', id: `range-from-${n}`, min: '0', max: String(last), step: '1', value: '0',
    dataset: {range: 'from'}});
  const to = el('input', {type: 'range', id: `range-to-${n}`, min: '0', max: String(last), step: '1', value: String(last),
    dataset: {range: 'to'}});
  const shown = el('output', {htmlFor: `${from.id} ${to.id}`, 'aria-live': 'polite'});
  const apply = (moved) => {
    let a = Number(from.value);
    let b = Number(to.value);
    if (a > b) {
      // The other end follows the one moved past it.
      if (moved === from) b = a;
      else a = b;
      from.value = String(a);
      to.value = String(b);
    }
    shown.textContent = `${labels[a] ?? ''} to ${labels[b] ?? ''} (${b - a + 1} days)`;
    for (const box of boxes) {
      const canvas = box.querySelector('canvas');
      const instance = canvas && window.Chart ? window.Chart.getChart(canvas) : undefined;
      if (!instance) continue;
      instance.options.scales.x = {...(instance.options.scales.x ?? {}), min: a, max: b};
      instance.update('none');
    }
  };
  from.addEventListener('input', () => apply(from));
  to.addEventListener('input', () => apply(to));
  apply(null);
  return el('div', {className: 'row range-control', role: 'group', 'aria-label': 'Days the charts show', dataset: {control: 'range'}},
    numberField('First day shown', from), numberField('Last day shown', to), shown);
}

// Bars of the top N rows by a chosen figure, with the control that sets N and the
// figure; the table beside it keeps every row. rows: objects of numbers (num),
// labelOf(row); bars: [{key, label}] drawn per row; figures: [{key, label}] to rank
// by. Returns [control, chart box].
export function topNBars(name, title, rows, {labelOf, bars, figures, n = 10, by}) {
  const id = ++controls;
  const count = el('input', {type: 'number', id: `top-n-${id}`, min: '1', max: String(Math.max(1, rows.length)), step: '1',
    value: String(Math.min(n, Math.max(1, rows.length))), dataset: {control: 'top-n'}});
  const figure = el('select', {id: `top-by-${id}`, dataset: {control: 'top-by'}},
    figures.map((f) => el('option', {value: f.key, text: f.label, selected: f.key === by})));
  if (by) figure.value = by;
  const note = el('p', {className: 'hint', 'aria-live': 'polite'});
  const chosen = () => {
    const wanted = Math.floor(Number(count.value));
    const k = Number.isFinite(wanted) && wanted >= 1 ? wanted : Math.min(n, rows.length);
    return topN(rows.map((r) => r[figure.value] ?? null), k);
  };
  const dataOf = (picked) => ({
    labels: picked.map((i) => labelOf(rows[i])),
    datasets: bars.map((b, j) => ({key: b.key, label: b.label, backgroundColor: colour(j),
      data: picked.map((i) => rows[i][b.key] ?? null)})),
  });
  const describe = (picked) => {
    const f = figures.find((x) => x.key === figure.value);
    note.textContent = `${picked.length} of ${rows.length} schemes, the highest ${f ? f.label : figure.value} first; the table holds them all.`;
  };
  const first = chosen();
  const box = named(name, chart(title, {type: 'bar', data: dataOf(first), options: {}}));
  describe(first);
  const redraw = () => {
    const picked = chosen();
    describe(picked);
    const canvas = box.querySelector('canvas');
    const instance = canvas && window.Chart ? window.Chart.getChart(canvas) : undefined;
    if (!instance) return;
    const data = dataOf(picked);
    instance.data.labels = data.labels;
    instance.data.datasets = data.datasets;
    instance.update('none');
  };
  count.addEventListener('change', redraw);
  count.addEventListener('input', redraw);
  figure.addEventListener('change', redraw);
  const control = el('div', {className: 'row end top-control', role: 'group', 'aria-label': 'Schemes the chart shows',
    dataset: {control: 'top'}}, numberField('Schemes shown', count), numberField('Ranked by', figure));
  return [control, note, box];
}
