// Bivariate GARCH(1,1) hedge ratios: each series a univariate GARCH(1,1) fitted by
// Gaussian quasi-maximum likelihood, joined by a constant conditional correlation
// (Bollerslev 1990) or a DCC(1,1) correlation (Engle 2002), estimated in two steps.
// The ratio is the one-step-ahead h = cov_{t+1} / var_{t+1} (Kroner & Sultan 1993).
// Internal to libhedgemodels.so; the tests link it directly. Stateless: any thread may
// call any function.
//
// Every series here is chronological (oldest first) unless it is a Series, which is
// most recent first as the models receive it.
#ifndef IFHEDGE_MODELS_GARCH_H_
#define IFHEDGE_MODELS_GARCH_H_

#include <cstdint>
#include <vector>

#include "models/series_statistics.h"

namespace hedgemodels {

// Fewer days than this are too few to fit a GARCH(1,1): the static ratio is answered.
inline constexpr int32_t kGarchMinimumDays = 30;

// The optimiser (NLopt LN_BOBYQA on a box) stops at these relative tolerances or at
// the cap of likelihood evaluations; reaching the cap is no convergence.
inline constexpr double kGarchXTolerance = 1e-10;
inline constexpr double kGarchFTolerance = 1e-13;
inline constexpr int kGarchEvaluationCap = 4000;

// Upper bound of the persistence alpha + beta (and a + b): the stationarity region
// alpha + beta < 1, closed. A fit that ends on it has not converged to a stationary
// model.
inline constexpr double kGarchPersistenceBound = 0.9999;

// sigma^2_t = omega + alpha eps^2_{t-1} + beta sigma^2_{t-1}, in yield units.
struct GarchParameters {
  double omega;
  double alpha;
  double beta;
};

// Q_t = (1 - a - b) Qbar + a z_{t-1} z'_{t-1} + b Q_{t-1}.
struct DccParameters {
  double a;
  double b;
};

// Why a GARCH model answered the static minimum-variance ratio instead.
enum class GarchFallback {
  kNone,             // fitted
  kTooFewDays,       // count < kGarchMinimumDays
  kNoStockVariance,  // a constant stock series has no conditional variance to fit
  kOptimiserFailed,  // NLopt answered an error (but its round-off stop, see garch.cc)
  kEvaluationCap,    // kGarchEvaluationCap reached
  kStationarity,     // the persistence ended on kGarchPersistenceBound
  kNonFinite,        // the likelihood or the ratio is not a finite number
};

// The Gaussian log-likelihood of GARCH(1,1) on chronological residuals eps[0..n-1],
// with sigma^2_0 = initial_variance:
// -1/2 sum_t (log 2 pi + log sigma^2_t + eps_t^2 / sigma^2_t).
// `variances`, when not null, receives sigma^2_0..sigma^2_{n-1}.
[[nodiscard]] double GarchLogLikelihood(const double* eps, int32_t n, double initial_variance,
                                        const GarchParameters& p,
                                        std::vector<double>* variances = nullptr);

// The correlation part of the DCC log-likelihood (Engle 2002, L_C) on chronological
// standardised residuals z1, z2, Q_0 = Qbar = (1/n) sum z_t z_t':
// -1/2 sum_t (log(1 - rho_t^2) + (z1^2 + z2^2 - 2 rho_t z1 z2) / (1 - rho_t^2) - z1^2 - z2^2),
// rho_t = q12 / sqrt(q11 q22). `next_correlation`, when not null, receives rho_n,
// the correlation of the day after the last.
[[nodiscard]] double DccLogLikelihood(const double* z1, const double* z2, int32_t n,
                                      const DccParameters& p, double* next_correlation = nullptr);

// A univariate fit on chronological yields: demeaned by the sample mean, sigma^2_0 the
// mean of the squared residuals.
struct GarchFit {
  GarchParameters parameters{};
  double log_likelihood = 0;
  double initial_variance = 0;       // sigma^2_0
  double next_variance = 0;          // sigma^2_n, the day after the last
  std::vector<double> residuals;     // eps_t, demeaned
  std::vector<double> standardised;  // z_t = eps_t / sigma_t
  GarchFallback fallback = GarchFallback::kNone;
};
// `evaluation_cap` is the cap of each start's search (a test may lower it).
[[nodiscard]] GarchFit FitGarch(const std::vector<double>& yields,
                                int evaluation_cap = kGarchEvaluationCap);

// The whole estimation of one bivariate model, for the ratio and for the tests.
struct BivariateGarchFit {
  GarchFit stock;
  GarchFit hedge;
  double constant_correlation = 0;  // CCC: sample correlation of z (zero-mean form)
  DccParameters dcc{};              // DCC only
  double dcc_log_likelihood = 0;    // L_C at dcc, DCC only
  double next_correlation = 0;      // rho of the day after the latest
  double ratio = 0;                 // the answer, the static ratio on a fallback
  GarchFallback fallback = GarchFallback::kNone;
};

// The series must pass SampleMoments; answers 0 with fallback kNone otherwise (the
// degenerate input every model answers 0 for).
[[nodiscard]] BivariateGarchFit FitGarchCcc(const Series& series,
                                            int evaluation_cap = kGarchEvaluationCap);
[[nodiscard]] BivariateGarchFit FitGarchDcc(const Series& series,
                                            int evaluation_cap = kGarchEvaluationCap);

// The ratios: FitGarchCcc/FitGarchDcc(series).ratio, a fallback logged through
// the library's log (model_log.h) under `model`.
[[nodiscard]] double GarchCcc(const Series& series);
[[nodiscard]] double GarchDcc(const Series& series);

}  // namespace hedgemodels

#endif  // IFHEDGE_MODELS_GARCH_H_
