#include "host/function_csv.h"

#include "host/exchange.h"

namespace ifhost {
namespace {

using nlohmann::json;

std::string JsonName(const AttributeSpec& attribute) {
  return std::string(attribute.json.empty() ? attribute.name : attribute.json);
}

void AddColumns(Items<AttributeSpec> attributes, std::vector<std::string>& columns) {
  for (const AttributeSpec& attribute : attributes) {
    std::string name = JsonName(attribute);
    bool known = false;
    for (const std::string& column : columns) known = known || column == name;
    if (!known) columns.push_back(std::move(name));
  }
}

// The main elements among `elements` and the data elements they stand in.
void MainElements(Items<ElementSpec> elements, std::vector<const ElementSpec*>& out) {
  for (const ElementSpec& element : elements) {
    if (element.role != Role::kData) continue;
    if (element.main) {
      out.push_back(&element);
    } else {
      MainElements(element.children, out);
    }
  }
}

// The rows of the main elements inside `holder`, an object of the typed result.
void CollectRows(const json& holder, Items<ElementSpec> elements, std::vector<const json*>& rows) {
  if (!holder.is_object()) return;
  for (const ElementSpec& element : elements) {
    if (element.role != Role::kData) continue;
    const auto found = holder.find(std::string(element.name));
    if (found == holder.end()) continue;
    // A repeated element is an array of objects, a single one an object.
    std::vector<const json*> items;
    if (found->is_array()) {
      for (const json& item : *found) items.push_back(&item);
    } else {
      items.push_back(&*found);
    }
    for (const json* item : items) {
      if (!item->is_object()) continue;
      if (element.main) {
        rows.push_back(item);
      } else {
        CollectRows(*item, element.children, rows);
      }
    }
  }
}

// A value as its CSV text: a number as the JSON answer writes it, a text itself,
// null (a short record's missing value) empty.
std::string FieldText(const json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return JsonText(value);
}

void AppendRow(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendCsvField(out, fields[i]);
  }
  out += "\r\n";
}

}  // namespace

std::vector<std::string> MainColumns(const FunctionSpec& function) {
  std::vector<std::string> columns;
  if (function.kind == AdapterKind::kText) {
    std::vector<const ElementSpec*> mains;
    MainElements(function.answer.elements, mains);
    for (const ElementSpec* element : mains) AddColumns(element->attributes, columns);
  } else {
    for (const RecordSetSpec& set : function.answer.sets) {
      if (set.main) AddColumns(set.columns, columns);
    }
  }
  return columns;
}

std::vector<const json*> MainRows(const FunctionSpec& function, const json& typed) {
  std::vector<const json*> rows;
  const auto result = typed.find("result");
  if (result == typed.end() || !result->is_object()) return rows;
  if (function.kind == AdapterKind::kText) {
    CollectRows(*result, function.answer.elements, rows);
    return rows;
  }
  for (const RecordSetSpec& set : function.answer.sets) {
    if (!set.main) continue;
    const auto records = result->find(std::string(set.json));
    if (records == result->end() || !records->is_array()) continue;
    for (const json& record : *records) {
      if (record.is_object()) rows.push_back(&record);
    }
  }
  return rows;
}

std::string MainTableCsv(const FunctionSpec& function, const json& typed) {
  const std::vector<std::string> columns = MainColumns(function);
  std::string out;
  AppendRow(out, columns);
  std::vector<std::string> fields(columns.size());
  for (const json* row : MainRows(function, typed)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto value = row->find(columns[i]);
      fields[i] = value == row->end() ? std::string() : FieldText(*value);
    }
    AppendRow(out, fields);
  }
  return out;
}

std::optional<std::string> ModuleFailure(const json& typed) {
  const std::string name = typed.contains("function") ? FieldText(typed["function"]) : "the function";
  const auto outcome = typed.find("outcome");
  if (outcome == typed.end() || !outcome->is_object() || !outcome->contains("code")) {
    return name + ": the answer carries no outcome";
  }
  const json& code = outcome->at("code");
  if (code.is_number_integer() && code.get<int64_t>() == 0) return std::nullopt;
  const std::string message = outcome->contains("message") ? FieldText(outcome->at("message")) : "";
  return name + ": " + message + " (code " + FieldText(code) + ")";
}

void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace ifhost
