// A library that looks like the module but lacks OnStart (and the exports after it
// in the host's lookup order are present), for the loader's error path.
#include "abi/module_exports.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

FIXTURE_EXPORT int32_t GetBizFunctionsInfo(int32_t, BizFunctionInfo*) { return 0; }
FIXTURE_EXPORT const char* GetLibVersion() { return "Jan 02 2020"; }
FIXTURE_EXPORT void OnLoad(void*) {}
FIXTURE_EXPORT void OnStop() {}
FIXTURE_EXPORT void OnUnload() {}
FIXTURE_EXPORT void SetIKnown(IKnown*) {}
