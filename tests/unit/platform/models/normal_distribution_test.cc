// The standard normal quantile and density of the model library against published
// values and python3's statistics.NormalDist.
#include "models/normal_distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hedgemodels {
namespace {

TEST(HedgeModelsNormalQuantile, MatchesKnownQuantiles) {
  static const struct {
    double p;
    double z;
  } kCases[] = {
      // Published quantiles (python3 NormalDist().inv_cdf gives 1.6448536269514715
      // for 0.95, the same to 1e-15).
      {0.95, 1.6448536269514722},
      {0.99, 2.3263478740408408},
      {0.5, 0.0},
      // python3: statistics.NormalDist().inv_cdf(p)
      {0.975, 1.9599639845400536},
      {0.025, -1.9599639845400538},
      {0.01, -2.3263478740408408},
      {0.001, -3.090232306167813},
      {0.02425, -1.9729610513118845},  // the edge of Acklam's tail region
      {0.7, 0.5244005127080407},
      {0.3, -0.5244005127080407},
      {1e-10, -6.361340902404056},
      {1e-300, -37.0470962993612},
      {0.9999999, 5.199337582290662},
      {1.0 - 1e-12, 7.0344869100478356},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "p = " << c.p);
    EXPECT_NEAR(InverseNormalCdf(c.p), c.z, 1e-12);
  }
}

TEST(HedgeModelsNormalQuantile, AnswersInfinityOutsideTheOpenInterval) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(InverseNormalCdf(0.0), -kInf);
  EXPECT_EQ(InverseNormalCdf(-0.5), -kInf);
  EXPECT_EQ(InverseNormalCdf(1.0), kInf);
  EXPECT_EQ(InverseNormalCdf(2.0), kInf);
  EXPECT_TRUE(std::isnan(InverseNormalCdf(std::numeric_limits<double>::quiet_NaN())));
}

TEST(HedgeModelsNormalQuantile, DensityMatchesPython) {
  // python3: statistics.NormalDist().pdf(z)
  EXPECT_NEAR(NormalPdf(0.0), 0.3989422804014327, 1e-15);
  EXPECT_NEAR(NormalPdf(1.6448536269514722), 0.10313564037537139, 1e-15);
  EXPECT_NEAR(NormalPdf(-1.6448536269514722), 0.10313564037537139, 1e-15);
}

}  // namespace
}  // namespace hedgemodels
