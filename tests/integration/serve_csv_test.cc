// The CSV answers of the nine functions through the real server and module, on the
// demo data set of this build's backend (SQLite or the PostgreSQL test cluster): the
// main table's header is the table's columns and its rows are the typed JSON's rows,
// value for value as text; a failure of the module is 422 module_error with its
// outcome, never an empty table; Accept chooses CSV only where text/csv itself
// outweighs the other forms; `ifhost call --csv` prints the same table. The expected
// values are the JSON answer of the same request (the module's figures themselves
// were checked by the tests of each function, and the JSON against the module's XML
// by serve_json_test), read back by a CSV reader of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/function_table.h"
#include "serve_client.h"
#include "support/child_process.h"
#include "support/demo_requests.h"
#include "support/demo_service.h"
#include "support/http_client.h"
#include "support/margin_server.h"
#include "support/serve_process.h"
#include "support/served_demo.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kCsvType = "text/csv; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kXmlType = "application/xml; charset=utf-8";
constexpr const char* kMarginPassword = "serve-csv-margin-pw";

const DemoData& Demo() { return TheDemoData(kTestBackend, IFDB_PATH, "ifh_csv_"); }

// The module's configuration with a margin service on the demo data set, as the demo
// runs one (without it the scheme tracking answers its risk rates unknown, code -1);
// the service is started once per process and stopped at exit.
std::string ConfigWithMargin() {
  static const std::unique_ptr<MarginServer> margin = StartDemoMargin(IFMARGIND_PATH, Demo(), kMarginPassword);
  return Demo().ModuleConfig(3, {margin->Address(), kMarginPassword});
}

using CsvRows = std::vector<std::vector<std::string>>;

// RFC 4180 read strictly: every row ends in CRLF; a field is bare (no quote, CR or
// LF in it) or quoted, a quote inside doubled. Nullopt with *problem otherwise.
std::optional<CsvRows> ReadCsv(const std::string& text, std::string* problem) {
  auto fail = [problem](std::string why) -> std::optional<CsvRows> {
    *problem = std::move(why);
    return std::nullopt;
  };
  CsvRows rows;
  size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        for (++i;; ++i) {
          if (i >= text.size()) return fail("a quoted field is not closed");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          field += text[i];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') return fail("a quote in a bare field at " + std::to_string(i));
          field += text[i++];
        }
      }
      row.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (text.compare(i, 2, "\r\n") != 0) return fail("a row not ended by CRLF at " + std::to_string(i));
      i += 2;
      break;
    }
  }
  return rows;
}

// Where each function's main rows stand in its typed answer, written out from the
// answers' documented shapes; the table's element (or record set) of the same name
// gives the columns.
struct MainPlace {
  const char* function;
  std::vector<std::string> path;  // under "result"; the last names the rows
};
const MainPlace kPlaces[] = {
    {"hedging_tracking", {"hedging", "hed"}},
    {"hedging_regression", {"regression", "yield"}},
    {"time_varying", {"timevarying", "time"}},
    {"calc_position", {"positionset", "position"}},
    {"select_contract", {"contracts", "contract"}},
    {"scenario_analysis", {"scenarioset", "scenario"}},
    {"trend_analysis", {"trend_analysis", "time"}},
    {"deposit_analysis", {"records"}},
    {"history_reprodcut", {"records"}},
};

// The columns of the element or record set at `path`, named as the typed JSON names them.
std::vector<std::string> ColumnsAt(const ifhost::FunctionSpec& function, const std::vector<std::string>& path) {
  std::vector<std::string> names;
  auto add = [&names](ifhost::Items<ifhost::AttributeSpec> attributes) {
    for (const auto& a : attributes) names.emplace_back(a.json.empty() ? a.name : a.json);
  };
  if (function.kind == ifhost::AdapterKind::kMessage) {
    for (const auto& set : function.answer.sets) {
      if (set.json == path.back() && set.role == ifhost::Role::kData) add(set.columns);
    }
    return names;
  }
  ifhost::Items<ifhost::ElementSpec> level = function.answer.elements;
  for (size_t k = 0; k < path.size(); ++k) {
    const ifhost::ElementSpec* found = nullptr;
    for (const auto& element : level) {
      if (element.name == path[k]) found = &element;
    }
    if (found == nullptr) return {};
    if (k + 1 == path.size()) add(found->attributes);
    level = found->children;
  }
  return names;
}

// The text a CSV field holds for a JSON value: a number as the JSON text writes it.
// A JSON value as the CSV should write it: a real in the shortest decimal that reads
// back as the same double (the standard library's to_chars), with ".0" when that has
// no point or exponent, as the JSON answer writes it; anything else as nlohmann does.
std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_number_float()) return value.dump();
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value.get<double>());
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

class ServeCsv : public ServedDemo {
 protected:
  ServeCsv() : ServedDemo(IFHOST_PATH, Demo(), ConfigWithMargin()) {}

  // `ifhost call --csv` of the request (a text function's XML on stdin, a message
  // function's fields) in the server's working folder, as caller 1/1.
  ProcessRun CliCsv(const DemoRequest& request, const fs::path& workdir = {}) const {
    std::vector<std::string> command = {IFHOST_PATH, "call", request.function, "--csv"};
    if (request.message) {
      for (const auto& [name, value] : request.fields) command.insert(command.end(), {"--field", name + "=" + value});
    } else {
      command.insert(command.end(), {"--in", "-"});
    }
    const fs::path folder = workdir.empty() ? work_.path() : workdir;
    command.insert(command.end(), {"--workdir", folder.string(), "--log", (folder / "cli.log").string(),
                                   "--corporation-id", "1", "--department-id", "1"});
    return RunProcess(std::move(command), request.message ? "" : request.xml);
  }
};

// For every function: the header is the columns of its main table, the rows are the
// JSON answer's main rows in their order, every value the JSON value's text (an
// attribute a row lacks, such as a short scheme's Long_ figures, an empty field), and
// nothing of a JSON row is left out. The XML request and `ifhost call --csv` give the
// same bytes.
TEST_F(ServeCsv, TheMainTableOfEveryFunctionIsItsJsonRows) {
  for (const MainPlace& place : kPlaces) {
    SCOPED_TRACE(place.function);
    const DemoRequest& request = Request(place.function);
    const ifhost::FunctionSpec* spec = ifhost::FindFunctionSpec(place.function);
    ASSERT_NE(spec, nullptr);
    const HttpResponse typed_reply = PostFunction(port(), request.function, request.json.dump(), "application/json");
    ASSERT_EQ(typed_reply.status, 200) << typed_reply.body;
    const json typed = json::parse(typed_reply.body);
    ASSERT_EQ(typed["outcome"]["code"], 0) << typed_reply.body.substr(0, 300);
    const json* rows = &typed["result"];
    for (const std::string& name : place.path) rows = &rows->at(name);
    ASSERT_TRUE(rows->is_array());
    EXPECT_GT(rows->size(), 0u) << "a table without rows proves little";

    const HttpResponse reply = PostFunction(port(), request.function, request.json.dump(), "application/json", "text/csv");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), kCsvType);
    std::string problem;
    const std::optional<CsvRows> csv = ReadCsv(reply.body, &problem);
    ASSERT_TRUE(csv.has_value()) << problem;
    const std::vector<std::string> columns = ColumnsAt(*spec, place.path);
    ASSERT_FALSE(columns.empty());
    ASSERT_FALSE(csv->empty());
    EXPECT_EQ(csv->front(), columns);
    ASSERT_EQ(csv->size(), rows->size() + 1);
    for (size_t r = 0; r < rows->size(); ++r) {
      const json& row = rows->at(r);
      const std::vector<std::string>& fields = csv->at(r + 1);
      ASSERT_EQ(fields.size(), columns.size()) << "row " << r;
      for (size_t c = 0; c < columns.size(); ++c) {
        EXPECT_EQ(fields[c], row.contains(columns[c]) ? Text(row[columns[c]]) : "") << "row " << r << " " << columns[c];
      }
      for (const auto& [key, value] : row.items()) {
        EXPECT_NE(std::find(columns.begin(), columns.end(), key), columns.end()) << "row " << r << " drops " << key;
      }
    }
    if (!request.message) {
      const HttpResponse from_xml = PostFunction(port(), request.function, request.xml, "application/xml", "text/csv");
      EXPECT_EQ(from_xml.status, 200);
      EXPECT_EQ(from_xml.Header("content-type"), kCsvType);
      EXPECT_EQ(from_xml.body, reply.body);
    }
    const ProcessRun cli = CliCsv(request);
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.out, reply.body);
  }
}

// A failure of the module has no place in a table: 422 module_error, the message
// naming the module's message and code, the typed answer's outcome and missing quotes
// inside the error; `ifhost call --csv` says the same on stderr with exit status 1.
TEST_F(ServeCsv, AFailureOfTheModuleIsNotAnEmptyTable) {
  DemoRequest no_days = Request("hedging_regression");
  // A window before the data set's calendar: no trading days in it.
  no_days.json["fromdate"] = 20000103;
  no_days.json["todate"] = 20000107;
  DemoRequest no_contracts = Request("deposit_analysis");
  no_contracts.json["futureAmount"] = 0;
  for (auto& [name, value] : no_contracts.fields) {
    if (name == "futureAmount") value = "0";
  }
  DemoRequest lacking = Request("hedging_regression");
  lacking.json["stocks"].push_back({{"code", "NOQUOTE9SS"}, {"amount", 1000}});
  const struct {
    const char* label;
    const DemoRequest* request;
    int code;
  } cases[] = {
      {"a window without trading days", &no_days, -1},
      {"deposit_analysis refusing no contracts", &no_contracts, -1},
      {"a security without quotes", &lacking, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DemoRequest& request = *c.request;
    const HttpResponse typed_reply = PostFunction(port(), request.function, request.json.dump(), "application/json");
    ASSERT_EQ(typed_reply.status, 200) << typed_reply.body;
    const json typed = json::parse(typed_reply.body);
    ASSERT_EQ(typed["outcome"]["code"], c.code) << typed_reply.body;
    const std::string message = request.function + ": " + typed["outcome"]["message"].get<std::string>() +
                                " (code " + std::to_string(c.code) + ")";

    const HttpResponse reply = PostFunction(port(), request.function, request.json.dump(), "application/json", "text/csv");
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.Header("content-type"), kJsonType);
    const json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << reply.body;
    EXPECT_EQ(error, (json{{"error", {{"code", "module_error"}, {"message", message},
                                      {"outcome", typed["outcome"]}, {"missing", typed["missing"]}}}}));
    if (c.code == 100) {
      ASSERT_FALSE(typed["missing"].empty());
      EXPECT_EQ(typed["missing"].back()["code"], "NOQUOTE9SS");
    }
  }
  for (const DemoRequest* request : {&no_contracts}) {
    const ProcessRun cli = CliCsv(*request);
    EXPECT_EQ(cli.status, 1);
    EXPECT_EQ(cli.out, "");
    EXPECT_NE(cli.err.find("ifhost: deposit_analysis: 期货份数不能小于等于0! (code -1)\n"), std::string::npos) << cli.err;
  }
  // The scheme tracking without its margin service: the module answers every scheme's
  // row with the risk rate it could not have, and code -1; the CLI does not print them.
  TempDir alone;
  alone.Write("if-config.xml", Demo().ModuleConfig(3));
  const ProcessRun tracking = CliCsv(Request("hedging_tracking"), alone.path());
  EXPECT_EQ(tracking.status, 1);
  EXPECT_EQ(tracking.out, "");
  EXPECT_NE(tracking.err.find("ifhost: hedging_tracking: 查询期货保证金占用失败 (code -1)\n"), std::string::npos)
      << tracking.err;
  const ProcessRun both = RunProcess({IFHOST_PATH, "call", "deposit_analysis", "--csv", "--json"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
}

// Which form Accept chooses, for a text function asked in XML and in JSON and for a
// message function: CSV only where text/csv itself is named and outweighs the others.
TEST_F(ServeCsv, AcceptChoosesCsvOnlyWhenTextCsvOutweighsTheOtherForms) {
  const struct {
    const char* accept;
    const char* xml_request;   // the answer's type to a text function's XML request
    const char* json_request;  // to its JSON request
    const char* message;       // to a message function
  } cases[] = {
      {"text/csv", kCsvType, kCsvType, kCsvType},
      {"text/csv;q=0.5, application/json", kJsonType, kJsonType, kJsonType},
      {"*/*", kXmlType, kJsonType, kJsonType},
      {"text/*", kXmlType, kXmlType, kJsonType},
      {"", kXmlType, kJsonType, kJsonType},
      {"text/csv, */*;q=0.5", kCsvType, kCsvType, kCsvType},
      {"application/json, text/csv", kJsonType, kJsonType, kJsonType},
      {"text/csv;q=0.5, application/xml;q=0.4", kCsvType, kCsvType, kCsvType},
      {"text/csv;q=0.5, text/*", kXmlType, kXmlType, kCsvType},
      {"text/csv;q=0", kXmlType, kJsonType, kJsonType},
      {"TEXT/CSV; charset=utf-8", kCsvType, kCsvType, kCsvType},
  };
  const DemoRequest& text = Request("hedging_regression");
  const DemoRequest& message = Request("deposit_analysis");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Accept: ") + c.accept);
    const HttpResponse xml = PostFunction(port(), text.function, text.xml, "application/xml", c.accept);
    EXPECT_EQ(xml.status, 200) << xml.body;
    EXPECT_EQ(xml.Header("content-type"), c.xml_request);
    const HttpResponse typed = PostFunction(port(), text.function, text.json.dump(), "application/json", c.accept);
    EXPECT_EQ(typed.status, 200) << typed.body;
    EXPECT_EQ(typed.Header("content-type"), c.json_request);
    const HttpResponse records = PostFunction(port(), message.function, message.json.dump(), "application/json", c.accept);
    EXPECT_EQ(records.status, 200) << records.body;
    EXPECT_EQ(records.Header("content-type"), c.message);
  }
  // A batch answers JSON whatever its Accept says.
  HttpConnection http(port());
  const HttpResponse batch = http.Request(
      "POST", "/v1/batch", {{"Content-Type", "application/json"}, {"Accept", "text/csv"}},
      json::array({{{"function", text.function}, {"request", text.json}}}).dump());
  ASSERT_EQ(batch.status, 200) << batch.body;
  EXPECT_EQ(batch.Header("content-type"), kJsonType);
  EXPECT_EQ(json::parse(batch.body)[0]["answer"]["outcome"]["code"], 0);
}

}  // namespace
