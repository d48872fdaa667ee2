// Walk-forward evaluation of hedges (POST /v1/backtest, `ifhost backtest`): at every
// rebalancing date each model's ratio is fitted on the window before it, and the hedge
// so sized is held over the days after it. docs/service.md, "Backtest", defines every
// figure.
//
// Two layers. The evaluation core (EvaluateBacktest and the statistics under it) takes
// series and ratios and gives figures: no I/O, unit-tested on its own. The driver
// (RunBacktest) reads the calendar, the prices and the futures quotes from the module's
// database through libsqlgate, asks the module for the ratios and the portfolio's
// yields through a ModuleCalls as any client would, and answers the JSON. Neither keeps
// state between calls; a ModuleCalls may be called from one thread at a time per run.
#ifndef IFHEDGE_HOST_BACKTEST_H_
#define IFHEDGE_HOST_BACKTEST_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/reference_data.h"

namespace ifhost {

// ---- the evaluation core ----------------------------------------------------------

// One holding day: the portfolio's yield and the futures leg of the contract of the
// chosen kind used that day (its code, close-to-close yield and previous close).
struct BacktestDay {
  int date = 0;
  double stock_yield = 0;
  std::string contract;
  double future_yield = 0;
  double previous_close = 0;
};

// One rebalancing date t and the holding period (t, t + H] after it.
struct BacktestPeriod {
  int date = 0;
  double value = 0;      // Σ amount × price of day t; 0 when a price is missing
  std::string contract;  // the contract of the kind on day t
  double price = 0;      // its close on day t; 0 when unknown
  bool days_known = false;          // false: the holding days could not be read
  std::vector<BacktestDay> days;    // in date order
};

// A strategy's answer on one date: its ratio, or nothing held over that period.
struct BacktestChoice {
  bool answered = false;
  double ratio = 0;
  std::optional<double> in_sample;  // the effectiveness on the fitting window
  std::string failure;              // why nothing is held (empty when answered)
};

struct BacktestStrategy {
  std::string name;
  std::string kind;  // "model" or "baseline"
  std::vector<BacktestChoice> choices;  // one per period
};

struct BacktestInput {
  int multiple = 0;       // yuan per index point of one contract
  double fee_ratio = 0;   // fees of a round trip per yuan of contract value
  std::vector<BacktestPeriod> periods;
  std::vector<BacktestStrategy> strategies;
};

struct BacktestHolding {
  bool held = false;
  double exact = 0;   // ratio × value / (price × multiple)
  long contracts = 0;  // exact rounded half up: what is held
};

struct BacktestPoint {
  int date = 0;
  double value = 0;
  std::optional<double> yield;  // none for the starting point
};

struct BacktestFigures {
  int days = 0;
  std::optional<double> variance_reduction;  // 1 − var(hedged)/var(unhedged)
  std::optional<double> in_sample;           // mean of the dates' in-sample figures
  double mean = 0;
  double volatility = 0;
  double var95 = 0;
  double cvar95 = 0;
  double max_drawdown = 0;
  long turnover = 0;
  int rolls = 0;
  double fees = 0;
  double final_value = 0;
};

struct BacktestOutcome {
  std::string name;
  std::string kind;
  std::vector<BacktestHolding> holdings;  // one per period
  BacktestFigures figures;
  std::vector<BacktestPoint> curve;
};

// Sample variance (divisor n − 1; 0 below two values) and mean.
double SampleMean(const std::vector<double>& x);
double SampleVariance(const std::vector<double>& x);
// cov(p, f) / var(f), sample forms; 0 when var(f) is 0.
double RegressionBeta(const std::vector<double>& p, const std::vector<double>& f);
// The p-quantile interpolated between order statistics (R type 7); 0 for no values.
double QuantileType7(std::vector<double> x, double p);
// Historical VaR and CVaR at 95 %: −Q(0.05), and − the mean of the values ≤ Q(0.05).
double HistoricalVar95(const std::vector<double>& x);
double HistoricalCvar95(const std::vector<double>& x);
// The largest fall of a value curve from its running peak, as a fraction of the peak.
double MaxDrawdown(const std::vector<double>& values);

// Every strategy's holdings, figures and hedged-value curve (docs/service.md).
std::vector<BacktestOutcome> EvaluateBacktest(const BacktestInput& input);

// ---- the driver -------------------------------------------------------------------

// One call of a business function as a JSON request (the route's body), and its answer
// as the route would give it with Accept: application/json.
struct ModuleCall {
  std::string function;
  nlohmann::json request;
};
struct ModuleAnswer {
  int status = 0;
  nlohmann::json answer;
};
// Runs the calls (at once or in turn) and answers them in their order.
using ModuleCalls = std::function<std::vector<ModuleAnswer>(const std::vector<ModuleCall>&)>;

// The limits of a request.
inline constexpr int kBacktestMaxLookback = 1000;
inline constexpr int kBacktestMaxHolding = 250;
inline constexpr int kBacktestMaxDates = 120;
inline constexpr int kBacktestMaxStocks = 1000;

// A request read and checked: nullopt with *refusal (the functions' error codes and
// shape) when it is not valid. Dates are checked against the calendar by RunBacktest.
struct BacktestRequest {
  struct Stock {
    std::string code;
    long long amount = 0;
  };
  std::vector<Stock> stocks;
  std::string index;
  int fromdate = 0;
  int todate = 0;
  int lookback = 0;
  int holding = 0;
  int future = 0;
  int beforedays = 0;
  double beta = 1;
  double risk_aversion = 3;
  double alpha = 0.95;
  std::optional<std::vector<std::string>> models;
};
struct BacktestRefusal {
  int status = 400;
  std::string code;
  std::string message;
};
[[nodiscard]] std::optional<BacktestRequest> ReadBacktestRequest(const nlohmann::json& body,
                                                                 BacktestRefusal* refusal);

// The backtest's answer, or nullopt with *refusal: 400 for a request the calendar or
// the limits refuse, 500 for a database that cannot be read.
[[nodiscard]] std::optional<nlohmann::json> RunBacktest(const BacktestRequest& request,
                                                        const ModuleDbSettings& db,
                                                        const ModuleCalls& calls,
                                                        BacktestRefusal* refusal);

// The curves of an answer as CSV: date, then one column per strategy's hedged value.
std::string BacktestCsv(const nlohmann::json& answer);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_BACKTEST_H_
