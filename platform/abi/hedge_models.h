// The hedge-ratio model functions as the module calls them after dlsym (one function
// type per parameter category, the l_function_type of tcl_hedgingmodel), and the
// names libhedgemodels.so exports with their categories, shared by the model library,
// the demo data generator and the tests. Plain C types.
//
// The series are daily yields, most recent first (index 0 is the latest day), `count`
// values each. A model reads them only during the call and keeps no pointer. It
// answers a finite hedge ratio (futures per unit of portfolio), 0 for input it cannot
// use; see docs/hedge_models.md.
#ifndef IFHEDGE_ABI_HEDGE_MODELS_H_
#define IFHEDGE_ABI_HEDGE_MODELS_H_

#include <cstdint>

// Parameter categories: the values of l_function_type, which the database stores.
// They cannot change without a compatibility break.
enum class HedgeModelCategory : int32_t {
  kNoArgs = 1,        // no arguments at all
  kTargetBeta = 2,    // series + target beta
  kSeries = 3,        // series only
  kRiskAversion = 4,  // series + risk aversion
  kConfidence = 5,    // series + confidence
  kCombined = 6,      // series + target beta, risk aversion, confidence
};

inline constexpr int32_t kHedgeModelCategoryFirst = 1;
inline constexpr int32_t kHedgeModelCategoryLast = 6;

extern "C" {
using HedgeModelNoArgs = double (*)();
using HedgeModelTargetBeta = double (*)(const double* stockYields, const double* hedgeYields,
                                        int32_t count, double targetBeta);
using HedgeModelSeries = double (*)(const double* stockYields, const double* hedgeYields,
                                    int32_t count);
using HedgeModelRiskAversion = double (*)(const double* stockYields, const double* hedgeYields,
                                          int32_t count, double riskAversion);
// confidence: a fraction in (0, 1), or per cent when above 1 (95 reads as 0.95).
using HedgeModelConfidence = double (*)(const double* stockYields, const double* hedgeYields,
                                        int32_t count, double confidence);
using HedgeModelCombined = double (*)(const double* stockYields, const double* hedgeYields,
                                      int32_t count, double targetBeta, double riskAversion,
                                      double confidence);
}

// The file name of the model library, as tcl_hedgingmodel.vc_dll_name holds it.
inline constexpr const char* kHedgeModelLibrary = "libhedgemodels.so";

struct HedgeModelExport {
  const char* functionName;  // static text; tcl_hedgingmodel.vc_function_name
  HedgeModelCategory category;
};

// Every function libhedgemodels.so exports, and nothing else.
inline constexpr HedgeModelExport kHedgeModelExports[] = {
    {"NaiveHedgeRatio", HedgeModelCategory::kNoArgs},
    {"TargetBetaHedgeRatio", HedgeModelCategory::kTargetBeta},
    {"MinimumVarianceHedgeRatio", HedgeModelCategory::kSeries},
    {"EwmaMinimumVarianceHedgeRatio", HedgeModelCategory::kSeries},
    {"MeanVarianceHedgeRatio", HedgeModelCategory::kRiskAversion},
    {"MinimumVarHedgeRatio", HedgeModelCategory::kConfidence},
    {"MinimumCvarHedgeRatio", HedgeModelCategory::kConfidence},
    {"VarConstrainedUtilityHedgeRatio", HedgeModelCategory::kCombined},
    {"GarchCccHedgeRatio", HedgeModelCategory::kSeries},
    {"GarchDccHedgeRatio", HedgeModelCategory::kSeries},
};

// The library's optional way to the loader's log, no model and not in
// kHedgeModelExports: after dlopen the module looks up kHedgeModelSetLogName and, when
// the library has it, hands over its sink. The library then reports through it what a
// caller cannot see in a ratio (a GARCH fit that did not converge). `text` is GBK, the
// module's log encoding, valid for the call only; `level` is one of the levels below.
// The sink may be called from any thread that calls a model and must not throw.
inline constexpr int32_t kHedgeModelLogWarn = 2;
inline constexpr int32_t kHedgeModelLogError = 3;
inline constexpr const char* kHedgeModelSetLogName = "HedgeModelsSetLog";

extern "C" {
using HedgeModelLogSink = void (*)(int32_t level, const char* text);
// Replaces the sink (null: log nothing).
using HedgeModelsSetLogFunction = void (*)(HedgeModelLogSink sink);
}

#endif  // IFHEDGE_ABI_HEDGE_MODELS_H_
