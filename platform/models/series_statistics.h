// Sample statistics of the two yield series a hedge model receives, and the historical
// value at risk of a hedged position. Internal to libhedgemodels.so; the module keeps
// its own statistics, which the model library may not link.
#ifndef IFHEDGE_MODELS_SERIES_STATISTICS_H_
#define IFHEDGE_MODELS_SERIES_STATISTICS_H_

#include <cstdint>

namespace hedgemodels {

// A variance at most (kConstantSeriesTolerance * max |x|)^2 is the rounding noise of a
// constant series, not information.
inline constexpr double kConstantSeriesTolerance = 1e-12;

// The caller's arrays, most recent day first; borrowed for one call only.
struct Series {
  const double* stock;
  const double* hedge;
  int32_t count;
};

// Sample moments: variances and covariance divide by count - 1.
struct Moments {
  double stock_mean;
  double hedge_mean;
  double stock_variance;
  double hedge_variance;
  double covariance;
};

// False when no model can use the series: a null pointer, fewer than two days, a
// value that is NaN or infinite, or a hedge series without variance.
[[nodiscard]] bool SampleMoments(const Series& series, Moments* out);

// Minus the empirical (1 - confidence) quantile of stock - hedge_ratio * hedge, the
// quantile interpolated linearly between order statistics (R type 7, numpy's default):
// with the values ascending x[0..n-1] and p = (1 - confidence) * (n - 1), it is
// x[floor(p)] + frac(p) * (x[floor(p) + 1] - x[floor(p)]). confidence in (0, 1).
[[nodiscard]] double HistoricalVar(const Series& series, double hedge_ratio, double confidence);

}  // namespace hedgemodels

#endif  // IFHEDGE_MODELS_SERIES_STATISTICS_H_
