// The OpenAPI document against the function table it is made from: every request field
// and every answer attribute in its place, with its type, whether it is required and
// its unit; and a few places written out by hand from docs/service.md, so that a walk
// that went wrong alike in both directions is caught. The document's validity against
// the OpenAPI schema and the server's answers is the integration tests' (openapi.*).
#include "host/openapi.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/function_table.h"

namespace {

using ifhost::AdapterKind;
using ifhost::AttributeSpec;
using ifhost::ElementSpec;
using ifhost::FieldSpec;
using ifhost::FunctionSpec;
using ifhost::Role;
using ifhost::ValueType;
using J = nlohmann::ordered_json;

// Built on the first call and kept until the process ends, so every test reads the same document
// and the references that Schema() and the tests take into it stay valid.
const J& Document() {
  static const J document = ifhost::OpenApiDocument();
  return document;
}

// Request and answer schemas are keyed by the function's name plus ".request" or ".answer". A name
// that isn't there makes at() throw, which gtest reports as a failure of the running test.
const J& Schema(const std::string& name) { return Document().at("components").at("schemas").at(name); }

// Compares whole items, so it suits the "required" arrays: "fund" is not found in a list that
// holds only "fund_id".
bool Contains(const J& list, const std::string& name) {
  for (const J& item : list) {
    if (item == name) return true;
  }
  return false;
}

// The table may give an attribute a separate JSON name; when that is empty, the attribute's own
// name is the key in the schema.
std::string JsonName(const AttributeSpec& attribute) {
  return std::string(attribute.json.empty() ? attribute.name : attribute.json);
}

// The JSON type of a typed answer's value of `type`.
std::string AnswerType(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
    // Dates travel as JSON integers, not as formatted strings.
    case ValueType::kDate: return "integer";
    case ValueType::kReal: return "number";
    default: return "string";
  }
}

// Checks one attribute against the properties object it should sit in. The ASSERT leaves only this
// helper, so the caller goes on to its next attribute, and SCOPED_TRACE puts the attribute's name
// on each failure.
void ExpectAttribute(const J& properties, const AttributeSpec& attribute, bool nullable) {
  SCOPED_TRACE(std::string(attribute.name));
  ASSERT_TRUE(properties.contains(JsonName(attribute)));
  const J& schema = properties.at(JsonName(attribute));
  if (nullable) {
    // The type is an array here and the comparison respects order: a nullable integer must read
    // ["integer", "null"], with "null" last.
    EXPECT_EQ(schema.at("type"), J::array({AnswerType(attribute.type), "null"}));
  } else {
    EXPECT_EQ(schema.at("type"), AnswerType(attribute.type));
  }
  const std::string description = schema.at("description");
  EXPECT_NE(description.find(std::string(attribute.meaning)), std::string::npos) << description;
  // An attribute with an empty unit passes, because find() of an empty string gives position 0.
  EXPECT_NE(description.find(std::string(attribute.unit)), std::string::npos) << description;
}

// Walks an element and its schema together, recursing until an element has no children. Attributes
// and child elements share the one "properties" object, so both are looked up in it by name.
void ExpectElement(const J& schema, const ElementSpec& element) {
  SCOPED_TRACE(std::string(element.name));
  const J& properties = schema.at("properties");
  for (const AttributeSpec& attribute : element.attributes) ExpectAttribute(properties, attribute, false);
  for (const ElementSpec& child : element.children) {
    ASSERT_TRUE(properties.contains(std::string(child.name))) << child.name;
    const J& inner = properties.at(std::string(child.name));
    // A repeated child is an array whose "items" hold the child's own schema, and its parent must
    // list it as required. A single child is the nested schema itself, with no array around it.
    if (child.repeated) {
      EXPECT_EQ(inner.at("type"), "array");
      EXPECT_TRUE(Contains(schema.at("required"), std::string(child.name)));
      ExpectElement(inner.at("items"), child);
    } else {
      ExpectElement(inner, child);
    }
  }
}

// Goes from the table to the schema field by field, then compares the counts, so a property the
// schema has beyond the table's is caught as well.
TEST(OpenApi, EveryRequestFieldIsInItsSchemaAsTheTableHasIt) {
  for (const FunctionSpec& function : ifhost::FunctionTable()) {
    SCOPED_TRACE(std::string(function.name));
    const J& schema = Schema(std::string(function.name) + ".request");
    EXPECT_EQ(schema.at("additionalProperties"), false);
    const J& properties = schema.at("properties");
    for (const FieldSpec& field : function.RequestFields()) {
      SCOPED_TRACE(std::string(field.name));
      ASSERT_TRUE(properties.contains(std::string(field.name)));
      const std::string description = properties.at(std::string(field.name)).at("description");
      EXPECT_NE(description.find(std::string(field.meaning)), std::string::npos) << description;
      EXPECT_NE(description.find(std::string(field.unit)), std::string::npos) << description;
      // Equality checks both directions: an optional field listed as required fails just as a
      // required one left out does.
      EXPECT_EQ(Contains(schema.at("required"), std::string(field.name)), field.required);
    }
    // Only functions of the kText kind can take stocks, and where they do, the property must be
    // both present and required.
    const bool stocks = function.kind == AdapterKind::kText && function.request.stocks;
    EXPECT_EQ(properties.contains("stocks"), stocks);
    EXPECT_EQ(Contains(schema.at("required"), "stocks"), stocks);
    if (stocks) {
      const J& stock = properties.at("stocks").at("items");
      EXPECT_EQ(stock.at("additionalProperties"), false);
      EXPECT_EQ(stock.at("properties").size(), function.request.stock.size());
    }
    // The table's fields, the stocks and the two ids the server drops: nothing else.
    EXPECT_EQ(properties.size(), function.RequestFields().size() + (stocks ? 1 : 0) + 2);
    EXPECT_TRUE(Document().at("paths").contains("/v1/functions/" + std::string(function.name)));
  }
}

// An answer element's role decides where it is looked for: kError under "outcome", kMissing under
// the items of "missing", and the others under "result" by their own name.
TEST(OpenApi, EveryAnswerAttributeIsInItsSchemaAsTheTableHasIt) {
  for (const FunctionSpec& function : ifhost::FunctionTable()) {
    SCOPED_TRACE(std::string(function.name));
    const J& answer = Schema(std::string(function.name) + ".answer");
    const J& properties = answer.at("properties");
    EXPECT_EQ(properties.at("number").at("const"), function.number);
    EXPECT_EQ(properties.at("function").at("const"), std::string(function.name));
    const J& result = properties.at("result").at("properties");
    for (const ElementSpec& element : function.answer.elements) {
      if (element.role == Role::kError) {
        for (const AttributeSpec& a : element.attributes) {
          ExpectAttribute(properties.at("outcome").at("properties"), a, false);
        }
      } else if (element.role == Role::kMissing) {
        // The children's attributes are looked for directly in the item schema of "missing"; the
        // names of the element and its children do not appear as levels there.
        for (const ElementSpec& day : element.children) {
          for (const AttributeSpec& a : day.attributes) {
            ExpectAttribute(properties.at("missing").at("items").at("properties"), a, false);
          }
        }
      } else {
        ASSERT_TRUE(result.contains(std::string(element.name))) << element.name;
        const J& schema = result.at(std::string(element.name));
        // A repeated top-level element is an array, so its attributes are one level down, in
        // "items"; ExpectElement expects the schema of a single element.
        ExpectElement(element.repeated ? schema.at("items") : schema, element);
      }
    }
    for (const auto& set : function.answer.sets) {
      if (set.role != Role::kData) continue;
      const J& records = result.at(std::string(set.json)).at("items").at("properties");
      // Record-set columns are checked as nullable, unlike the attributes of elements: a kReal
      // column must have the type ["number", "null"].
      for (const AttributeSpec& column : set.columns) ExpectAttribute(records, column, true);
    }
    EXPECT_EQ(properties.contains("record_sets"), function.kind == AdapterKind::kMessage);
  }
}

// Places read off docs/service.md, not off the table.
TEST(OpenApi, PlacesTheServicePageDescribes) {
  const J& tracking = Schema("hedging_tracking.request").at("properties");
  // The get<std::string>() matters: find() on a JSON value looks up an object key, not a piece of
  // text.
  EXPECT_NE(tracking.at("interest").at("description").get<std::string>().find("per cent"), std::string::npos);
  EXPECT_EQ(tracking.at("fund").at("anyOf").size(), 3u);  // an array, an integer, "1,2"

  const J& regression = Schema("hedging_regression.answer");
  EXPECT_EQ(regression.at("additionalProperties"), false);
  // Arrays compare in order, so this fixes the sequence of the required names as well as the set.
  EXPECT_EQ(regression.at("required"), J::array({"function", "number", "outcome", "missing", "result"}));
  const J& read = regression.at("properties").at("result").at("properties").at("regression");
  EXPECT_EQ(read.at("properties").at("beta").at("type"), "number");
  EXPECT_EQ(read.at("properties").at("yield").at("items").at("properties").at("date").at("type"), "integer");
  EXPECT_EQ(read.at("required"), J::array({"yield"}));
  EXPECT_FALSE(read.contains("additionalProperties"));  // unknown attributes are kept

  const J& outcome = Schema("deposit_analysis.answer").at("properties").at("outcome");
  EXPECT_EQ(outcome.at("type"), J::array({"object", "null"}));
  EXPECT_TRUE(outcome.at("properties").contains("code"));
  EXPECT_TRUE(outcome.at("properties").contains("message"));
  // The loop over the sets above passes over those whose role is not kData, so this place checks
  // by hand that a missing list's date may be null.
  EXPECT_EQ(Schema("history_reprodcut.answer")
                .at("properties")
                .at("missing")
                .at("items")
                .at("properties")
                .at("date")
                .at("type"),
            J::array({"integer", "null"}));

  const J& paths = Document().at("paths");
  // In OpenAPI an empty security list on an operation means that it needs no credentials, whereas
  // the batch operation below must name the bearer scheme.
  EXPECT_EQ(paths.at("/v1/openapi.json").at("get").at("security"), J::array());
  EXPECT_EQ(paths.at("/v1/batch").at("post").at("security"), J::array({{{"bearer", J::array()}}}));
  const J& xml = paths.at("/v1/functions/time_varying").at("post").at("requestBody").at("content");
  EXPECT_TRUE(xml.contains("application/xml"));
  EXPECT_FALSE(paths.at("/v1/functions/deposit_analysis")
                   .at("post")
                   .at("requestBody")
                   .at("content")
                   .contains("application/xml"));
  // The description is copied from the document itself, so its wording is free to change, while
  // the type, the scheme and the absence of further keys are fixed.
  EXPECT_EQ(Document().at("components").at("securitySchemes").at("bearer"),
            (J{{"type", "http"},
               {"scheme", "bearer"},
               {"description", Document()["components"]["securitySchemes"]["bearer"]["description"]}}));
}

// Makes the text twice to show that it does not vary between calls, then parses it back to show
// that it carries the same document. The final newline is whitespace to the parser and does not
// affect that comparison.
TEST(OpenApi, TheTextIsTheDocumentAlwaysTheSame) {
  const std::string text = ifhost::OpenApiText();
  EXPECT_EQ(text, ifhost::OpenApiText());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(J::parse(text), Document());
  EXPECT_EQ(Document().at("openapi"), "3.1.0");
  EXPECT_FALSE(Document().at("info").at("version").get<std::string>().empty());
}

}  // namespace
