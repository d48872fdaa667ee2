// docs/python.md run as the analyst runs it: its ```python cells, in order, as one
// script under Debian's python3 (requests, pandas, matplotlib), against a real
// `ifhost serve` on the demo data set of this build's backend, with an API token
// configured as a deployment configures one. The script must end with status 0 and
// write the PNG; its summary line must hold what the service answers the test's own
// requests: the regression of the CSV's portfolio over the window the reference data
// gives, one position per active model of tcl_hedgingmodel, and for each of the
// twenty batch portfolios the beta of the same request sent alone. The module's
// figures themselves were checked by the tests of each function; this test checks
// that the document's code asks for them and reads them as it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/demo_requests.h"
#include "support/demo_service.h"
#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// At least 32 characters, as `ifhost token-hash` wants a token.
constexpr const char* kToken = "python-walkthrough-token-5d21c7e09a4b";
// The document's window: the 120 trading days before the system date.
constexpr size_t kWindowDays = 120;

// The ```python cells of the document, in order, joined into one script; `cells`
// counts them.
std::string PythonCells(const fs::path& document, int* cells) {
  std::ifstream in(document);
  std::string line, script;
  bool inside = false;
  *cells = 0;
  while (std::getline(in, line)) {
    if (!inside && line == "```python") {
      inside = true;
      ++*cells;
    } else if (inside && line == "```") {
      inside = false;
      script += "\n";
    } else if (inside) {
      script += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "a python cell of " << document << " is not closed";
  return script;
}

// The portfolio file: code, amount, price per row after the header.
struct Holding {
  std::string code;
  int64_t amount = 0;
  double price = 0;
};
std::vector<Holding> ReadPortfolio(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "code,amount,price");
  std::vector<Holding> holdings;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream row(line);
    Holding holding;
    std::string amount, price;
    std::getline(row, holding.code, ',');
    std::getline(row, amount, ',');
    std::getline(row, price, ',');
    holding.amount = std::stoll(amount);
    holding.price = std::stod(price);
    holdings.push_back(holding);
  }
  return holdings;
}

// The width and height of a PNG (its IHDR chunk), {0, 0} when it is not one.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto big_endian = [&bytes](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

class PythonWalkthrough : public ::testing::Test {
 protected:
  void SetUp() override {
    const DemoData& demo = TheDemoData(kTestBackend, IFDB_PATH, "ifh_python_");
    query_ = demo.query;
    work_.Write("if-config.xml", demo.ModuleConfig(3));
    const json tokens = json::array({{{"name", "analyst"},
                                      {"sha256", TokenSha256(IFHOST_PATH, kToken)},
                                      {"corporationId", 1},
                                      {"departmentId", 1}}});
    server_ = StartDemoServer(IFHOST_PATH, work_.path(), {{"tokens", tokens}}, 2);
  }
  void TearDown() override {
    if (server_ != nullptr) {
      EXPECT_EQ(server_->Stop(), 0) << server_->HowItEnded();
    }
  }

  // The document's script under Debian's python3 in an environment of its own:
  // no proxy, no PYTHONPATH, a HOME (matplotlib's cache) in the run's folder.
  ProcessRun RunScript(const std::string& token) {
    int cells = 0;
    const std::string script = PythonCells(PYTHON_DOCUMENT, &cells);
    EXPECT_GE(cells, 10) << "the walk-through lost its cells";
    const fs::path file = run_.Write("walkthrough.py", script);
    return RunProcess({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + run_.path().string(),
                       "MPLCONFIGDIR=" + (run_.path() / "matplotlib").string(), "LANG=C.UTF-8",
                       "PYTHONIOENCODING=utf-8", "IFHOST_URL=" + server_->Url(), "IFHOST_TOKEN=" + token,
                       "IFHEDGE_PORTFOLIO_CSV=" + std::string(PORTFOLIO_CSV),
                       "IFHEDGE_PLOT_PNG=" + png().string(), PYTHON3, file.string()});
  }

  fs::path png() const { return run_.path() / "beta.png"; }

  // One request of the test's own, with the token; the JSON it answers.
  json Get(const std::string& path) {
    HttpConnection http(server_->port());
    const HttpResponse reply = http.Request("GET", path, {{"Authorization", std::string("Bearer ") + kToken}});
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.error << reply.body;
    return json::parse(reply.body);
  }
  json Call(const std::string& function, const json& request) {
    HttpConnection http(server_->port());
    const HttpResponse reply = http.Request("POST", "/v1/functions/" + function,
                                            {{"Authorization", std::string("Bearer ") + kToken},
                                             {"Content-Type", "application/json"}},
                                            request.dump());
    EXPECT_EQ(reply.status, 200) << function << ": " << reply.error << reply.body;
    json answer = json::parse(reply.body);
    EXPECT_EQ(answer["outcome"]["code"], 0) << function << ": " << reply.body.substr(0, 300);
    return answer;
  }

  DemoQuery query_;
  TempDir work_;
  TempDir run_;
  std::unique_ptr<ServeProcess> server_;
};

// The summary line the script prints last: "summary {JSON}".
json Summary(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  json summary;
  while (std::getline(lines, line)) {
    if (line.rfind("summary ", 0) == 0) summary = json::parse(line.substr(8));
  }
  return summary;
}

TEST_F(PythonWalkthrough, TheDocumentsCellsRunAndAgreeWithTheService) {
  const ProcessRun run = RunScript(kToken);
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.status, 0) << run.err << "\n" << run.out;
  // The cells that show a failure printed the server's refusal and the module's outcome.
  EXPECT_NE(run.out.find("'code': 'unknown_field'"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("'code': 100"), std::string::npos) << run.out;

  // The plot: a PNG of figsize × dpi that holds more than an empty canvas (one of
  // that size with only its axes is about 9 KB, the demo's plot about 55 KB).
  const std::string bytes = ReadFile(png());
  EXPECT_EQ(PngSize(bytes), std::make_pair(1000u, 500u));
  EXPECT_GT(bytes.size(), 25000u);

  const json summary = Summary(run.out);
  ASSERT_TRUE(summary.is_object()) << "no summary line:\n" << run.out;

  // The window, from the reference data as the document says: the 120 trading days
  // before the system date.
  const json reference = Get("/v1/reference");
  std::vector<int64_t> trading;
  for (const json& day : reference["tradingDays"]) {
    if (day.get<int64_t>() < reference["systemDate"].get<int64_t>()) trading.push_back(day.get<int64_t>());
  }
  ASSERT_GE(trading.size(), kWindowDays);
  const json window = {{"fromdate", trading[trading.size() - kWindowDays]},
                       {"todate", trading.back()},
                       {"index", "000300SS"}};
  EXPECT_EQ(summary["window"], window);

  // The CSV's portfolio: its regression, and a yield and a beta for every day of the
  // window.
  const std::vector<Holding> holdings = ReadPortfolio(PORTFOLIO_CSV);
  ASSERT_FALSE(holdings.empty());
  json stocks = json::array(), priced = json::array();
  std::set<std::string> codes;
  for (const Holding& holding : holdings) {
    stocks.push_back({{"code", holding.code}, {"amount", holding.amount}});
    priced.push_back({{"code", holding.code}, {"amount", holding.amount}, {"price", holding.price}});
    codes.insert(holding.code);
  }
  json request = window;
  request["stocks"] = stocks;
  const json regression = Call("hedging_regression", request)["result"]["regression"];
  EXPECT_EQ(summary["beta"], regression["beta"]);
  EXPECT_EQ(summary["yield_days"], kWindowDays);
  EXPECT_EQ(regression["yield"].size(), kWindowDays);
  EXPECT_EQ(summary["time_varying_days"], kWindowDays);

  // One position per model row in use, each as the test's own request answers it.
  std::vector<std::pair<int64_t, std::string>> in_use, listed;
  for (const auto& row : query_("select l_model_id, vc_algorithm_name from tcl_hedgingmodel where c_use = '1'")) {
    in_use.emplace_back(std::stoll(row.at(0)), row.at(1));
  }
  for (const json& model : summary["models"]) {
    listed.emplace_back(model["modelid"].get<int64_t>(), model["algorithm"].get<std::string>());
  }
  std::sort(in_use.begin(), in_use.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_FALSE(in_use.empty());
  EXPECT_EQ(listed, in_use);
  json position_request = window;
  position_request.update({{"useFutureTrackFlag", 0}, {"beta", 1}, {"A", 3}, {"alpha", 0.95},
                           {"beforedays", 0}, {"stocks", priced}});
  const json positions = Call("calc_position", position_request)["result"]["positionset"]["position"];
  ASSERT_EQ(positions.size(), summary["models"].size());
  for (size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(positions[i]["algorithm"].get<std::string>());
    EXPECT_EQ(summary["models"][i]["algorithm"], positions[i]["algorithm"]);
    EXPECT_EQ(summary["models"][i]["hedratio"], positions[i]["hedratio"]);
    EXPECT_EQ(summary["models"][i]["roundamount"], positions[i]["roundamount"]);
  }

  // Twenty different portfolios of the CSV's shares, each beta of the batch the beta
  // of the same request sent alone.
  const json& batch = summary["batch"];
  ASSERT_EQ(batch.size(), 20u);
  std::set<std::string> different;
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE("portfolio " + std::to_string(i) + ": " + batch[i]["stocks"].dump());
    const json& members = batch[i]["stocks"];
    EXPECT_GE(members.size(), 3u);
    EXPECT_LE(members.size(), holdings.size());
    for (const json& stock : members) EXPECT_TRUE(codes.count(stock["code"].get<std::string>()) == 1);
    different.insert(members.dump());
    json single = window;
    single["stocks"] = members;
    EXPECT_EQ(batch[i]["beta"], Call("hedging_regression", single)["result"]["regression"]["beta"]);
  }
  EXPECT_EQ(different.size(), batch.size());
}

// Without the token, or with another, the first request is refused and the script
// stops there with the server's code, before it writes a plot or a summary.
TEST_F(PythonWalkthrough, WithoutTheTokenTheScriptStopsAtItsFirstRequest) {
  for (const std::string& token : {std::string(), std::string(kToken).substr(1)}) {
    SCOPED_TRACE("token '" + token + "'");
    const ProcessRun run = RunScript(token);
    ASSERT_TRUE(run.started);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("HTTP 401 unauthorized"), std::string::npos) << run.err;
    EXPECT_FALSE(Summary(run.out).is_object()) << run.out;
    EXPECT_FALSE(fs::exists(png()));
  }
}

}  // namespace
