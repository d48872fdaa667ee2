// The host's one description of every business function of the module: what its
// request holds (each field's name as the module reads it, its type, whether it is
// required, its meaning and unit; the stock list) and what its answer holds (the
// elements of a text function's XML or the record sets of a message function, each
// attribute or column with its type and unit, which element repeats, which is the
// function's main table). Everything users reach around the module is generated from
// it: the JSON requests and their checks, the typed JSON answers, `ifhost call
// --field`, so that a new field is written once.
//
// The table is constant data, built at compile time and never changed; any thread
// may read it. Names are the module's own (ASCII); meanings are English; a unit says
// "per cent" where the module writes a figure × 100 and "fraction" where it writes
// the plain ratio.
#ifndef IFHEDGE_HOST_FUNCTION_TABLE_H_
#define IFHEDGE_HOST_FUNCTION_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/function_kinds.h"

namespace ifhost {

// A constant list inside the table: a pointer to static data and its length.
template <typename T>
class Items {
 public:
  constexpr Items() = default;
  template <size_t N>
  constexpr Items(const T (&array)[N]) : items_(array), size_(N) {}  // NOLINT: a table literal

  constexpr const T* begin() const { return items_; }
  constexpr const T* end() const { return items_ + size_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T& operator[](size_t i) const { return items_[i]; }

 private:
  const T* items_ = nullptr;
  size_t size_ = 0;
};

// The type of a request field, an answer's attribute or a record set's column.
enum class ValueType {
  kInteger,  // decimal, within 64 bits; JSON: an integer
  kReal,     // a finite real; JSON: a number
  kDate,     // a calendar day yyyymmdd; JSON: an integer such as 20240102
  kText,     // JSON: a string
  kIdList,   // ids separated by commas, "-1" for all; JSON: an array of integers, or -1
  kFlag,     // a one-character code ("1", "2"); JSON: a string, or a one-digit integer
};

// "integer", "real", "date", "text", "id list" or "flag".
[[nodiscard]] const char* ValueTypeName(ValueType type);
// How a JSON value of the type is written, for the messages of the checks:
// "an integer", "a date yyyymmdd (an integer such as 20240102)", ….
[[nodiscard]] const char* ValueTypeJsonForm(ValueType type);
// The JSON Schema "type" of a value: "integer", "number", "string" or "array".
[[nodiscard]] const char* JsonSchemaType(ValueType type);

// One field of a request, or one attribute of a stock of its stock list.
struct FieldSpec {
  std::string_view name;  // as the module reads it, case and all
  ValueType type;
  bool required;
  std::string_view meaning;
  std::string_view unit;  // "" for a text or a code
};

// How the host writes a text function's in_param: the fields are attributes of
// `element`, which stands inside `wrapper` when there is one (trend_analysis's
// <in><trend-in …/></in>); the stock list is the child <stocks> with one <stock>
// per security.
struct RequestSpec {
  std::string_view wrapper;  // "" for none
  std::string_view element;
  Items<FieldSpec> fields;
  bool stocks = false;         // takes a stock list ("stocks"), required when it does
  Items<FieldSpec> stock;      // the attributes of one stock
};

// One attribute of an answer's element, or one column of a record set. `json` is the
// member's name in the typed JSON when it differs from `name` ("" otherwise).
struct AttributeSpec {
  std::string_view name;
  ValueType type;
  std::string_view meaning;
  std::string_view unit;
  std::string_view json;
};

// What an element or record set is to the typed answer: the function's outcome
// (ErrorMsg, errCode/errMsg), the quotes it found missing, or its data.
enum class Role { kData, kError, kMissing };

// One element of a text function's answer: its attributes and the elements inside
// it. A repeated element becomes an array of objects in the typed JSON, a single one
// an object; `main` marks the function's main table (the rows a CSV would hold).
struct ElementSpec {
  std::string_view name;
  bool repeated;
  Role role;
  std::string_view meaning;
  Items<AttributeSpec> attributes;
  Items<ElementSpec> children;
  bool main = false;
};

// One record set of a message function's answer, told apart by its name and its
// first column. `json` names its array in the typed answer's "result".
struct RecordSetSpec {
  std::string_view name;  // "" for a set begun without a name
  Role role;
  std::string_view json;
  std::string_view meaning;
  Items<AttributeSpec> columns;
  bool main = false;
};

// A text function answers `root` holding `elements` (in any order, each at most
// once unless repeated); a message function answers `sets`.
struct AnswerSpec {
  std::string_view root;
  Items<ElementSpec> elements;
  Items<RecordSetSpec> sets;
};

struct FunctionSpec {
  int32_t number;
  std::string_view name;  // registered name (ASCII, as the module registers it)
  AdapterKind kind;
  std::string_view summary;
  RequestSpec request;          // text functions: how in_param is written
  Items<FieldSpec> fields;      // message functions: the request fields
  AnswerSpec answer;

  // The request's fields, whichever kind.
  [[nodiscard]] Items<FieldSpec> RequestFields() const {
    return kind == AdapterKind::kText ? request.fields : fields;
  }
};

// The nine functions in the order of their numbers. The table belongs to the host and
// lives to the end of the process.
[[nodiscard]] Items<FunctionSpec> FunctionTable();

// The function with this number or this registered name, or null.
[[nodiscard]] const FunctionSpec* FindFunctionSpec(int32_t number, std::string_view name);
// The function named by its registered name or its number in decimal, or null.
[[nodiscard]] const FunctionSpec* FindFunctionSpec(std::string_view name_or_number);

// The request field `name` of the function, or null.
[[nodiscard]] const FieldSpec* FindField(Items<FieldSpec> fields, std::string_view name);

// The name of a request's stock list field.
inline constexpr std::string_view kStocksField = "stocks";

}  // namespace ifhost

#endif  // IFHEDGE_HOST_FUNCTION_TABLE_H_
