// The historical VaR of a hedged series: minus the type-7 empirical quantile, checked
// against python3's statistics.quantiles(method='inclusive'), which interpolates the
// same way.
#include "models/series_statistics.h"

#include <gtest/gtest.h>

namespace hedgemodels {
namespace {

// Most recent first.
constexpr double kStock[] = {0.012, -0.008, 0.005, 0.015, -0.011, 0.003, 0.009, -0.004};
constexpr double kHedge[] = {0.010, -0.006, 0.004, 0.012, -0.009, 0.001, 0.008, -0.002};

TEST(HedgeModelsHistoricalVar, IsMinusTheInterpolatedLowerQuantile) {
  static const struct {
    double hedgeRatio;
    double confidence;
    double var;
  } kCases[] = {
      // -statistics.quantiles([s - h * f ...], n=20, method='inclusive')[0]; by hand:
      // p = 0.05 * 7 = 0.35 between -0.011 and -0.008 gives -0.00995.
      {0.0, 0.95, 0.009949999999999999},
      {1.0, 0.95, 0.002},                 // the three lowest values are -0.002 each
      {0.0, 0.5, -0.004},                 // the median (0.003 + 0.005) / 2, a gain
      {1.2, 0.9, 0.0010400000000000003},  // n=10
      {1.2, 0.99, 0.001544},              // n=100
  };
  const Series series{kStock, kHedge, 8};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "h = " << c.hedgeRatio << ", confidence " << c.confidence);
    EXPECT_NEAR(HistoricalVar(series, c.hedgeRatio, c.confidence), c.var, 1e-15);
  }
}

TEST(HedgeModelsHistoricalVar, ReachesTheExtremesAtTheEnds) {
  const Series series{kStock, kHedge, 8};
  // p = (1 - c) * 7 tends to 0 (the lowest value) and to 7 (the highest).
  EXPECT_NEAR(HistoricalVar(series, 0.0, 1.0 - 1e-12), 0.011, 1e-13);
  EXPECT_NEAR(HistoricalVar(series, 0.0, 1e-12), -0.015, 1e-13);
}

}  // namespace
}  // namespace hedgemodels
