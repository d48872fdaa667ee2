/*
 * Computes hedge ratios from two yield series, starting each model from SampleMoments and giving 0
 * when that refuses the input. The closed-form models work on the moments alone, while the EWMA
 * and VaR-constrained ones read the series again. The helpers divide by the hedge variance
 * unchecked, so they may run only after SampleMoments has returned true.
 */
#include "models/hedge_ratios.h"

#include <cmath>
#include <optional>

#include "models/normal_distribution.h"

namespace hedgemodels {
namespace {

double Beta(const Moments& m) { return m.covariance / m.hedge_variance; }

// The confidence as a fraction in (0, 1): above 1 it is per cent.
std::optional<double> ConfidenceFraction(double confidence) {
  // 95 becomes 0.95 and 0.95 stays as it is; exactly 1 is not scaled and is refused below.
  const double c = confidence > 1.0 ? confidence / 100.0 : confidence;
  // Written as a negation so that NaN fails too.
  if (!(c > 0.0 && c < 1.0)) return std::nullopt;
  return c;
}

double UtilityRatio(const Moments& m, double risk_aversion) {
  if (risk_aversion <= 0.0) return Beta(m);
  return Beta(m) - m.hedge_mean / (risk_aversion * m.hedge_variance);
}

// Hung, Chiu & Lee's minimiser of multiplier * sigma(R) - E(R); the residual
// variance sigma_s^2 (1 - rho^2) is written without rho so that a constant stock
// series needs no division by sigma_s.
double MinimumTailRisk(const Moments& m, double multiplier) {
  const double sigma_f = std::sqrt(m.hedge_variance);
  // Equality leaves here as well, since the root below would be 0 and divide. A multiplier of 0 or
  // less, as a VaR confidence up to 0.5 gives, also ends here.
  if (multiplier * sigma_f <= std::fabs(m.hedge_mean)) return Beta(m);
  double residual = m.stock_variance - m.covariance * m.covariance / m.hedge_variance;
  if (residual < 0.0) residual = 0.0;  // rounding when |rho| is 1
  const double denominator =
      sigma_f * std::sqrt(multiplier * multiplier * m.hedge_variance - m.hedge_mean * m.hedge_mean);
  return Beta(m) - m.hedge_mean * std::sqrt(residual) / denominator;
}

}  // namespace

double TargetBeta(const Series& series, double target_beta) {
  Moments m;
  if (!std::isfinite(target_beta) || !SampleMoments(series, &m)) return 0.0;
  return Beta(m) - target_beta;
}

double MinimumVariance(const Series& series) {
  Moments m;
  if (!SampleMoments(series, &m)) return 0.0;
  return Beta(m);
}

double EwmaMinimumVariance(const Series& series) {
  Moments m;
  if (!SampleMoments(series, &m)) return 0.0;
  const int32_t n = series.count;
  double sff = 0.0, ssf = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    sff += series.hedge[i] * series.hedge[i];
    ssf += series.stock[i] * series.hedge[i];
  }
  sff /= n;
  ssf /= n;
  for (int32_t i = n - 1; i >= 0; --i) {  // oldest day first
    // With a seed of 0.0004 and a hedge yield of 0.01, the new value is 0.94 * 0.0004 + 0.06 *
    // 0.0001 = 0.000382.
    sff = kEwmaDecay * sff + (1.0 - kEwmaDecay) * series.hedge[i] * series.hedge[i];
    ssf = kEwmaDecay * ssf + (1.0 - kEwmaDecay) * series.stock[i] * series.hedge[i];
  }
  return ssf / sff;
}

double MeanVariance(const Series& series, double risk_aversion) {
  Moments m;
  if (!std::isfinite(risk_aversion) || !SampleMoments(series, &m)) return 0.0;
  return UtilityRatio(m, risk_aversion);
}

double MinimumVar(const Series& series, double confidence) {
  Moments m;
  if (!std::isfinite(confidence) || !SampleMoments(series, &m)) return 0.0;
  const std::optional<double> c = ConfidenceFraction(confidence);
  if (!c) return Beta(m);
  return MinimumTailRisk(m, InverseNormalCdf(*c));
}

double MinimumCvar(const Series& series, double confidence) {
  Moments m;
  if (!std::isfinite(confidence) || !SampleMoments(series, &m)) return 0.0;
  const std::optional<double> c = ConfidenceFraction(confidence);
  if (!c) return Beta(m);
  return MinimumTailRisk(m, NormalPdf(InverseNormalCdf(*c)) / (1.0 - *c));
}

double VarConstrainedUtility(const Series& series, double target_beta, double risk_aversion,
                             double confidence) {
  Moments m;
  if (!std::isfinite(target_beta) || !std::isfinite(risk_aversion) || !std::isfinite(confidence) ||
      !SampleMoments(series, &m)) {
    return 0.0;
  }
  const double utility = UtilityRatio(m, risk_aversion);
  const std::optional<double> c = ConfidenceFraction(confidence);
  if (!c) return utility;
  const double target = Beta(m) - target_beta;
  const double limit = HistoricalVar(series, target, *c);
  // Returns target itself at t = 1, because the interpolation could round to a neighbouring value
  // and miss the limit computed from target.
  auto hedge_at = [&](double t) { return t >= 1.0 ? target : utility + t * (target - utility); };
  auto feasible = [&](double t) { return HistoricalVar(series, hedge_at(t), *c) <= limit; };
  if (feasible(0.0)) return utility;

  int k = 1;
  // Starts at 1 as t = 0 has just failed, and stops at the last step untested, where the ratio is
  // target and meets its own limit.
  while (k < kConstraintGridSteps && !feasible(static_cast<double>(k) / kConstraintGridSteps)) {
    ++k;
  }
  double lo = static_cast<double>(k - 1) / kConstraintGridSteps;
  double hi = static_cast<double>(k) / kConstraintGridSteps;
  // Invariant: lo is infeasible and hi feasible, so hi is the end to answer with.
  for (int i = 0; i < kConstraintBisectionSteps; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (feasible(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hedge_at(hi);
}

}  // namespace hedgemodels
