// Compiled with the module's GBK execution charset: its texts go to the module's log
// as they are.
#include "models/model_log.h"

#include <atomic>
#include <cstdio>

namespace hedgemodels {
namespace {

// The installed sink lives in this one atomic, which SetModelLog writes and LogGarchFallback reads
// before formatting a fallback message for it.
std::atomic<HedgeModelLogSink> g_sink{nullptr};

const char* ReasonText(GarchFallback reason) {
  switch (reason) {
    case GarchFallback::kNone:
      return "";
    case GarchFallback::kTooFewDays:
      return "样本不足30天";
    case GarchFallback::kNoStockVariance:
      return "现货收益率无波动";
    case GarchFallback::kOptimiserFailed:
      return "优化失败";
    case GarchFallback::kEvaluationCap:
      return "达到迭代上限";
    case GarchFallback::kStationarity:
      return "参数位于平稳性边界";
    case GarchFallback::kNonFinite:
      return "似然函数值无效";
  }
  return "";
}

}  // namespace

void SetModelLog(HedgeModelLogSink sink) { g_sink.store(sink); }

void LogGarchFallback(const char* model, GarchFallback reason, double ratio) {
  // Loaded once, so the null test and the call below use the same pointer even if another thread
  // stores null in between.
  const HedgeModelLogSink sink = g_sink.load();
  if (sink == nullptr) return;
  char line[256];
  std::snprintf(line, sizeof line, "GARCH模型未收敛，使用最小方差套保比率%.6f，模型：%s，原因：%s",
                ratio, model, ReasonText(reason));
  // The text sits in this stack buffer, so a sink must copy whatever it keeps.
  sink(kHedgeModelLogError, line);
}

}  // namespace hedgemodels
