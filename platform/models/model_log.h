// The model library's way to the log of the module that loaded it: the module hands
// over its sink through the optional export HedgeModelsSetLog (abi/hedge_models.h);
// until then, or when it never does, nothing is logged. The sink is one process-wide
// atomic pointer, so any thread may log or replace it; a call in flight may still
// reach the previous sink.
#ifndef IFHEDGE_MODELS_MODEL_LOG_H_
#define IFHEDGE_MODELS_MODEL_LOG_H_

#include "abi/hedge_models.h"
#include "models/garch.h"

namespace hedgemodels {

// Replaces the sink; null stops logging.
void SetModelLog(HedgeModelLogSink sink);

// Logs, at kHedgeModelLogError, that `model` (an exported name) answered the static
// minimum-variance ratio `ratio` for `reason`. The text is GBK, as the module's log.
void LogGarchFallback(const char* model, GarchFallback reason, double ratio);

}  // namespace hedgemodels

#endif  // IFHEDGE_MODELS_MODEL_LOG_H_
