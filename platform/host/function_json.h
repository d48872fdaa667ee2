// The business functions in the forms clients use, generated from the function table
// (function_table.h): a JSON object of a request's fields checked against the table
// and written as the module takes it (a text function's in_param XML, a message
// function's fields), a command line's name=value fields, and the module's answer read
// into typed JSON (numbers as numbers, dates as integers yyyymmdd). Shared by `ifhost
// call` and `ifhost serve`, so that both build a request and read an answer alike.
// docs/service.md describes the shapes. Plain functions of their arguments; any
// thread may call them.
#ifndef IFHEDGE_HOST_FUNCTION_JSON_H_
#define IFHEDGE_HOST_FUNCTION_JSON_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/function_table.h"
#include "host/message.h"

namespace ifhost {

// Why a request is refused before it reaches the module: `code` is "unknown_field" (a
// name the function does not take), "missing_field" (a required field absent),
// "bad_field" (a value of the wrong type) or "bad_request" (a body that is no JSON
// object of fields); `message` (UTF-8) names the field and the fields that exist.
struct FieldRefusal {
  std::string code;
  std::string message;
};

// A request field as text, UTF-8.
struct TextField {
  std::string name;
  std::string value;
};

// in_param (UTF-8) of a text function from a JSON object of its fields and its stock
// list, checked against the table: every key a field the function takes, every
// required field there, every value of its type. Attributes are written in the
// table's order in single quotes, escaped; integers in decimal, reals in the shortest
// form that reads back to the same double, dates as yyyymmdd. The keys
// "corporationId" and "departmentId" are dropped: the caller's ids are its identity's.
// Nullopt with *refusal when a check fails.
[[nodiscard]] std::optional<std::string> InParamFromJson(const FunctionSpec& function,
                                                         const nlohmann::json& object,
                                                         FieldRefusal* refusal);

// The request fields of a message function from a JSON object, checked as above and
// written as text in the table's order (numbers in the forms above).
[[nodiscard]] std::optional<std::vector<TextField>> FieldsFromJson(const FunctionSpec& function,
                                                                   const nlohmann::json& object,
                                                                   FieldRefusal* refusal);

// in_param (UTF-8) of a text function from a command line's fields and stocks
// ("CODE:AMOUNT" or "CODE:AMOUNT:PRICE"). Only the names are checked: the values go
// as given (escaped), for the module to read as it reads any in_param.
[[nodiscard]] std::optional<std::string> InParamFromTexts(const FunctionSpec& function,
                                                          const std::vector<TextField>& fields,
                                                          const std::vector<std::string>& stocks,
                                                          FieldRefusal* refusal);

// Whether every name of `fields` is a field the function takes (false with *refusal,
// "unknown_field", when one is not).
[[nodiscard]] bool CheckFieldNames(const FunctionSpec& function, const std::vector<TextField>& fields,
                                   FieldRefusal* refusal);

// The typed answer of `function` (docs/service.md):
//   {"function": NAME, "number": N,
//    "outcome": {"code": 0, "message": "正常"} (null when the answer carries none),
//    "missing": [{"code": …, "date": …}, …] (a short scheme's lists add "scheme"),
//    "result": {the answer's data: each element an object of its typed attributes,
//               a repeated element an array of them; a message function's record sets
//               as arrays of records by column}}
// and, for a message function, "record_sets" as RecordSetsJson gives them. An
// attribute, element or record set the table does not know is kept as text and its
// path added to *unknown (when given). Nullopt with *problem when the answer cannot be
// read: malformed XML, another root, a figure that does not read as its type.
[[nodiscard]] std::optional<nlohmann::json> TypedAnswer(const FunctionSpec& function,
                                                        const Message& answer, std::string* problem,
                                                        std::vector<std::string>* unknown = nullptr);

// A figure of an answer as its typed JSON value, or nullopt when it does not read as
// the type: integers and dates in decimal, reals as finite doubles, texts as they are.
[[nodiscard]] std::optional<nlohmann::json> TypedValue(ValueType type, std::string_view text);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_FUNCTION_JSON_H_
