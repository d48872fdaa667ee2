// The English names of the answers' attributes, each with the kind of figure it is
// (format.js), one place per label: the views take their columns and figures from
// here. The kinds follow the units of the function table: a "fraction" attribute is
// shown in per cent like the "per cent" ones, so that a yield, a hedge ratio or an
// effectiveness reads the same in every view. Also the English glosses of the
// module's known messages and of its 涨/跌.

// [label, kind, unit of its own (count kinds)]
const A = (label, kind, unit) => ({label, kind, unit});

const TRACKING = {
  name: A('Name', 'text'), id: A('Scheme', 'id'), type: A('Type', 'id'), fund: A('Fund', 'id'),
  targetcode: A('Index', 'text'), iadddate: A('Added', 'date'), instance: A('Instance', 'id'),
  Profit: A('Profit', 'money'), Yield: A('Yield', 'percent'), HedRatio: A('Hedge ratio held', 'percent'),
  BestHedRatio: A("Model's hedge ratio", 'percent'),
  Beta: A('Beta', 'ratio'), DedsignBeta: A('Design beta', 'ratio'), DepositRisk: A('Margin risk', 'percent'),
  en_despoccupy: A('Margin', 'money'), StockProfit: A('Stock profit', 'money'), FutureProfit: A('Futures profit', 'money'),
  StockProfitDay: A('Stock profit today', 'money'),
  FutureProfitDay: A('Futures profit today', 'money'), ProfitDay: A('Profit today', 'money'),
  StockYieldDay: A('Stock yield today', 'percent'), FutureYieldDay: A('Futures yield today', 'percent'),
  YieldDay: A('Yield today', 'percent'), StockYield: A('Stock yield', 'percent'), FutureYield: A('Futures yield', 'percent'),
  EffectiveRatio: A('Effectiveness', 'percent'), FlucRatio: A('Volatility', 'percent'),
  StockFlucRatio: A('Stock volatility', 'percent'), FutureFlucRatio: A('Futures volatility', 'percent'),
  SharpRatio: A('Sharpe ratio', 'ratio'), HEI: A('HEI', 'fraction'), RiskExposure: A('Exposure', 'money'),
  StockMaxWithdrRatio: A('Stock max drawdown rate', 'percent'), FutureMaxWithdrRatio: A('Futures max drawdown rate', 'percent'),
  MaxWithdrRatio: A('Max drawdown rate', 'percent'), StockMaxWithdr: A('Stock max drawdown', 'money'),
  FutureMaxWithdr: A('Futures max drawdown', 'money'), MaxWithdr: A('Max drawdown', 'money'),
  YieldStockMaxWithdrRatio: A('Stock yield drawdown rate', 'percent'),
  YieldFutureMaxWithdrRatio: A('Futures yield drawdown rate', 'percent'),
  YieldMaxWithdrRatio: A('Yield drawdown rate', 'percent'), YieldStockMaxWithdr: A('Stock yield drawdown', 'fraction'),
  YieldFutureMaxWithdr: A('Futures yield drawdown', 'fraction'), YieldMaxWithdr: A('Yield drawdown', 'fraction'),
  AccReturnRate: A('Accumulated return', 'percent'), StockVaule: A('Stock value', 'money'),
  FutureVaule: A('Futures value', 'money'), AdjustFutureCount: A('Contracts to trade', 'rounded'),
  status: A('Status', 'id'), remark: A('Remark', 'text'),
};

// By function, then by the answer's attribute (the typed JSON's member name).
export const ATTRIBUTES = {
  hedging_regression: {
    alpha: A('Daily alpha', 'fraction'), beta: A('Beta', 'ratio'), corr: A('Correlation', 'ratio'),
    se: A('Daily standard error', 'fraction'),
    date: A('Date', 'date'), combi: A('Portfolio yield', 'fraction'), index: A('Index yield', 'fraction'),
  },
  time_varying: {date: A('Date', 'date'), beta: A('Beta', 'ratio'), corr: A('Correlation', 'ratio')},
  calc_position: {
    type: A('Type', 'id'), stockvalue: A('Stock value', 'money'), beta: A('Beta', 'ratio'), corr: A('Correlation', 'ratio'),
    algorithm: A('Algorithm', 'text'), model: A('Model', 'text'), algorithmid: A('Algorithm id', 'id'),
    modelid: A('Model id', 'id'), hedratio: A('Hedge ratio', 'fraction'), futureamount: A('Contracts', 'contracts'),
    roundamount: A('Contracts, rounded', 'rounded'), hei: A('HEI', 'fraction'), risk: A('Exposure', 'money'),
  },
  select_contract: {
    type: A('Type', 'id'), name: A('Contract', 'text'), price: A('Price', 'points'),
    amount: A('Planned contracts', 'count', 'contracts'), enddate: A('Planned end', 'date'),
    dateu: A('Days uncovered', 'count', 'calendar days'), ricku: A('Exposure', 'money'), tradef: A('Trading fees', 'money'),
    shiftt: A('Rolls', 'count', 'rolls'), shiftc: A('Roll costs', 'money'),
    predeal: A('Volume on the last day', 'count', 'contracts'), prepos: A('Previous open interest', 'count', 'contracts'),
    dealrate: A('Share of volume', 'fraction'), posrate: A('Share of open interest', 'fraction'),
    maxbasis: A('Max basis', 'points'), minbasis: A('Min basis', 'points'), avgbasis: A('Mean basis', 'points'),
    midbasis: A('Median basis', 'points'), stdbasis: A('Basis deviation', 'points'), varubasis: A('Basis 95 %', 'points'),
    vardbasis: A('Basis 5 %', 'points'), futureBuyDays: A('Days to build', 'days'),
  },
  scenario_analysis: {
    rate: A('Hedging rate', 'count', '%'), yield: A('Yield', 'fraction'), HEI: A('HEI', 'fraction'),
    vol: A('Volatility', 'fraction'), beta: A('Beta', 'ratio'), amount: A('Contracts', 'contracts'),
    rounded: A('Contracts, rounded', 'rounded'), ryield: A('Yield, rounded contracts', 'fraction'),
    rvol: A('Volatility, rounded contracts', 'fraction'), rbeta: A('Beta, rounded contracts', 'ratio'),
  },
  trend_analysis: {
    date: A('Date', 'date'), beta: A('Beta', 'ratio'), profit: A('Profit', 'money'), sprofit: A('Stock profit', 'money'),
    fprofit: A('Futures profit', 'money'), yield: A("Day's yield", 'fraction'), totalyield: A('Compounded yield', 'fraction'),
    bestratio: A("Model's hedge ratio", 'fraction'), ratio: A('Hedge ratio held', 'fraction'),
  },
  deposit_analysis: {
    vc_inter_code: A('Contract', 'text'), c_position_flag: A('Position', 'text'), c_up_down: A('Move', 'updown'),
    l_multiple: A('Multiple', 'count', '¥/pt'), en_last_price: A('Price', 'points'),
    en_extreme_range: A('Extreme move', 'percent'), en_extreme_deposit: A('Margin after the extreme move', 'money'),
    en_extreme_profit: A('Profit of the extreme move', 'money'),
    en_extreme_capital_change: A('Free capital change, extreme move', 'money'),
    en_custom_range: A('Custom move', 'percent'), en_custom_deposit: A('Margin after the custom move', 'money'),
    en_custom_profit: A('Profit of the custom move', 'money'),
    en_custom_capital_change: A('Free capital change, custom move', 'money'),
  },
  history_reprodcut: {
    l_date: A('Date', 'date'), en_stock_yield: A('Cumulative stock yield', 'fraction'),
    en_future_yield: A('Futures yield', 'fraction'), en_float_profit: A('Floating profit', 'money'),
    en_addition_margin: A('Additional margin', 'money'),
  },
  hedging_tracking: TRACKING,
  // POST /v1/backtest: a strategy's figures (fractions of the holding days' yields),
  // a rebalancing date, its positions and its failures.
  backtest: {
    name: A('Strategy', 'text'), kind: A('Kind', 'text'), model: A('Model', 'text'),
    days: A('Days held', 'count', 'trading days'),
    varianceReduction: A('Variance reduction, out of sample', 'fraction'),
    inSample: A('Effectiveness in sample', 'fraction'),
    overfit: A('Overfit (in sample − out of sample)', 'fraction'),
    mean: A('Mean daily yield', 'fraction'), volatility: A('Daily volatility', 'fraction'),
    var95: A('Daily VaR 95 %', 'fraction'), cvar95: A('Daily CVaR 95 %', 'fraction'),
    maxDrawdown: A('Max drawdown', 'fraction'), turnover: A('Turnover', 'count', 'contracts'),
    rolls: A('Rolls', 'count', 'rolls'), fees: A('Fees', 'money'), finalValue: A('Final value', 'money'),
    date: A('Date', 'date'), contract: A('Contract', 'text'), value: A('Portfolio value', 'money'),
    price: A('Contract price', 'points'), evaluated: A('Evaluated', 'text'),
    ratio: A('Hedge ratio', 'fraction'), contracts: A('Contracts held', 'rounded'),
    strategy: A('Strategy', 'text'), reason: A('Reason', 'text'), english: A('Reason (English)', 'text'),
    missing: A('Missing quotes', 'text'),
  },
  // The missing-quotes table of every function.
  missing: {scheme: A('Scheme', 'id'), code: A('Security', 'text'), date: A('Date', 'date')},
};

// The column or figure of attribute `key` of function `fn`: {key, label, kind, unit}.
// An attribute the page does not know is shown as text under its own name.
export function column(fn, key) {
  const known = ATTRIBUTES[fn]?.[key];
  return known ? {key, ...known} : {key, label: key, kind: 'text'};
}

export const columns = (fn, keys) => keys.map((key) => column(fn, key));

// `keys` in the order the attributes are named above (the one a reader looks for:
// a scheme's name first), those the page does not know after them as they came.
export function inOrder(fn, keys) {
  const order = Object.keys(ATTRIBUTES[fn] ?? {});
  const rank = (k) => (order.includes(k) ? order.indexOf(k) : order.length);
  return keys.map((k, i) => [k, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([k]) => k);
}

// 涨 and 跌 of the margin records.
export const UP_DOWN = {'涨': 'Up', '跌': 'Down'};

// The module's messages a person meets, with their English. A message that begins
// with one of them (a query library's reason after the colon) is glossed by it.
export const GLOSSARY = {
  '正常': 'OK',
  '服务调用成功': 'The service answered',
  '历史数据缺失': 'Quotes are missing from the history',
  '行情数据缺失': 'Quotes are missing',
  '数据缺失': 'Data are missing',
  '传入参数有误!': 'The request is wrong',
  '传入参数不是合法的XML：': 'The request is not well-formed XML:',
  '传入的数据包为空，无法解析！': 'The request is empty',
  '未传入跟踪指数!': 'No index given',
  '未传入跟踪指数！': 'No index given',
  '跟踪指数不能为空!': 'The index must not be empty',
  '传入指数为空': 'The index is empty',
  '未传入计算天数!': 'No window length given',
  '计算天数必须大于0': 'The window length must be above 0',
  '回溯天数必须大于0': 'The look-back days must be above 0',
  '回测天数不能小于0': 'The back-test days must not be below 0',
  '未传入回测天数!': 'No back-test days given',
  '回测天数与计算天数之和超出范围': 'Back-test days and window together reach beyond the data',
  '未传入起始日期!': 'No first day given',
  '未传入起始日期！': 'No first day given',
  '开始日期不能为空': 'The first day must not be empty',
  '未传入截止日期!': 'No last day given',
  '未传入结束日期!': 'No last day given',
  '未传入结束日期！': 'No last day given',
  '结束日期不能为空': 'The last day must not be empty',
  '日期错误': 'The date is wrong',
  '查询返回0个交易日！': 'The window holds no trading day',
  '未传入套保证券列表!': 'No stocks given',
  '未传入套保证券列表！': 'No stocks given',
  '传入证券列表有误': 'The stock list is wrong',
  '套保证券市值为0!': 'The stocks are worth 0',
  '套保证券市值必须大于0!': 'The stocks must be worth more than 0',
  '组合收益率序列不完整': "The portfolio's yield series is incomplete",
  '历史行情不足导致Beta无法计算': 'Too few quotes to compute beta',
  '非权重组合不能做线性回归': 'A portfolio without weights cannot be regressed',
  '非权重组合不能计算组合的beta值': 'A portfolio without weights has no beta',
  '非权重组合不能计算组合的收益率': 'A portfolio without weights has no yield',
  '线性回归出错': 'The regression failed',
  '计算Beta出错:': 'Computing beta failed:',
  '计算beta失败:': 'Computing beta failed:',
  '计算相关系数出错': 'Computing the correlation failed',
  '计算结果不是有限数：': 'A result is not a finite number:',
  '取组合收益率时出错:': "Reading the portfolio's yields failed:",
  '未传入目标beta！': 'No target beta given',
  '未传入厌恶系数！': 'No risk aversion given',
  '未传入置信度！': 'No confidence level given',
  '未传入提前天数！': 'No days before settlement given',
  '未传入期货跟踪标志': 'No hedge-against flag given',
  '未传入期货内码！': 'No futures contract given',
  '未传入合约!': 'No contract given',
  '未传入合约！': 'No contract given',
  '合约类型应为0-3': 'The contract kind must be 0 to 3',
  '未传入套保比': 'No hedge ratio given',
  '指数对应的期货不存在或合约乘数为0!': 'The index has no futures, or their multiple is 0',
  '指数下期货数为0!': 'The index has no futures',
  '取指数期货数失败!': 'Counting the index futures failed',
  '期货价格为0，不能计算': 'A futures price is 0',
  '合约行情为0': 'A contract quote is 0',
  '指数行情为0': 'An index quote is 0',
  '获取合约行情失败': 'Reading the contract quotes failed',
  '查询合约乘数失败:': 'Reading the contract multiple failed:',
  '查询保证金比例失败:': 'Reading the margin ratio failed:',
  '查询交易费率失败:': 'Reading the trading fee rate failed:',
  '查询期货价格失败:': 'Reading the futures price failed:',
  '取合约代码失败:': 'Reading the contract codes failed:',
  '取抽样日期失败:': 'Reading the sample days failed:',
  '取抽样日期失败': 'Reading the sample days failed',
  '获取交易日失败:': 'Reading the trading days failed:',
  '期货份数不能小于等于0!': 'The number of contracts must be above 0',
  '期货张数必须大于0!': 'The number of contracts must be above 0',
  '传入的合约数量不能为0': 'The number of contracts must not be 0',
  '保证金比例不符合要求!': 'The margin ratio is out of range',
  '传入的保证金比例不能小于等于': 'The margin ratio must be above',
  '指数涨跌不符合要求!': 'The index move is out of range',
  '多空标志不符合要求!': 'The position must be long (1) or short (2)',
  '未传入期货张数!': 'No number of contracts given',
  '传入的套保方案号不能为空！': 'No scheme given',
  '传入的套保方案类别不能为空！': 'No scheme kind given',
  '传入的套保方案类别与方案不符': 'The scheme kind does not match the scheme',
  '传入的合约类型不能为空（应传入1-4之间的值，1-当月，2-下月，3-近季，4-远季）':
    'No contract held given (1 current month, 2 next month, 3 next quarter, 4 quarter after)',
  '未传入方案ID!': 'No scheme given',
  '套保方案不存在或无权查看': 'The scheme does not exist or is not yours to see',
  '套保方案为空': 'No scheme',
  '未传入无风险利率!': 'No risk-free rate given',
  '未传入操作员!': 'No operator given',
  '传入基金号为空!': 'No fund given',
  '传入套保类型为空!': 'No scheme type given',
  '查询期货保证金占用失败': 'Reading the occupied margin failed',
  '查询期货保证金余额出错': 'Reading the margin balance failed',
  '查询股指期货资产单元失败': 'Reading the futures asset units failed',
  '查询库未加载': 'The query library is not loaded',
  '处理请求时发生异常：': 'The request failed with an exception:',
  '计算方案指标时发生异常：': "Computing the scheme's figures failed:",
  'tcl_quote表不存在': 'The table tcl_quote does not exist',
  // the models' names
  '朴素套保模型': 'Naive hedge model',
  '最小方差模型': 'Minimum-variance model',
  '目标Beta模型': 'Target-beta model',
  '均值方差模型': 'Mean-variance model',
  '风险价值模型': 'Value-at-risk model',
  '综合效用模型': 'Utility model',
  'SQL执行错误': 'A query failed',
  // the backtest's reasons for a date or a strategy without a hedge
  '缺少证券行情': 'Stock quotes are missing',
  '缺少期货行情': 'Futures quotes are missing',
  '回看窗口超出交易日历': 'The lookback window reaches before the calendar',
  '取交易费率失败:': 'Reading the fee rate failed:',
  '取组合收益率失败:': "Reading the portfolio's yields failed:",
  '组合收益率缺少交易日': "The portfolio's yields lack trading days",
  '计算头寸失败:': 'Computing the position failed:',
  '无持仓': 'Nothing held',
  '模型未启用': 'The model is not active',
  '模型套保比为0': "The model's hedge ratio is 0",
};

// The English of a module message, or '' when it is not known: an exact match, else
// the longest known beginning.
export function gloss(text) {
  const t = String(text ?? '').trim();
  if (t === '') return '';
  if (GLOSSARY[t]) return GLOSSARY[t];
  let best = '';
  for (const known of Object.keys(GLOSSARY)) {
    if (known.length > best.length && t.startsWith(known)) best = known;
  }
  return best ? GLOSSARY[best] : '';
}

// The English of a message made of a known reason, a colon and another known message
// ("计算头寸失败:历史数据缺失"): both parts glossed; else gloss(text).
export function glossAll(text) {
  const t = String(text ?? '').trim();
  const colon = t.indexOf(':');
  if (colon > 0 && colon < t.length - 1 && GLOSSARY[t.slice(0, colon + 1)]) {
    const rest = gloss(t.slice(colon + 1));
    if (rest) return `${GLOSSARY[t.slice(0, colon + 1)]} ${rest}`;
  }
  return gloss(t);
}
