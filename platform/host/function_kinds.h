// Which adapter of the module serves each business function: a text function takes
// the XML text "in_param" and answers "out_param"; a message function reads and
// writes message fields. The host needs this to build requests and print answers;
// used by ifhost. The kinds come from the function table (function_table.h). Also how
// a caller names a function: by name or by number.
#ifndef IFHEDGE_HOST_FUNCTION_KINDS_H_
#define IFHEDGE_HOST_FUNCTION_KINDS_H_

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ifhost {

enum class AdapterKind { kText, kMessage };

// The kind of the function with this number or registered name.
[[nodiscard]] AdapterKind KindOfFunction(int32_t number, std::string_view name);

// "text" or "message".
[[nodiscard]] const char* AdapterKindName(AdapterKind kind);

// The function of `functions` registered under `name_or_number` (its name, or its
// number in decimal), or null. `Function` has members `number` and `name`.
template <typename Function>
[[nodiscard]] const Function* FindFunction(const std::vector<Function>& functions,
                                           std::string_view name_or_number) {
  int32_t number = 0;
  const char* first = name_or_number.data();
  const char* last = first + name_or_number.size();
  auto [end, ec] = std::from_chars(first, last, number);
  const bool by_number = !name_or_number.empty() && ec == std::errc() && end == last;
  for (const Function& function : functions) {
    if (by_number ? function.number == number : function.name == name_or_number) return &function;
  }
  return nullptr;
}

}  // namespace ifhost

#endif  // IFHEDGE_HOST_FUNCTION_KINDS_H_
