// The exported model functions of libhedgemodels.so (abi/hedge_models.h): a thin skin
// over hedge_ratios.h that catches every exception and answers 0 for any result that
// is not a finite number.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "abi/hedge_models.h"
#include "models/hedge_ratios.h"

#define HEDGE_MODEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename Model>
double Guarded(Model model) noexcept {
  try {
    const double h = model();
    return std::isfinite(h) ? h : 0.0;
  } catch (...) {
    return 0.0;  // a model call has no error channel: 0 is "no hedge ratio"
  }
}

hedgemodels::Series MakeSeries(const double* stock, const double* hedge, int32_t count) {
  return hedgemodels::Series{stock, hedge, count};
}

}  // namespace

HEDGE_MODEL_EXPORT double NaiveHedgeRatio() { return 1.0; }

HEDGE_MODEL_EXPORT double TargetBetaHedgeRatio(const double* stockYields, const double* hedgeYields,
                                               int32_t count, double targetBeta) {
  return Guarded([&] {
    return hedgemodels::TargetBeta(MakeSeries(stockYields, hedgeYields, count), targetBeta);
  });
}

HEDGE_MODEL_EXPORT double MinimumVarianceHedgeRatio(const double* stockYields,
                                                    const double* hedgeYields, int32_t count) {
  return Guarded(
      [&] { return hedgemodels::MinimumVariance(MakeSeries(stockYields, hedgeYields, count)); });
}

HEDGE_MODEL_EXPORT double EwmaMinimumVarianceHedgeRatio(const double* stockYields,
                                                        const double* hedgeYields, int32_t count) {
  return Guarded([&] {
    return hedgemodels::EwmaMinimumVariance(MakeSeries(stockYields, hedgeYields, count));
  });
}

HEDGE_MODEL_EXPORT double MeanVarianceHedgeRatio(const double* stockYields,
                                                 const double* hedgeYields, int32_t count,
                                                 double riskAversion) {
  return Guarded([&] {
    return hedgemodels::MeanVariance(MakeSeries(stockYields, hedgeYields, count), riskAversion);
  });
}

HEDGE_MODEL_EXPORT double MinimumVarHedgeRatio(const double* stockYields, const double* hedgeYields,
                                               int32_t count, double confidence) {
  return Guarded([&] {
    return hedgemodels::MinimumVar(MakeSeries(stockYields, hedgeYields, count), confidence);
  });
}

HEDGE_MODEL_EXPORT double MinimumCvarHedgeRatio(const double* stockYields,
                                                const double* hedgeYields, int32_t count,
                                                double confidence) {
  return Guarded([&] {
    return hedgemodels::MinimumCvar(MakeSeries(stockYields, hedgeYields, count), confidence);
  });
}

HEDGE_MODEL_EXPORT double VarConstrainedUtilityHedgeRatio(const double* stockYields,
                                                          const double* hedgeYields, int32_t count,
                                                          double targetBeta, double riskAversion,
                                                          double confidence) {
  return Guarded([&] {
    return hedgemodels::VarConstrainedUtility(MakeSeries(stockYields, hedgeYields, count),
                                              targetBeta, riskAversion, confidence);
  });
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
