/*
 * Checks the statistics functions against a table of worked samples, then their results for input
 * too short to compute from, the division guard and the sort.
 */
#include "marketdata/statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Expected values worked out with Python's statistics module (sample forms).
TEST(Statistics, SampleMomentsAndRegression) {
  // In "two days", x deviates from its mean by 0.01 and y by 0.015 each way. Dividing by n - 1 = 1
  // gives variance 0.0002 and covariance 0.0003, so beta is 1.5 and alpha 0.035 - 1.5 * 0.02 =
  // 0.005.
  static const struct {
    const char* name;
    std::vector<double> x;
    std::vector<double> y;
    double meanX, varX, covXY, corr, beta, alpha;
  } cases[] = {
      {"general", {0.01, -0.02, 0.015, 0.005}, {0.012, -0.018, 0.02, 0.001},
       0.0025, 0.00024166666666666667, 0.00024916666666666663, 0.97378639949685863,
       1.0310344827586206, 0.0011724137931034494},
      {"one day", {0.01}, {0.02}, 0.01, 0, 0, 0, 0, 0.02},
      {"constant index", {0.01, 0.01, 0.01}, {0.03, -0.01, 0.01}, 0.01, 0, 0, 0, 0, 0.01},
      {"two days", {0.01, 0.03}, {0.02, 0.05}, 0.02, 0.0002, 0.0003, 1, 1.5, 0.005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.x.size());
    EXPECT_NEAR(CalcMean(n, c.x.data()), c.meanX, 1e-15);
    EXPECT_NEAR(CalcVariance(n, c.x.data()), c.varX, 1e-15);
    EXPECT_NEAR(CalcCovariance(n, c.x.data(), c.y.data()), c.covXY, 1e-15);
    EXPECT_NEAR(CalcCorrelation(n, c.x.data(), c.y.data()), c.corr, 1e-12);
    // Correlation is symmetric, so swapping the series must not change it; beta, by contrast,
    // depends on which one is x.
    EXPECT_NEAR(CalcCorrelation(n, c.y.data(), c.x.data()), c.corr, 1e-12);
    EXPECT_NEAR(CalcBeta(n, c.x.data(), c.y.data()), c.beta, 1e-12);
    double alpha = 99;
    double beta = 99;
    CalcLinearRegression(n, c.x.data(), c.y.data(), alpha, beta);
    EXPECT_NEAR(beta, c.beta, 1e-12);
    EXPECT_NEAR(alpha, c.alpha, 1e-15);
  }
}

TEST(Statistics, EmptyInputAndGuards) {
  // One element only because C++ has no zero-length arrays; the count passed decides what is used.
  const double none[] = {0};
  EXPECT_EQ(CalcSum(0, none), 0);
  EXPECT_EQ(CalcSum(-3, none), 0);
  EXPECT_EQ(CalcMean(0, none), 0);
  // A single value would leave a divisor of n - 1 = 0.
  EXPECT_EQ(CalcStdDev(1, none), 0);
  EXPECT_EQ(CalcCorrelation(0, none, none), 0);
  EXPECT_EQ(CalcBeta(0, none, none), 0);
  double alpha = 7;
  double beta = 8;
  CalcLinearRegression(0, none, none, alpha, beta);  // left as they were
  EXPECT_EQ(alpha, 7);
  EXPECT_EQ(beta, 8);

  // Divisors of size 1e-10 count as zero and give 0, whatever their sign; -1e-9 is still divided
  // by.
  static const struct { double a, b, quotient; } divisions[] = {
      {1, 2, 0.5}, {1, 1e-10, 0}, {1, -1e-10, 0}, {3, -1e-9, -3e9}, {0, 0, 0},
  };
  for (const auto& d : divisions) {
    SCOPED_TRACE(d.b);
    EXPECT_DOUBLE_EQ(SafeDivide(d.a, d.b), d.quotient);
  }
  double values[] = {3, -1, 2, 2, 0};
  SortAscending(values, 5);
  EXPECT_EQ(std::vector<double>(values, values + 5), (std::vector<double>{-1, 0, 2, 2, 3}));
}

}  // namespace
