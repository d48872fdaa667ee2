// The backtest's evaluation core on a small fixture: two rebalancing dates, three
// holding days, a roll on the second day. The expected figures were worked out by hand
// (the gains, values and yields below) and the statistics with Python's statistics
// module (variance, stdev) and a type-7 quantile written from its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/backtest.h"

namespace {

using ifhost::BacktestChoice;
using ifhost::BacktestInput;
using ifhost::BacktestOutcome;
using ifhost::BacktestPeriod;
using ifhost::BacktestStrategy;

constexpr double kTolerance = 1e-12;

// Multiple 10, fees of 0.001 a round trip. Date 1: worth 1000, contract A at 100; days
// 2 (A) and 3 (B: the kind's contract changed, a roll at B's previous close 50). Date
// 3: worth 990, B at 49.5; day 4 (B).
// A rebalancing date whose holding days are known.
BacktestPeriod Period(int date, double value, const std::string& contract, double price,
                      std::vector<ifhost::BacktestDay> days) {
  BacktestPeriod period;
  period.date = date;
  period.value = value;
  period.contract = contract;
  period.price = price;
  period.days_known = true;
  period.days = std::move(days);
  return period;
}

BacktestInput Fixture() {
  BacktestInput input;
  input.multiple = 10;
  input.fee_ratio = 0.001;
  input.periods = {Period(1, 1000, "A", 100, {{2, 0.01, "A", 0.02, 100}, {3, -0.02, "B", -0.01, 50}}),
                   Period(3, 990, "B", 49.5, {{4, 0.03, "B", 0.01, 49.5}})};
  return input;
}

BacktestChoice Ratio(double ratio, double in_sample) {
  BacktestChoice choice;
  choice.answered = true;
  choice.ratio = ratio;
  choice.in_sample = in_sample;
  return choice;
}

BacktestChoice Failed(const std::string& why) {
  BacktestChoice choice;
  choice.failure = why;
  return choice;
}

TEST(BacktestStatistics, QuantileVarCvarDrawdownAndBeta) {
  // Type 7: h = 0.05 × 4 = 0.2, so 1 + 0.2 × (2 − 1).
  EXPECT_DOUBLE_EQ(ifhost::QuantileType7({5, 3, 1, 4, 2}, 0.05), 1.2);
  EXPECT_DOUBLE_EQ(ifhost::QuantileType7({7}, 0.05), 7);
  EXPECT_EQ(ifhost::QuantileType7({}, 0.05), 0);
  // 21 values: h = 1, the second smallest (−5); CVaR the mean of −6 and −5.
  const std::vector<double> x = {3, -1, 2, -4, 0, 5, -2, 1, 4, -3, 6, -5, 7, 2, 1, 0, -1, 3, 2, 8, -6};
  EXPECT_DOUBLE_EQ(ifhost::HistoricalVar95(x), 5);
  EXPECT_DOUBLE_EQ(ifhost::HistoricalCvar95(x), 5.5);
  // Falls of 90/120 and 65/130 from their peaks: the second, 50 %.
  EXPECT_DOUBLE_EQ(ifhost::MaxDrawdown({100, 120, 90, 130, 65}), 0.5);
  EXPECT_EQ(ifhost::MaxDrawdown({1, 2, 3}), 0);
  // p = 2 f + 1 exactly: beta 2; sample variance of 1, 2, 3, 4 is 5/3.
  EXPECT_NEAR(ifhost::RegressionBeta({3, 5, 7, 9}, {1, 2, 3, 4}), 2, kTolerance);
  EXPECT_NEAR(ifhost::SampleVariance({1, 2, 3, 4}), 5.0 / 3, kTolerance);
  EXPECT_EQ(ifhost::RegressionBeta({1, 2}, {1, 1}), 0);
}

TEST(BacktestCore, HedgedValueRollsFeesAndFigures) {
  BacktestInput input = Fixture();
  input.strategies = {{"ratio1", "model", {Ratio(1, 0.5), Ratio(1, 0.7)}},
                      {"none", "baseline", {Ratio(0, 0), Ratio(0, 0)}},
                      {"fails", "model", {Ratio(1, 0.4), Failed("no answer")}}};
  const std::vector<BacktestOutcome> out = ifhost::EvaluateBacktest(input);
  ASSERT_EQ(out.size(), 3u);

  // ratio 1: 1000 / (100 × 10) = 1 contract, then 990 / (49.5 × 10) = 2.
  // Day 2: 1000 × 0.01 − 1 × 10 × 100 × 0.02 = −10 → 990.
  // Day 3: roll fee 1 × 10 × 50 × 0.001 = 0.5; 1010 × −0.02 + 10 × 50 × 0.01 − 0.5 = −15.7 → 974.3.
  // Day 4: 989.8 × 0.03 − 2 × 10 × 49.5 × 0.01 = 19.794 → 994.094.
  const BacktestOutcome& r = out[0];
  ASSERT_EQ(r.holdings.size(), 2u);
  EXPECT_DOUBLE_EQ(r.holdings[0].exact, 1);
  EXPECT_EQ(r.holdings[0].contracts, 1);
  EXPECT_DOUBLE_EQ(r.holdings[1].exact, 2);
  EXPECT_EQ(r.holdings[1].contracts, 2);
  ASSERT_EQ(r.curve.size(), 4u);
  EXPECT_EQ(r.curve[0].date, 1);
  EXPECT_FALSE(r.curve[0].yield.has_value());
  const double values[] = {1000, 990, 974.3, 994.094};
  const double yields[] = {-0.01, -0.015858585858585857, 0.020316124397002977};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r.curve[i].value, values[i], 1e-9);
    if (i > 0) {
      EXPECT_NEAR(*r.curve[i].yield, yields[i - 1], kTolerance);
    }
  }
  EXPECT_EQ(r.figures.days, 3);
  EXPECT_EQ(r.figures.rolls, 1);
  EXPECT_NEAR(r.figures.fees, 0.5, kTolerance);
  EXPECT_EQ(r.figures.turnover, 2);  // 0 → 1 → 2
  EXPECT_NEAR(*r.figures.variance_reduction, 0.4047368187387407, kTolerance);
  EXPECT_NEAR(*r.figures.in_sample, 0.6, kTolerance);
  EXPECT_NEAR(r.figures.mean, -0.0018474871538609599, kTolerance);
  EXPECT_NEAR(r.figures.volatility, 0.01941648822003602, kTolerance);
  EXPECT_NEAR(r.figures.var95, 0.015272727272727271, kTolerance);
  EXPECT_NEAR(r.figures.cvar95, 0.015858585858585857, kTolerance);
  EXPECT_NEAR(r.figures.max_drawdown, 0.025700000000000056, 1e-12);
  EXPECT_NEAR(r.figures.final_value, 994.094, 1e-9);

  // Unhedged: the portfolio's own yields, no reduction, no contract, no roll.
  const BacktestOutcome& none = out[1];
  EXPECT_EQ(*none.figures.variance_reduction, 0.0);  // by the same accounting: exactly, no rounding left
  EXPECT_EQ(none.figures.rolls, 0);
  EXPECT_EQ(none.figures.turnover, 0);
  EXPECT_NEAR(*none.curve[3].yield, 0.03, kTolerance);

  // A date without an answer holds nothing: 1 contract, then none (turnover 2); day 4
  // is 989.8 × 0.03 = 29.694 on 974.3.
  const BacktestOutcome& fails = out[2];
  EXPECT_TRUE(fails.holdings[0].held);
  EXPECT_FALSE(fails.holdings[1].held);
  EXPECT_EQ(fails.holdings[1].contracts, 0);
  EXPECT_EQ(fails.figures.turnover, 2);
  EXPECT_NEAR(*fails.curve[3].yield, 0.030477265729241507, kTolerance);
  EXPECT_NEAR(fails.figures.final_value, 1003.994, 1e-9);
  EXPECT_NEAR(*fails.figures.in_sample, 0.4, kTolerance);
}

// The unhedged strategy reduces nothing, to the last bit: on these days the yields
// the value curve gives (gain / value before) differ from the portfolio's own by an
// ulp, which once left a variance reduction of 4e-16 (Python, the same arithmetic).
TEST(BacktestCore, TheUnhedgedStrategyReducesExactlyNothing) {
  BacktestInput input;
  input.multiple = 300;
  std::vector<ifhost::BacktestDay> days;
  int date = 2;
  for (double r : {0.020846, 0.015826, -0.014696, -0.000274, -0.003031, 0.009096, 0.017323, -0.024368}) {
    days.push_back({date++, r, "A", 0.0, 3500});
  }
  input.periods = {Period(1, 1430206.02, "A", 3500, std::move(days))};
  input.strategies = {{"none", "baseline", {BacktestChoice{}}}};
  const std::vector<BacktestOutcome> out = ifhost::EvaluateBacktest(input);
  ASSERT_TRUE(out[0].figures.variance_reduction.has_value());
  EXPECT_EQ(*out[0].figures.variance_reduction, 0.0);
}

TEST(BacktestCore, APeriodWithoutItsDaysIsLeftOutAndTheRestGoesOn) {
  BacktestInput input = Fixture();
  input.periods[0].days_known = false;
  input.periods[0].days.clear();
  input.strategies = {{"ratio1", "model", {Ratio(1, 0.5), Ratio(1, 0.5)}}};
  const std::vector<BacktestOutcome> out = ifhost::EvaluateBacktest(input);
  const BacktestOutcome& r = out[0];
  // Only day 4: 1000 × 0.03 − 2 × 10 × 49.5 × 0.01 = 20.1 on 1000; B held at date 3
  // is B on day 4, no roll.
  ASSERT_EQ(r.curve.size(), 2u);
  EXPECT_NEAR(*r.curve[1].yield, 0.0201, kTolerance);
  EXPECT_EQ(r.figures.days, 1);
  EXPECT_EQ(r.figures.rolls, 0);
  EXPECT_EQ(r.figures.volatility, 0);
  EXPECT_FALSE(r.figures.variance_reduction.has_value());  // one day: no variance
}

TEST(BacktestCore, RoundingHalfUpAndNoPriceHoldsNothing) {
  struct Case {
    double ratio;
    long contracts;
  } cases[] = {{0.25, 0}, {0.5, 1}, {1.24, 1}, {1.25, 1}, {1.5, 2}, {1.76, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    BacktestInput input = Fixture();
    input.periods[0].value = 1000;  // exact = ratio
    input.strategies = {{"m", "model", {Ratio(c.ratio, 0), Ratio(0, 0)}}};
    const std::vector<BacktestOutcome> out = ifhost::EvaluateBacktest(input);
    EXPECT_NEAR(out[0].holdings[0].exact, c.ratio, kTolerance);
    EXPECT_EQ(out[0].holdings[0].contracts, c.contracts);
  }
  BacktestInput input = Fixture();
  input.periods[1].price = 0;
  input.strategies = {{"m", "model", {Ratio(1, 0), Ratio(1, 0)}}};
  EXPECT_FALSE(ifhost::EvaluateBacktest(input)[0].holdings[1].held);
}

TEST(BacktestRequest, DefaultsFormsAndRefusals) {
  const nlohmann::json good = {{"stocks", {{{"code", "600000SS"}, {"amount", 100}}}}, {"index", "000300SS"},
                               {"fromdate", "20240102"}, {"todate", 20241231}, {"lookback", 120},
                               {"holding", 20.0}, {"future", 1}, {"alpha", "0.9"}};
  ifhost::BacktestRefusal refusal;
  const std::optional<ifhost::BacktestRequest> read = ifhost::ReadBacktestRequest(good, &refusal);
  ASSERT_TRUE(read.has_value()) << refusal.message;
  EXPECT_EQ(read->fromdate, 20240102);
  EXPECT_EQ(read->holding, 20);
  EXPECT_EQ(read->beforedays, 0);
  EXPECT_DOUBLE_EQ(read->beta, 1);
  EXPECT_DOUBLE_EQ(read->risk_aversion, 3);
  EXPECT_DOUBLE_EQ(read->alpha, 0.9);
  EXPECT_FALSE(read->models.has_value());

  struct Case {
    const char* key;
    nlohmann::json value;  // null: the key left out
    const char* code;
  } const cases[] = {
      {"todate", 20240230, "bad_field"},      // no such day
      {"fromdate", "2024-01-02", "bad_field"},
      {"lookback", "120", "bad_field"},       // a count is a JSON integer: its bounds are the schema's
      {"lookback", 1001, "bad_field"},
      {"holding", 0, "bad_field"},
      {"future", -1, "bad_field"},
      {"beta", "x", "bad_field"},
      {"models", nlohmann::json::array(), "bad_field"},
      {"future", nullptr, "missing_field"},
      {"window", 3, "unknown_field"},
      {"fromdate", 20250101, "bad_request"},  // after todate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    nlohmann::json body = good;
    if (c.value.is_null()) {
      body.erase(c.key);
    } else {
      body[c.key] = c.value;
    }
    EXPECT_FALSE(ifhost::ReadBacktestRequest(body, &refusal).has_value());
    EXPECT_EQ(refusal.code, c.code) << refusal.message;
    EXPECT_EQ(refusal.status, 400);
  }
  // The caller's ids are the token's: in a body they are let pass and not read.
  nlohmann::json with_ids = good;
  with_ids["corporationId"] = 9;
  EXPECT_TRUE(ifhost::ReadBacktestRequest(with_ids, &refusal).has_value());
}

}  // namespace
