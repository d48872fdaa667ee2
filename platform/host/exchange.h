// What a caller sends the module and gets back, in the forms people and clients
// use: the host request built from the caller's ids, in_param and fields, and the
// answer's out_param and record sets as text and JSON. `ifhost call` and
// `ifhost serve` share these, so a request over HTTP reaches the module exactly as
// the same request from the command line does.
#ifndef IFHEDGE_HOST_EXCHANGE_H_
#define IFHEDGE_HOST_EXCHANGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/function_kinds.h"
#include "host/message.h"

namespace ifhost {

inline constexpr const char* kCorporationField = "corporationId";
inline constexpr const char* kDepartmentField = "departmentId";
inline constexpr const char* kInParamField = "in_param";
inline constexpr const char* kOutParamField = "out_param";

// Who a request acts for: always the caller's verified identity (command-line
// flags, an API token), never fields of the request.
struct Caller {
  int32_t corporation_id = 0;
  int32_t department_id = 0;
};

struct NamedText {
  std::string name;   // GBK
  std::string value;  // GBK
};

// One record: the caller's two ids, then in_param (`in_gbk`) and `fields` as text
// fields; with `packed` the fields go packed into the byte field in_param instead.
[[nodiscard]] Message BuildCallRequest(const Caller& caller, const std::string& in_gbk,
                                       const std::vector<NamedText>& fields, bool packed);

// The text of a value for a person: UTF-8, numbers in decimal.
[[nodiscard]] std::string ValueText(const Value& value);

// The first "out_param" value of the answer in UTF-8, or "" when it holds none.
[[nodiscard]] std::string OutParamUtf8(const Message& answer);

// [{"name": …, "fields": […], "records": [[…], …]}, …], texts in UTF-8; a short
// record has null for the values it lacks.
[[nodiscard]] nlohmann::json RecordSetsJson(const Message& answer);

// The answer of a function the function table does not describe (a stand-in
// module's), as `ifhost call --json` prints it: {"function", "number", and
// "out_param" (text functions) or "record_sets" (message functions)}. The table's
// functions answer typed JSON instead (function_json.h).
[[nodiscard]] nlohmann::json CallAnswerJson(const std::string& name_utf8, int32_t number,
                                            AdapterKind kind, const Message& answer);

// `value` as the host writes JSON to its clients: compact, strings as nlohmann
// escapes them (invalid UTF-8 replaced), and every real in the shortest form that
// reads back as the same double (0.761573, not nlohmann's 0.7615730000000001), with
// ".0" when that form has no point or exponent, so that a real still reads as one.
// For the values the host builds (a few levels deep): it recurses a level at a time.
[[nodiscard]] std::string JsonText(const nlohmann::json& value);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_EXCHANGE_H_
