/*
 * Runs a historical simulation of hedging a stock portfolio with index futures and compares
 * strategies by their daily yields. ReadBacktestRequest checks the JSON body into a
 * BacktestRequest; RunBacktest then reads the calendar and quotes from the database, sends one
 * batch of module calls and builds a BacktestInput from the answers. EvaluateBacktest, which needs
 * neither database nor module, turns that input into holdings, curves and figures, and BacktestCsv
 * renders the finished answer's curves. A rejected request or a failed database read ends the run
 * with a BacktestRefusal, while a gap in one date's data is listed under that date and the others
 * go on.
 */
#include "host/backtest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "host/exchange.h"
#include "host/function_csv.h"

namespace ifhost {

// ---- the evaluation core ----------------------------------------------------------

double SampleMean(const std::vector<double>& x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (double v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

// Divides by n - 1, the sample form, so fewer than two values have no variance and give 0. For 1,
// 2, 3 the mean is 2 and the result (1 + 0 + 1) / 2 = 1.
double SampleVariance(const std::vector<double>& x) {
  if (x.size() < 2) return 0;
  const double mean = SampleMean(x);
  double sum = 0;
  for (double v : x) sum += (v - mean) * (v - mean);
  return sum / static_cast<double>(x.size() - 1);
}

// Least-squares slope of p on f: their covariance over the variance of f. Both are cut to the
// shorter length first, so that the means and the variance cover the same n pairs, and the n - 1
// in cov matches the one in SampleVariance. A constant f gives 0 instead of a division by zero.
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

// Takes x by value because it sorts it; the caller's order stays. The quantile is interpolated
// between neighbouring ranks: with 11 values and p = 0.05, h is 0.5, so the result lies halfway
// between the smallest and the second smallest.
double QuantileType7(std::vector<double> x, double p) {
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  const double h = p * static_cast<double>(x.size() - 1);
  const size_t low = static_cast<size_t>(std::floor(h));
  // Covers p = 1 and a single value, where x[low + 1] would lie past the end.
  if (low + 1 >= x.size()) return x.back();
  return x[low] + (h - static_cast<double>(low)) * (x[low + 1] - x[low]);
}

double HistoricalVar95(const std::vector<double>& x) { return -QuantileType7(x, 0.05); }

// Turns the sign, as HistoricalVar95 does, so a loss is positive. The values at or below the
// interpolated quantile are averaged; with 11 distinct values only the smallest one qualifies.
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
    // The first value sets the peak even when it is not above 0. For 100, 120, 90 the peak is 120
    // and the drawdown 1 - 90 / 120 = 0.25.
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

// `unhedged`: the daily yields of the portfolio held without futures, by the same
// accounting (null while they are being made), so that the unhedged strategy's
// variance reduction is 0 to the last bit.
BacktestOutcome EvaluateStrategy(const BacktestInput& input, const BacktestStrategy& strategy,
                                 const std::vector<double>* unhedged) {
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
    // A strategy with fewer choices than periods holds nothing in the rest. EvaluateBacktest
    // relies on this when it passes an empty BacktestStrategy for the unhedged yields.
    const BacktestChoice* choice = k < strategy.choices.size() ? &strategy.choices[k] : nullptr;
    BacktestHolding holding;
    if (choice != nullptr && choice->answered && period.value > 0 && period.price > 0 && multiple > 0) {
      holding.held = true;
      // The contracts that cover ratio times the portfolio's value, one contract being worth price
      // * multiple. With ratio 1, value 3,000,000, price 4000 and multiple 300 this is 3,000,000 /
      // 1,200,000 = 2.5, and floor(2.5 + 0.5) makes it 3. Halves round upwards, so -2.5 becomes
      // -2.
      holding.exact = choice->ratio * period.value / (period.price * multiple);
      holding.contracts = static_cast<long>(std::floor(holding.exact + 0.5));
      if (choice->in_sample) in_sample.push_back(*choice->in_sample);
    }
    // A period that is not held counts as 0 contracts, so leaving and re-entering both add to
    // turnover. The position left at the end is not counted as closed.
    out.figures.turnover += std::labs(holding.contracts - previous_contracts);
    previous_contracts = holding.contracts;
    out.holdings.push_back(holding);
    if (!started) {
      // The starting point has no yield, so the curve is one point longer than yields;
      // EvaluateBacktest skips that point by testing point.yield.
      out.curve.push_back({period.date, value, std::nullopt});
      started = true;
    }
    // In RunBacktest's input the last holding day of a period is the next rebalancing date, so
    // this changes last_contract only at the start or after a skipped period. There it would
    // otherwise be stale and charge a roll that was not made.
    if (!period.contract.empty()) last_contract = period.contract;
    // No point is added for such a period, whatever the strategy, so all curves of one input keep
    // the same dates. Its holding and turnover have already been recorded above.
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
      // Moves on even when nothing is held, so a position taken later is not charged for a
      // contract change it did not live through.
      last_contract = day.contract;
      // The futures are held short: their yield times the previous close is the price change, and
      // a rise costs held * multiple times that. With stock 3,000,000, 2 contracts, multiple 300,
      // a previous close of 4000 and both yields 0.01, gain is 30,000 - 24,000 = 6,000 before the
      // fee. stock has to be compounded after this line, as the day's yield applies to its value
      // of the day before.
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
  BacktestFigures& f = out.figures;
  f.days = static_cast<int>(yields.size());
  // Without unhedged the strategy is measured against itself. When the base variance is 0, as with
  // fewer than two days, variance_reduction is not set.
  const double base = SampleVariance(unhedged != nullptr ? *unhedged : yields);
  if (base > 0) f.variance_reduction = 1 - SampleVariance(yields) / base;
  if (!in_sample.empty()) f.in_sample = SampleMean(in_sample);
  f.mean = SampleMean(yields);
  f.volatility = std::sqrt(SampleVariance(yields));
  f.var95 = HistoricalVar95(yields);
  f.cvar95 = HistoricalCvar95(yields);
  // values includes the starting value, so a loss on the first day already counts as a drawdown.
  f.max_drawdown = MaxDrawdown(values);
  f.final_value = value;
  return out;
}

}  // namespace

std::vector<BacktestOutcome> EvaluateBacktest(const BacktestInput& input) {
  // A strategy that never holds: its yields are the unhedged ones.
  std::vector<double> unhedged;
  for (const BacktestPoint& point : EvaluateStrategy(input, BacktestStrategy{}, nullptr).curve) {
    if (point.yield) unhedged.push_back(*point.yield);
  }
  std::vector<BacktestOutcome> out;
  out.reserve(input.strategies.size());
  for (const BacktestStrategy& strategy : input.strategies) {
    // The outcomes keep the order of input.strategies; RunBacktest pairs the two by index when it
    // writes the answer.
    out.push_back(EvaluateStrategy(input, strategy, &unhedged));
  }
  return out;
}

// ---- the request --------------------------------------------------------------------

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ReadBacktestRequest refuses every key that is not in this list, except kCorporationField and
// kDepartmentField, and FieldsList prints the list in the refusal. A new field therefore has to be
// added here as well as read below.
constexpr const char* kFields[] = {"stocks",     "index", "fromdate", "todate", "lookback", "holding",
                                   "future",     "beforedays", "beta", "A",     "alpha",    "models"};
constexpr const char* kBaselineNone = "none";
constexpr const char* kBaselineOne = "one_to_one";
constexpr const char* kBaselineFull = "full_window_beta";

BacktestRefusal Refused(const char* code, std::string message) { return {400, code, std::move(message)}; }

std::string FieldsList() {
  std::string list;
  for (const char* name : kFields) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// The whole text must be a number: a leading '+', a blank, trailing characters or a value beyond
// long long give nullopt.
std::optional<long long> DecimalOf(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// A count: a JSON integer (10.0 too), so that its bounds are the schema's.
std::optional<long long> IntegerOf(const json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Below 9e15, which is under 2^53, a double holds each whole number exactly, so the cast
    // neither rounds nor overflows. 10.5 falls through to nullopt.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::optional<double> RealOf(const json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    if (std::isfinite(d)) return d;
    return std::nullopt;
  }
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    double d = 0;
    auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // std::from_chars also reads "inf" and "nan", which is why the parsed value is tested with
    // isfinite too.
    if (!text.empty() && ec == std::errc() && at == text.data() + text.size() && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

// Takes yyyymmdd apart by division: 20240229 gives 2024, 2 and 29, and the leap year's 28 + 1 days
// let it pass, while 20230229 fails.
bool IsCalendarDay(long long date) {
  const int year = static_cast<int>(date / 10000);
  const int month = static_cast<int>(date / 100 % 100);
  const int day = static_cast<int>(date % 100);
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<int> DateOf(const json& v) {
  std::optional<long long> date;
  if (v.is_number_integer()) date = v.get<long long>();
  // A text counts only at exactly eight characters, and a number only as a JSON integer:
  // 20240102.0 is refused here, although IntegerOf would take such a value.
  if (v.is_string() && v.get_ref<const std::string&>().size() == 8) date = DecimalOf(v.get<std::string>());
  if (!date || !IsCalendarDay(*date)) return std::nullopt;
  return static_cast<int>(*date);
}

std::string Shown(const json& v) {
  // The replace handler keeps dump from throwing on text that is not valid UTF-8, so that the
  // message about a bad field can still be made.
  std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  return text.size() > 80 ? text.substr(0, 80) + "…" : text;
}

}  // namespace

// The checks run in a fixed order, and the first failure fills *refusal and ends the reading; on
// success *refusal is not touched. Unknown keys are looked for before missing ones, so a
// misspelled name is reported as such and not as an absent field.
std::optional<BacktestRequest> ReadBacktestRequest(const json& body, BacktestRefusal* refusal) {
  if (!body.is_object()) {
    *refusal = Refused("bad_request", "the body of backtest must be a JSON object of request fields");
    return std::nullopt;
  }
  for (const auto& [key, value] : body.items()) {
    if (key == kCorporationField || key == kDepartmentField) continue;
    if (std::find_if(std::begin(kFields), std::end(kFields), [&key](const char* f) { return key == f; }) ==
        std::end(kFields)) {
      *refusal = Refused("unknown_field", "backtest takes no field [" + key + "]; its fields: " + FieldsList());
      return std::nullopt;
    }
  }
  // missing and bad both fill *refusal and hand back std::nullopt, so a check can refuse and
  // return in one statement.
  const auto missing = [&](const char* name, const char* what) {
    *refusal = Refused("missing_field", std::string("backtest needs the field [") + name + "]: " + what);
    return std::nullopt;
  };
  const auto bad = [&](const std::string& name, const std::string& form, const json& v) {
    *refusal = Refused("bad_field", "the field [" + name + "] of backtest must be " + form + ", not " + Shown(v));
    return std::nullopt;
  };
  BacktestRequest out;

  if (!body.contains("stocks")) return missing("stocks", "the portfolio, an array of {code, amount}");
  const json& stocks = body.at("stocks");
  if (!stocks.is_array() || stocks.empty() || stocks.size() > static_cast<size_t>(kBacktestMaxStocks)) {
    return bad("stocks", "an array of 1 to " + std::to_string(kBacktestMaxStocks) + " {code, amount} objects", stocks);
  }
  for (size_t i = 0; i < stocks.size(); ++i) {
    const json& stock = stocks[i];
    const std::string at = "stocks[" + std::to_string(i) + "]";
    if (!stock.is_object()) return bad(at, "an object {code, amount}", stock);
    for (const auto& [key, value] : stock.items()) {
      if (key != "code" && key != "amount") {
        *refusal = Refused("unknown_field", "a stock of backtest takes no field [" + key + "]; its fields: code, amount");
        return std::nullopt;
      }
    }
    if (!stock.contains("code")) return missing("code", "a stock's internal code");
    if (!stock.contains("amount")) return missing("amount", "a stock's amount (shares)");
    const json& code = stock.at("code");
    if (!code.is_string() || code.get_ref<const std::string&>().empty() || code.get_ref<const std::string&>().size() > 32) {
      return bad(at + ".code", "a text (an internal code such as 600000SS)", code);
    }
    const std::optional<long long> amount = IntegerOf(stock.at("amount"));
    if (!amount || *amount < 1 || *amount > 1000000000000LL) {
      return bad(at + ".amount", "an integer of shares from 1", stock.at("amount"));
    }
    // A code may appear more than once. RunBacktest asks for its price once and adds every entry's
    // amount to the portfolio's value.
    out.stocks.push_back({code.get<std::string>(), *amount});
  }

  if (!body.contains("index")) return missing("index", "the internal code of the index whose futures hedge");
  if (!body.at("index").is_string() || body.at("index").get_ref<const std::string&>().empty()) {
    return bad("index", "a text (an index code such as 000300SS)", body.at("index"));
  }
  out.index = body.at("index").get<std::string>();

  for (const auto& [name, target] : {std::pair{"fromdate", &out.fromdate}, std::pair{"todate", &out.todate}}) {
    if (!body.contains(name)) return missing(name, "a date yyyymmdd (an integer such as 20240102)");
    const std::optional<int> date = DateOf(body.at(name));
    if (!date) return bad(name, "a date yyyymmdd (an integer such as 20240102)", body.at(name));
    *target = *date;
  }
  // One row per integer field: both bounds are inclusive, and an optional field that is absent
  // keeps the default of BacktestRequest. what is printed only for a required field, so beforedays
  // can leave it empty.
  struct Bounded {
    const char* name;
    int* target;
    int low;
    int high;
    bool required;
    const char* what;
  } const integers[] = {
      {"lookback", &out.lookback, 1, kBacktestMaxLookback, true, "the fitting window L before each date, trading days"},
      {"holding", &out.holding, 1, kBacktestMaxHolding, true, "the holding period H, trading days"},
      {"future", &out.future, 0, 3, true, "the contract kind 0-3"},
      {"beforedays", &out.beforedays, 0, 20, false, ""},
  };
  for (const Bounded& field : integers) {
    if (!body.contains(field.name)) {
      if (field.required) return missing(field.name, field.what);
      continue;
    }
    const std::optional<long long> v = IntegerOf(body.at(field.name));
    if (!v || *v < field.low || *v > field.high) {
      return bad(field.name, "an integer from " + std::to_string(field.low) + " to " + std::to_string(field.high),
                 body.at(field.name));
    }
    *field.target = static_cast<int>(*v);
  }
  for (const auto& [name, target] : {std::pair{"beta", &out.beta}, std::pair{"A", &out.risk_aversion},
                                     std::pair{"alpha", &out.alpha}}) {
    if (!body.contains(name)) continue;
    const std::optional<double> v = RealOf(body.at(name));
    if (!v) return bad(name, "a number (or a string of one)", body.at(name));
    *target = *v;
  }
  if (body.contains("models")) {
    const json& models = body.at("models");
    if (!models.is_array() || models.empty() || models.size() > 64) {
      return bad("models", "an array of 1 to 64 algorithm names", models);
    }
    std::vector<std::string> names;
    for (const json& name : models) {
      if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
        return bad("models", "an array of algorithm names (texts)", models);
      }
      names.push_back(name.get<std::string>());
    }
    // Left unset when the field is absent, which RunBacktest reads as every algorithm the module
    // answers with.
    out.models = std::move(names);
  }
  // Both are valid yyyymmdd integers by now, so comparing them as numbers compares the days. Equal
  // dates pass here; RunBacktest refuses them for lack of a second trading day.
  if (out.fromdate > out.todate) {
    *refusal = Refused("bad_request", "fromdate " + std::to_string(out.fromdate) + " is after todate " +
                                          std::to_string(out.todate));
    return std::nullopt;
  }
  return out;
}

// ---- the driver ---------------------------------------------------------------------

namespace {

// Weekday of a Gregorian date, 0 Sunday .. 6 Saturday.
int Weekday(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February are counted with the year before, so that a leap day shifts only the
  // dates after it. For 2024-01-01 the sum is 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 =
  // 1, a Monday.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// The contract code's letters of an index with futures, or null.
const char* ContractPrefix(const std::string& index) {
  if (index == "000300SS") return "IF";
  // Two index codes share this prefix. An index that gets none makes RunBacktest refuse the
  // request.
  if (index == "399905SZ" || index == "000905SS") return "IC";
  if (index == "000016SS") return "IH";
  return nullptr;
}

// The trading days, ascending.
struct Calendar {
  // Must be ascending, as the lookups are binary searches; RunBacktest gets that from the order by
  // of its query.
  std::vector<int> days;

  // The position of `date`, or -1 when it is no trading day.
  long Find(int date) const {
    auto it = std::lower_bound(days.begin(), days.end(), date);
    return it != days.end() && *it == date ? it - days.begin() : -1;
  }
  // The first trading day on or after `date`; 0 when there is none.
  int OnOrAfter(int date) const {
    auto it = std::lower_bound(days.begin(), days.end(), date);
    return it != days.end() ? *it : 0;
  }
  // Of the n trading days before `date`, the earliest (fewer when the calendar holds
  // fewer); 0 when there is none.
  int Before(int n, int date) const {
    const long at = std::lower_bound(days.begin(), days.end(), date) - days.begin();
    if (at == 0 || n <= 0) return 0;
    // The clamp at the first day gives fewer than n days when the calendar starts too late: at = 2
    // and n = 5 give days[0].
    return days[static_cast<size_t>(std::max(0L, at - n))];
  }
};

// The contract of `kind` used on `date`: the month's contract until its switch day
// (the third Friday's trading day, or for the current month `beforedays` trading days
// before it), the next month's after; the other kinds counted from there. Empty when
// the calendar cannot tell the switch day.
std::string ContractOn(const Calendar& calendar, int date, const char* prefix, int kind, int beforedays,
                       std::map<std::pair<int, int>, int>& switch_days) {
  const int advance = kind == 0 && beforedays > 0 ? beforedays : 0;
  // switch_days keeps one entry per month and advance, so the calendar is searched once per month
  // of a run. A switch day that cannot be found is kept as 0 and gives an empty contract for the
  // whole month.
  auto [known, added] = switch_days.try_emplace({date / 100, advance}, 0);
  if (added) {
    const int year = date / 10000;
    const int month = date / 100 % 100;
    const int w = Weekday(year, month, 1);
    // The third Friday from the weekday w of the 1st: January 2024 starts on a Monday, w = 1,
    // which gives the 19th. A month starting on a Saturday, w = 6, has its first Friday on the 7th
    // and so its third on the 21st.
    const int settle = year * 10000 + month * 100 + (w == 6 ? 21 : 20 - w);
    // If that Friday is no trading day, the next trading day takes its place; advance is counted
    // back from there.
    int day = calendar.OnOrAfter(settle);
    if (day != 0 && advance > 0) day = calendar.Before(advance, day);
    known->second = day;
  }
  if (known->second == 0) return "";
  int yy = date / 10000 % 100;
  int mm = date / 100 % 100;
  // On the switch day itself the old contract still applies. After it the month moves on, and
  // December turns into January of the next year.
  if (known->second < date && ++mm == 13) {
    mm = 1;
    ++yy;
  }
  switch (kind) {
    // mm is the current contract's month here. Kind 1 is the month after it, kinds 2 and 3 the
    // next two quarter-end months (3, 6, 9, 12) beyond both. For mm = 1 the three are 2, 3 and 6;
    // for mm = 2 they are 3, 6 and 9.
    case 1: mm += 1; break;
    case 2: mm += 4 - (mm + 1) % 3; break;
    case 3: mm += 7 - (mm + 1) % 3; break;
    default: break;
  }
  // The largest sums are 11 + 7 and 12 + 6 = 18, so taking off 12 once is enough.
  if (mm > 12) {
    mm -= 12;
    ++yy;
  }
  char text[32];
  // 20240102 with prefix IF and kind 0 gives IF2401ZJ; after a switch day of 20240119, 20240122
  // gives IF2402ZJ.
  std::snprintf(text, sizeof text, "%s%02d%02dZJ", prefix, yy % 100, mm);
  return text;
}

double ToDouble(const std::string& text) {
  // A text that is empty or no number leaves v at 0, which the stock price lookups in RunBacktest
  // take as a missing price.
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string Marks(size_t n) {
  // Marks(3) gives "?, ?, ?", one placeholder per value bound to an in (...) list.
  std::string marks;
  for (size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

// A day of the futures leg: the contract and its two closes; `known` false when the
// quote is missing from both tables.
struct FutureQuote {
  std::string contract;
  bool known = false;
  double previous_close = 0;
  double close = 0;
  double yield = 0;
};

// Why a date fails, as the answer lists it.
struct DateFailure {
  std::string strategy;  // empty: the whole date
  std::string reason;
  json missing = json::array();
};

// What the database gives a run.
struct MarketData {
  Calendar calendar;
  int multiple = 0;
  std::string current_contract;  // today's contract of the kind, for the module's request
  std::map<int, FutureQuote> futures;  // by date
};

}  // namespace

// Works in stages that build on each other: calendar and rebalancing dates, futures quotes, stock
// prices, the module's calls, then the evaluation and the answer. The per-date vectors share the
// index k over dates. Data missing for one date is noted in failures[k], and the run goes on; only
// a request that cannot be run or a database error fills *refusal and returns nullopt.
std::optional<json> RunBacktest(const BacktestRequest& request, const ModuleDbSettings& db, const ModuleCalls& calls,
                                BacktestRefusal* refusal) {
  std::string error;
  ModuleDbReader reader(&error);
  const auto db_failed = [&]() {
    *refusal = {500, "backtest_failed", "the market data cannot be read: " + error};
    return std::nullopt;
  };
  if (!reader.Login(db)) return db_failed();
  std::vector<std::vector<std::string>> rows;

  MarketData market;
  if (!reader.Fetch("select l_date from tmarkettradeday where vc_tradeday_type = '00' and c_trade_flag = '1' "
                    "order by l_date",
                    {}, &rows)) {
    return db_failed();
  }
  for (const auto& row : rows) market.calendar.days.push_back(static_cast<int>(ToDouble(row[0])));
  const Calendar& calendar = market.calendar;

  // The period's trading days; a date every H of them, each with a day after it.
  std::vector<size_t> period;  // positions in the calendar
  for (size_t i = 0; i < calendar.days.size(); ++i) {
    if (calendar.days[i] >= request.fromdate && calendar.days[i] <= request.todate) period.push_back(i);
  }
  if (period.size() < 2) {
    *refusal = Refused("bad_request", "the period " + std::to_string(request.fromdate) + "-" +
                                          std::to_string(request.todate) +
                                          " holds fewer than two trading days: no day to hold a hedge");
    return std::nullopt;
  }
  std::vector<size_t> dates;  // positions in the calendar of the rebalancing dates
  // The last trading day of the period is never chosen, since no day would follow to hold through.
  // Ten trading days and a holding of 3 give positions 0, 3 and 6, the last one held over 7, 8 and
  // 9.
  for (size_t k = 0; k + 1 < period.size(); k += static_cast<size_t>(request.holding)) dates.push_back(period[k]);
  if (dates.size() > static_cast<size_t>(kBacktestMaxDates)) {
    *refusal = Refused("bad_request", "the period and holding " + std::to_string(request.holding) + " make " +
                                          std::to_string(dates.size()) + " rebalancing dates; at most " +
                                          std::to_string(kBacktestMaxDates) + " are evaluated at once");
    return std::nullopt;
  }
  const size_t last = period.back();
  const char* prefix = ContractPrefix(request.index);
  if (!reader.Fetch("select l_multiple from tfuturesinfo where vc_target_code = ? limit 1", {request.index}, &rows)) {
    return db_failed();
  }
  if (prefix == nullptr || rows.empty() || ToDouble(rows[0][0]) == 0) {
    *refusal = Refused("bad_request", "the index [" + request.index + "] has no futures contracts to hedge with");
    return std::nullopt;
  }
  market.multiple = static_cast<int>(ToDouble(rows[0][0]));
  // The request counts the contract kinds from 0, l_kind_no from 1.
  if (!reader.Fetch("select vc_inter_code from tfuturesinfo where vc_target_code = ? and l_kind_no = ?",
                    {request.index, std::to_string(request.future + 1)}, &rows)) {
    return db_failed();
  }
  market.current_contract = rows.empty() ? "" : rows[0][0];

  // The futures leg from the first date to the last day, as the module reads it:
  // tcl_quote first (a row of two zero prices is no quote), then the history tables.
  const int first_day = calendar.days[dates.front()];
  const int last_day = calendar.days[last];
  if (!reader.Fetch("select l_date, vc_inter_code, en_yesterday_close_price, en_close_price from tcl_quote "
                    "where c_stock_type = 'R' and l_date >= ? and l_date <= ?",
                    {std::to_string(first_day), std::to_string(last_day)}, &rows)) {
    return db_failed();
  }
  std::map<std::pair<int, std::string>, std::pair<double, double>> quoted;
  for (const auto& row : rows) {
    const double yesterday = ToDouble(row[2]);
    const double close = ToDouble(row[3]);
    if (yesterday == 0 && close == 0) continue;
    quoted[{static_cast<int>(ToDouble(row[0])), row[1]}] = {yesterday, close};
  }
  std::map<std::pair<int, int>, int> switch_days;
  // Starts at the first rebalancing date, not the day after, because that day's close sizes the
  // first hedge. The operator[] below makes an entry for each day, so a day without a quote still
  // appears in the answer, with known false.
  for (size_t i = dates.front(); i <= last; ++i) {
    const int day = calendar.days[i];
    FutureQuote& quote = market.futures[day];
    quote.contract = ContractOn(calendar, day, prefix, request.future, request.beforedays, switch_days);
    if (quote.contract.empty()) continue;
    if (auto it = quoted.find({day, quote.contract}); it != quoted.end()) {
      quote.known = true;
      quote.previous_close = it->second.first;
      quote.close = it->second.second;
      quote.yield = quote.previous_close == 0 ? 0 : (quote.close - quote.previous_close) / quote.previous_close;
      continue;
    }
    if (!reader.Fetch("select a.en_yesterday_close_price, a.en_last_price, b.en_price, b.en_pre_price "
                      "from thisstockinfo a join thisfuturesinfo b on a.vc_inter_code = b.vc_inter_code "
                      "and a.l_date = b.l_date where a.l_date = ? and a.vc_inter_code = ?",
                      {std::to_string(day), quote.contract}, &rows)) {
      return db_failed();
    }
    // The history row counts only when both thisfuturesinfo prices are non-zero; the closes
    // themselves come from thisstockinfo.
    if (rows.empty() || ToDouble(rows[0][2]) == 0 || ToDouble(rows[0][3]) == 0) continue;
    quote.known = true;
    quote.previous_close = ToDouble(rows[0][0]);
    quote.close = ToDouble(rows[0][1]);
    // An empty last price would read as a close of 0 and a yield of -1, so it gives a yield of 0
    // instead.
    quote.yield = quote.previous_close == 0 || rows[0][1].empty()
                      ? 0
                      : (quote.close - quote.previous_close) / quote.previous_close;
  }

  // The stocks' closes of each date (tcl_quote, else the history table).
  std::vector<std::string> codes;
  for (const BacktestRequest::Stock& stock : request.stocks) {
    // Distinct codes only, so that comparing prices[k].size() with codes.size() below tells
    // whether every stock has a price.
    if (std::find(codes.begin(), codes.end(), stock.code) == codes.end()) codes.push_back(stock.code);
  }
  std::vector<std::map<std::string, double>> prices(dates.size());
  for (size_t k = 0; k < dates.size(); ++k) {
    // The date comes first and the codes after it, in the order of the placeholders; the history
    // query below binds the same list.
    std::vector<std::string> params{std::to_string(calendar.days[dates[k]])};
    params.insert(params.end(), codes.begin(), codes.end());
    if (!reader.Fetch("select vc_inter_code, en_close_price from tcl_quote where l_date = ? and vc_inter_code in (" +
                          Marks(codes.size()) + ")",
                      params, &rows)) {
      return db_failed();
    }
    for (const auto& row : rows) {
      if (ToDouble(row[1]) != 0) prices[k][row[0]] = ToDouble(row[1]);
    }
    if (prices[k].size() == codes.size()) continue;
    if (!reader.Fetch("select vc_inter_code, en_last_price from thisstockinfo where l_date = ? and vc_inter_code in (" +
                          Marks(codes.size()) + ")",
                      params, &rows)) {
      return db_failed();
    }
    for (const auto& row : rows) {
      // try_emplace leaves a price from tcl_quote in place; the history table only fills the gaps.
      if (ToDouble(row[1]) != 0) prices[k].try_emplace(row[0], ToDouble(row[1]));
    }
  }

  // The module's requests: per date its positions on [t − L, t) and the portfolio's
  // yields over (t, t + H]; once, the fee rates of select_contract.
  const size_t n = dates.size();
  std::vector<std::vector<DateFailure>> failures(n);
  std::vector<BacktestPeriod> periods(n);
  // An index into requests, and later into answers; -1 means that no such call was made for the
  // date.
  std::vector<int> position_call(n, -1);
  std::vector<int> regression_call(n, -1);
  std::vector<std::pair<int, int>> windows(n, {0, 0});
  std::vector<std::pair<int, int>> holdings(n, {0, 0});
  std::vector<ModuleCall> requests;
  const json no_missing = json::array();
  for (size_t k = 0; k < n; ++k) {
    const size_t at = dates[k];
    // Each period runs up to and including the next rebalancing date, the final one to the last
    // trading day, so the periods join without gap or overlap.
    const size_t end = k + 1 < n ? dates[k + 1] : last;
    BacktestPeriod& p = periods[k];
    p.date = calendar.days[at];
    holdings[k] = {calendar.days[at + 1], calendar.days[end]};
    const FutureQuote& quote = market.futures[p.date];
    p.contract = quote.contract;
    if (quote.known) p.price = quote.close;
    json priced = json::array();
    json missing = json::array();
    double value = 0;
    for (const BacktestRequest::Stock& stock : request.stocks) {
      auto it = prices[k].find(stock.code);
      if (it == prices[k].end()) {
        missing.push_back({{"code", stock.code}, {"date", p.date}});
        continue;
      }
      value += static_cast<double>(stock.amount) * it->second;
      priced.push_back({{"code", stock.code}, {"amount", stock.amount}, {"price", it->second}});
    }
    // The value is set only when every stock has a price, as a partial sum would size the hedge
    // for a part of the portfolio. EvaluateStrategy holds nothing in a period without a positive
    // value.
    if (!missing.empty()) {
      failures[k].push_back({"", "缺少证券行情", missing});
    } else {
      p.value = value;
    }
    if (!quote.known) {
      failures[k].push_back({"", "缺少期货行情", json::array({{{"code", quote.contract}, {"date", p.date}}})});
    }
    json plain = json::array();
    for (const BacktestRequest::Stock& stock : request.stocks) plain.push_back({{"code", stock.code}, {"amount", stock.amount}});
    // The yields are asked for even when prices or quotes are missing on the date itself, so the
    // unhedged portfolio can still be followed through the period. Each k therefore has a
    // regression_call, which the loop over the answers relies on.
    regression_call[k] = static_cast<int>(requests.size());
    requests.push_back({"hedging_regression", {{"fromdate", holdings[k].first}, {"todate", holdings[k].second},
                                               {"index", request.index}, {"stocks", plain}}});
    // Also guards the unsigned subtraction below, which would wrap when fewer than lookback
    // trading days precede the date.
    if (at < static_cast<size_t>(request.lookback)) {
      failures[k].push_back({"", "回看窗口超出交易日历", no_missing});
      continue;
    }
    // The window ends on the trading day before the date, so it does not reach into the days being
    // held: calendar position 100 with a lookback of 60 gives positions 40 to 99.
    windows[k] = {calendar.days[at - static_cast<size_t>(request.lookback)], calendar.days[at - 1]};
    if (!missing.empty()) continue;
    position_call[k] = static_cast<int>(requests.size());
    requests.push_back({"calc_position",
                        {{"fromdate", windows[k].first}, {"todate", windows[k].second}, {"useFutureTrackFlag", 1},
                         {"future", request.future}, {"futureInterCode", market.current_contract},
                         {"beta", request.beta}, {"A", request.risk_aversion}, {"alpha", request.alpha},
                         {"index", request.index}, {"beforedays", request.beforedays}, {"stocks", priced}}});
  }
  int fee_call = -1;
  // One date is enough for the fee rate: the first with a position call lends its window and
  // priced stocks. Without such a date no call is made and fee_ratio stays 0.
  for (size_t k = 0; k < n && fee_call < 0; ++k) {
    if (position_call[k] < 0) continue;
    json stocks = requests[static_cast<size_t>(position_call[k])].request.at("stocks");
    fee_call = static_cast<int>(requests.size());
    requests.push_back({"select_contract", {{"fromdate", windows[k].first}, {"todate", windows[k].second},
                                            {"index", request.index}, {"enddate", last_day}, {"amount", 1},
                                            {"stocks", stocks}}});
  }
  // All calls go out in one batch, and the code below takes answers[i] as the answer to
  // requests[i].
  const std::vector<ModuleAnswer> answers = calls(requests);

  // An answer that failed: its reason in the module's words (or the server's), and the
  // quotes it found missing.
  const auto failure_of = [&](const ModuleAnswer& a, const char* what) -> std::optional<DateFailure> {
    // A status other than 200 and an outcome code other than 0 are both failures; an absent code
    // reads as -1 and fails too. nullopt means success.
    if (a.status != 200) {
      const json& e = a.answer.is_object() && a.answer.contains("error") ? a.answer.at("error") : json::object();
      return DateFailure{"", std::string(what) + e.value("message", "HTTP " + std::to_string(a.status)), json::array()};
    }
    const json& outcome = a.answer.value("outcome", json::object());
    const int code = outcome.is_object() ? outcome.value("code", -1) : -1;
    if (code == 0) return std::nullopt;
    return DateFailure{"", std::string(what) + (outcome.is_object() ? outcome.value("message", "") : std::string()),
                       a.answer.value("missing", json::array())};
  };

  // Stays 0 when the call for the rates fails: the evaluation then runs with rolls free of charge,
  // and feeFailure in the answer carries the reason.
  double fee_ratio = 0;
  std::optional<std::string> fee_failure;
  if (fee_call >= 0) {
    const ModuleAnswer& a = answers[static_cast<size_t>(fee_call)];
    if (std::optional<DateFailure> f = failure_of(a, "取交易费率失败:")) {
      fee_failure = f->reason;
    } else {
      const json& contracts = a.answer["result"]["contracts"]["contract"];
      if (contracts.is_array() && !contracts.empty()) {
        const double price = contracts[0].value("price", 0.0);
        const double tradef = contracts[0].value("tradef", 0.0);
        // Divides tradef by the worth of one contract: 36 at a price of 4000 and a multiple of 300
        // gives 36 / 1,200,000 = 0.00003. EvaluateStrategy multiplies the ratio by the notional of
        // the day of a roll.
        if (price > 0) fee_ratio = tradef / (price * market.multiple);
      }
    }
  }

  // The holding days: the module's portfolio yields beside the futures leg.
  std::vector<double> all_stock;
  std::vector<double> all_future;
  for (size_t k = 0; k < n; ++k) {
    BacktestPeriod& p = periods[k];
    const ModuleAnswer& a = answers[static_cast<size_t>(regression_call[k])];
    if (std::optional<DateFailure> f = failure_of(a, "取组合收益率失败:")) {
      failures[k].push_back(std::move(*f));
      continue;
    }
    std::map<int, double> yields;
    const json& rows_json = a.answer["result"]["regression"]["yield"];
    if (rows_json.is_array()) {
      for (const json& row : rows_json) yields[row.value("date", 0)] = row.value("combi", 0.0);
    }
    const size_t at = dates[k];
    const size_t end = k + 1 < n ? dates[k + 1] : last;
    json missing = json::array();
    std::vector<BacktestDay> days;
    // A period counts only when each of its days has both a portfolio yield and a futures quote.
    // One gap drops all its days, for the unhedged strategy as well, so the strategies are
    // compared over the same days.
    bool whole = true;
    for (size_t i = at + 1; i <= end; ++i) {
      const int day = calendar.days[i];
      const FutureQuote& quote = market.futures[day];
      auto y = yields.find(day);
      if (!quote.known) missing.push_back({{"code", quote.contract}, {"date", day}});
      if (y == yields.end() || !quote.known) {
        whole = false;
        continue;
      }
      days.push_back({day, y->second, quote.contract, quote.yield, quote.previous_close});
    }
    if (!missing.empty()) failures[k].push_back({"", "缺少期货行情", missing});
    if (!whole) {
      // Missing quotes have been reported just above; this reason is for a gap in the portfolio's
      // yields alone.
      if (missing.empty()) failures[k].push_back({"", "组合收益率缺少交易日", json::array()});
      continue;
    }
    p.days = std::move(days);
    p.days_known = true;
    // Both lists grow together, so all_stock[i] and all_future[i] belong to the same day, as
    // RegressionBeta needs.
    for (const BacktestDay& d : p.days) {
      all_stock.push_back(d.stock_yield);
      all_future.push_back(d.future_yield);
    }
  }

  // The strategies: the baselines, then the models in the module's order.
  BacktestInput input;
  input.multiple = market.multiple;
  input.fee_ratio = fee_ratio;
  // Copied only now, after days and days_known are filled in; periods itself is still needed for
  // the answer.
  input.periods = periods;
  // Fitted on the very days that are evaluated, so this baseline uses knowledge that was not to be
  // had on the rebalancing dates.
  const double full_beta = RegressionBeta(all_stock, all_future);
  const auto constant = [&](const char* name, double ratio) {
    BacktestStrategy s{name, "baseline", {}};
    for (size_t k = 0; k < n; ++k) {
      BacktestChoice c;
      // Answered on each date, even one without a price; EvaluateStrategy decides from the
      // period's value and price whether the baseline is held.
      c.answered = true;
      c.ratio = ratio;
      s.choices.push_back(c);
    }
    return s;
  };
  input.strategies.push_back(constant(kBaselineNone, 0));
  input.strategies.push_back(constant(kBaselineOne, 1));
  input.strategies.push_back(constant(kBaselineFull, full_beta));

  std::vector<std::string> model_names;        // algorithm names, in the module's order
  std::map<std::string, std::string> labels;   // algorithm → model name
  std::vector<std::map<std::string, json>> positions(n);
  std::vector<bool> position_failed(n, false);
  for (size_t k = 0; k < n; ++k) {
    if (position_call[k] < 0) {
      position_failed[k] = true;
      continue;
    }
    const ModuleAnswer& a = answers[static_cast<size_t>(position_call[k])];
    if (std::optional<DateFailure> f = failure_of(a, "计算头寸失败:")) {
      failures[k].push_back(std::move(*f));
      position_failed[k] = true;
      continue;
    }
    const json& list = a.answer["result"]["positionset"]["position"];
    if (!list.is_array()) continue;
    for (const json& row : list) {
      const std::string algorithm = row.value("algorithm", "");
      // If an algorithm appears twice on a date, the first row counts.
      if (algorithm.empty() || positions[k].count(algorithm) != 0) continue;
      positions[k][algorithm] = row;
      // emplace succeeds only for an algorithm not seen on an earlier date, so model_names holds
      // each once, in order of first appearance, and the label comes from that first row.
      if (labels.emplace(algorithm, row.value("model", "")).second) model_names.push_back(algorithm);
    }
  }
  // A requested name that no answer contains still becomes a strategy; its choices are all
  // failures and it holds nothing.
  if (request.models) model_names = *request.models;
  for (const std::string& name : model_names) {
    BacktestStrategy s{name, "model", {}};
    for (size_t k = 0; k < n; ++k) {
      BacktestChoice c;
      if (position_failed[k]) {
        c.failure = "无持仓";
      } else if (auto it = positions[k].find(name); it == positions[k].end()) {
        c.failure = "模型未启用";
      } else if (it->second.value("hedratio", 0.0) == 0) {
        // A ratio of 0 counts as no answer and is written as null, unlike the baseline
        // kBaselineNone, which is answered with 0.
        c.failure = "模型套保比为0";
      } else {
        c.answered = true;
        c.ratio = it->second.value("hedratio", 0.0);
        if (it->second.contains("hei") && it->second.at("hei").is_number()) c.in_sample = it->second.at("hei").get<double>();
      }
      // Where position_failed is set, the date already has an entry that tells why, so none is
      // added per strategy.
      if (!c.failure.empty() && !position_failed[k]) failures[k].push_back({name, c.failure, json::array()});
      s.choices.push_back(std::move(c));
    }
    input.strategies.push_back(std::move(s));
  }

  const std::vector<BacktestOutcome> outcomes = EvaluateBacktest(input);

  // The answer.
  const auto optional_number = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  json out_dates = json::array();
  for (size_t k = 0; k < n; ++k) {
    const BacktestPeriod& p = periods[k];
    // A window still at {0, 0} was never set, because the lookback reached beyond the calendar,
    // and is written as null.
    json entry = {{"date", p.date},
                  {"window", windows[k].first != 0 ? json{{"fromdate", windows[k].first}, {"todate", windows[k].second}}
                                                   : json(nullptr)},
                  {"holding", {{"fromdate", holdings[k].first}, {"todate", holdings[k].second}}},
                  {"value", p.value},
                  {"contract", p.contract},
                  {"price", p.price},
                  {"evaluated", p.days_known}};
    json list = json::array();
    for (size_t s = 0; s < input.strategies.size(); ++s) {
      // input.strategies and outcomes run in parallel: s picks the same strategy in both, and k
      // the same date in its choices and holdings.
      const BacktestChoice& c = input.strategies[s].choices[k];
      const BacktestHolding& h = outcomes[s].holdings[k];
      json item = {{"name", input.strategies[s].name}, {"held", h.held}};
      item["ratio"] = c.answered ? json(c.ratio) : json(nullptr);
      item["exact"] = h.held ? json(h.exact) : json(nullptr);
      item["contracts"] = h.contracts;
      item["inSample"] = optional_number(c.in_sample);
      list.push_back(std::move(item));
    }
    entry["positions"] = std::move(list);
    json fails = json::array();
    for (const DateFailure& f : failures[k]) {
      json item = {{"strategy", f.strategy.empty() ? json(nullptr) : json(f.strategy)}, {"reason", f.reason},
                   {"missing", f.missing}};
      fails.push_back(std::move(item));
    }
    entry["failures"] = std::move(fails);
    out_dates.push_back(std::move(entry));
  }
  json strategies = json::array();
  for (size_t s = 0; s < outcomes.size(); ++s) {
    const BacktestOutcome& o = outcomes[s];
    const BacktestFigures& f = o.figures;
    json curve = json::array();
    for (const BacktestPoint& point : o.curve) {
      curve.push_back({{"date", point.date}, {"value", point.value}, {"yield", optional_number(point.yield)}});
    }
    json item = {{"name", o.name}, {"kind", o.kind}};
    // A model has a label only when some answer listed its algorithm; a requested name that never
    // occurred gets null, as the baselines do.
    item["model"] = o.kind == "model" && labels.count(o.name) != 0 ? json(labels[o.name]) : json(nullptr);
    if (o.name == kBaselineFull) item["ratio"] = full_beta;
    item["figures"] = {{"days", f.days},
                       {"varianceReduction", optional_number(f.variance_reduction)},
                       {"inSample", optional_number(f.in_sample)},
                       {"mean", f.mean},
                       {"volatility", f.volatility},
                       {"var95", f.var95},
                       {"cvar95", f.cvar95},
                       {"maxDrawdown", f.max_drawdown},
                       {"turnover", f.turnover},
                       {"rolls", f.rolls},
                       {"fees", f.fees},
                       {"finalValue", f.final_value}};
    item["curve"] = std::move(curve);
    strategies.push_back(std::move(item));
  }
  // The futures leg as it was read: the day's contract of the kind and its closes.
  json futures = json::array();
  // The map is ordered by date, so the list comes out ascending, with nulls for the days without a
  // quote.
  for (const auto& [day, quote] : market.futures) {
    futures.push_back({{"date", day},
                       {"contract", quote.contract},
                       {"previousClose", quote.known ? json(quote.previous_close) : json(nullptr)},
                       {"close", quote.known ? json(quote.close) : json(nullptr)},
                       {"yield", quote.known ? json(quote.yield) : json(nullptr)}});
  }
  json out = {{"index", request.index},
              {"fromdate", request.fromdate},
              {"todate", request.todate},
              {"lookback", request.lookback},
              {"holding", request.holding},
              {"future", request.future},
              {"multiple", market.multiple},
              {"feeRatio", fee_ratio},
              {"feeFailure", fee_failure ? json(*fee_failure) : json(nullptr)},
              {"dates", std::move(out_dates)},
              {"strategies", std::move(strategies)},
              {"futures", std::move(futures)}};
  return out;
}

std::string BacktestCsv(const json& answer) {
  const json& strategies = answer.at("strategies");
  std::string csv = "date";
  for (const json& s : strategies) {
    csv += ',';
    AppendCsvField(csv, s.at("name").get<std::string>());
  }
  csv += "\r\n";
  // The first strategy's curve gives the dates and the number of rows for all columns. That holds
  // because EvaluateStrategy adds its points by period, independent of the strategy; a curve of
  // another length would break the indexing below.
  const size_t points = strategies.empty() ? 0 : strategies[0].at("curve").size();
  for (size_t i = 0; i < points; ++i) {
    csv += std::to_string(strategies[0].at("curve")[i].at("date").get<int>());
    for (const json& s : strategies) {
      csv += ',';
      csv += JsonText(s.at("curve")[i].at("value"));
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace ifhost
