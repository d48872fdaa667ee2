#include "models/garch.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "models/hedge_ratios.h"
#include "models/model_log.h"

namespace hedgemodels {
namespace {

// What the optimiser answers for a point where the likelihood is not a number: worse
// than any real point, so that it steps back.
constexpr double kWorstObjective = 1e300;

// Starting points (alpha, beta) and (a, b): the usual daily values first, then
// lower persistences, because both likelihoods can have a second maximum (a
// persistent one and a short-lived one) and a local search finds the one nearer its
// start. The best converged point wins.
struct Start {
  double news;
  double memory;
};
constexpr Start kGarchStarts[] = {{0.05, 0.90}, {0.10, 0.60}, {0.15, 0.15}};
constexpr Start kDccStarts[] = {{0.05, 0.90}, {0.05, 0.50}, {0.10, 0.05}};

// omega is searched as omega / s^2 (s^2 the mean squared residual), so that every
// coordinate is of order one whatever the yields' scale.
constexpr double kOmegaScaledLower = 1e-6;
constexpr double kOmegaScaledUpper = 4.0;

// The persistence counts as on its bound within this much.
constexpr double kBoundSlack = 1e-7;
// A DCC news weight a this small leaves Q_t = Qbar whatever b is: b on its bound is
// then no sign of a non-stationary correlation.
constexpr double kNegligibleDccA = 1e-6;

struct Optimum {
  nlopt_result result = NLOPT_FAILURE;
  double value = 0;
};

// Minimises `objective` over the box from `x` with LN_BOBYQA; x receives the optimum.
Optimum Minimise(nlopt_func objective, void* data, unsigned n, double* x, const double* lower,
                 const double* upper, const double* step, int cap) {
  Optimum out;
  nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, n);
  if (opt == nullptr) return out;
  if (nlopt_set_lower_bounds(opt, lower) > 0 && nlopt_set_upper_bounds(opt, upper) > 0 &&
      nlopt_set_min_objective(opt, objective, data) > 0 &&
      nlopt_set_xtol_rel(opt, kGarchXTolerance) > 0 &&
      nlopt_set_ftol_rel(opt, kGarchFTolerance) > 0 && nlopt_set_maxeval(opt, cap) > 0 &&
      nlopt_set_initial_step(opt, step) > 0) {
    out.result = nlopt_optimize(opt, x, &out.value);
  }
  nlopt_destroy(opt);
  return out;
}

// NLopt's round-off stop counts as converged: BOBYQA ends with it where the
// likelihood is flat along one direction at the maximum (b of a DCC whose a is 0:
// Q_t = Qbar whatever b is), and the point it answers is that maximum.
bool Converged(nlopt_result result) {
  return result == NLOPT_SUCCESS || result == NLOPT_FTOL_REACHED || result == NLOPT_XTOL_REACHED ||
         result == NLOPT_ROUNDOFF_LIMITED;
}

// Minimise from each start (x holds the starts one after another, n values each) and
// keep the lowest converged optimum in x[0..n-1]; when none converged, the first
// start's outcome.
Optimum MinimiseFromEach(nlopt_func objective, void* data, unsigned n, std::vector<double> starts,
                         double* x, const double* lower, const double* upper, const double* step,
                         int cap) {
  Optimum best;
  bool found = false;
  for (size_t k = 0; k + n <= starts.size(); k += n) {
    double* point = starts.data() + k;
    const Optimum o = Minimise(objective, data, n, point, lower, upper, step, cap);
    const bool better = Converged(o.result) && (!found || o.value < best.value);
    if (better || (k == 0 && !Converged(o.result))) {
      best = o;
      std::copy(point, point + n, x);
      found = found || better;
    }
  }
  return best;
}

GarchFallback Verdict(nlopt_result result) {
  if (Converged(result)) return GarchFallback::kNone;
  if (result == NLOPT_MAXEVAL_REACHED) return GarchFallback::kEvaluationCap;
  return GarchFallback::kOptimiserFailed;
}

// The persistence p and the share s of the news coefficient: alpha = p s,
// beta = p (1 - s), so that the box p in [0, bound], s in [0, 1] is the closed
// stationarity region alpha, beta >= 0, alpha + beta <= bound.
double NewsWeight(double p, double s) { return p * s; }
double MemoryWeight(double p, double s) { return p * (1.0 - s); }

struct UnivariateProblem {
  const double* eps;
  int32_t n;
  double scale;  // mean squared residual
};

GarchParameters UnivariateParameters(const double* x, double scale) {
  return GarchParameters{x[0] * scale, NewsWeight(x[1], x[2]), MemoryWeight(x[1], x[2])};
}

double UnivariateObjective(unsigned, const double* x, double*, void* data) {
  const auto* problem = static_cast<const UnivariateProblem*>(data);
  const double ll = GarchLogLikelihood(problem->eps, problem->n, problem->scale,
                                       UnivariateParameters(x, problem->scale));
  return std::isfinite(ll) ? -ll : kWorstObjective;
}

struct DccProblem {
  const double* z1;
  const double* z2;
  int32_t n;
};

double DccObjective(unsigned, const double* x, double*, void* data) {
  const auto* problem = static_cast<const DccProblem*>(data);
  const double ll =
      DccLogLikelihood(problem->z1, problem->z2, problem->n,
                       DccParameters{NewsWeight(x[0], x[1]), MemoryWeight(x[0], x[1])});
  return std::isfinite(ll) ? -ll : kWorstObjective;
}

std::vector<double> Chronological(const double* latest_first, int32_t n) {
  std::vector<double> out(static_cast<size_t>(n));
  for (int32_t t = 0; t < n; ++t) out[static_cast<size_t>(t)] = latest_first[n - 1 - t];
  return out;
}

enum class Correlation { kConstant, kDynamic };

BivariateGarchFit FitBivariate(const Series& series, Correlation kind, int cap) {
  BivariateGarchFit fit;
  Moments m;
  if (!SampleMoments(series, &m)) return fit;  // degenerate: 0, nothing to say
  const double static_ratio = MinimumVariance(series);
  auto fall_back = [&](GarchFallback reason) {
    fit.fallback = reason;
    fit.ratio = static_ratio;
    return fit;
  };
  if (series.count < kGarchMinimumDays) return fall_back(GarchFallback::kTooFewDays);
  double stock_scale = 0.0;
  for (int32_t i = 0; i < series.count; ++i)
    stock_scale = std::max(stock_scale, std::fabs(series.stock[i]));
  const double noise = kConstantSeriesTolerance * stock_scale;
  if (!(m.stock_variance > noise * noise)) return fall_back(GarchFallback::kNoStockVariance);

  fit.stock = FitGarch(Chronological(series.stock, series.count), cap);
  if (fit.stock.fallback != GarchFallback::kNone) return fall_back(fit.stock.fallback);
  fit.hedge = FitGarch(Chronological(series.hedge, series.count), cap);
  if (fit.hedge.fallback != GarchFallback::kNone) return fall_back(fit.hedge.fallback);

  const std::vector<double>& z1 = fit.stock.standardised;
  const std::vector<double>& z2 = fit.hedge.standardised;
  const int32_t n = series.count;
  if (kind == Correlation::kConstant) {
    double s11 = 0, s22 = 0, s12 = 0;
    for (int32_t t = 0; t < n; ++t) {
      s11 += z1[t] * z1[t];
      s22 += z2[t] * z2[t];
      s12 += z1[t] * z2[t];
    }
    fit.constant_correlation = s12 / std::sqrt(s11 * s22);
    fit.next_correlation = fit.constant_correlation;
  } else {
    DccProblem problem{z1.data(), z2.data(), n};
    std::vector<double> starts;
    for (const Start& start : kDccStarts) {
      const double p = start.news + start.memory;
      starts.insert(starts.end(), {p, start.news / p});
    }
    double x[2] = {};
    const double lower[2] = {0.0, 0.0};
    const double upper[2] = {kGarchPersistenceBound, 1.0};
    const double step[2] = {0.02, 0.05};
    const Optimum optimum =
        MinimiseFromEach(DccObjective, &problem, 2, std::move(starts), x, lower, upper, step, cap);
    if (const GarchFallback v = Verdict(optimum.result); v != GarchFallback::kNone) {
      return fall_back(v);
    }
    fit.dcc = DccParameters{NewsWeight(x[0], x[1]), MemoryWeight(x[0], x[1])};
    if (x[0] >= kGarchPersistenceBound - kBoundSlack && fit.dcc.a > kNegligibleDccA) {
      return fall_back(GarchFallback::kStationarity);
    }
    fit.dcc_log_likelihood =
        DccLogLikelihood(z1.data(), z2.data(), n, fit.dcc, &fit.next_correlation);
    if (!std::isfinite(fit.dcc_log_likelihood)) return fall_back(GarchFallback::kNonFinite);
  }
  fit.ratio = fit.next_correlation * std::sqrt(fit.stock.next_variance / fit.hedge.next_variance);
  if (!std::isfinite(fit.ratio)) return fall_back(GarchFallback::kNonFinite);
  return fit;
}

double LoggedRatio(const Series& series, Correlation kind, const char* model) {
  const BivariateGarchFit fit = FitBivariate(series, kind, kGarchEvaluationCap);
  if (fit.fallback != GarchFallback::kNone) LogGarchFallback(model, fit.fallback, fit.ratio);
  return fit.ratio;
}

}  // namespace

double GarchLogLikelihood(const double* eps, int32_t n, double initial_variance,
                          const GarchParameters& p, std::vector<double>* variances) {
  constexpr double kLog2Pi = 1.8378770664093454835606594728112;  // log(2 pi)
  if (variances != nullptr) variances->assign(static_cast<size_t>(n), 0.0);
  double sigma2 = initial_variance;
  double sum = 0.0;
  for (int32_t t = 0; t < n; ++t) {
    if (t > 0) sigma2 = p.omega + p.alpha * eps[t - 1] * eps[t - 1] + p.beta * sigma2;
    if (variances != nullptr) (*variances)[static_cast<size_t>(t)] = sigma2;
    sum += kLog2Pi + std::log(sigma2) + eps[t] * eps[t] / sigma2;
  }
  return -0.5 * sum;
}

double DccLogLikelihood(const double* z1, const double* z2, int32_t n, const DccParameters& p,
                        double* next_correlation) {
  double b11 = 0, b22 = 0, b12 = 0;  // Qbar
  for (int32_t t = 0; t < n; ++t) {
    b11 += z1[t] * z1[t];
    b22 += z2[t] * z2[t];
    b12 += z1[t] * z2[t];
  }
  b11 /= n;
  b22 /= n;
  b12 /= n;
  const double c = 1.0 - p.a - p.b;
  double q11 = b11, q22 = b22, q12 = b12;
  double sum = 0.0;
  for (int32_t t = 0; t < n; ++t) {
    const double rho = q12 / std::sqrt(q11 * q22);
    const double d = 1.0 - rho * rho;
    const double x1 = z1[t], x2 = z2[t];
    sum += std::log(d) + (x1 * x1 + x2 * x2 - 2.0 * rho * x1 * x2) / d - x1 * x1 - x2 * x2;
    q11 = c * b11 + p.a * x1 * x1 + p.b * q11;
    q22 = c * b22 + p.a * x2 * x2 + p.b * q22;
    q12 = c * b12 + p.a * x1 * x2 + p.b * q12;
  }
  if (next_correlation != nullptr) *next_correlation = q12 / std::sqrt(q11 * q22);
  return -0.5 * sum;
}

GarchFit FitGarch(const std::vector<double>& yields, int evaluation_cap) {
  const int cap = evaluation_cap;
  GarchFit fit;
  const auto n = static_cast<int32_t>(yields.size());
  double mean = 0.0;
  for (double y : yields) mean += y;
  mean /= n;
  fit.residuals.resize(yields.size());
  double scale = 0.0;
  for (size_t t = 0; t < yields.size(); ++t) {
    fit.residuals[t] = yields[t] - mean;
    scale += fit.residuals[t] * fit.residuals[t];
  }
  scale /= n;
  fit.initial_variance = scale;
  if (!(scale > 0.0) || !std::isfinite(scale)) {
    fit.fallback = GarchFallback::kNonFinite;
    return fit;
  }

  UnivariateProblem problem{fit.residuals.data(), n, scale};
  std::vector<double> starts;
  for (const Start& start : kGarchStarts) {
    const double p = start.news + start.memory;
    // omega / s^2 = 1 - p puts the unconditional variance at the sample's.
    starts.insert(starts.end(), {1.0 - p, p, start.news / p});
  }
  double x[3] = {};
  const double lower[3] = {kOmegaScaledLower, 0.0, 0.0};
  const double upper[3] = {kOmegaScaledUpper, kGarchPersistenceBound, 1.0};
  const double step[3] = {0.02, 0.02, 0.05};
  const Optimum optimum = MinimiseFromEach(UnivariateObjective, &problem, 3, std::move(starts), x,
                                           lower, upper, step, cap);
  fit.fallback = Verdict(optimum.result);
  if (fit.fallback != GarchFallback::kNone) return fit;
  if (x[1] >= kGarchPersistenceBound - kBoundSlack) {
    fit.fallback = GarchFallback::kStationarity;
    return fit;
  }
  fit.parameters = UnivariateParameters(x, scale);
  std::vector<double> variances;
  fit.log_likelihood =
      GarchLogLikelihood(fit.residuals.data(), n, scale, fit.parameters, &variances);
  const double last = fit.residuals.back();
  fit.next_variance = fit.parameters.omega + fit.parameters.alpha * last * last +
                      fit.parameters.beta * variances.back();
  if (!std::isfinite(fit.log_likelihood) || !std::isfinite(fit.next_variance)) {
    fit.fallback = GarchFallback::kNonFinite;
    return fit;
  }
  fit.standardised.resize(yields.size());
  for (size_t t = 0; t < yields.size(); ++t) {
    fit.standardised[t] = fit.residuals[t] / std::sqrt(variances[t]);
  }
  return fit;
}

BivariateGarchFit FitGarchCcc(const Series& series, int evaluation_cap) {
  return FitBivariate(series, Correlation::kConstant, evaluation_cap);
}

BivariateGarchFit FitGarchDcc(const Series& series, int evaluation_cap) {
  return FitBivariate(series, Correlation::kDynamic, evaluation_cap);
}

double GarchCcc(const Series& series) {
  return LoggedRatio(series, Correlation::kConstant, "GarchCccHedgeRatio");
}

double GarchDcc(const Series& series) {
  return LoggedRatio(series, Correlation::kDynamic, "GarchDccHedgeRatio");
}

}  // namespace hedgemodels
