#include "host/function_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <rapidxml/rapidxml.hpp>

#include "host/exchange.h"
#include "textcode/gbk.h"

namespace ifhost {
namespace {

using nlohmann::json;

// A value quoted in a message is cut here, so that a large one does not fill it.
constexpr size_t kQuotedValueBytes = 60;
constexpr size_t kDateDigits = 8;
// What the module calls success; a message function's answer without an errCode set
// succeeded.
constexpr const char* kSuccessText = "正常";

// ---- numbers as the module reads them ---------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Blanks around and a leading '+' allowed, as the module's reader allows them.
std::string_view NumberText(std::string_view text) {
  text = Trim(text);
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

std::optional<int64_t> ReadInteger(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> ReadReal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsCalendarDate(int64_t date) {
  if (date < 10000101 || date > 99991231) return false;
  const int64_t year = date / 10000;
  const int64_t month = date / 100 % 100;
  const int64_t day = date % 100;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const int64_t days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= days;
}

// An integer of a JSON value: an integer, a number with no fraction, or a string of
// decimal digits.
std::optional<int64_t> JsonInteger(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // 2^63 is exact as a double; the int64 range is [-2^63, 2^63).
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(v) || std::trunc(v) != v || v >= kLimit || v < -kLimit) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_string()) return ReadInteger(NumberText(value.get_ref<const std::string&>()));
  return std::nullopt;
}

std::optional<double> JsonReal(const json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  }
  if (value.is_string()) return ReadReal(NumberText(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// ---- writing in_param -------------------------------------------------------------

// An attribute value in single quotes, escaped as the module escapes its answers.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "='";
  AppendEscaped(out, value);
  out += '\'';
}

// An attribute set and a stock list as the host writes them into in_param.
struct Written {
  std::vector<TextField> attributes;
  std::vector<std::vector<TextField>> stocks;
  bool has_stocks = false;
};

std::string WriteInParam(const RequestSpec& request, const Written& written) {
  std::string out;
  if (!request.wrapper.empty()) out += "<" + std::string(request.wrapper) + ">";
  out += "<";
  out += request.element;
  for (const TextField& field : written.attributes) AppendAttribute(out, field.name, field.value);
  if (written.has_stocks) {
    out += "><stocks>";
    for (const auto& stock : written.stocks) {
      out += "<stock";
      for (const TextField& field : stock) AppendAttribute(out, field.name, field.value);
      out += "/>";
    }
    out += "</stocks></";
    out += request.element;
    out += ">";
  } else {
    out += "/>";
  }
  if (!request.wrapper.empty()) out += "</" + std::string(request.wrapper) + ">";
  return out;
}

// ---- the checks -----------------------------------------------------------------

// A value as a message quotes it. An array or object is named, not written: a body
// may nest one as deep as its size allows, deeper than a recursive writer may go.
std::string Quoted(const json& value) {
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kQuotedValueBytes) text = text.substr(0, kQuotedValueBytes) + "…";
  return text;
}

std::string NameList(Items<FieldSpec> fields, bool stocks) {
  std::string out;
  for (const FieldSpec& field : fields) {
    if (!out.empty()) out += ", ";
    out += field.name;
  }
  if (stocks) out += out.empty() ? "stocks" : ", stocks";
  return out;
}

bool IsCallerId(std::string_view key) { return key == kCorporationField || key == kDepartmentField; }

bool Refuse(FieldRefusal* refusal, const char* code, std::string message) {
  refusal->code = code;
  refusal->message = std::move(message);
  return false;
}

bool RefuseUnknown(FieldRefusal* refusal, const FunctionSpec& function, std::string_view name) {
  const bool stocks = function.kind == AdapterKind::kText && function.request.stocks;
  return Refuse(refusal, "unknown_field",
                std::string(function.name) + " takes no field [" + std::string(name) + "]; its fields: " +
                    NameList(function.RequestFields(), stocks));
}

bool RefuseUnknownStockField(FieldRefusal* refusal, const FunctionSpec& function, size_t index,
                             std::string_view name) {
  return Refuse(refusal, "unknown_field",
                "a stock of " + std::string(function.name) + " takes no field [" + std::string(name) +
                    "] (stocks[" + std::to_string(index) + "]); a stock's fields: " +
                    NameList(function.request.stock, false));
}

// The text of `value` for a field of `type`, or nullopt when it is not of the type.
std::optional<std::string> FieldValueText(ValueType type, const json& value) {
  switch (type) {
    case ValueType::kInteger: {
      const std::optional<int64_t> v = JsonInteger(value);
      if (!v) return std::nullopt;
      return std::to_string(*v);
    }
    case ValueType::kReal: {
      const std::optional<double> v = JsonReal(value);
      if (!v) return std::nullopt;
      return FormatReal(*v);
    }
    case ValueType::kDate: {
      // A date is the integer yyyymmdd, or its eight digits as a string: "2024-01-02"
      // is not.
      std::optional<int64_t> v;
      if (value.is_number()) v = JsonInteger(value);
      if (value.is_string()) {
        const std::string_view text = Trim(value.get_ref<const std::string&>());
        if (text.size() == kDateDigits && text.find_first_not_of("0123456789") == std::string_view::npos) {
          v = ReadInteger(text);
        }
      }
      if (!v || !IsCalendarDate(*v)) return std::nullopt;
      return std::to_string(*v);
    }
    case ValueType::kText:
      if (!value.is_string()) return std::nullopt;
      return value.get<std::string>();
    case ValueType::kFlag:
      if (value.is_string()) return value.get<std::string>();
      if (value.is_number_integer()) {
        const std::optional<int64_t> v = JsonInteger(value);
        if (v && *v >= 0 && *v <= 9) return std::to_string(*v);
      }
      return std::nullopt;
    case ValueType::kIdList: {
      std::vector<int64_t> ids;
      if (value.is_array()) {
        for (const json& item : value) {
          if (!item.is_number_integer()) return std::nullopt;
          const std::optional<int64_t> id = JsonInteger(item);
          if (!id) return std::nullopt;
          ids.push_back(*id);
        }
      } else if (value.is_number_integer()) {
        const std::optional<int64_t> id = JsonInteger(value);
        if (!id) return std::nullopt;
        ids.push_back(*id);
      } else if (value.is_string()) {
        // "1,2" as a command line gives it.
        std::string_view text = value.get_ref<const std::string&>();
        while (!text.empty()) {
          const size_t comma = text.find(',');
          const std::optional<int64_t> id = ReadInteger(NumberText(text.substr(0, comma)));
          if (!id) return std::nullopt;
          ids.push_back(*id);
          if (comma == std::string_view::npos) break;
          text.remove_prefix(comma + 1);
          if (text.empty()) return std::nullopt;  // "1,"
        }
      } else {
        return std::nullopt;
      }
      std::string out;
      for (int64_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
      }
      return out;
    }
  }
  return std::nullopt;
}

bool RefuseBadValue(FieldRefusal* refusal, const std::string& what, const FieldSpec& field,
                    const json& value) {
  return Refuse(refusal, "bad_field",
                what + " must be " + ValueTypeJsonForm(field.type) + ", not " + Quoted(value));
}

std::string Described(const FieldSpec& field) {
  std::string out(field.meaning);
  out += "; ";
  out += ValueTypeJsonForm(field.type);
  if (!field.unit.empty()) {
    out += ", in ";
    out += field.unit;
  }
  return out;
}

// The fields of `object` (a JSON object) in the table's order, checked.
bool ReadFields(const FunctionSpec& function, Items<FieldSpec> fields, bool stocks_too,
                const json& object, std::vector<TextField>* out, FieldRefusal* refusal) {
  if (!object.is_object()) {
    return Refuse(refusal, "bad_request",
                  "the body of " + std::string(function.name) + " must be a JSON object of request fields");
  }
  for (const auto& [key, value] : object.items()) {
    if (IsCallerId(key)) continue;
    if (key == kInParamField) {
      return Refuse(refusal, "bad_request", "in_param is not a request field: send the fields themselves");
    }
    if (FindField(fields, key) == nullptr && !(stocks_too && key == kStocksField)) {
      return RefuseUnknown(refusal, function, key);
    }
  }
  // In the table's order: the first field missing or of the wrong type is named.
  for (const FieldSpec& field : fields) {
    const auto it = object.find(std::string(field.name));
    if (it == object.end()) {
      if (!field.required) continue;
      return Refuse(refusal, "missing_field",
                    std::string(function.name) + " needs the field [" + std::string(field.name) +
                        "]: " + Described(field));
    }
    std::optional<std::string> text = FieldValueText(field.type, *it);
    if (!text) {
      return RefuseBadValue(refusal, "the field [" + std::string(field.name) + "] of " +
                                         std::string(function.name), field, *it);
    }
    out->push_back({std::string(field.name), std::move(*text)});
  }
  return true;
}

bool ReadStocks(const FunctionSpec& function, const json& object, Written* written,
                FieldRefusal* refusal) {
  const Items<FieldSpec> stock_fields = function.request.stock;
  const auto it = object.find(std::string(kStocksField));
  if (it == object.end()) {
    return Refuse(refusal, "missing_field",
                  std::string(function.name) + " needs the field [stocks]: the portfolio, an array of "
                  "stocks, each an object of " + NameList(stock_fields, false));
  }
  if (!it->is_array()) {
    return Refuse(refusal, "bad_field",
                  "the field [stocks] of " + std::string(function.name) +
                      " must be an array of stocks, each an object of " + NameList(stock_fields, false) +
                      ", not " + Quoted(*it));
  }
  written->has_stocks = true;
  for (size_t i = 0; i < it->size(); ++i) {
    const json& stock = (*it)[i];
    const std::string where = "stocks[" + std::to_string(i) + "]";
    if (!stock.is_object()) {
      return Refuse(refusal, "bad_field",
                    where + " of " + std::string(function.name) + " must be an object of " +
                        NameList(stock_fields, false) + ", not " + Quoted(stock));
    }
    for (const auto& [key, value] : stock.items()) {
      if (FindField(stock_fields, key) == nullptr) return RefuseUnknownStockField(refusal, function, i, key);
    }
    std::vector<TextField>& attributes = written->stocks.emplace_back();
    for (const FieldSpec& field : stock_fields) {
      const auto value = stock.find(std::string(field.name));
      if (value == stock.end()) {
        if (!field.required) continue;
        return Refuse(refusal, "missing_field",
                      where + " of " + std::string(function.name) + " needs the field [" +
                          std::string(field.name) + "]: " + Described(field));
      }
      std::optional<std::string> text = FieldValueText(field.type, *value);
      if (!text) return RefuseBadValue(refusal, where + "." + std::string(field.name), field, *value);
      attributes.push_back({std::string(field.name), std::move(*text)});
    }
  }
  return true;
}

// ---- reading answers --------------------------------------------------------------

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

std::string_view NameOf(const Node* node) { return {node->name(), node->name_size()}; }
std::string_view NameOf(const Attribute* attribute) { return {attribute->name(), attribute->name_size()}; }
std::string_view ValueOf(const Attribute* attribute) { return {attribute->value(), attribute->value_size()}; }

const AttributeSpec* FindAttribute(Items<AttributeSpec> attributes, std::string_view name) {
  for (const AttributeSpec& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

const ElementSpec* FindElement(Items<ElementSpec> elements, std::string_view name) {
  for (const ElementSpec& element : elements) {
    if (element.name == name) return &element;
  }
  return nullptr;
}

std::string JsonName(const AttributeSpec& attribute) {
  return std::string(attribute.json.empty() ? attribute.name : attribute.json);
}

// Reads an answer's elements into JSON by the table; the first figure that does not
// read ends it.
class AnswerReader {
 public:
  explicit AnswerReader(std::vector<std::string>* unknown) : unknown_(unknown) {}

  const std::string& problem() const { return problem_; }

  // The attributes of `node` by `attributes` into `object`.
  bool Attributes(const Node* node, Items<AttributeSpec> attributes, const std::string& path,
                  json& object) {
    for (const Attribute* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
      const std::string_view name = NameOf(a);
      const AttributeSpec* spec = FindAttribute(attributes, name);
      if (spec == nullptr) {
        Unknown(path + "@" + std::string(name));
        object[std::string(name)] = std::string(ValueOf(a));
        continue;
      }
      std::optional<json> value = TypedValue(spec->type, ValueOf(a));
      if (!value) {
        problem_ = "the attribute " + std::string(name) + " of <" + path + "> is not " +
                   ValueTypeJsonForm(spec->type) + ": '" + std::string(ValueOf(a)) + "'";
        return false;
      }
      object[JsonName(*spec)] = std::move(*value);
    }
    return true;
  }

  // An element the table describes (or null: one it does not), with what it holds.
  bool Element(const Node* node, const ElementSpec* spec, const std::string& path, json& object) {
    object = json::object();
    if (!Attributes(node, spec != nullptr ? spec->attributes : Items<AttributeSpec>(), path, object)) {
      return false;
    }
    if (spec != nullptr) {
      for (const ElementSpec& child : spec->children) {
        if (child.repeated) object[std::string(child.name)] = json::array();
      }
    }
    for (const Node* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
      if (child->type() != rapidxml::node_element) continue;
      const std::string name(NameOf(child));
      const ElementSpec* child_spec = spec != nullptr ? FindElement(spec->children, name) : nullptr;
      if (child_spec == nullptr) Unknown(path + "/" + name);
      json value;
      if (!Element(child, child_spec, path + "/" + name, value)) return false;
      Place(object, name, child_spec == nullptr || child_spec->repeated, std::move(value));
    }
    return true;
  }

  // A repeated element is appended to its array, a single one set.
  static void Place(json& object, const std::string& name, bool repeated, json value) {
    if (!repeated) {
      object[name] = std::move(value);
      return;
    }
    json& list = object[name];
    if (!list.is_array()) list = json::array();
    list.push_back(std::move(value));
  }

  void Unknown(std::string path) {
    if (unknown_ != nullptr) unknown_->push_back(std::move(path));
  }

 private:
  std::vector<std::string>* unknown_;
  std::string problem_;
};

// The typed form of a value of a record set.
std::optional<json> TypedMessageValue(ValueType type, const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return TypedValue(type, textcode::GbkToUtf8Lossy(*text));
  }
  if (const auto* number = std::get_if<int32_t>(&value)) {
    switch (type) {
      case ValueType::kReal: return json(static_cast<double>(*number));
      case ValueType::kText:
      case ValueType::kFlag:
      case ValueType::kIdList: return json(std::to_string(*number));
      case ValueType::kInteger:
      case ValueType::kDate: return json(*number);
    }
  }
  const double real = std::get<double>(value);
  if (!std::isfinite(real)) return std::nullopt;
  switch (type) {
    case ValueType::kReal: return json(real);
    case ValueType::kInteger:
    case ValueType::kDate: {
      const std::optional<int64_t> whole = JsonInteger(json(real));
      if (!whole) return std::nullopt;
      return json(*whole);
    }
    case ValueType::kText:
    case ValueType::kFlag:
    case ValueType::kIdList: return json(FormatReal(real));
  }
  return std::nullopt;
}

const RecordSetSpec* FindSet(const FunctionSpec& function, const RecordSet& set) {
  for (const RecordSetSpec& spec : function.answer.sets) {
    if (spec.name != set.name || spec.columns.empty()) continue;
    if (!set.fields.empty() && set.fields[0].name == spec.columns[0].name) return &spec;
  }
  return nullptr;
}

// A record as an object of its columns; nullopt with *problem when a value does not
// read as its column's type.
std::optional<json> RecordObject(const RecordSet& set, const std::vector<Value>& record,
                                 const RecordSetSpec* spec, const std::string& where,
                                 std::vector<std::string>* unknown, std::string* problem) {
  json object = json::object();
  for (size_t i = 0; i < set.fields.size(); ++i) {
    const std::string name = textcode::GbkToUtf8Lossy(set.fields[i].name);
    const AttributeSpec* column = spec != nullptr ? FindAttribute(spec->columns, name) : nullptr;
    if (i >= record.size()) {
      object[column != nullptr ? JsonName(*column) : name] = nullptr;  // a short record
      continue;
    }
    if (column == nullptr) {
      if (spec != nullptr && unknown != nullptr) unknown->push_back(where + "@" + name);
      object[name] = ValueText(record[i]);
      continue;
    }
    std::optional<json> value = TypedMessageValue(column->type, record[i]);
    if (!value) {
      *problem = "the column " + name + " of " + where + " is not " + ValueTypeJsonForm(column->type) +
                 ": '" + ValueText(record[i]) + "'";
      return std::nullopt;
    }
    object[JsonName(*column)] = std::move(*value);
  }
  return object;
}

bool TypedTextAnswer(const FunctionSpec& function, const Message& answer, json& out,
                     std::string* problem, std::vector<std::string>* unknown) {
  std::string text = OutParamUtf8(answer);
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> document;
  try {
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    *problem = std::string("the answer is not well-formed XML: ") + e.what();
    return false;
  }
  const Node* root = document.first_node();
  while (root != nullptr && root->type() != rapidxml::node_element) root = root->next_sibling();
  if (root == nullptr) {
    *problem = "the answer holds no element";
    return false;
  }
  if (NameOf(root) != function.answer.root) {
    *problem = "the answer's root is <" + std::string(NameOf(root)) + ">, not <" +
               std::string(function.answer.root) + ">";
    return false;
  }
  AnswerReader reader(unknown);
  const std::string root_path(function.answer.root);
  json result = json::object();
  for (const Node* node = root->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element) continue;
    const std::string name(NameOf(node));
    const std::string path = root_path + "/" + name;
    const ElementSpec* spec = FindElement(function.answer.elements, name);
    if (spec == nullptr) reader.Unknown(path);
    if (spec != nullptr && spec->role == Role::kError) {
      json error = json::object();
      if (!reader.Attributes(node, spec->attributes, path, error)) break;
      out["outcome"] = std::move(error);
    } else if (spec != nullptr && spec->role == Role::kMissing) {
      // <stocks [scheme='ID']><stock c='CODE' d='DATE'/>…</stocks>: one entry a stock.
      json list_attributes = json::object();
      if (!reader.Attributes(node, spec->attributes, path, list_attributes)) break;
      for (const Node* day = node->first_node(); day != nullptr; day = day->next_sibling()) {
        if (day->type() != rapidxml::node_element) continue;
        const std::string day_path = path + "/" + std::string(NameOf(day));
        const ElementSpec* day_spec = FindElement(spec->children, NameOf(day));
        if (day_spec == nullptr) reader.Unknown(day_path);
        json entry = json::object();
        if (!reader.Attributes(day, day_spec != nullptr ? day_spec->attributes : Items<AttributeSpec>(),
                               day_path, entry)) {
          break;
        }
        for (const auto& [key, value] : list_attributes.items()) entry[key] = value;
        out["missing"].push_back(std::move(entry));
      }
    } else {
      json value;
      if (!reader.Element(node, spec, path, value)) break;
      AnswerReader::Place(result, name, spec == nullptr || spec->repeated, std::move(value));
    }
    if (!reader.problem().empty()) break;
  }
  if (!reader.problem().empty()) {
    *problem = reader.problem();
    return false;
  }
  out["result"] = std::move(result);
  return true;
}

bool TypedMessageAnswer(const FunctionSpec& function, const Message& answer, json& out,
                        std::string* problem, std::vector<std::string>* unknown) {
  json result = json::object();
  bool data = false;
  for (size_t s = 0; s < answer.sets.size(); ++s) {
    const RecordSet& set = answer.sets[s];
    const RecordSetSpec* spec = FindSet(function, set);
    const std::string name = textcode::GbkToUtf8Lossy(set.name);
    const std::string where = "record set " + (name.empty() ? std::to_string(s) : name);
    if (spec == nullptr && unknown != nullptr) unknown->push_back(where);
    json records = json::array();
    for (const auto& record : set.records) {
      std::optional<json> object = RecordObject(set, record, spec, where, unknown, problem);
      if (!object) return false;
      records.push_back(std::move(*object));
    }
    if (spec == nullptr) {
      result[name.empty() ? "set" + std::to_string(s) : name] = std::move(records);
    } else if (spec->role == Role::kError) {
      if (!records.empty()) out["outcome"] = records[0];
    } else if (spec->role == Role::kMissing) {
      for (json& record : records) out["missing"].push_back(std::move(record));
    } else {
      data = true;
      result[std::string(spec->json)] = std::move(records);
    }
  }
  if (out["outcome"].is_null() && data) out["outcome"] = {{"code", 0}, {"message", kSuccessText}};
  out["result"] = std::move(result);
  out["record_sets"] = RecordSetsJson(answer);
  return true;
}

}  // namespace

std::optional<std::string> InParamFromJson(const FunctionSpec& function, const json& object,
                                           FieldRefusal* refusal) {
  Written written;
  const RequestSpec& request = function.request;
  if (!ReadFields(function, request.fields, request.stocks, object, &written.attributes, refusal)) {
    return std::nullopt;
  }
  if (request.stocks && !ReadStocks(function, object, &written, refusal)) return std::nullopt;
  return WriteInParam(request, written);
}

std::optional<std::vector<TextField>> FieldsFromJson(const FunctionSpec& function, const json& object,
                                                     FieldRefusal* refusal) {
  std::vector<TextField> fields;
  if (!ReadFields(function, function.fields, false, object, &fields, refusal)) return std::nullopt;
  return fields;
}

bool CheckFieldNames(const FunctionSpec& function, const std::vector<TextField>& fields,
                     FieldRefusal* refusal) {
  for (const TextField& field : fields) {
    if (FindField(function.RequestFields(), field.name) == nullptr) {
      return RefuseUnknown(refusal, function, field.name);
    }
  }
  return true;
}

std::optional<std::string> InParamFromTexts(const FunctionSpec& function,
                                            const std::vector<TextField>& fields,
                                            const std::vector<std::string>& stocks,
                                            FieldRefusal* refusal) {
  const RequestSpec& request = function.request;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (request.stocks && fields[i].name == kStocksField) {
      Refuse(refusal, "unknown_field",
             std::string(function.name) + " takes its stocks as --stock CODE:AMOUNT" +
                 (request.stock.size() > 2 ? ":PRICE" : "") + ", one for each");
      return std::nullopt;
    }
    for (size_t k = 0; k < i; ++k) {
      if (fields[k].name == fields[i].name) {
        Refuse(refusal, "bad_field", "the field [" + fields[i].name + "] of " +
                                         std::string(function.name) + " is given twice");
        return std::nullopt;
      }
    }
  }
  if (!CheckFieldNames(function, fields, refusal)) return std::nullopt;
  if (!stocks.empty() && !request.stocks) {
    Refuse(refusal, "unknown_field", std::string(function.name) + " takes no stocks");
    return std::nullopt;
  }
  Written written;
  // In the table's order, as a JSON request is written.
  for (const FieldSpec& spec : request.fields) {
    for (const TextField& field : fields) {
      if (field.name == spec.name) written.attributes.push_back(field);
    }
  }
  written.has_stocks = !stocks.empty();
  for (size_t i = 0; i < stocks.size(); ++i) {
    std::vector<std::string> parts;
    std::string_view text = stocks[i];
    for (size_t colon = text.find(':');; colon = text.find(':')) {
      parts.emplace_back(text.substr(0, colon));
      if (colon == std::string_view::npos) break;
      text.remove_prefix(colon + 1);
    }
    if (parts.size() < 2 || parts.size() > request.stock.size()) {
      Refuse(refusal, parts.size() > request.stock.size() ? "unknown_field" : "bad_field",
             "a stock of " + std::string(function.name) + " is " +
                 (request.stock.size() > 2 ? "CODE:AMOUNT:PRICE" : "CODE:AMOUNT") + ", not [" + stocks[i] +
                 "]");
      return std::nullopt;
    }
    std::vector<TextField>& attributes = written.stocks.emplace_back();
    for (size_t k = 0; k < parts.size(); ++k) {
      attributes.push_back({std::string(request.stock[k].name), std::move(parts[k])});
    }
  }
  return WriteInParam(request, written);
}

std::optional<json> TypedValue(ValueType type, std::string_view text) {
  switch (type) {
    case ValueType::kInteger:
    case ValueType::kDate: {
      const std::optional<int64_t> value = ReadInteger(text);
      if (!value) return std::nullopt;
      return json(*value);
    }
    case ValueType::kReal: {
      const std::optional<double> value = ReadReal(text);
      if (!value) return std::nullopt;
      return json(*value);
    }
    case ValueType::kText:
    case ValueType::kFlag:
    case ValueType::kIdList: return json(std::string(text));
  }
  return std::nullopt;
}

std::optional<json> TypedAnswer(const FunctionSpec& function, const Message& answer,
                                std::string* problem, std::vector<std::string>* unknown) {
  json out = {{"function", std::string(function.name)},
              {"number", function.number},
              {"outcome", nullptr},
              {"missing", json::array()},
              {"result", json::object()}};
  const bool read = function.kind == AdapterKind::kText
                        ? TypedTextAnswer(function, answer, out, problem, unknown)
                        : TypedMessageAnswer(function, answer, out, problem, unknown);
  if (!read) return std::nullopt;
  return out;
}

}  // namespace ifhost
