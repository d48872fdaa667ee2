// The JSON forms of the nine functions through the real server and module, on the
// demo data set of this build's backend (SQLite or the PostgreSQL test cluster): a
// JSON request gets the module answer of the XML request holding the same values,
// the typed answer holds every figure the module printed as the number it printed,
// the function table knows every attribute and column the module writes, XML bodies
// are answered as they always were, fields the table does not allow are refused
// before a worker is asked, and `ifhost call --field/--stock/--json` builds and reads
// alike. The module's figures themselves are not computed again here: the JSON and
// the XML paths of one request are compared with each other, and the figures were
// checked by the tests of each function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidxml/rapidxml.hpp>

#include "host/function_json.h"
#include "host/function_table.h"
#include "host/message.h"
#include "serve_client.h"
#include "support/child_process.h"
#include "support/demo_requests.h"
#include "support/demo_service.h"
#include "support/host_answers.h"
#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/served_demo.h"
#include "support/test_backend.h"
#include "textcode/gbk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kXmlType = "application/xml; charset=utf-8";

const DemoData& Demo() { return TheDemoData(kTestBackend, IFDB_PATH, "ifh_json_"); }

// A message function's answer from the record sets of its JSON, the values as the
// module added them (texts in GBK, integers, reals).
ifhost::Message MessageAnswer(const json& record_sets) {
  ifhost::Message answer;
  for (const json& in : record_sets) {
    ifhost::RecordSet& set = answer.sets.emplace_back();
    set.name = textcode::Utf8ToGbk(in.at("name").get<std::string>()).value();
    for (const json& field : in.at("fields")) set.fields.push_back({field.get<std::string>(), 'S', 255, 4});
    for (const json& record : in.at("records")) {
      std::vector<ifhost::Value>& values = set.records.emplace_back();
      for (const json& value : record) {
        if (value.is_string()) {
          values.emplace_back(textcode::Utf8ToGbk(value.get<std::string>()).value());
        } else if (value.is_number_integer()) {
          values.emplace_back(value.get<int32_t>());
        } else {
          values.emplace_back(value.get<double>());
        }
      }
    }
  }
  return answer;
}

// Every attribute of `node` against the typed `object`: a real is the double the
// module printed (six decimals give the printed text back, and the JSON text reads
// back as the same double), an integer its decimal, a text itself; then the elements
// inside, a repeated one taken from its array in document order.
void ExpectFigures(const rapidxml::xml_node<>* node, const json& object, const std::string& path,
                   int* figures) {
  ASSERT_TRUE(object.is_object()) << path;
  for (const rapidxml::xml_attribute<>* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    const std::string name(a->name(), a->name_size());
    const std::string text(a->value(), a->value_size());
    SCOPED_TRACE(path + "@" + name + "='" + text + "'");
    ASSERT_TRUE(object.contains(name));
    const json& value = object.at(name);
    if (value.is_number_float()) {
      char printed[64];
      std::snprintf(printed, sizeof(printed), "%.6f", value.get<double>());
      EXPECT_EQ(printed, text);
      EXPECT_EQ(std::strtod(value.dump().c_str(), nullptr), std::strtod(text.c_str(), nullptr)) << value.dump();
      ++*figures;
    } else if (value.is_number_integer()) {
      EXPECT_EQ(value.dump(), text);
      ++*figures;
    } else {
      ASSERT_TRUE(value.is_string());
      EXPECT_EQ(value.get<std::string>(), text);
    }
  }
  std::map<std::string, size_t> seen;
  for (const rapidxml::xml_node<>* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const std::string name(child->name(), child->name_size());
    ASSERT_TRUE(object.contains(name)) << path << "/" << name;
    const json& inner = object.at(name);
    const json& one = inner.is_array() ? inner.at(seen[name]++) : inner;
    ExpectFigures(child, one, path + "/" + name, figures);
  }
}

// The reals of a JSON text as the server wrote them.
std::vector<std::string> RealTexts(const std::string& body) {
  struct Collector : json::json_sax_t {
    std::vector<std::string> texts;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(json::number_integer_t) override { return true; }
    bool number_unsigned(json::number_unsigned_t) override { return true; }
    bool number_float(json::number_float_t, const std::string& text) override {
      texts.push_back(text);
      return true;
    }
    bool string(std::string&) override { return true; }
    bool binary(json::binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(std::string&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } collector;
  EXPECT_TRUE(json::sax_parse(body, &collector));
  return collector.texts;
}

// A text function's figures are printed with six decimals: each real of its typed
// answer is written as that text without its trailing zeros ("0.100000" as 0.1,
// "1.000000" as 1.0), or in exponent form where that is shorter (0.000001 as 1e-06),
// never with the digits of a longer form of the same double (0.7615730000000001).
void ExpectRealsAsPrinted(const std::string& body, bool has_figures) {
  const std::vector<std::string> texts = RealTexts(body);
  if (has_figures) {
    EXPECT_FALSE(texts.empty());
  }
  for (const std::string& text : texts) {
    char printed[64];
    std::snprintf(printed, sizeof(printed), "%.6f", std::strtod(text.c_str(), nullptr));
    std::string stripped = printed;
    while (stripped.back() == '0') stripped.pop_back();
    if (stripped.back() == '.') stripped += '0';
    if (text.find('e') != std::string::npos) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(printed, nullptr)) << text;
      EXPECT_LT(text.size(), stripped.size()) << text;
    } else {
      EXPECT_EQ(text, stripped);
    }
  }
}

// The typed answer of a text function against the module's XML, element by element.
void ExpectTypedAsPrinted(const std::string& xml, const json& typed) {
  std::vector<char> buffer(xml.begin(), xml.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> document;
  document.parse<0>(buffer.data());
  const rapidxml::xml_node<>* root = document.first_node();
  ASSERT_NE(root, nullptr);
  std::map<std::string, size_t> seen;
  size_t missing = 0;
  int figures = 0;
  for (const rapidxml::xml_node<>* node = root->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element) continue;
    const std::string name(node->name(), node->name_size());
    if (name == "ErrorMsg") {
      EXPECT_EQ(typed["outcome"]["code"].dump(), node->first_attribute("code")->value());
      EXPECT_EQ(typed["outcome"]["message"], node->first_attribute("msg")->value());
    } else if (name == "stocks") {
      for (const auto* day = node->first_node("stock"); day != nullptr; day = day->next_sibling("stock")) {
        ASSERT_LT(missing, typed["missing"].size());
        const json& entry = typed["missing"][missing++];
        EXPECT_EQ(entry["code"], day->first_attribute("c")->value());
        EXPECT_EQ(entry["date"].dump(), day->first_attribute("d")->value());
      }
    } else {
      const json& inner = typed["result"].at(name);
      ExpectFigures(node, inner.is_array() ? inner.at(seen[name]++) : inner, name, &figures);
    }
  }
  EXPECT_EQ(missing, typed["missing"].size());
  EXPECT_GT(figures + static_cast<int>(missing), 0) << "an answer without figures proves nothing";
}

// Every attribute, element and record set of a real answer is one the table knows.
void ExpectTableKnowsAll(const std::string& function, const ifhost::Message& answer) {
  const ifhost::FunctionSpec* spec = ifhost::FindFunctionSpec(function);
  ASSERT_NE(spec, nullptr);
  std::string problem;
  std::vector<std::string> unknown;
  ASSERT_TRUE(ifhost::TypedAnswer(*spec, answer, &problem, &unknown).has_value()) << problem;
  EXPECT_TRUE(unknown.empty()) << unknown.size() << " the table does not know, the first: " << unknown.front();
}

class ServeJson : public ServedDemo {
 protected:
  ServeJson() : ServedDemo(IFHOST_PATH, Demo(), Demo().ModuleConfig(3)) {}

  // `ifhost call` in the server's working folder, as caller 1/1.
  ProcessRun Cli(std::vector<std::string> args) const {
    std::vector<std::string> command = {IFHOST_PATH, "call"};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"--workdir", work_.path().string(), "--log", (work_.path() / "cli.log").string(),
                                   "--corporation-id", "1", "--department-id", "1"});
    return RunProcess(std::move(command), "");
  }
};

// A text function answers its XML request as the module wrote it, whatever the XML's
// type says; its JSON request (the same values) reaches the module as the same
// in_param would; the typed answer of either holds the XML's figures as numbers.
TEST_F(ServeJson, JsonRequestsGetTheAnswersOfTheirXmlRequests) {
  std::vector<DemoRequest> requests = world_->requests;
  // Answers that carry missing quotes: a security the data set has no quote of, and
  // the replay of an index without futures (every day missing under an empty code).
  DemoRequest lacking = Request("hedging_regression");
  lacking.xml.insert(lacking.xml.find("</stocks>"), "<stock code='NOQUOTE9SS' amount='1000'/>");
  lacking.json["stocks"].push_back({{"code", "NOQUOTE9SS"}, {"amount", 1000}});
  requests.push_back(lacking);
  DemoRequest unfutured = Request("history_reprodcut");
  for (auto& [name, value] : unfutured.fields) {
    if (name == "vc_index_code") value = "399999SZ";
  }
  unfutured.json["vc_index_code"] = "399999SZ";
  requests.push_back(unfutured);

  for (const DemoRequest& request : requests) {
    SCOPED_TRACE(request.function + " " + request.json.dump().substr(0, 200));
    const HttpResponse typed_json = PostFunction(port(), request.function, request.json.dump(), "application/json");
    ASSERT_EQ(typed_json.status, 200) << typed_json.body;
    EXPECT_EQ(typed_json.Header("content-type"), kJsonType);
    const json typed = json::parse(typed_json.body);
    EXPECT_EQ(typed["function"], request.function);
    EXPECT_EQ(typed["number"], ifhost::FindFunctionSpec(request.function)->number);
    ASSERT_TRUE(typed["outcome"]["code"].is_number_integer()) << typed_json.body.substr(0, 300);
    EXPECT_TRUE(typed["missing"].is_array());
    EXPECT_TRUE(typed["result"].is_object());

    if (request.message) {
      // The fields as strings (as the message functions always took them) and as numbers.
      const HttpResponse strings = PostFunction(port(), request.function, request.Body(), "application/json");
      ASSERT_EQ(strings.status, 200) << strings.body;
      EXPECT_EQ(json::parse(strings.body), typed);
      // The records of the main set, typed, are the values the module added.
      const json& sets = typed["record_sets"];
      for (const json& set : sets) {
        if (set["name"] != "records" && set["fields"][0] != "vc_inter_code") continue;
        const json& records = typed["result"]["records"];
        ASSERT_EQ(records.size(), set["records"].size());
        for (size_t r = 0; r < records.size(); ++r) {
          for (size_t f = 0; f < set["fields"].size(); ++f) {
            EXPECT_EQ(records[r][set["fields"][f].get<std::string>()], set["records"][r][f]);
          }
        }
      }
      ExpectTableKnowsAll(request.function, MessageAnswer(sets));
      continue;
    }

    const HttpResponse xml = PostFunction(port(), request.function, request.xml, "application/xml");
    ASSERT_EQ(xml.status, 200) << xml.body;
    EXPECT_EQ(xml.Header("content-type"), kXmlType);
    // Any type but JSON, or none, is the in_param XML: the answer byte for byte.
    for (const char* type : {"text/xml", "text/plain", "", "application/x-www-form-urlencoded",
                             "application/xml; charset=utf-8"}) {
      SCOPED_TRACE(std::string("Content-Type: ") + type);
      const HttpResponse again = PostFunction(port(), request.function, request.xml, type);
      EXPECT_EQ(again.status, 200);
      EXPECT_EQ(again.Header("content-type"), kXmlType);
      EXPECT_EQ(again.body, xml.body);
    }
    // The JSON request's in_param, answered in XML: the module's answer to the XML request.
    const HttpResponse json_as_xml =
        PostFunction(port(), request.function, request.json.dump(), "application/json", "application/xml");
    ASSERT_EQ(json_as_xml.status, 200) << json_as_xml.body;
    EXPECT_EQ(json_as_xml.Header("content-type"), kXmlType);
    EXPECT_EQ(json_as_xml.body, xml.body);
    // The XML request answered in JSON is the JSON request's answer.
    const HttpResponse xml_as_json =
        PostFunction(port(), request.function, request.xml, "application/xml", "text/html, application/json;q=0.9");
    ASSERT_EQ(xml_as_json.status, 200) << xml_as_json.body;
    EXPECT_EQ(xml_as_json.Header("content-type"), kJsonType);
    EXPECT_EQ(json::parse(xml_as_json.body), typed);
    ExpectTypedAsPrinted(xml.body, typed);
    ExpectRealsAsPrinted(typed_json.body, typed["outcome"]["code"] == 0);
    ExpectTableKnowsAll(request.function, TextAnswer(xml.body));
  }
  // The two that carry missing quotes do.
  const json regression = json::parse(PostFunction(port(), "hedging_regression", lacking.json.dump(), "application/json").body);
  EXPECT_EQ(regression["outcome"], (json{{"code", 100}, {"message", "历史数据缺失"}}));
  ASSERT_FALSE(regression["missing"].empty());
  EXPECT_EQ(regression["missing"].back()["code"], "NOQUOTE9SS");
  const json replay = json::parse(PostFunction(port(), "history_reprodcut", unfutured.json.dump(), "application/json").body);
  EXPECT_EQ(replay["outcome"]["code"], 100);
  ASSERT_FALSE(replay["missing"].empty());
  EXPECT_EQ(replay["missing"][0]["code"], "");
  EXPECT_TRUE(replay["missing"][0]["date"].is_number_integer());
}

// Unknown, missing and mistyped fields, across the functions: 400 with the error
// shape, naming the field, and no worker is asked.
TEST_F(ServeJson, FieldsTheTableDoesNotAllowAreRefusedBeforeAWorkerIsAsked) {
  auto changed = [&](const char* function, const std::function<void(json&)>& change) {
    json body = Request(function).json;
    change(body);
    return body;
  };
  const struct {
    const char* label;
    const char* function;
    json body;
    const char* code;
    const char* message;
  } cases[] = {
      {"a misspelled field", "deposit_analysis",
       changed("deposit_analysis", [](json& b) { b.erase("indexRange"); b["indexrange"] = 0.05; }),
       "unknown_field",
       "deposit_analysis takes no field [indexrange]; its fields: indexRange, futureAmount, depositRatio, "
       "targetCode, positionFlag"},
      {"a field of another function", "hedging_regression",
       changed("hedging_regression", [](json& b) { b["vdays"] = 20; }), "unknown_field", "[vdays]"},
      {"a price where none is used", "time_varying",
       changed("time_varying", [](json& b) { b["stocks"][0]["price"] = 8.5; }), "unknown_field",
       "a stock of time_varying takes no field [price] (stocks[0])"},
      {"no todate", "hedging_regression", changed("hedging_regression", [](json& b) { b.erase("todate"); }),
       "missing_field", "hedging_regression needs the field [todate]"},
      {"no window length", "time_varying", changed("time_varying", [](json& b) { b.erase("vdays"); }),
       "missing_field", "[vdays]"},
      {"no scheme", "trend_analysis", changed("trend_analysis", [](json& b) { b.erase("l_scheme_id"); }),
       "missing_field", "[l_scheme_id]"},
      {"no stocks", "select_contract", changed("select_contract", [](json& b) { b.erase("stocks"); }),
       "missing_field", "[stocks]"},
      {"no end of the period", "history_reprodcut",
       changed("history_reprodcut", [](json& b) { b.erase("l_end_date"); }), "missing_field", "[l_end_date]"},
      {"a date with dashes", "hedging_regression",
       changed("hedging_regression", [](json& b) { b["fromdate"] = "2024-01-02"; }), "bad_field",
       "must be a date yyyymmdd (an integer such as 20240102), not \"2024-01-02\""},
      {"a real that is a word", "calc_position", changed("calc_position", [](json& b) { b["beta"] = "abc"; }),
       "bad_field", "[beta] of calc_position must be a finite number"},
      {"a fraction of a contract", "select_contract",
       changed("select_contract", [](json& b) { b["amount"] = 12.5; }), "bad_field", "[amount]"},
      {"a fund list that is a word", "hedging_tracking",
       changed("hedging_tracking", [](json& b) { b["fund"] = "all"; }), "bad_field", "[fund]"},
      {"a flag that is true", "deposit_analysis",
       changed("deposit_analysis", [](json& b) { b["positionFlag"] = true; }), "bad_field", "[positionFlag]"},
      {"stocks that are an object", "scenario_analysis",
       changed("scenario_analysis", [](json& b) { b["stocks"] = json::object(); }), "bad_field", "[stocks]"},
      {"a body that is an array", "hedging_regression", json::array({1, 2}), "bad_request",
       "must be a JSON object"},
  };
  const double before = MetricSum(HttpGet(port(), "/metrics").body, "ifhost_worker_requests_total");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpResponse reply = PostFunction(port(), c.function, c.body.dump(), "application/json");
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), kJsonType);
    EXPECT_EQ(ErrorShapeProblem(reply.body, c.code), "") << reply.body;
    const json error = json::parse(reply.body, nullptr, false);
    ASSERT_FALSE(error.is_discarded());
    EXPECT_NE(error["error"]["message"].get<std::string>().find(c.message), std::string::npos) << reply.body;
  }
  EXPECT_EQ(MetricSum(HttpGet(port(), "/metrics").body, "ifhost_worker_requests_total"), before);
  // An XML body is the module's to read, as it always was: a misspelled attribute is
  // read as the module reads it.
  const DemoRequest& regression = Request("hedging_regression");
  std::string misspelled = regression.xml;
  misspelled.replace(misspelled.find("todate="), 7, "tadate=");
  const HttpResponse xml = PostFunction(port(), "hedging_regression", misspelled, "application/xml");
  EXPECT_EQ(xml.status, 200);
  EXPECT_NE(xml.body.find("<ErrorMsg code=\"-1\" msg=\"未传入截止日期!\"/>"), std::string::npos) << xml.body;
}

// ifhost call writes a text function's in_param from --field and --stock, reads the
// answer with --json as the server does, and refuses a field the function does not
// take with the server's message.
TEST_F(ServeJson, TheCommandLineBuildsAndReadsAsTheServer) {
  for (const char* function : {"hedging_regression", "calc_position", "hedging_tracking", "deposit_analysis"}) {
    SCOPED_TRACE(function);
    const DemoRequest& request = Request(function);
    std::vector<std::string> args = {function, "--json"};
    for (const auto& [name, value] : request.json.items()) {
      if (name == "stocks") {
        for (const json& stock : value) {
          std::string text = stock["code"].get<std::string>() + ":" + stock["amount"].dump();
          if (stock.contains("price")) text += ":" + stock["price"].dump();
          args.insert(args.end(), {"--stock", text});
        }
        continue;
      }
      std::string text;
      if (value.is_string()) {
        text = value.get<std::string>();
      } else if (value.is_array()) {
        for (const json& id : value) {
          if (!text.empty()) text += ',';
          text += id.dump();
        }
      } else {
        text = value.dump();
      }
      args.insert(args.end(), {"--field", name + "=" + text});
    }
    const ProcessRun cli = Cli(args);
    ASSERT_EQ(cli.status, 0) << cli.err;
    const HttpResponse http = PostFunction(port(), function, request.json.dump(), "application/json");
    ASSERT_EQ(http.status, 200) << http.body;
    EXPECT_EQ(json::parse(cli.out), json::parse(http.body));
  }

  const json refused = json::parse(
      PostFunction(port(), "deposit_analysis", R"({"indexrange": 0.05})", "application/json").body);
  const ProcessRun unknown = Cli({"deposit_analysis", "--field", "indexrange=0.05"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "ifhost: " + refused["error"]["message"].get<std::string>() + "\n");
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"a misspelled attribute", {"hedging_regression", "--field", "indexx=000300SS"},
       "hedging_regression takes no field [indexx]; its fields: fromdate, todate, index, stocks"},
      {"a price where none is used", {"hedging_regression", "--stock", "600000SS:100:8.5"}, "CODE:AMOUNT"},
      {"stocks for a function that takes none", {"trend_analysis", "--stock", "600000SS:100"}, "takes no stocks"},
      {"stocks for a message function", {"deposit_analysis", "--stock", "600000SS:100"}, "--stock applies"},
      {"both forms of in_param", {"hedging_regression", "--in", "-", "--field", "index=000300SS"}, "give one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProcessRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // The values go as given, for the module to read: a date with dashes is its refusal.
  const ProcessRun dashes = Cli({"hedging_regression", "--json", "--field", "fromdate=2024-01-02", "--field",
                                 "todate=20240628", "--field", "index=000300SS", "--stock", "600000SS:100"});
  ASSERT_EQ(dashes.status, 0) << dashes.err;
  EXPECT_EQ(json::parse(dashes.out)["outcome"], (json{{"code", -1}, {"message", "未传入起始日期!"}}));
}

}  // namespace
