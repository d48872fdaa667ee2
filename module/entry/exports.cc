// The module's exports. OnStart lives with the middleware client (tuxedo/).
#include "abi/module_exports.h"
#include "entry/biz_functions.h"
#include "entry/export.h"
#include "entry/module_state.h"
#include "infra/kx_log.h"

IFHEDGE_EXPORT int32_t GetBizFunctionsInfo(int32_t index, BizFunctionInfo* info) {
  // Compared unsigned, so negative indices are outside too.
  if (static_cast<uint32_t>(index) >= kBizFunctionCount) return 0;
  if (info == nullptr) return 1;
  const BizFunction& f = kBizFunctions[index];
  info->functionId = f.functionId;
  info->stamp = kBizFunctionStamp;
  info->entry = f.entry;
  info->reserved = nullptr;
  info->functionName = f.functionName;
  KX_DEBUG("功能函数%s注册成功", f.functionName);
  return 1;
}

IFHEDGE_EXPORT const char* GetLibVersion() { return "Mar 21 2018"; }

IFHEDGE_EXPORT void OnLoad(void* /*reserved*/) {}

// Nothing is released at stop or unload: the module's objects live to the end of
// the process. One routine serves both exports.
namespace {
void StopOrUnload() {}
}  // namespace

IFHEDGE_EXPORT void OnStop() { StopOrUnload(); }
IFHEDGE_EXPORT void OnUnload() { StopOrUnload(); }

IFHEDGE_EXPORT void SetIKnown(IKnown* known) {
  g_pKnown = known;
  if (known == nullptr) return;
  void* proc = nullptr;
  static_cast<void>(known->QueryObject(kProcServiceName, &proc));  // null is checked
  if (proc == nullptr) return;
  // The answer lands straight in the module's pointer: a failed query leaves it as it was.
  void* context = g_pHostContext;
  static_cast<void>(static_cast<IKnown*>(proc)->QueryObject(kContextServiceName, &context));
  g_pHostContext = static_cast<IHostContext*>(context);
}
