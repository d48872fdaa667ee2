#include "host/function_kinds.h"

namespace ifhost {
namespace {

struct MessageFunction {
  int32_t number;
  std::string_view name;
};

// Every function not listed here is a text function.
constexpr MessageFunction kMessageFunctions[] = {
    {1608, "deposit_analysis"},
    {1609, "history_reprodcut"},  // the module registers it under this spelling
};

}  // namespace

AdapterKind KindOfFunction(int32_t number, std::string_view name) {
  for (const MessageFunction& function : kMessageFunctions) {
    if (function.number == number || function.name == name) return AdapterKind::kMessage;
  }
  return AdapterKind::kText;
}

const char* AdapterKindName(AdapterKind kind) {
  return kind == AdapterKind::kMessage ? "message" : "text";
}

}  // namespace ifhost
