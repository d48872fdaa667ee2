#include "host/function_kinds.h"

#include "host/function_table.h"

namespace ifhost {

// A function the table does not describe (a stand-in module's) is a text function.
AdapterKind KindOfFunction(int32_t number, std::string_view name) {
  const FunctionSpec* function = FindFunctionSpec(number, name);
  return function != nullptr ? function->kind : AdapterKind::kText;
}

const char* AdapterKindName(AdapterKind kind) {
  return kind == AdapterKind::kMessage ? "message" : "text";
}

}  // namespace ifhost
