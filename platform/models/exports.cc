// The exported model functions of libhedgemodels.so (abi/hedge_models.h): a thin skin
// over hedge_ratios.h and garch.h that catches every exception and answers 0 for any
// result that is not a finite number; and the log hook (model_log.h).
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "abi/hedge_models.h"
#include "models/garch.h"
#include "models/hedge_ratios.h"
#include "models/model_log.h"

// Each model export takes the same path: the caller's raw arrays and count go through MakeSeries
// into one hedgemodels call, wrapped in a lambda that Guarded runs. Parameters pass through
// unchecked, since range rules and fallbacks belong to the models. NaiveHedgeRatio and
// HedgeModelsSetLog skip Guarded because neither computes from input. The assertions at the end
// tie each export to its function pointer type at compile time.
#define HEDGE_MODEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The callable builds its Series and runs the model inside the try block, so nothing thrown by
// either crosses the C boundary. A caller cannot tell a true ratio of 0 from a failure.
template <typename Model>
double Guarded(Model model) noexcept {
  try {
    const double h = model();
    return std::isfinite(h) ? h : 0.0;
  } catch (...) {
    return 0.0;  // a model call has no error channel: 0 is "no hedge ratio"
  }
}

// Both arrays need count entries, paired by index with the latest day at 0; the models read them
// in step.
hedgemodels::Series MakeSeries(const double* stock, const double* hedge, int32_t count) {
  return hedgemodels::Series{stock, hedge, count};
}

}  // namespace

HEDGE_MODEL_EXPORT double NaiveHedgeRatio() { return 1.0; }

// The answer is the portfolio's beta less the target: beta 1.2 with target 0.5 gives 0.7. A target
// above the portfolio's beta gives a negative ratio, which means buying futures.
HEDGE_MODEL_EXPORT double TargetBetaHedgeRatio(const double* stock_yields,
                                               const double* hedge_yields, int32_t count,
                                               double target_beta) {
  return Guarded([&] {
    return hedgemodels::TargetBeta(MakeSeries(stock_yields, hedge_yields, count), target_beta);
  });
}

HEDGE_MODEL_EXPORT double MinimumVarianceHedgeRatio(const double* stock_yields,
                                                    const double* hedge_yields, int32_t count) {
  return Guarded(
      [&] { return hedgemodels::MinimumVariance(MakeSeries(stock_yields, hedge_yields, count)); });
}

// Order matters here: the recursion ends at index 0, so reversed arrays would put the most weight
// on the oldest day without any error.
HEDGE_MODEL_EXPORT double EwmaMinimumVarianceHedgeRatio(const double* stock_yields,
                                                        const double* hedge_yields, int32_t count) {
  return Guarded([&] {
    return hedgemodels::EwmaMinimumVariance(MakeSeries(stock_yields, hedge_yields, count));
  });
}

HEDGE_MODEL_EXPORT double MeanVarianceHedgeRatio(const double* stock_yields,
                                                 const double* hedge_yields, int32_t count,
                                                 double risk_aversion) {
  return Guarded([&] {
    return hedgemodels::MeanVariance(MakeSeries(stock_yields, hedge_yields, count), risk_aversion);
  });
}

// Confidence 0.95 and 95 mean the same, as values above 1 are per cent. Exactly 1 lies outside the
// range and yields the minimum-variance ratio.
HEDGE_MODEL_EXPORT double MinimumVarHedgeRatio(const double* stock_yields,
                                               const double* hedge_yields, int32_t count,
                                               double confidence) {
  return Guarded([&] {
    return hedgemodels::MinimumVar(MakeSeries(stock_yields, hedge_yields, count), confidence);
  });
}

HEDGE_MODEL_EXPORT double MinimumCvarHedgeRatio(const double* stock_yields,
                                                const double* hedge_yields, int32_t count,
                                                double confidence) {
  return Guarded([&] {
    return hedgemodels::MinimumCvar(MakeSeries(stock_yields, hedge_yields, count), confidence);
  });
}

// The three trailing doubles share one type, so swapping them compiles and also passes the
// assertion below.
HEDGE_MODEL_EXPORT double VarConstrainedUtilityHedgeRatio(const double* stock_yields,
                                                          const double* hedge_yields, int32_t count,
                                                          double target_beta, double risk_aversion,
                                                          double confidence) {
  return Guarded([&] {
    return hedgemodels::VarConstrainedUtility(MakeSeries(stock_yields, hedge_yields, count),
                                              target_beta, risk_aversion, confidence);
  });
}

// A nonzero answer does not prove a GARCH fit: with 29 days, for example, this is the static
// minimum-variance ratio, and only the log tells.
HEDGE_MODEL_EXPORT double GarchCccHedgeRatio(const double* stock_yields,
                                             const double* hedge_yields, int32_t count) {
  return Guarded(
      [&] { return hedgemodels::GarchCcc(MakeSeries(stock_yields, hedge_yields, count)); });
}

// The slowest export: stock, hedge and correlation fits each search from three starts, capped at
// 4000 evaluations per start, so up to about 36000 passes over the series.
HEDGE_MODEL_EXPORT double GarchDccHedgeRatio(const double* stock_yields,
                                             const double* hedge_yields, int32_t count) {
  return Guarded(
      [&] { return hedgemodels::GarchDcc(MakeSeries(stock_yields, hedge_yields, count)); });
}

HEDGE_MODEL_EXPORT void HedgeModelsSetLog(HedgeModelLogSink sink) {
  hedgemodels::SetModelLog(sink);
}

// The exports keep the signatures the module casts them to.
static_assert(std::is_same_v<decltype(&NaiveHedgeRatio), HedgeModelNoArgs>);
static_assert(std::is_same_v<decltype(&TargetBetaHedgeRatio), HedgeModelTargetBeta>);
static_assert(std::is_same_v<decltype(&MinimumVarianceHedgeRatio), HedgeModelSeries>);
static_assert(std::is_same_v<decltype(&EwmaMinimumVarianceHedgeRatio), HedgeModelSeries>);
static_assert(std::is_same_v<decltype(&MeanVarianceHedgeRatio), HedgeModelRiskAversion>);
static_assert(std::is_same_v<decltype(&MinimumVarHedgeRatio), HedgeModelConfidence>);
static_assert(std::is_same_v<decltype(&MinimumCvarHedgeRatio), HedgeModelConfidence>);
static_assert(std::is_same_v<decltype(&VarConstrainedUtilityHedgeRatio), HedgeModelCombined>);
static_assert(std::is_same_v<decltype(&GarchCccHedgeRatio), HedgeModelSeries>);
static_assert(std::is_same_v<decltype(&GarchDccHedgeRatio), HedgeModelSeries>);
static_assert(std::is_same_v<decltype(&HedgeModelsSetLog), HedgeModelsSetLogFunction>);
