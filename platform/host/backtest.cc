#include "host/backtest.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace ifhost {

// ---- the evaluation core ----------------------------------------------------------

double SampleMean(const std::vector<double>& x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (double v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

double SampleVariance(const std::vector<double>& x) {
  if (x.size() < 2) return 0;
  const double mean = SampleMean(x);
  double sum = 0;
  for (double v : x) sum += (v - mean) * (v - mean);
  return sum / static_cast<double>(x.size() - 1);
}

double RegressionBeta(const std::vector<double>& p, const std::vector<double>& f) {
  const size_t n = std::min(p.size(), f.size());
  if (n < 2) return 0;
  const std::vector<double> pn(p.begin(), p.begin() + static_cast<long>(n));
  const std::vector<double> fn(f.begin(), f.begin() + static_cast<long>(n));
  const double mp = SampleMean(pn);
  const double mf = SampleMean(fn);
  double cov = 0;
  for (size_t i = 0; i < n; ++i) cov += (pn[i] - mp) * (fn[i] - mf);
  cov /= static_cast<double>(n - 1);
  const double var = SampleVariance(fn);
  return var == 0 ? 0 : cov / var;
}

double QuantileType7(std::vector<double> x, double p) {
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  const double h = p * static_cast<double>(x.size() - 1);
  const size_t low = static_cast<size_t>(std::floor(h));
  if (low + 1 >= x.size()) return x.back();
  return x[low] + (h - static_cast<double>(low)) * (x[low + 1] - x[low]);
}

double HistoricalVar95(const std::vector<double>& x) { return -QuantileType7(x, 0.05); }

double HistoricalCvar95(const std::vector<double>& x) {
  if (x.empty()) return 0;
  const double q = QuantileType7(x, 0.05);
  double sum = 0;
  int count = 0;
  for (double v : x) {
    if (v <= q) {
      sum += v;
      ++count;
    }
  }
  return count == 0 ? 0 : -(sum / count);
}

double MaxDrawdown(const std::vector<double>& values) {
  double peak = 0;
  double worst = 0;
  bool first = true;
  for (double v : values) {
    if (first || v > peak) peak = v;
    first = false;
    if (peak > 0) worst = std::max(worst, 1 - v / peak);
  }
  return worst;
}

namespace {

// The value all curves start from: the first rebalancing date's portfolio value that
// is known (1 when none is: then no strategy holds a contract either).
double StartValue(const BacktestInput& input) {
  for (const BacktestPeriod& period : input.periods) {
    if (period.value > 0) return period.value;
  }
  return 1;
}

BacktestOutcome EvaluateStrategy(const BacktestInput& input, const BacktestStrategy& strategy) {
  BacktestOutcome out;
  out.name = strategy.name;
  out.kind = strategy.kind;
  const double multiple = input.multiple;
  double stock = StartValue(input);  // the stock leg, compounded with the portfolio's yields
  double value = stock;              // stocks plus the futures' gains, less the fees
  std::vector<double> values{value};
  std::vector<double> yields;
  std::string last_contract;  // the contract of the day before, as the calendar runs
  long previous_contracts = 0;
  std::vector<double> in_sample;
  bool started = false;
  for (size_t k = 0; k < input.periods.size(); ++k) {
    const BacktestPeriod& period = input.periods[k];
    const BacktestChoice* choice = k < strategy.choices.size() ? &strategy.choices[k] : nullptr;
    BacktestHolding holding;
    if (choice != nullptr && choice->answered && period.value > 0 && period.price > 0 && multiple > 0) {
      holding.held = true;
      holding.exact = choice->ratio * period.value / (period.price * multiple);
      holding.contracts = static_cast<long>(std::floor(holding.exact + 0.5));
      if (choice->in_sample) in_sample.push_back(*choice->in_sample);
    }
    out.figures.turnover += std::labs(holding.contracts - previous_contracts);
    previous_contracts = holding.contracts;
    out.holdings.push_back(holding);
    if (!started) {
      out.curve.push_back({period.date, value, std::nullopt});
      started = true;
    }
    if (!period.contract.empty()) last_contract = period.contract;
    if (!period.days_known) continue;
    const double held = static_cast<double>(holding.contracts);
    for (const BacktestDay& day : period.days) {
      double fee = 0;
      if (!last_contract.empty() && day.contract != last_contract && holding.contracts != 0) {
        // Out of the old contract and into the new one at the previous close.
        fee = std::fabs(held) * multiple * day.previous_close * input.fee_ratio;
        ++out.figures.rolls;
        out.figures.fees += fee;
      }
      last_contract = day.contract;
      const double gain = stock * day.stock_yield - held * multiple * day.previous_close * day.future_yield - fee;
      const double before = value;
      value += gain;
      stock *= 1 + day.stock_yield;
      const double yield = before == 0 ? 0 : gain / before;
      yields.push_back(yield);
      values.push_back(value);
      out.curve.push_back({day.date, value, yield});
    }
  }
  std::vector<double> unhedged;
  for (const BacktestPeriod& period : input.periods) {
    if (!period.days_known) continue;
    for (const BacktestDay& day : period.days) unhedged.push_back(day.stock_yield);
  }
  BacktestFigures& f = out.figures;
  f.days = static_cast<int>(yields.size());
  const double base = SampleVariance(unhedged);
  if (base > 0) f.variance_reduction = 1 - SampleVariance(yields) / base;
  if (!in_sample.empty()) f.in_sample = SampleMean(in_sample);
  f.mean = SampleMean(yields);
  f.volatility = std::sqrt(SampleVariance(yields));
  f.var95 = HistoricalVar95(yields);
  f.cvar95 = HistoricalCvar95(yields);
  f.max_drawdown = MaxDrawdown(values);
  f.final_value = value;
  return out;
}

}  // namespace

std::vector<BacktestOutcome> EvaluateBacktest(const BacktestInput& input) {
  std::vector<BacktestOutcome> out;
  out.reserve(input.strategies.size());
  for (const BacktestStrategy& strategy : input.strategies) out.push_back(EvaluateStrategy(input, strategy));
  return out;
}

}  // namespace ifhost
