// The exports of the analysis module (libifhedge.so) as the host looks them up with
// dlsym, and the record that describes one business function. The host calls them
// in this order: OnLoad, SetIKnown, GetBizFunctionsInfo for 0, 1, 2, ... until it
// answers 0, OnStart, then entry routines, finally OnStop and OnUnload.
#ifndef IFHEDGE_ABI_MODULE_EXPORTS_H_
#define IFHEDGE_ABI_MODULE_EXPORTS_H_

#include <cstddef>
#include <cstdint>

#include "abi/host_services.h"

// Entry routine of one business function: always answers 0; the outcome of the
// request travels in the response.
using BizEntryRoutine = int32_t (*)(IHostContext* context, IMessageReader* request,
                                    IMessageBuilder* response);

// Filled by GetBizFunctionsInfo. The field order is part of the binary interface.
struct BizFunctionInfo {
  int32_t functionId;
  int32_t stamp;               // always kBizFunctionStamp
  BizEntryRoutine entry;
  void* reserved;              // always null
  const char* functionName;    // static text owned by the module
};
static_assert(offsetof(BizFunctionInfo, stamp) == 4);
static_assert(offsetof(BizFunctionInfo, entry) == 8);
static_assert(offsetof(BizFunctionInfo, functionName) == 8 + 2 * sizeof(void*));

inline constexpr int32_t kBizFunctionStamp = 20090806;

extern "C" {
using GetBizFunctionsInfoFn = int32_t (*)(int32_t index, BizFunctionInfo* info);
using GetLibVersionFn = const char* (*)();
using OnLoadFn = void (*)(void* reserved);
using OnStartFn = int32_t (*)();
using OnStopFn = void (*)();
using OnUnloadFn = void (*)();
using SetIKnownFn = void (*)(IKnown* known);
}

// Export names, for the host's lookups.
inline constexpr const char* kGetBizFunctionsInfoName = "GetBizFunctionsInfo";
inline constexpr const char* kGetLibVersionName = "GetLibVersion";
inline constexpr const char* kOnLoadName = "OnLoad";
inline constexpr const char* kOnStartName = "OnStart";
inline constexpr const char* kOnStopName = "OnStop";
inline constexpr const char* kOnUnloadName = "OnUnload";
inline constexpr const char* kSetIKnownName = "SetIKnown";

// The installation setting that holds the default password-cipher key; the host and
// the scripts set it (see README).
inline constexpr const char* kDefaultKeyVariable = "IFHEDGE_DEFAULT_KEY";

#endif  // IFHEDGE_ABI_MODULE_EXPORTS_H_
