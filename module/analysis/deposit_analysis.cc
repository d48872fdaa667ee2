#include "analysis/deposit_analysis.h"

#include "infra/kx_log.h"

// Not built yet: a rejected margin request leaves the response empty, so this one does.
int32_t DepositAnalysisEntry(IHostContext* /*context*/, IMessageReader* /*request*/,
                             IMessageBuilder* /*response*/) {
  KX_ERROR("[CHedgingManager::deposit_analysis]功能尚未实现");
  return -1;
}
