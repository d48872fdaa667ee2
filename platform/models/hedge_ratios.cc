#include "models/hedge_ratios.h"

#include <cmath>
#include <optional>

#include "models/normal_distribution.h"

namespace hedgemodels {
namespace {

double Beta(const Moments& m) { return m.covariance / m.hedgeVariance; }

// The confidence as a fraction in (0, 1): above 1 it is per cent.
std::optional<double> ConfidenceFraction(double confidence) {
  const double c = confidence > 1.0 ? confidence / 100.0 : confidence;
  if (!(c > 0.0 && c < 1.0)) return std::nullopt;
  return c;
}

double UtilityRatio(const Moments& m, double riskAversion) {
  if (riskAversion <= 0.0) return Beta(m);
  return Beta(m) - m.hedgeMean / (riskAversion * m.hedgeVariance);
}

// Hung, Chiu & Lee's minimiser of multiplier * sigma(R) - E(R); the residual
// variance sigma_s^2 (1 - rho^2) is written without rho so that a constant stock
// series needs no division by sigma_s.
double MinimumTailRisk(const Moments& m, double multiplier) {
  const double sigmaF = std::sqrt(m.hedgeVariance);
  if (multiplier * sigmaF <= std::fabs(m.hedgeMean)) return Beta(m);
  double residual = m.stockVariance - m.covariance * m.covariance / m.hedgeVariance;
  if (residual < 0.0) residual = 0.0;  // rounding when |rho| is 1
  const double denominator =
      sigmaF * std::sqrt(multiplier * multiplier * m.hedgeVariance - m.hedgeMean * m.hedgeMean);
  return Beta(m) - m.hedgeMean * std::sqrt(residual) / denominator;
}

}  // namespace

double TargetBeta(const Series& series, double targetBeta) {
  Moments m;
  if (!std::isfinite(targetBeta) || !SampleMoments(series, &m)) return 0.0;
  return Beta(m) - targetBeta;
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
    sff = kEwmaDecay * sff + (1.0 - kEwmaDecay) * series.hedge[i] * series.hedge[i];
    ssf = kEwmaDecay * ssf + (1.0 - kEwmaDecay) * series.stock[i] * series.hedge[i];
  }
  return ssf / sff;
}

double MeanVariance(const Series& series, double riskAversion) {
  Moments m;
  if (!std::isfinite(riskAversion) || !SampleMoments(series, &m)) return 0.0;
  return UtilityRatio(m, riskAversion);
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

double VarConstrainedUtility(const Series& series, double targetBeta, double riskAversion,
                             double confidence) {
  Moments m;
  if (!std::isfinite(targetBeta) || !std::isfinite(riskAversion) || !std::isfinite(confidence) ||
      !SampleMoments(series, &m)) {
    return 0.0;
  }
  const double utility = UtilityRatio(m, riskAversion);
  const std::optional<double> c = ConfidenceFraction(confidence);
  if (!c) return utility;
  const double target = Beta(m) - targetBeta;
  const double limit = HistoricalVar(series, target, *c);
  auto hedgeAt = [&](double t) { return t >= 1.0 ? target : utility + t * (target - utility); };
  auto feasible = [&](double t) { return HistoricalVar(series, hedgeAt(t), *c) <= limit; };
  if (feasible(0.0)) return utility;

  int k = 1;
  while (k < kConstraintGridSteps && !feasible(static_cast<double>(k) / kConstraintGridSteps)) {
    ++k;
  }
  double lo = static_cast<double>(k - 1) / kConstraintGridSteps;
  double hi = static_cast<double>(k) / kConstraintGridSteps;
  for (int i = 0; i < kConstraintBisectionSteps; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (feasible(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hedgeAt(hi);
}

}  // namespace hedgemodels
