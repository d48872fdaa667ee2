// The table of business functions, fixed at build time, in the order the host
// enumerates them.
#ifndef IFHEDGE_ENTRY_BIZ_FUNCTIONS_H_
#define IFHEDGE_ENTRY_BIZ_FUNCTIONS_H_

#include <cstddef>
#include <cstdint>

#include "abi/module_exports.h"

struct BizFunction {
  int32_t functionId;
  const char* functionName;
  BizEntryRoutine entry;
};

inline constexpr std::size_t kBizFunctionCount = 9;
extern const BizFunction kBizFunctions[kBizFunctionCount];

#endif  // IFHEDGE_ENTRY_BIZ_FUNCTIONS_H_
