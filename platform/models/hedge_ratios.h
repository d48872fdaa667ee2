// The hedge-ratio models of libhedgemodels.so as C++ functions; exports.cc hands them
// out under the names of abi/hedge_models.h. Each answers the number of futures (in
// units of the hedge series) to sell per unit of the stock portfolio, and 0 when the
// series are unusable (see SampleMoments) or a parameter is NaN or infinite. A result
// may still overflow to a non-finite value; the exports turn that into 0.
// Notation: r_s stock yields, r_f hedge yields, cov and var sample moments (n - 1),
// mu_f the mean and sigma the sample standard deviations.
#ifndef IFHEDGE_MODELS_HEDGE_RATIOS_H_
#define IFHEDGE_MODELS_HEDGE_RATIOS_H_

#include "models/series_statistics.h"

namespace hedgemodels {

// RiskMetrics decay for daily data (J.P. Morgan/Reuters, RiskMetrics Technical
// Document, 4th ed., 1996).
inline constexpr double kEwmaDecay = 0.94;

// Steps of the grid VarConstrainedUtility walks from the utility ratio toward the
// target-beta ratio, and the bisection steps that then narrow the crossing.
inline constexpr int kConstraintGridSteps = 200;
inline constexpr int kConstraintBisectionSteps = 40;

// h = beta_p - beta*, beta_p = cov(r_s, r_f) / var(r_f): sells the futures that move
// the portfolio's beta to the target (Hull, Options, Futures and Other Derivatives,
// "changing the beta of a portfolio").
[[nodiscard]] double TargetBeta(const Series& series, double target_beta);

// h = cov(r_s, r_f) / var(r_f), the OLS slope: Johnson (1960), Ederington (1979).
[[nodiscard]] double MinimumVariance(const Series& series);

// h = S_sf / S_ff after the zero-mean EWMA recursion of RiskMetrics,
// S <- lambda * S + (1 - lambda) * x_t with lambda = kEwmaDecay, run over every day
// from the oldest (index count - 1) to the latest (index 0), x_t = r_f,t^2 for S_ff and
// r_s,t * r_f,t for S_sf. Both start from the zero-mean second moments of the whole
// window (sum x_t / count), so a short window does not hinge on its oldest day.
[[nodiscard]] double EwmaMinimumVariance(const Series& series);

// Maximises E(R) - (A / 2) Var(R) for R = r_s - h r_f:
// h = cov / var(r_f) - mu_f / (A var(r_f)) (Chen, Lee & Shrestha, "Futures hedge
// ratios: a review", QREF 43, 2003; Hsin, Kuo & Lee 1994). A <= 0 is no risk aversion
// the utility can use: answers the minimum-variance ratio.
[[nodiscard]] double MeanVariance(const Series& series, double risk_aversion);

// Minimum VaR under normality (Hung, Chiu & Lee, "Hedging with zero-value at risk
// hedge ratio", Applied Financial Economics 16, 2006):
// h = (sigma_s / sigma_f) [rho - mu_f sqrt((1 - rho^2) / (z^2 sigma_f^2 - mu_f^2))],
// z = Phi^-1(confidence). A confidence above 1 is per cent. Answers the
// minimum-variance ratio when the confidence is outside (0, 1) or z sigma_f <= |mu_f|
// (no minimum exists then).
[[nodiscard]] double MinimumVar(const Series& series, double confidence);

// As MinimumVar with z replaced by phi(z) / (1 - confidence), the normal CVaR
// multiplier (CVaR = sigma phi(z) / (1 - confidence) - mu).
[[nodiscard]] double MinimumCvar(const Series& series, double confidence);

// The mean-variance ratio h_u = MeanVariance(A), held to no more historical VaR than
// the target-beta ratio h_b = beta_p - beta*: VaR_c(h) = HistoricalVar of
// r_s - h r_f at the confidence c (per cent above 1). Answers h_u when
// VaR_c(h_u) <= VaR_c(h_b). Otherwise it walks h(t) = h_u + t (h_b - h_u) over
// t = k / kConstraintGridSteps, k = 1, 2, ..., to the first t with
// VaR_c(h(t)) <= VaR_c(h_b) (h(1) is h_b itself), then bisects the last grid step
// kConstraintBisectionSteps times, keeping the feasible end, and answers h there: the
// feasible ratio nearest h_u on the way to h_b. A confidence outside (0, 1) sets no
// constraint: answers h_u. A mean-VaR trade-off in the spirit of Alexander & Baptista
// (2004, Management Science 50), our own composition.
[[nodiscard]] double VarConstrainedUtility(const Series& series, double target_beta,
                                           double risk_aversion, double confidence);

}  // namespace hedgemodels

#endif  // IFHEDGE_MODELS_HEDGE_RATIOS_H_
