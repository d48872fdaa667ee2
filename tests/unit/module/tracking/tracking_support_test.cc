// The drawdown functions and the contract counts of the scheme tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "infra/xml_doc.h"
#include "tracking/tracking_support.h"

namespace {

// The definition: every pair of positions i < j.
void AllPairs(const std::vector<double>& x, double& absolute, double& relative) {
  // Both results start at 0 and can only grow, so an empty series, a single value or one that only
  // rises reports 0 for both, whatever the caller passed in.
  absolute = 0;
  relative = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i + 1; j < x.size(); ++j) {
      const double d = x[i] - x[j];
      // The two maxima are kept apart and may come from different pairs. In {5, 0.01, -1, 4, -2}
      // the absolute 7 is the fall from 5 to -2, while the relative 201 is the fall from 0.01 to
      // -2, 2.01 / 0.01.
      absolute = std::max(absolute, d);
      // A start of 0 is skipped because it would divide by zero. The fabs matters for a negative
      // start: -0.1 to -0.4375 gives 0.3375 / -0.1 = -3.375, which would otherwise lose to the
      // initial 0.
      if (x[i] != 0 && d > 0) relative = std::max(relative, std::fabs(d / x[i]));
    }
  }
}

// The definition for a yield series: every pair i < j, the fall over the value of one
// unit at i where that value is above 0.
void AllYieldPairs(const std::vector<double>& x, double& absolute, double& relative) {
  absolute = 0;
  relative = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i + 1; j < x.size(); ++j) {
      const double d = x[i] - x[j];
      absolute = std::max(absolute, d);
      // The 1 cancels in the difference, so d is also the fall of the unit's value and only the
      // divisor changes. From 0.0125 to -0.4375 that is 0.45 / 1.0125, about 0.444. No fabs is
      // needed, since both operands are positive here.
      if (d > 0 && 1 + x[i] > 0) relative = std::max(relative, d / (1 + x[i]));
    }
  }
}

TEST(Drawdown, CasesOfTheDefinition) {
  static const struct {
    std::vector<double> x;
    double absolute;
    double relative;
    const char* why;
  } cases[] = {
      {{100, 80, 90, 50}, 50, 0.5, "the largest fall is 100 to 50"},
      {{1, 2, 3, 4}, 0, 0, "only rises"},
      {{}, 0, 0, "no value"},
      {{7}, 0, 0, "one value"},
      {{0, -2}, 2, 0, "a fall from 0 has no ratio"},
      {{-0.1, -0.4375}, 0.3375, 3.375, "negative to more negative: |d / x[i]|"},
      {{0.0125, -0.4375}, 0.45, 36, "positive to negative"},
      {{5, 0.01, -1, 4, -2}, 7, 201, "the lowest positive value before a negative one"},
      {{-1, -0.01, -3}, 2.99, 299, "the highest negative value before a lower one"},
      {{10, 2, 1, 3, 0}, 10, 1, "a fall to 0 is the whole value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // No case expects -1, so a call that returned early on an empty series without setting its
    // results would fail here.
    double absolute = -1;
    double relative = -1;
    CalcMaxWithdr(c.x.data(), c.x.size(), absolute, relative);
    EXPECT_DOUBLE_EQ(absolute, c.absolute);
    EXPECT_DOUBLE_EQ(relative, c.relative);
  }
}

// The one pass gives the maxima over all pairs, signs and zeros included.
TEST(Drawdown, OnePassEqualsAllPairsOnRandomSeries) {
  // The fixed seed repeats the same series on each run with a given standard library, so a failing
  // round number can be replayed.
  std::mt19937 random(20240124);
  // Lengths 0 and 1 are included for the series without pairs, and the cap of 60 keeps the
  // quadratic reference cheap over 3000 rounds.
  std::uniform_int_distribution<int> length(0, 60);
  std::uniform_real_distribution<double> value(-2, 2);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    std::vector<double> x(static_cast<std::size_t>(length(random)));
    const bool positive = round % 3 == 0;  // value series never cross 0
    for (double& v : x) {
      const int k = kind(random);
      // A continuous draw would hardly ever hit 0 exactly. About one value in ten is therefore set
      // to 0 and another one in ten rounded to a whole number from -2 to 2, which also brings
      // repeated values.
      v = k == 0 ? 0 : k == 1 ? std::round(value(random)) : value(random);
      if (positive) v = std::fabs(v) * 1e6;
    }
    double absolute = 0;
    double relative = 0;
    double expectedAbsolute = 0;
    double expectedRelative = 0;
    CalcMaxWithdr(x.data(), x.size(), absolute, relative);
    AllPairs(x, expectedAbsolute, expectedRelative);
    EXPECT_DOUBLE_EQ(absolute, expectedAbsolute);
    EXPECT_DOUBLE_EQ(relative, expectedRelative);
  }
}

// The fall of a yield series is that of one unit's value, 1 + yield: near 0 the
// yield itself is no measure (0.0125 to -0.4375 was a fall of 3600 %).
TEST(YieldDrawdown, CasesOfTheDefinition) {
  static const struct {
    std::vector<double> x;
    double absolute;
    double relative;
    const char* why;
  } cases[] = {
      {{0.0125, -0.4375}, 0.45, 0.45 / 1.0125, "across 0: 1.0125 to 0.5625"},
      {{0.001, -0.001}, 0.002, 0.002 / 1.001, "just across 0"},
      {{0, -0.2}, 0.2, 0.2, "from 0: a fifth of the unit"},
      {{0.1, 0.3, 0.2, -0.35}, 0.65, 0.5, "1.3 to 0.65 is half"},
      {{1, 2, 3}, 0, 0, "only rises"},
      {{}, 0, 0, "no value"},
      {{7}, 0, 0, "one value"},
      {{0.2, -1}, 1.2, 1, "down to a unit worth nothing"},
      {{0.5, -1.5}, 2, 2 / 1.5, "below nothing: more than the unit"},
      {{-1, -1.5}, 0.5, 0, "from a unit worth nothing: no ratio"},
      {{-1.2, -1.5}, 0.3, 0, "from a unit worth less than nothing: no ratio"},
      {{0.5, 0.2, -0.9, 0.1, -2}, 2.5, 1.1 / 0.1, "below nothing, from the lowest unit above it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    double absolute = -1;
    double relative = -1;
    CalcYieldMaxWithdr(c.x.data(), c.x.size(), absolute, relative);
    EXPECT_DOUBLE_EQ(absolute, c.absolute);
    EXPECT_DOUBLE_EQ(relative, c.relative);
  }
}

TEST(YieldDrawdown, OnePassEqualsAllPairsOnRandomSeries) {
  std::mt19937 random(20240125);
  std::uniform_int_distribution<int> length(0, 60);
  // Yields from -2.5 to 1.5 put the unit's value between -1.5 and 2.5, so starts on both sides of
  // the ratio's condition occur.
  std::uniform_real_distribution<double> value(-2.5, 1.5);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    std::vector<double> x(static_cast<std::size_t>(length(random)));
    for (double& v : x) {
      const int k = kind(random);
      // 0 and -1 (a unit worth nothing) as often as the rest.
      v = k == 0 ? 0 : k == 1 ? -1 : value(random);
    }
    double absolute = 0;
    double relative = 0;
    double expectedAbsolute = 0;
    double expectedRelative = 0;
    CalcYieldMaxWithdr(x.data(), x.size(), absolute, relative);
    AllYieldPairs(x, expectedAbsolute, expectedRelative);
    EXPECT_DOUBLE_EQ(absolute, expectedAbsolute);
    EXPECT_DOUBLE_EQ(relative, expectedRelative);
  }
}

TEST(ContractCount, RoundsAndRefusesWhatCannotBeCounted) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static const struct {
    double value;
    double price;
    int32_t multiple;
    // An empty optional means that no count can be given, which differs from a count of 0;
    // ContractsToAdjust treats the two differently.
    std::optional<int32_t> contracts;
    const char* why;
  } cases[] = {
      {1200000, 4000, 300, 1, "exactly one"},
      {1799999, 4000, 300, 1, "1.49999... + 0.5 cut"},
      {1800000, 4000, 300, 2, "1.5 + 0.5"},
      {-3240000, 4000, 300, -2, "-2.7 + 0.5 cut toward zero"},
      {1000, 0, 300, std::nullopt, "no price"},
      {1000, 4000, 0, std::nullopt, "no multiple"},
      {1e300, 1e-300, 300, std::nullopt, "beyond a double"},
      {3e9 * 1200, 4, 300, std::nullopt, "beyond 32 bits"},
      {-2147483648.0 * 1200 - 1e6, 4, 300, std::nullopt, "below 32 bits"},
      {kInf, 4000, 300, std::nullopt, "an infinite value"},
      {std::nan(""), 4000, 300, std::nullopt, "no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ContractsFor(c.value, c.price, c.multiple, "count"), c.contracts);
  }
}

// A contract worth more than a double (a price of 1e306 x 300) is no reason to trade
// nothing: the figure cannot be computed.
TEST(ContractCount, AContractBeyondADoubleIsNoFigure) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 1e306 x 300 overflows to infinity, and 1e6 divided by that is 0, which would pass for a real
  // target of no contracts. Hence an exception here, where an infinite value at a normal price
  // gives an empty optional.
  for (const double price : {1e306, kInf, -kInf, std::nan("")}) {
    SCOPED_TRACE(price);
    try {
      static_cast<void>(ContractsFor(1e6, price, 300, "AdjustFutureCount"));
      // Reached only when the call returns. The failure is not fatal, so the remaining prices are
      // still tried.
      ADD_FAILURE() << "no NonFiniteFigure";
    } catch (const NonFiniteFigure& e) {
      EXPECT_EQ(e.figure(), "AdjustFutureCount");
    }
  }
}

// The result is target minus held. A known target of 0 sells the 2 held, while an unknown one
// leaves them alone. A difference outside 32 bits also gives 0: 2147483647 - (-1) is one past the
// largest int32_t.
TEST(ContractCount, AdjustsOnlyAKnownTarget) {
  EXPECT_EQ(ContractsToAdjust(5, 2), 3);
  EXPECT_EQ(ContractsToAdjust(0, 2), -2);
  EXPECT_EQ(ContractsToAdjust(std::nullopt, 2), 0);
  EXPECT_EQ(ContractsToAdjust(-2147483647, 1e10), 0);
  EXPECT_EQ(ContractsToAdjust(2147483647, -1), 0);
}

}  // namespace
