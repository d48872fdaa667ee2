/*
 * Reduces two yield series to their means, variances and covariance, and reads the historical loss
 * quantile of a hedged position. SampleMoments checks its input and writes the result only on
 * success. HistoricalVar checks nothing, so it needs valid pointers and at least one day. Neither
 * keeps state between calls.
 */
#include "models/series_statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hedgemodels {
namespace {

double Mean(const double* x, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += x[i];
  return sum / n;
}

}  // namespace

bool SampleMoments(const Series& series, Moments* out) {
  if (series.stock == nullptr || series.hedge == nullptr || series.count < 2) return false;
  const int32_t n = series.count;
  double hedge_scale = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(series.stock[i]) || !std::isfinite(series.hedge[i])) return false;
    hedge_scale = std::max(hedge_scale, std::fabs(series.hedge[i]));
  }
  // Two passes: deviations from the mean keep small daily yields accurate.
  const double ms = Mean(series.stock, n);
  const double mf = Mean(series.hedge, n);
  double ss = 0.0, ff = 0.0, sf = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double ds = series.stock[i] - ms;
    const double df = series.hedge[i] - mf;
    ss += ds * ds;
    ff += df * df;
    sf += ds * df;
  }
  const Moments m{ms, mf, ss / (n - 1), ff / (n - 1), sf / (n - 1)};
  const double noise = kConstantSeriesTolerance * hedge_scale;
  // Written as a negated comparison so that a NaN variance is refused too; an all-zero hedge
  // series compares 0 > 0 and fails as well.
  if (!(m.hedge_variance > noise * noise)) return false;
  if (!std::isfinite(m.stock_variance) || !std::isfinite(m.hedge_variance) ||
      !std::isfinite(m.covariance)) {
    return false;
  }
  *out = m;
  return true;
}

double HistoricalVar(const Series& series, double hedge_ratio, double confidence) {
  std::vector<double> hedged(static_cast<size_t>(series.count));
  for (int32_t i = 0; i < series.count; ++i) {
    hedged[i] = series.stock[i] - hedge_ratio * series.hedge[i];
  }
  std::sort(hedged.begin(), hedged.end());
  // With 11 days and confidence 0.95, p is about 0.5: j is 0 and the quantile lies halfway between
  // the two smallest values.
  const double p = (1.0 - confidence) * (series.count - 1);
  const size_t j = static_cast<size_t>(std::floor(p));
  const double frac = p - static_cast<double>(j);
  const double quantile =
      j + 1 < hedged.size() ? hedged[j] + frac * (hedged[j + 1] - hedged[j]) : hedged[j];
  return -quantile;
}

}  // namespace hedgemodels
