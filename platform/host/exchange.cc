/*
 * Turns a call's caller ids and text parameters into a request message of one record, and turns an
 * answer message back into UTF-8 text or JSON. Text values travel as GBK and are converted only on
 * the way out, because JSON needs UTF-8. Fields and record values are parallel lists matched by
 * position, so both building and reading depend on their order. A separate writer serializes the
 * JSON so that real numbers get the same FormatReal spelling as in plain text answers.
 */
#include "host/exchange.h"

#include <cmath>

#include "textcode/gbk.h"

namespace ifhost {
namespace {

// Tries text, then int32_t, and takes what remains as a double; std::get throws
// std::bad_variant_access if the value holds some other alternative.
nlohmann::json ValueJson(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return textcode::GbkToUtf8Lossy(*text);
  if (const auto* number = std::get_if<int32_t>(&value)) return *number;
  return std::get<double>(value);
}

// Declares a text field and gives the record its value.
void AddText(RecordSet& set, std::vector<Value>& record, const std::string& name,
             const std::string& value) {
  // The declared length is one more than the byte count, so "abc" is declared as 4 although the
  // value pushed has 3 bytes.
  set.fields.push_back({name, kTextField, static_cast<int32_t>(value.size() + 1), 0});
  record.emplace_back(value);
}

}  // namespace

// Each field pushed must be matched by one record value in the same order. The two ids lead in
// both forms; in_gbk is used only when packed is false.
Message BuildCallRequest(const Caller& caller, const std::string& in_gbk,
                         const std::vector<NamedText>& fields, bool packed) {
  RecordSet set;
  std::vector<Value> record;
  set.fields.push_back({kCorporationField, kIntField, 4, 0});
  record.emplace_back(caller.corporation_id);
  set.fields.push_back({kDepartmentField, kIntField, 4, 0});
  record.emplace_back(caller.department_id);
  if (packed) {
    Message inner;
    // These references stay valid because neither vector they point into grows again before the
    // packing.
    RecordSet& inner_set = inner.sets.emplace_back();
    std::vector<Value>& inner_record = inner_set.records.emplace_back();
    for (const NamedText& field : fields) AddText(inner_set, inner_record, field.name, field.value);
    std::string bytes = PackMessage(inner);
    // The size must be read before the move below empties bytes. Unlike a text field, the raw one
    // is declared at its exact length.
    set.fields.push_back({kInParamField, kRawField, static_cast<int32_t>(bytes.size()), 0});
    record.emplace_back(std::move(bytes));
  } else {
    AddText(set, record, kInParamField, in_gbk);
    for (const NamedText& field : fields) AddText(set, record, field.name, field.value);
  }
  set.records.push_back(std::move(record));
  Message request;
  request.sets.push_back(std::move(set));
  return request;
}

std::string ValueText(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return textcode::GbkToUtf8Lossy(*text);
  if (const auto* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
  return FormatReal(std::get<double>(value));
}

// Gives the first value found under the output field, in set and record order. An empty result can
// mean either an absent field or an empty value.
std::string OutParamUtf8(const Message& answer) {
  for (const RecordSet& set : answer.sets) {
    for (size_t i = 0; i < set.fields.size(); ++i) {
      if (set.fields[i].name != kOutParamField) continue;
      for (const auto& record : set.records) {
        // A record too short to reach this column is passed over and the next one is tried.
        if (i < record.size()) return ValueText(record[i]);
      }
    }
  }
  return "";
}

nlohmann::json RecordSetsJson(const Message& answer) {
  nlohmann::json sets = nlohmann::json::array();
  for (const RecordSet& set : answer.sets) {
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& field : set.fields) fields.push_back(textcode::GbkToUtf8Lossy(field.name));
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : set.records) {
      nlohmann::json row = nlohmann::json::array();
      for (size_t i = 0; i < set.fields.size(); ++i) {
        // Rows always match the field list in width: with 3 fields and 2 values the third cell is
        // null, and values beyond the fields are dropped.
        row.push_back(i < record.size() ? ValueJson(record[i]) : nlohmann::json());
      }
      records.push_back(std::move(row));
    }
    sets.push_back({{"name", textcode::GbkToUtf8Lossy(set.name)},
                    {"fields", std::move(fields)},
                    {"records", std::move(records)}});
  }
  return sets;
}

nlohmann::json CallAnswerJson(const std::string& name_utf8, int32_t number, AdapterKind kind,
                              const Message& answer) {
  nlohmann::json out = {{"function", name_utf8}, {"number", number}};
  if (kind == AdapterKind::kText) {
    out["out_param"] = OutParamUtf8(answer);
  } else {
    out["record_sets"] = RecordSetsJson(answer);
  }
  return out;
}

namespace {

// Recurses through objects and arrays itself, since a plain dump() of a container would format the
// reals nested in it its own way.
void AppendJson(const nlohmann::json& value, std::string* out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out->push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out->push_back(',');
        first = false;
        *out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out->push_back(':');
        AppendJson(member, out);
      }
      out->push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) out->push_back(',');
        first = false;
        AppendJson(element, out);
      }
      out->push_back(']');
      return;
    }
    case nlohmann::json::value_t::number_float: {
      const double real = value.get<double>();
      if (!std::isfinite(real)) {
        *out += "null";  // as nlohmann writes it; JSON has no inf or nan
        return;
      }
      const std::string text = FormatReal(real);
      *out += text;
      // Keeps a whole real recognizable as a real: "5" becomes "5.0", while "2.5" and text with an
      // exponent stay as they are.
      if (text.find_first_of(".e") == std::string::npos) *out += ".0";
      return;
    }
    // Strings, integers, booleans and null end here. The replace handler substitutes invalid
    // UTF-8, where the default one would throw.
    default:
      *out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string JsonText(const nlohmann::json& value) {
  std::string out;
  AppendJson(value, &out);
  return out;
}

}  // namespace ifhost
