// Which adapter of the module serves each business function: a text function takes
// the XML text "in_param" and answers "out_param"; a message function reads and
// writes message fields. The host needs this to build requests and print answers;
// used by ifhost.
#ifndef IFHEDGE_HOST_FUNCTION_KINDS_H_
#define IFHEDGE_HOST_FUNCTION_KINDS_H_

#include <cstdint>
#include <string_view>

namespace ifhost {

enum class AdapterKind { kText, kMessage };

// The kind of the function with this number or registered name.
[[nodiscard]] AdapterKind KindOfFunction(int32_t number, std::string_view name);

// "text" or "message".
[[nodiscard]] const char* AdapterKindName(AdapterKind kind);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_FUNCTION_KINDS_H_
