/*
 * Builds the OpenAPI 3.1 description of the HTTP server as one JSON document, and as indented
 * text. OpenApiText() dumps what OpenApiDocument() joins from Paths(), Schemas() and Responses().
 * Paths() and Schemas() both walk FunctionTable(), so a function added to the table gains its
 * route, its request schema and its answer schema together. Operations point to shared schemas and
 * responses by "$ref" strings, so the names on both sides must agree. No state is kept between
 * calls, and the ordered JSON type writes members in the order they were inserted, which makes the
 * order of statements the order of the text.
 */
#include "host/openapi.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "host/backtest.h"
#include "host/function_kinds.h"
#include "host/function_table.h"
#include "host/reference_data.h"

#ifndef IFHEDGE_VERSION
#error "IFHEDGE_VERSION is the project's version, set by CMake"
#endif

namespace ifhost {
namespace {

using J = nlohmann::ordered_json;

// Each of these must name a key that Schemas() fills in. A reference is only a string: after a key
// is renamed, neither the compiler nor the JSON library notices that the old reference leads
// nowhere.
constexpr const char* kErrorRef = "#/components/schemas/Error";
constexpr const char* kRecordSetsRef = "#/components/schemas/RecordSets";
constexpr const char* kAnyAnswerRef = "#/components/schemas/AnyAnswer";
constexpr const char* kModuleErrorRef = "#/components/schemas/ModuleError";

// The blanks the server's number reader allows around a number in a string.
#define IFHEDGE_BLANKS "[ \\t\\n\\r]*"
// A decimal integer as a string: blanks around, one sign.
constexpr const char* kIntegerText = "^" IFHEDGE_BLANKS "[+-]?[0-9]+" IFHEDGE_BLANKS "$";
// A real as a string, decimal with an optional exponent.
constexpr const char* kRealText =
    "^" IFHEDGE_BLANKS "[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?" IFHEDGE_BLANKS "$";
// A date as a string: eight digits of a plausible yyyymmdd (the calendar is the server's).
constexpr const char* kDateText =
    "^" IFHEDGE_BLANKS "[1-9][0-9]{3}(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01])" IFHEDGE_BLANKS "$";
// Ids separated by commas, each with blanks around; "" is the empty list.
constexpr const char* kIdListText =
    "^(" IFHEDGE_BLANKS "[+-]?[0-9]+" IFHEDGE_BLANKS "(," IFHEDGE_BLANKS "[+-]?[0-9]+" IFHEDGE_BLANKS ")*)?$";
#undef IFHEDGE_BLANKS

// The bounds of a date sent as an integer, matching the text pattern's first digit of 1 to 9. They
// check the range only: the integer 20241399 lies between them and passes, while the string
// "20241399" fails kDateText because its month is neither 01 to 09 nor 10 to 12.
constexpr int64_t kFirstDate = 10000101;
constexpr int64_t kLastDate = 99991231;

// Makes the pointer from a bare component name: "Health" becomes "#/components/schemas/Health".
// Names that already carry the prefix, such as kErrorRef, must not go through it.
std::string Ref(std::string_view component) { return "#/components/schemas/" + std::string(component); }
// This name and AnswerName's serve twice, as the key in Schemas() and inside the reference an
// operation makes with Ref(). Keeping each in one function is what holds the two sides together.
// The suffix keeps a function's two schemas apart, and the dot is a character OpenAPI permits in
// component names.
std::string RequestName(const FunctionSpec& function) { return std::string(function.name) + ".request"; }
std::string AnswerName(const FunctionSpec& function) { return std::string(function.name) + ".answer"; }

// Joins a meaning and its unit with "; ", so "fee" and "fraction" give "fee; fraction". An empty
// unit adds nothing, not even the separator.
std::string Described(std::string_view meaning, std::string_view unit) {
  std::string text(meaning);
  if (!unit.empty()) text += "; " + std::string(unit);
  return text;
}

// The key an attribute has in JSON: its own JSON name where the table gives one, otherwise its
// name. All the answer builders go through here, so elements, records, outcomes and missing quotes
// follow the same rule.
std::string AttributeName(const AttributeSpec& attribute) {
  return std::string(attribute.json.empty() ? attribute.name : attribute.json);
}

// States the signed 64-bit range explicitly, because a JSON Schema "integer" has no size of its
// own. The limits are stored as integers, not as doubles, so they are written to the last digit.
J Int64() {
  return J{{"type", "integer"},
           {"minimum", std::numeric_limits<int64_t>::min()},
           {"maximum", std::numeric_limits<int64_t>::max()}};
}

// ---- requests -------------------------------------------------------------------

// The JSON forms the server takes for a field of `type` (function_json.cc).
J RequestValue(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
      // Two forms: a bounded JSON integer, or text. The pattern on the text checks its form alone
      // and cannot express the 64-bit range, so a string of thirty digits still matches it.
      return J{{"anyOf", J::array({Int64(), {{"type", "string"}, {"pattern", kIntegerText}}})}};
    case ValueType::kReal:
      return J{{"anyOf", J::array({{{"type", "number"}}, {{"type", "string"}, {"pattern", kRealText}}})}};
    case ValueType::kDate:
      // The integer form is limited by its two bounds, the text form by month and day digits. Both
      // let a day such as 20240230 through, since neither knows how long a month is.
      return J{{"anyOf", J::array({{{"type", "integer"}, {"minimum", kFirstDate}, {"maximum", kLastDate}},
                                   {{"type", "string"}, {"pattern", kDateText}}})}};
    case ValueType::kText: return J{{"type", "string"}};
    case ValueType::kFlag:
      // The integer form stops at 9 because it stands for a single character: 1 may replace "1",
      // but 10 would need two.
      return J{
          {"anyOf", J::array({{{"type", "string"}}, {{"type", "integer"}, {"minimum", 0}, {"maximum", 9}}})}};
    case ValueType::kIdList:
      // Three forms of the same list: [1,2], the single integer 1, or the text "1, 2". The text
      // pattern wraps the whole list in an optional group, so "" matches as the empty list, while
      // "1," does not, since each comma must be followed by a number.
      return J{{"anyOf", J::array({{{"type", "array"}, {"items", Int64()}},
                                   Int64(),
                                   {{"type", "string"}, {"pattern", kIdListText}}})}};
  }
  // Reached only for a type that no case returns for. An empty schema accepts every value, so a
  // new type without a case here would be documented as unrestricted.
  return J::object();
}

// The forms of RequestValue in words.
const char* RequestForms(ValueType type) {
  // The wording is kept by hand beside the cases of RequestValue. A form added to or dropped from
  // one must be changed in the other, or a field's description will contradict its schema.
  switch (type) {
    case ValueType::kInteger: return "an integer, or a string of one";
    case ValueType::kReal: return "a number, or a string of one such as \"0.05\"";
    case ValueType::kDate:
      return "a date yyyymmdd: an integer such as 20240102, or its eight digits as a string";
    case ValueType::kText: return "a string";
    case ValueType::kIdList:
      return "ids: an array of integers, an integer (-1: all), or a text such as \"1,2\"";
    case ValueType::kFlag: return "a one-character code: a string such as \"1\", or an integer 0 to 9";
  }
  return "a value";
}

// Combines both views of a type: the schema from RequestValue and the words from RequestForms. A
// real field with meaning "fee" and unit "fraction" is described as "fee; fraction. a number, or a
// string of one such as "0.05"".
J RequestField(const FieldSpec& field) {
  J schema = RequestValue(field.type);
  std::string text = Described(field.meaning, field.unit) + ". " + RequestForms(field.type);
  // The description is put in first and the schema's keys are copied after it, so that it leads
  // the field in the written text. RequestValue sets no description of its own at the top level,
  // so the copy overwrites nothing.
  J out = {{"description", text}};
  for (auto& [key, value] : schema.items()) out[key] = value;
  return out;
}

// An object of fields as the checks take it: no other key, the required ones there.
J FieldsObject(Items<FieldSpec> fields, std::string_view description) {
  J properties = J::object();
  J required = J::array();
  for (const FieldSpec& field : fields) {
    properties[std::string(field.name)] = RequestField(field);
    if (field.required) required.push_back(std::string(field.name));
  }
  // With additionalProperties false, a key is accepted only if it is listed under "properties". A
  // caller that wants to allow more must therefore add to "properties" of the returned object, as
  // RequestSchema does.
  J out = {{"type", "object"}, {"description", description}, {"additionalProperties", false}};
  // Left out altogether when no field is required, so a caller that adds a required name later may
  // find no "required" member yet.
  if (!required.empty()) out["required"] = std::move(required);
  out["properties"] = std::move(properties);
  return out;
}

// Starts from the table's fields and then adds what the table's field list does not hold: the
// portfolio of a text function, and the two id keys that are accepted but ignored. Both additions
// are needed because the object is closed to unlisted keys.
J RequestSchema(const FunctionSpec& function) {
  // The portfolio flag counts for text functions only. A message function that had it set would
  // still get no stocks member here.
  const bool stocks = function.kind == AdapterKind::kText && function.request.stocks;
  J out = FieldsObject(function.RequestFields(),
                       "the request of " + std::string(function.name) + ": " + std::string(function.summary) +
                           ". A key the function does not take is refused (400 unknown_field), a required "
                           "one missing (400 missing_field), a value of another form (400 bad_field).");
  if (stocks) {
    J stock = FieldsObject(function.request.stock, "one security of the portfolio");
    out["properties"][std::string(kStocksField)] = {
        {"type", "array"},
        {"description", "the portfolio, one object per security (empty: no members)"},
        {"items", std::move(stock)}};
    // If no field was required, operator[] creates "required" as null at this point, and push_back
    // turns a null into an array. The line therefore works whether or not FieldsObject wrote the
    // member.
    out["required"].push_back(std::string(kStocksField));
  }
  // These keys are listed so that a request holding them is not refused as having an unknown
  // field. A schema with only a description accepts a value of any type. The assignment also
  // replaces a table field of the same name, so this text wins.
  for (const char* id : {kCorporationField, kDepartmentField}) {
    out["properties"][id] = {
        {"description", "not read: the caller's ids are its token's (or the server's caller)"}};
  }
  return out;
}

// ---- answers --------------------------------------------------------------------

const char* AnswerType(ValueType type) {
  // Answers have one fixed type where requests allow several: a date is always an integer, and a
  // flag or an id list is always a string, even though a request may send either as an integer.
  switch (type) {
    case ValueType::kInteger:
    case ValueType::kDate: return "integer";
    case ValueType::kReal: return "number";
    case ValueType::kText:
    case ValueType::kFlag:
    case ValueType::kIdList: return "string";
  }
  return "string";
}

// Shared by XML attributes and record columns. The caller decides on null: a column may be null
// because a record can be shorter than its set, while an element's attribute is documented as
// never null.
J AnswerValue(const AttributeSpec& attribute, bool nullable) {
  std::string text = Described(attribute.meaning, attribute.unit);
  if (attribute.type == ValueType::kDate) text += " (yyyymmdd)";
  // For a nullable real the type becomes ["number","null"], otherwise plain "number". The single
  // name is wrapped in J because both branches of the conditional must have the same type.
  J type = nullable ? J::array({AnswerType(attribute.type), "null"}) : J(AnswerType(attribute.type));
  return J{{"type", std::move(type)}, {"description", std::move(text)}};
}

// An element as the typed answer writes it: an object of its attributes and of the
// elements inside it. Not closed: an attribute or element the table does not know is
// kept (as text), so that a module that writes more still answers.
J ElementObject(const ElementSpec& element) {
  // Recurses through the element's children, so the schema nests as deeply as the table does and
  // ends at elements without children. Only names of repeated children are collected as required;
  // attributes are described but never demanded.
  J properties = J::object();
  J required = J::array();
  for (const AttributeSpec& attribute : element.attributes) {
    properties[AttributeName(attribute)] = AnswerValue(attribute, false);
  }
  for (const ElementSpec& child : element.children) {
    if (child.repeated) {
      properties[std::string(child.name)] = {
          {"type", "array"}, {"description", child.meaning}, {"items", ElementObject(child)}};
      required.push_back(std::string(child.name));  // present, and empty, when none came
    } else {
      // A single child is not added to "required", unlike a repeated one: when it did not come,
      // there is no empty list to stand in for it.
      properties[std::string(child.name)] = ElementObject(child);
    }
  }
  J out = {{"type", "object"}, {"description", element.meaning}};
  if (!required.empty()) out["required"] = std::move(required);
  out["properties"] = std::move(properties);
  return out;
}

// A record of a set: an object by column; a short record's missing values are null.
J RecordObject(Items<AttributeSpec> columns, std::string_view description) {
  J properties = J::object();
  // No column is marked required and each one allows null, so both a null value and a missing key
  // fit the schema.
  for (const AttributeSpec& column : columns) properties[AttributeName(column)] = AnswerValue(column, true);
  return J{{"type", "object"}, {"description", description}, {"properties", std::move(properties)}};
}

// Describes the function's error element or error set as an object that may also be null as a
// whole. The flag nullable_values separates the two sources: false for an XML element's
// attributes, true for a record's columns.
J OutcomeSchema(Items<AttributeSpec> attributes, std::string_view description, bool nullable_values) {
  J properties = J::object();
  for (const AttributeSpec& attribute : attributes) {
    properties[AttributeName(attribute)] = AnswerValue(attribute, nullable_values);
  }
  return J{{"type", J::array({"object", "null"})},
           {"description",
            std::string(description) + "; the module's own outcome, null when the answer carries none"},
           {"properties", std::move(properties)}};
}

// Sorts the parts of a function's answer by role: the error part becomes "outcome", the
// missing-quotes part becomes "missing", and the rest goes under "result" by its own name. Text
// functions are described by elements and message functions by record sets, so only one of the two
// loops runs for a function.
J AnswerSchema(const FunctionSpec& function) {
  // The starting values stand when the table has no part with that role: an outcome that can only
  // be null, and missing entries that may be any object.
  J outcome = {{"type", "null"}};
  J missing = {{"type", "object"}};
  // Names no required members, so the {} of a failed request is valid against it, although
  // ElementObject demands repeated children one level further down.
  J result = {{"type", "object"},
              {"description", "the answer's data by the function table; {} for a failed request"},
              {"properties", J::object()}};
  if (function.kind == AdapterKind::kText) {
    for (const ElementSpec& element : function.answer.elements) {
      if (element.role == Role::kError) {
        outcome = OutcomeSchema(element.attributes, element.meaning, false);
      } else if (element.role == Role::kMissing) {
        // One entry a missing quote: the list's own attributes join each.
        J properties = J::object();
        // Flattens two levels into one entry. If a child has the attribute "date" and the list
        // itself has "code", an entry is {"date", "code"}. The list's own attributes are written
        // second, so they win where both use the same key.
        for (const ElementSpec& day : element.children) {
          for (const AttributeSpec& attribute : day.attributes) {
            properties[AttributeName(attribute)] = AnswerValue(attribute, false);
          }
        }
        for (const AttributeSpec& attribute : element.attributes) {
          properties[AttributeName(attribute)] = AnswerValue(attribute, false);
        }
        missing = {
            {"type", "object"}, {"description", element.meaning}, {"properties", std::move(properties)}};
      } else if (element.repeated) {
        // A repeated top-level element becomes an array of objects, and one that occurs once
        // becomes the object itself. Changing the table's repeated flag therefore changes the JSON
        // shape that clients see.
        result["properties"][std::string(element.name)] = {
            {"type", "array"}, {"description", element.meaning}, {"items", ElementObject(element)}};
      } else {
        result["properties"][std::string(element.name)] = ElementObject(element);
      }
    }
  } else {
    for (const RecordSetSpec& set : function.answer.sets) {
      if (set.role == Role::kError) {
        // Passes true because the outcome comes from a record here, and a short record leaves its
        // last columns null.
        outcome = OutcomeSchema(set.columns, set.meaning, true);
      } else if (set.role == Role::kMissing) {
        missing = RecordObject(set.columns, set.meaning);
      } else {
        // A set is keyed by its JSON name, with no fallback to another name as attributes have. It
        // is always an array, even when the function gives a single record.
        result["properties"][std::string(set.json)] = {{"type", "array"},
                                                       {"description", set.meaning},
                                                       {"items", RecordObject(set.columns, "one record")}};
      }
    }
  }
  if (function.kind == AdapterKind::kMessage) {
    // Adds to the description the error set supplied. value() with a default yields "" instead of
    // throwing when the starting outcome, which has no description, is still in place.
    outcome["description"] = outcome.value("description", std::string()) +
                             "; an answer with records and without it succeeded: code 0, \"正常\"";
  }
  // The const name and number tie the schema to one function, which lets a reader of AnyAnswer
  // tell its branches apart.
  J properties = {
      {"function",
       {{"const", std::string(function.name)}, {"description", "the function's registered name"}}},
      {"number", {{"const", function.number}, {"description", "the function's number"}}},
      {"outcome", std::move(outcome)},
      {"missing",
       {{"type", "array"},
        {"description", "quotes the module found missing (code 100); empty when none"},
        {"items", std::move(missing)}}},
      {"result", std::move(result)}};
  J required = {"function", "number", "outcome", "missing", "result"};
  // The raw sets must be entered in both places: in "properties", because the object is closed to
  // other members, and in "required", because the answer of a message function always carries
  // them.
  if (function.kind == AdapterKind::kMessage) {
    properties["record_sets"] = {{"$ref", kRecordSetsRef}};
    required.push_back("record_sets");
  }
  // The typed answer has these members and no others.
  return J{{"type", "object"},
           {"description",
            "the typed answer of " + std::string(function.name) + ": " + std::string(function.summary)},
           {"required", std::move(required)},
           {"additionalProperties", false},
           {"properties", std::move(properties)}};
}

// Decides whether text/csv is offered for a function at all, and through CallResponses whether a
// 422 is documented. One set or element marked as main is enough, at any depth.
bool HasMainTable(const FunctionSpec& function) {
  for (const RecordSetSpec& set : function.answer.sets) {
    if (set.main) return true;
  }
  // The main table may be an element inside another.
  struct Walk {
    // C++ has no functions inside functions, so the recursion lives in a static member of a local
    // struct. It goes depth first and stops at the first main element.
    static bool Main(Items<ElementSpec> elements) {
      for (const ElementSpec& element : elements) {
        if (element.main || Main(element.children)) return true;
      }
      return false;
    }
  };
  return Walk::Main(function.answer.elements);
}

// ---- the shapes that are not a function's -----------------------------------------

J ErrorSchema() {
  // The codes are listed in the description and not as an enum, so a code missing from the list
  // still fits the schema. The list is kept by hand and needs a new entry whenever the server
  // gains a code.
  return J{{"type", "object"},
           {"description", "every error the server answers itself"},
           {"required", {"error"}},
           {"additionalProperties", false},
           {"properties",
            {{"error",
              {{"type", "object"},
               {"required", {"code", "message"}},
               {"additionalProperties", false},
               {"properties",
                {{"code",
                  {{"type", "string"},
                   {"description",
                    "bad_request, unknown_field, missing_field, bad_field, unauthorized, unknown_function, "
                    "not_found, method_not_allowed, body_too_large, too_many_items, module_failed, "
                    "unreadable_answer, reference_failed, backtest_failed, server_error, busy, too_many_connections, "
                    "worker_lost, stopping, timeout"}}},
                 {"message", {{"type", "string"}, {"description", "what went wrong, in English"}}}}}}}}}};
}

// A CSV asked for and a module that failed: the error shape with the typed answer's
// outcome and missing quotes inside.
J ModuleErrorSchema() {
  // The required code and message of "outcome" apply only when it is an object, so null is valid
  // too. The outcome and the missing entries stay open to more keys because their attributes
  // differ from function to function, while the levels around them are closed.
  return J{
      {"type", "object"},
      {"description", "the module failed where a table (text/csv) was asked for"},
      {"required", {"error"}},
      {"additionalProperties", false},
      {"properties",
       {{"error",
         {{"type", "object"},
          {"required", {"code", "message", "outcome", "missing"}},
          {"additionalProperties", false},
          {"properties",
           {{"code", {{"const", "module_error"}}},
            {"message", {{"type", "string"}, {"description", "the function, the module's message and code"}}},
            {"outcome",
             {{"type", J::array({"object", "null"})},
              {"description", "the typed answer's outcome"},
              {"required", {"code", "message"}},
              {"properties", {{"code", {{"type", "integer"}}}, {"message", {{"type", "string"}}}}}}},
            {"missing",
             {{"type", "array"},
              {"description", "the typed answer's missing quotes"},
              {"items", {{"type", "object"}}}}}}}}}}}};
}

// Values are matched to columns by position: the third value of a record belongs to the third name
// in "fields". With fields ["code","price"], a record is written as ["x", 1.5], or as ["x", null]
// when it is short by one.
J RecordSetsSchema() {
  return J{
      {"type", "array"},
      {"description", "the message function's record sets as the module gave them"},
      {"items",
       {{"type", "object"},
        {"required", {"name", "fields", "records"}},
        {"additionalProperties", false},
        {"properties",
         {{"name", {{"type", "string"}, {"description", "the set's name; \"\" for a set begun without one"}}},
          {"fields", {{"type", "array"}, {"items", {{"type", "string"}}}}},
          {"records",
           {{"type", "array"},
            {"description", "one array a record, a value a field (null for one a short record lacks)"},
            {"items",
             {{"type", "array"}, {"items", {{"type", J::array({"string", "number", "null"})}}}}}}}}}}}};
}

// What a function the table does not describe answers (a stand-in module's).
J UndescribedAnswer(const char* member, J schema, const char* description) {
  // The parameter "member" is the key of the payload, so one builder serves both the XML text and
  // the record sets. It is used twice, as a required name and as a property, which must match
  // because the object is closed.
  return J{
      {"type", "object"},
      {"description", description},
      {"required", {"function", "number", member}},
      {"additionalProperties", false},
      {"properties",
       {{"function", {{"type", "string"}}}, {"number", {{"type", "integer"}}}, {member, std::move(schema)}}}};
}

J HealthSchema() {
  // The same six counter names appear in the loop and in "required" below. A counter added to only
  // one of them would be either undocumented or optional.
  J properties = {{"status", {{"enum", {"ok", "stopping", "no_worker"}}}}};
  for (const char* name : {"workers", "idle", "busy", "starting", "down", "waiting"}) {
    properties[name] = {{"type", "integer"}, {"minimum", 0}};
  }
  // The descriptions have to come after the loop, since the loop assigns each counter's object
  // whole and would wipe out anything set before it.
  properties["workers"]["description"] = "worker slots";
  properties["waiting"]["description"] = "requests waiting for a worker";
  return J{{"type", "object"},
           {"required", {"status", "workers", "idle", "busy", "starting", "down", "waiting"}},
           {"additionalProperties", false},
           {"properties", std::move(properties)}};
}

J ListSchema() {
  // The two kinds are written through AdapterKindName instead of as literals, so the enum follows
  // the names that function gives.
  return J{
      {"type", "object"},
      {"required", {"functions"}},
      {"additionalProperties", false},
      {"properties",
       {{"functions",
         {{"type", "array"},
          {"description", "the module's functions in its order"},
          {"items",
           {{"type", "object"},
            {"required", {"number", "name", "kind"}},
            {"additionalProperties", false},
            {"properties",
             {{"number", {{"type", "integer"}}},
              {"name", {{"type", "string"}}},
              {"kind",
               {{"enum",
                 {AdapterKindName(AdapterKind::kText), AdapterKindName(AdapterKind::kMessage)}}}}}}}}}}}}};
}

J BatchRequestSchema() {
  // The limit of 100 is repeated in words in this description, in the TooLarge response and in the
  // batch summary, so a change has to reach all four places. "request" has only a description,
  // which leaves its type open: a string is XML, anything else is read as JSON fields. Items are
  // not closed to extra keys.
  return J{
      {"type", "array"},
      {"maxItems", 100},
      {"description", "the calls, at most 100"},
      {"items",
       {{"type", "object"},
        {"required", {"function", "request"}},
        {"properties",
         {{"function",
           {{"type", J::array({"string", "integer"})}, {"description", "a registered name or a number"}}},
          {"request",
           {{"description",
             "what the function's own route takes: a string is a text function's in_param XML, anything "
             "else its JSON object of fields"}}}}}}}};
}

J BatchAnswerSchema() {
  // Each item has its own status, so a batch answered with 200 can hold failed items. That is why
  // "answer" is either a function's answer or the Error shape.
  return J{{"type", "array"},
           {"description", "one item an item of the request, in its order"},
           {"items",
            {{"type", "object"},
             {"required", {"status", "answer"}},
             {"additionalProperties", false},
             {"properties",
              {{"status", {{"type", "integer"}, {"description", "the HTTP status the item alone would get"}}},
               {"answer", {{"anyOf", J::array({{{"$ref", kAnyAnswerRef}}, {{"$ref", kErrorRef}}})}}}}}}}};
}

// ---- responses --------------------------------------------------------------------

J Json(const std::string& ref) { return J{{"application/json", {{"schema", {{"$ref", ref}}}}}}; }

// The standard form of an error the server answers itself: a description and the shared Error
// schema as JSON. The few responses with another body or with extra headers start from this and
// add to it, or are written out in full.
J ErrorResponse(const std::string& description) {
  return J{{"description", description}, {"content", Json(kErrorRef)}};
}

// The name must be one of the keys filled in by Responses(). Like the schema references, it is not
// checked when the document is built.
J ResponseRef(std::string_view name) { return J{{"$ref", "#/components/responses/" + std::string(name)}}; }

// Defines the shared responses once, so that the routes only refer to them. A route whose wording
// differs, such as the backtest's 500, writes its own response in place of the reference.
J Responses() {
  J out = J::object();
  J bad_request = ErrorResponse(
      "the request cannot be taken as sent: a body framed two ways (two Content-Length, a length beside "
      "a coding, a coding other than chunked), or one the route refuses (bad_request, unknown_field, "
      "missing_field, bad_field); a malformed header line gets the HTTP library's own page");
  // A second content type beside the JSON error: a malformed header line is answered by the HTTP
  // library itself, with an HTML page and no Error object.
  bad_request["content"]["text/html"] = {{"schema", {{"type", "string"}}}};
  out["BadRequest"] = std::move(bad_request);
  J unauthorized =
      ErrorResponse("tokens are configured and the request has no valid bearer token (unauthorized)");
  unauthorized["headers"] = {{"WWW-Authenticate", {{"schema", {{"type", "string"}}}}}};
  out["Unauthorized"] = std::move(unauthorized);
  out["UnknownFunction"] = ErrorResponse("the module serves no such function (unknown_function)");
  out["NotFound"] = ErrorResponse("no such file (not_found)");
  out["TooLarge"] = ErrorResponse(
      "the body is over max_body_bytes (body_too_large), or a batch holds more than 100 items "
      "(too_many_items)");
  out["ServerError"] = ErrorResponse(
      "the module threw (module_failed), its answer cannot be read as the table describes it "
      "(unreadable_answer), or the server failed (server_error)");
  J unavailable = ErrorResponse(
      "every worker is busy (busy), the worker serving the request ended (worker_lost), the server is "
      "stopping (stopping), or the connection was let in beyond the limits (too_many_connections)");
  unavailable["headers"] = {{"Retry-After", {{"schema", {{"type", "string"}}}}}};
  out["Unavailable"] = std::move(unavailable);
  out["Timeout"] = ErrorResponse("the worker did not answer within the request timeout (timeout)");
  // Written out and not made by ErrorResponse, because its body is ModuleError, which carries the
  // module's outcome and missing quotes inside the error.
  out["ModuleFailed"] = {
      {"description",
       "text/csv was asked for and the module's outcome is not code 0 (module_error): a table has no "
       "place for it; the same request asking for JSON gets the typed answer"},
      {"content", Json(kModuleErrorRef)}};
  // Shared by the two responses for oversized request lines and headers. Both are described as the
  // library's own pages, so neither offers the JSON Error shape.
  const J html = {{"text/html", {{"schema", {{"type", "string"}}}}}};
  out["UriTooLong"] = {
      {"description", "the request line is over the connection's memory (the library's page)"},
      {"content", html}};
  out["HeadersTooLarge"] = {
      {"description", "the headers are over the connection's memory (the library's page)"},
      {"content", html}};
  return out;
}

// The answers every route may give whatever it serves.
J CommonResponses(bool limits) {
  // The parameter "limits" controls the 503 alone. The health route passes false, because there a
  // 503 has a different meaning and body, and Paths() writes that one itself.
  J out = {{"400", ResponseRef("BadRequest")},
           {"414", ResponseRef("UriTooLong")},
           {"431", ResponseRef("HeadersTooLarge")},
           {"500", ResponseRef("ServerError")}};
  if (limits) out["503"] = ResponseRef("Unavailable");
  return out;
}

// On a key both objects have, the second one's value wins and keeps the first one's position. New
// keys go to the end. Taking "first" by value lets callers move their object in.
J Merge(J first, const J& second) {
  for (const auto& [key, value] : second.items()) first[key] = value;
  return first;
}

// One requirement that names the scheme "bearer" with no scopes. The name must equal the key under
// securitySchemes in OpenApiDocument(), since that is how OpenAPI connects the two.
J Secured() { return J::array({{{"bearer", J::array()}}}); }

// The responses of a route that calls a function, whether named or generic. The caller passes only
// the content of the 200, and the rest follows from it.
J CallResponses(const J& answer_content) {
  J out = {{"200", {{"description", "the module's answer"}, {"content", answer_content}}}};
  // The 422 is documented only where CSV is offered: a table cannot carry a failed outcome,
  // whereas the JSON answer returns it within a 200.
  if (answer_content.contains("text/csv")) out["422"] = ResponseRef("ModuleFailed");
  out = Merge(std::move(out), CommonResponses(true));
  out["401"] = ResponseRef("Unauthorized");
  out["404"] = ResponseRef("UnknownFunction");
  out["413"] = ResponseRef("TooLarge");
  out["504"] = ResponseRef("Timeout");
  return out;
}

constexpr const char* kXmlAnswer = "the module's out_param XML, converted from GBK to UTF-8 only";
constexpr const char* kCsvAnswer = "the function's main table as CSV with a header row, UTF-8";

// Describes one function of the table. A text function takes and gives both JSON and XML, a
// message function JSON only, and either gains CSV when it has a main table. The table itself
// decides all of this, so no function needs code of its own here.
J FunctionOperation(const FunctionSpec& function) {
  const bool text = function.kind == AdapterKind::kText;
  J body = Json(Ref(RequestName(function)));
  if (text) {
    body["application/xml"] = {
        {"schema",
         {{"type", "string"},
          {"description", "the in_param XML <" + std::string(function.request.element) +
                              " …>, passed to the module as it is"}}}};
  }
  J answer = Json(Ref(AnswerName(function)));
  if (text) answer["application/xml"] = {{"schema", {{"type", "string"}, {"description", kXmlAnswer}}}};
  // Must stand before the CallResponses call below, which looks for this key to decide on the 422.
  if (HasMainTable(function))
    answer["text/csv"] = {{"schema", {{"type", "string"}, {"description", kCsvAnswer}}}};
  std::string description =
      "Function " + std::to_string(function.number) + ". " +
      (text ? "A JSON body is the function's fields; any other body is its in_param XML. The answer is the "
              "typed JSON for a JSON request or Accept: application/json, the module's XML for an XML "
              "request, text/csv with Accept: text/csv."
            : "The body is a JSON object of the function's fields; the answer is the typed JSON, or text/csv "
              "with Accept: text/csv.");
  // OpenAPI requires operation ids to be unique within a document. The function's name is used as
  // it is, so it must not equal one of the fixed ids such as "call", "batch" or "backtest".
  return J{{"operationId", std::string(function.name)},
           {"summary", std::string(function.summary)},
           {"description", std::move(description)},
           {"tags", {"functions"}},
           {"security", Secured()},
           {"requestBody", {{"required", true}, {"content", std::move(body)}}},
           {"responses", CallResponses(answer)}};
}

// Covers a call by number and the functions the table does not describe. Nothing is known about
// such a function beforehand, so the body is any object or any XML, the answer is AnyAnswer, and
// all three answer types are offered.
J GenericOperation() {
  J body = {
      {"application/json", {{"schema", {{"type", "object"}, {"description", "the function's fields"}}}}},
      {"application/xml",
       {{"schema", {{"type", "string"}, {"description", "a text function's in_param XML"}}}}}};
  J answer = Json(kAnyAnswerRef);
  answer["application/xml"] = {{"schema", {{"type", "string"}, {"description", kXmlAnswer}}}};
  answer["text/csv"] = {{"schema", {{"type", "string"}, {"description", kCsvAnswer}}}};
  return J{
      {"operationId", "call"},
      {"summary", "a function by its number, or one the table does not describe"},
      {"description",
       "The functions above by number (/v1/functions/1602), and any other function the module registers: "
       "a function the table does not describe takes its in_param XML or a JSON object of text fields and "
       "answers its XML, {\"function\", \"number\", \"out_param\"} or {\"function\", \"number\", "
       "\"record_sets\"}."},
      {"tags", {"functions"}},
      {"security", Secured()},
      {"parameters",
       {{{"name", "function"},
         {"in", "path"},
         {"required", true},
         {"description", "a registered name, or a number in decimal"},
         {"schema", {{"type", "string"}, {"pattern", "^[^/]+$"}}}}}},
      {"requestBody", {{"required", true}, {"content", std::move(body)}}},
      {"responses", CallResponses(answer)}};
}

// The frame shared by the GET routes: the caller gives the 200 response, and the common errors are
// added. Callers then set the tags and replace single responses, which works only after this
// returns, because the merge here would otherwise overwrite them.
J Get(const char* id, const char* summary, J ok, bool limits, bool secured) {
  J out = {{"operationId", id}, {"summary", summary}};
  if (secured) {
    out["security"] = Secured();
  } else {
    // An empty array says outright that the route needs no token, which OpenAPI reads as no
    // security requirement.
    out["security"] = J::array();
  }
  out["responses"] = Merge(J{{"200", std::move(ok)}}, CommonResponses(limits));
  if (secured) out["responses"]["401"] = ResponseRef("Unauthorized");
  return out;
}

// The inline counterpart of Json(): it takes any media type and a schema given in place instead of
// a reference.
J Content(const char* type, J schema) { return J{{type, {{"schema", std::move(schema)}}}}; }

// Lists the server's routes by hand, apart from one POST route for each function of the table. The
// statements run in the order in which the paths are to appear in the document.
J Paths() {
  J paths = J::object();
  J list = Get("listFunctions", "the module's functions",
               {{"description", "the list"}, {"content", Json(Ref("FunctionList"))}}, true, true);
  list["tags"] = {"functions"};
  paths["/v1/functions"] = {{"get", std::move(list)}};
  for (const FunctionSpec& function : FunctionTable()) {
    paths["/v1/functions/" + std::string(function.name)] = {{"post", FunctionOperation(function)}};
  }
  // This template also fits the paths of the named functions. OpenAPI matches concrete paths
  // before templated ones, so the specific entries made by the loop above take precedence.
  paths["/v1/functions/{function}"] = {{"post", GenericOperation()}};

  J batch = {{"operationId", "batch"},
             {"summary", "up to 100 calls at once, spread over the idle workers; each item answered alone"},
             {"tags", {"functions"}},
             {"security", Secured()},
             {"requestBody", {{"required", true}, {"content", Json(Ref("BatchRequest"))}}}};
  batch["responses"] = Merge(
      J{{"200", {{"description", "one answer an item, in order"}, {"content", Json(Ref("BatchAnswer"))}}}},
      CommonResponses(true));
  // The 401 and 413 are added by hand because CommonResponses does not include them. There is no
  // 404 or 504 here: those belong to single items, whose status is given inside the answer.
  batch["responses"]["401"] = ResponseRef("Unauthorized");
  batch["responses"]["413"] = ResponseRef("TooLarge");
  paths["/v1/batch"] = {{"post", std::move(batch)}};

  J backtest = {{"operationId", "backtest"},
                {"summary", "a walk-forward out-of-sample evaluation of the hedge ratio models"},
                {"description",
                 "At each rebalancing date the models are fitted by calc_position on the window before it and "
                 "the rounded contracts held over the days after it; the figures per model and baseline, the "
                 "hedged values' curves (text/csv with Accept: text/csv). docs/service.md, \"Backtest\"."},
                {"tags", {"functions"}},
                {"security", Secured()},
                {"requestBody", {{"required", true}, {"content", Json(Ref("BacktestRequest"))}}}};
  J backtest_answer = Json(Ref("BacktestAnswer"));
  backtest_answer["text/csv"] = {
      {"schema", {{"type", "string"}, {"description", "date, then one column per strategy's hedged value"}}}};
  backtest["responses"] = Merge(J{{"200", {{"description", "the evaluation"}, {"content", backtest_answer}}}},
                                CommonResponses(true));
  backtest["responses"]["401"] = ResponseRef("Unauthorized");
  backtest["responses"]["413"] = ResponseRef("TooLarge");
  // Replaces the ServerError reference that the merge has just put under 500, so it has to come
  // after it. The replacement adds the backtest's own failure code to the general one.
  backtest["responses"]["500"] = ErrorResponse(
      "the market data cannot be read (backtest_failed), or the server failed (server_error)");
  backtest["responses"]["504"] = ResponseRef("Timeout");
  paths["/v1/backtest"] = {{"post", std::move(backtest)}};

  J reference =
      Get("reference", "the calendar, indices, contracts, funds and schemes the caller may choose from",
          {{"description", "read from the module's database at each request"},
           {"content", Json(Ref("Reference"))}},
          true, true);
  reference["tags"] = {"service"};
  // As with the backtest, this overrides the common 500 and must follow the call to Get.
  reference["responses"]["500"] = ErrorResponse(
      "the reference data cannot be read (reference_failed), or the server failed (server_error)");
  paths["/v1/reference"] = {{"get", std::move(reference)}};

  J openapi = Get("openapi", "this document (no token needed: it holds no data)",
                  {{"description", "generated from the function table at start"},
                   {"content", Content("application/json", {{"type", "object"}})}},
                  true, false);
  openapi["tags"] = {"service"};
  paths["/v1/openapi.json"] = {{"get", std::move(openapi)}};

  J health = Get("health", "whether the server serves: its workers and queue",
                 {{"description", "serving"}, {"content", Json(Ref("Health"))}}, false, false);
  // The 503 has the same Health body as the 200, not the Error shape, so a client can read the
  // counters in either case. Get was called without limits, so no Unavailable reference is
  // replaced here.
  health["responses"]["503"] = {{"description", "stopping, or no worker is up"},
                                {"content", Json(Ref("Health"))}};
  health["tags"] = {"service"};
  paths["/healthz"] = {{"get", std::move(health)}};

  J metrics =
      Get("metrics", "the counters in the Prometheus text format",
          {{"description", "text format 0.0.4"}, {"content", Content("text/plain", {{"type", "string"}})}},
          true, false);
  metrics["tags"] = {"service"};
  paths["/metrics"] = {{"get", std::move(metrics)}};

  J page = Get("dashboard", "the dashboard's page",
               {{"description", "index.html of the dashboard's folder"},
                {"content", Content("text/html", {{"type", "string"}})}},
               true, false);
  page["responses"]["404"] = ResponseRef("NotFound");
  page["tags"] = {"dashboard"};
  paths["/"] = {{"get", std::move(page)}};

  J chartjs =
      Get("chartjs", "Chart.js as the system installs it",
          {{"description", "the script"}, {"content", Content("text/javascript", {{"type", "string"}})}},
          true, false);
  chartjs["responses"]["404"] = ResponseRef("NotFound");
  chartjs["tags"] = {"dashboard"};
  paths["/vendor/chart.js"] = {{"get", std::move(chartjs)}};

  J files = J::object();
  for (const char* type :
       {"text/html", "text/css", "text/javascript", "application/json", "image/svg+xml", "text/plain"}) {
    files[type] = {{"schema", {{"type", "string"}}}};
  }
  // Images are not text, so their schema names the media type of the content, which is how OpenAPI
  // 3.1 describes binary data.
  for (const char* type : {"image/png", "image/x-icon"}) {
    files[type] = {{"schema", {{"type", "string"}, {"contentMediaType", type}}}};
  }
  J file = Get("dashboardFile", "a file of the dashboard's folder",
               {{"description", "the file, whole"}, {"content", std::move(files)}}, true, false);
  file["description"] =
      "Any path no other route takes is a file of the dashboard's folder (its subfolders too: the "
      "parameter may hold slashes); one that is not there, or not of a served type, is 404 not_found, "
      "for any method.";
  // The pattern accepts any nonempty path, slashes included, so "css/main.css" fits. The empty
  // path is left to the "/" route above.
  file["parameters"] = {{{"name", "file"},
                         {"in", "path"},
                         {"required", true},
                         {"description", "the file's path within the dashboard's folder"},
                         {"schema", {{"type", "string"}, {"pattern", "^.+$"}}}}};
  file["responses"]["404"] = ResponseRef("NotFound");
  file["tags"] = {"dashboard"};
  paths["/{file}"] = {{"get", std::move(file)}};
  return paths;
}

// Takes the schema by value, so a shared constant can be given a description for one property
// without changing it for the others.
J WithDescription(J schema, const char* description) {
  schema["description"] = description;
  return schema;
}

// ---- the backtest -----------------------------------------------------------------

// The backtest's request as ReadBacktestRequest checks it: its bounds are the schema's,
// so that a refusal for a field is a request the schema refuses.
J BacktestRequestSchema() {
  // Narrower than the function table's date: the integer starts at 19000101, and the text must be
  // exactly eight digits, with no blanks or sign. These patterns are separate from the ones at the
  // top, so a change there does not reach the backtest.
  const J date = {{"anyOf", J::array({{{"type", "integer"}, {"minimum", 19000101}, {"maximum", 99991231}},
                                      {{"type", "string"}, {"pattern", "^[0-9]{8}$"}}})}};
  // Accepts "1", "1.", ".5" and "-2.5e-3", and refuses "+1", " 1" and "1e". Unlike kRealText it
  // allows neither blanks nor a leading plus.
  const J real = {{"anyOf", J::array({{{"type", "number"}},
                                      {{"type", "string"},
                                       {"pattern", "^-?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$"}}})}};
  // Both bounds are inclusive, so the "future" property, with 0 and 3, accepts exactly the four
  // kinds its description names.
  const auto bounded = [](const char* description, int low, int high) {
    return J{{"description", description}, {"type", "integer"}, {"minimum", low}, {"maximum", high}};
  };
  // Works on a copy of the schema it is given, so "date" and "real" can each serve several
  // properties with different descriptions.
  const auto with = [](J schema, const char* description) {
    schema["description"] = description;
    return schema;
  };
  // The amount starts at 1, so a share with nothing held is refused and not ignored. Its upper
  // bound is beyond 32 bits, hence the LL suffix.
  J stock = {{"type", "object"},
             {"description", "one share of the portfolio"},
             {"additionalProperties", false},
             {"required", {"code", "amount"}},
             {"properties",
              {{"code", {{"type", "string"}, {"minLength", 1}, {"maxLength", 32}, {"description", "internal code"}}},
               {"amount",
                {{"type", "integer"}, {"minimum", 1}, {"maximum", 1000000000000LL}, {"description", "shares"}}}}}};
  // The limits on stocks, lookback and holding are the constants of the backtest itself, so they
  // follow when those change. The remaining bounds are literals, which have to be kept equal to
  // the checks by hand.
  J properties = {
      {"stocks",
       {{"type", "array"},
        {"description", "the portfolio, held unchanged over the period"},
        {"minItems", 1},
        {"maxItems", kBacktestMaxStocks},
        {"items", std::move(stock)}}},
      {"index", {{"type", "string"}, {"minLength", 1}, {"description", "the index whose futures hedge (000300SS …)"}}},
      {"fromdate", with(date, "first day of the period: the first rebalancing date is its first trading day")},
      {"todate", with(date, "last day of the period")},
      {"lookback", bounded("L: the trading days before each date the models are fitted on", 1, kBacktestMaxLookback)},
      {"holding", bounded("H: trading days between two rebalancing dates", 1, kBacktestMaxHolding)},
      {"future", bounded("the contract kind held: 0 current month, 1 next month, 2 next quarter month, 3 the "
                         "quarter month after", 0, 3)},
      {"beforedays", bounded("trading days before settlement at which the current month is left (default 0)", 0, 20)},
      {"beta", with(real, "target beta handed to the models (default 1)")},
      {"A", with(real, "risk aversion handed to the models (default 3)")},
      {"alpha", with(real, "confidence level handed to the models (default 0.95)")},
      {"models",
       {{"type", "array"},
        {"description", "algorithm names of the models to evaluate (default: every active one)"},
        {"minItems", 1},
        {"maxItems", 64},
        {"items", {{"type", "string"}, {"minLength", 1}}}}}};
  // Listed for the same reason as in RequestSchema: the object is closed, and without these
  // entries a request that carries the ids would not fit the schema.
  for (const char* id : {kCorporationField, kDepartmentField}) {
    properties[id] = {{"description", "not read: the caller's ids are its token's (or the server's caller)"}};
  }
  // The four properties missing from "required" other than the ids and the models, namely
  // beforedays, beta, A and alpha, state their defaults in their descriptions. Limits that depend
  // on several fields together, such as the number of rebalancing dates, cannot be put in a schema
  // and are given in words.
  return J{{"type", "object"},
           {"description",
            "a walk-forward backtest. A key it does not take is refused (400 unknown_field), a required one "
            "missing (400 missing_field), a value of another form or beyond its bounds (400 bad_field); a "
            "period with fewer than two trading days, more than " +
                std::to_string(kBacktestMaxDates) +
                " rebalancing dates, or an index without futures is 400 bad_request. A day that does not exist "
                "(20240230) is the server's to refuse."},
           {"additionalProperties", false},
           {"required", {"stocks", "index", "fromdate", "todate", "lookback", "holding", "future"}},
           {"properties", std::move(properties)}};
}

J BacktestAnswerSchema() {
  // The small schemas defined first are constants copied into many properties. The larger ones are
  // built from the inside out and moved into their parent, so each of those can be used only once.
  const J number = {{"type", "number"}};
  const J nullable_number = {{"type", {"number", "null"}}};
  const J integer = {{"type", "integer"}};
  const J missing = {{"type", "array"},
                     {"items",
                      {{"type", "object"},
                       {"required", {"code", "date"}},
                       {"properties", {{"code", {{"type", "string"}}}, {"date", integer}}}}}};
  const J span = {{"type", "object"},
                  {"required", {"fromdate", "todate"}},
                  {"properties", {{"fromdate", integer}, {"todate", integer}}}};
  // Worked example of "exact": a ratio of 0.9 on a value of 3,000,000, with price 4,000 and
  // multiple 300, gives 2,700,000 / 1,200,000 = 2.25, so 2 contracts are held; 2.5 would round up
  // to 3. The ratio and the exact figure may be null, the number of contracts may not.
  J position = {{"type", "object"},
                {"required", {"name", "held", "ratio", "exact", "contracts", "inSample"}},
                {"properties",
                 {{"name", {{"type", "string"}}},
                  {"held", {{"type", "boolean"}, {"description", "false: nothing held over the period"}}},
                  {"ratio", WithDescription(nullable_number, "the hedge ratio on this date")},
                  {"exact", WithDescription(nullable_number, "ratio × value / (price × multiple)")},
                  {"contracts", WithDescription(integer, "exact rounded half up: what is held")},
                  {"inSample", WithDescription(nullable_number, "calc_position's hei on the window")}}}};
  // A null strategy means that the whole date failed and not one model, so a client must not look
  // it up by name among the strategies.
  J failure = {{"type", "object"},
               {"required", {"strategy", "reason", "missing"}},
               {"properties",
                {{"strategy", {{"type", {"string", "null"}}, {"description", "null: the whole date"}}},
                 {"reason", {{"type", "string"}}},
                 {"missing", missing}}}};
  // The two spans leave out the date itself. With a lookback of 3 and a holding of 2, trading day
  // 10 is fitted on days 7 to 9 and held over days 11 and 12. The window may be null, the holding
  // may not. A value or price of 0 marks a missing close, not a real zero.
  J date = {{"type", "object"},
            {"required", {"date", "window", "holding", "value", "contract", "price", "evaluated", "positions",
                          "failures"}},
            {"properties",
             {{"date", integer},
              {"window", {{"anyOf", J::array({span, {{"type", "null"}}})}, {"description", "[t − L, t)"}}},
              {"holding", WithDescription(span, "(t, t + H]")},
              {"value", WithDescription(number, "Σ amount × close on t; 0 when a close is missing")},
              {"contract", {{"type", "string"}}},
              {"price", WithDescription(number, "the contract's close on t; 0 when missing")},
              {"evaluated", {{"type", "boolean"}, {"description", "the holding days are in the figures"}}},
              {"positions", {{"type", "array"}, {"items", std::move(position)}}},
              {"failures", {{"type", "array"}, {"items", std::move(failure)}}}}}};
  // Only the variance reduction and the in-sample figure may be null. The others are always
  // numbers, so a client need not check them.
  J figures = {{"type", "object"},
               {"required", {"days", "varianceReduction", "inSample", "mean", "volatility", "var95", "cvar95",
                             "maxDrawdown", "turnover", "rolls", "fees", "finalValue"}},
               {"properties",
                {{"days", integer},
                 {"varianceReduction", nullable_number},
                 {"inSample", nullable_number},
                 {"mean", number},
                 {"volatility", number},
                 {"var95", number},
                 {"cvar95", number},
                 {"maxDrawdown", number},
                 {"turnover", integer},
                 {"rolls", integer},
                 {"fees", number},
                 {"finalValue", number}}}};
  J point = {{"type", "object"},
             {"required", {"date", "value", "yield"}},
             {"properties", {{"date", integer}, {"value", number}, {"yield", nullable_number}}}};
  // "ratio" is described but not required, so a client has to allow for a strategy without it.
  // "model" is always present, though it may be null.
  J strategy = {{"type", "object"},
                {"required", {"name", "kind", "model", "figures", "curve"}},
                {"properties",
                 {{"name", {{"type", "string"}}},
                  {"kind", {{"enum", {"baseline", "model"}}}},
                  {"model", {{"type", {"string", "null"}}}},
                  {"ratio", number},
                  {"figures", std::move(figures)},
                  {"curve", {{"type", "array"}, {"items", std::move(point)}}}}}};
  J future = {{"type", "object"},
              {"required", {"date", "contract", "previousClose", "close", "yield"}},
              {"properties",
               {{"date", integer},
                {"contract", {{"type", "string"}}},
                {"previousClose", nullable_number},
                {"close", nullable_number},
                {"yield", nullable_number}}}};
  // Only this outermost object is closed to other members. The objects nested in it are open, so a
  // new key inside a date or a strategy still fits the schema, while a new one at this level has
  // to be added here.
  return J{{"type", "object"},
           {"description", "the backtest's dates, strategies and futures leg (docs/service.md, \"Backtest\")"},
           {"required", {"index", "fromdate", "todate", "lookback", "holding", "future", "multiple", "feeRatio",
                         "feeFailure", "dates", "strategies", "futures"}},
           {"additionalProperties", false},
           {"properties",
            {{"index", {{"type", "string"}}},
             {"fromdate", integer},
             {"todate", integer},
             {"lookback", integer},
             {"holding", integer},
             {"future", integer},
             {"multiple", integer},
             {"feeRatio", number},
             {"feeFailure", {{"type", {"string", "null"}}}},
             {"dates", {{"type", "array"}, {"items", std::move(date)}}},
             {"strategies", {{"type", "array"}, {"items", std::move(strategy)}}},
             {"futures", {{"type", "array"}, {"items", std::move(future)}}}}}};
}

// Fills in every schema that the references in the document name. A new reference needs its entry
// here under exactly the same key.
J Schemas() {
  J schemas = J::object();
  schemas["Error"] = ErrorSchema();
  schemas["ModuleError"] = ModuleErrorSchema();
  for (const FunctionSpec& function : FunctionTable()) {
    schemas[RequestName(function)] = RequestSchema(function);
    schemas[AnswerName(function)] = AnswerSchema(function);
  }
  schemas["RecordSets"] = RecordSetsSchema();
  schemas["OutParamAnswer"] =
      UndescribedAnswer("out_param", {{"type", "string"}, {"description", kXmlAnswer}},
                        "the answer of a text function the table does not describe");
  schemas["RecordSetsAnswer"] =
      UndescribedAnswer("record_sets", {{"$ref", kRecordSetsRef}},
                        "the answer of a message function the table does not describe");
  J any = J::array();
  // The double braces matter: {{"$ref", x}} makes an object with one member, whereas {"$ref", x}
  // pushed onto an array would become an array of two strings.
  for (const FunctionSpec& function : FunctionTable()) any.push_back({{"$ref", Ref(AnswerName(function))}});
  // The table's functions cannot cover everything a module registers, so the two general shapes
  // are added as further alternatives. They differ in the payload member each requires, and both
  // are closed to other keys.
  any.push_back({{"$ref", Ref("OutParamAnswer")}});
  any.push_back({{"$ref", Ref("RecordSetsAnswer")}});
  schemas["AnyAnswer"] = {{"description", "the JSON answer of any function"}, {"anyOf", std::move(any)}};
  schemas["BatchRequest"] = BatchRequestSchema();
  schemas["BatchAnswer"] = BatchAnswerSchema();
  schemas["FunctionList"] = ListSchema();
  schemas["Health"] = HealthSchema();
  schemas["Reference"] = ReferenceDataSchema();
  schemas["BacktestRequest"] = BacktestRequestSchema();
  schemas["BacktestAnswer"] = BacktestAnswerSchema();
  return schemas;
}

constexpr const char* kDescription =
    "The hedging analysis functions of ifhedge over HTTP (ifhost serve). Requests and answers follow the "
    "function table: JSON numbers are numbers, dates integers yyyymmdd, id lists arrays of integers; each "
    "figure's unit is in its description (\"per cent\" where the module writes a figure × 100, \"fraction\" "
    "where it writes the plain ratio). The typed answer is {function, number, outcome, missing, result}: "
    "outcome is the module's own (an HTTP 200 may carry code -1), missing the quotes it lacked (code 100), "
    "result the data element by element, a repeated element an array. docs/service.md describes the forms "
    "(\"The function table: JSON requests and typed answers\"). Every error the server answers itself is "
    "the Error shape. A method a path does not list is answered 405 method_not_allowed with Allow (404 "
    "not_found on the dashboard's files).";

}  // namespace

// Builds the whole document anew on each call, so a caller that needs it often should keep the
// result. References point only within the document, which makes it complete without any other
// file.
nlohmann::ordered_json OpenApiDocument() {
  J document = {
      {"openapi", "3.1.0"},
      {"info", {{"title", "ifhost serve"}, {"version", IFHEDGE_VERSION}, {"description", kDescription}}},
      {"tags",
       {{{"name", "functions"}, {"description", "the business functions"}},
        {{"name", "service"}, {"description", "the server itself"}},
        {{"name", "dashboard"}, {"description", "the dashboard's files"}}}},
      {"paths", Paths()},
      {"components",
       {{"schemas", Schemas()},
        {"responses", Responses()},
        {"securitySchemes",
         {{"bearer",
           {{"type", "http"},
            {"scheme", "bearer"},
            {"description",
             "a token listed (by its SHA-256) in ifhost.json's serve.tokens; a server with no tokens "
             "configured listens on loopback only and needs none"}}}}}}}};
  return document;
}

std::string OpenApiText() {
  return OpenApiDocument().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

}  // namespace ifhost
