// `ifhost serve` with the real module on a demo data set (SQLite): every business
// function over HTTP answers as `ifhost call` answers the same request, the list of
// functions, the ids a token acts for, what the API refuses, a worker that ends on a
// lost database, concurrent clients against sequential answers, and batches whose
// items answer as the same requests sent alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serve_client.h"
#include "support/child_process.h"
#include "support/demo_requests.h"
#include "support/demo_service.h"
#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tokens of at least 32 characters, as `ifhost token-hash` wants them.
constexpr const char* kTokenA = "serve-test-token-a-7f3c91-0b4e8d2a6c15";
constexpr const char* kTokenB = "serve-test-token-b-c40e18-93fa27d05e61";

// Turns a non-zero status of the shell command into an exception, which gtest reports as a failure
// of the running test, so that no test goes on with a half-prepared database.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

using CliRun = ProcessRun;

class ServeDemo : public ::testing::Test {
 protected:
  void SetUp() override { world_ = &TheDemoData(DemoBackend::kSqlite, IFDB_PATH, ""); }

  // A server of the real module in a working folder of its own on the demo
  // database; `tokens` adds tokens A (1/2) and B (3/4) to its configuration.
  // `settings`: more members of its "serve" object.
  std::unique_ptr<ServeProcess> StartServer(int workers, bool tokens = false, int loglevel = 3,
                                            std::vector<std::string> more = {},
                                            json settings = json::object()) {
    work_.Write("if-config.xml", DemoModuleConfig(db_.empty() ? world_->file : db_, loglevel));
    if (tokens) {
      settings["tokens"] = json::array(
          {{{"name", "desk-a"}, {"sha256", Sha256Of(kTokenA)}, {"corporationId", 1}, {"departmentId", 2}},
           {{"name", "desk-b"}, {"sha256", Sha256Of(kTokenB)}, {"corporationId", 3}, {"departmentId", 4}}});
    } else {
      settings["caller"] = {{"corporationId", 1}, {"departmentId", 1}};
    }
    return StartDemoServer(IFHOST_PATH, work_.path(), settings, workers, more);
  }

  // Asks the ifhost binary itself for the digest, so that the configuration holds the form the
  // server under test compares against.
  static std::string Sha256Of(const std::string& token) { return TokenSha256(IFHOST_PATH, token); }

  // `ifhost call` of the same request, as the command line answers it.
  CliRun CallCli(const DemoRequest& request) {
    // Runs in the server's working folder and so reads the if-config.xml that StartServer() wrote:
    // start a server first. The log goes to cli.log to keep these lines out of serve.log, which
    // tests search.
    std::vector<std::string> args = {"call", request.function, "--workdir", work_.path().string(),
                                     "--log", (work_.path() / "cli.log").string(),
                                     "--corporation-id", "1", "--department-id", "1"};
    // The two kinds of function take their input differently. A message becomes one --field
    // argument for each field, for example "--field indexRange=0.05", with the answer asked for as
    // JSON; a text function reads its XML from standard input, named by "-".
    if (request.message) {
      for (const auto& [name, value] : request.fields) {
        args.insert(args.end(), {"--field", name + "=" + value});
      }
      args.push_back("--json");
      return RunCli(args, "");
    }
    args.insert(args.end(), {"--in", "-"});
    return RunCli(args, request.xml);
  }

  static CliRun RunCli(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> command = {IFHOST_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(std::move(command), input);
  }

  std::string LogPath() const { return (work_.path() / "serve.log").string(); }

  // The content type follows the kind of the function: JSON for a message, XML for a text. An
  // empty authorization is the default, for servers without tokens.
  static HttpReply Send(int port, const DemoRequest& request, const std::string& authorization = "") {
    return HttpPost(port, "/v1/functions/" + request.function, request.Body(), authorization,
                    request.message ? "application/json" : "application/xml");
  }

  const DemoRequest& Request(const std::string& function) const { return world_->Request(function); }

  const DemoData* world_ = nullptr;
  // Holds if-config.xml, serve.log and cli.log of one test. It is a member, so it outlives the
  // server, which is a local variable of the test body.
  TempDir work_;
  fs::path db_;  // the database of the module's configuration, when not the demo's
};

TEST_F(ServeDemo, EveryFunctionAnswersAsTheCommandLineDoes) {
  auto server = StartServer(2);
  ASSERT_EQ(world_->requests.size(), 9u);
  WarmUp(server->port(), world_->requests);
  for (const DemoRequest& request : world_->requests) {
    SCOPED_TRACE(request.function);
    const HttpReply reply = Send(server->port(), request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const CliRun cli = CallCli(request);
    ASSERT_EQ(cli.status, 0);
    if (request.message) {
      EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
      const json answer = json::parse(reply.body);
      EXPECT_EQ(answer, json::parse(cli.out));
      const json& sets = answer.at("record_sets");
      ASSERT_FALSE(sets.empty());
      ASSERT_FALSE(sets[0].at("records").empty());
      if (request.function == "history_reprodcut") {
        EXPECT_EQ(sets[0]["fields"][0], "errCode");
        EXPECT_EQ(sets[0]["records"][0][0], 0) << reply.body.substr(0, 300);
      }
    } else {
      EXPECT_EQ(reply.content_type, "application/xml; charset=utf-8");
      // The module's XML, byte for byte in UTF-8: what the command line prints, less
      // its line end.
      EXPECT_EQ(reply.body + "\n", cli.out);
      EXPECT_NE(reply.body.find("<ErrorMsg code=\""), std::string::npos) << reply.body.substr(0, 300);
      // Two functions are another branch's: only their answer's root is theirs for sure.
      if (request.function == "hedging_tracking") {
        EXPECT_EQ(reply.body.rfind("<hedging-out>", 0), 0u) << reply.body.substr(0, 300);
      } else if (request.function == "trend_analysis") {
        EXPECT_EQ(reply.body.rfind("<out>", 0), 0u) << reply.body.substr(0, 300);
      } else {
        EXPECT_NE(reply.body.find("<ErrorMsg code=\"0\""), std::string::npos) << reply.body.substr(0, 300);
      }
    }
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeDemo, ListsTheFunctionsAndCallsThemByNumber) {
  auto server = StartServer(1);
  const HttpReply list = HttpGet(server->port(), "/v1/functions");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.content_type, "application/json; charset=utf-8");
  const json functions = json::parse(list.body).at("functions");
  ASSERT_EQ(functions.size(), 9u);
  const struct {
    int number;
    const char* name;
    const char* kind;
  } expected[] = {
      {1601, "hedging_tracking", "text"},    {1602, "hedging_regression", "text"},
      {1603, "time_varying", "text"},        {1604, "calc_position", "text"},
      {1605, "select_contract", "text"},     {1606, "scenario_analysis", "text"},
      {1607, "trend_analysis", "text"},      {1608, "deposit_analysis", "message"},
      {1609, "history_reprodcut", "message"},
  };
  for (size_t i = 0; i < functions.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(functions[i], (json{{"number", expected[i].number},
                                  {"name", expected[i].name},
                                  {"kind", expected[i].kind}}));
  }
  WarmUp(server->port(), world_->requests);
  const DemoRequest& regression = Request("hedging_regression");
  const HttpReply by_name = Send(server->port(), regression);
  const HttpReply by_number =
      HttpPost(server->port(), "/v1/functions/1602", regression.Body(), "", "application/xml");
  EXPECT_EQ(by_number.status, 200);
  EXPECT_EQ(by_number.body, by_name.body);
  const DemoRequest& deposit = Request("deposit_analysis");
  const HttpReply message_by_number =
      HttpPost(server->port(), "/v1/functions/1608", deposit.Body(), "", "application/json");
  EXPECT_EQ(message_by_number.body, Send(server->port(), deposit).body);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeDemo, RefusesWhatItCannotServe) {
  auto server = StartServer(1, false, 3, {"--max-body-bytes", "4096"});
  const std::string large(4097, ' ');
  const struct {
    const char* label;
    const char* method;
    std::string path;
    std::string body;
    bool chunked;
    int status;
    const char* code;
  } cases[] = {
      {"unknown function", "POST", "/v1/functions/no_such_function", "", false, 404, "unknown_function"},
      {"unknown number", "POST", "/v1/functions/1610", "<a/>", false, 404, "unknown_function"},
      {"unknown path", "GET", "/v2/functions", "", false, 404, "not_found"},
      {"a function read with GET", "GET", "/v1/functions/hedging_regression", "", false, 405,
       "method_not_allowed"},
      {"a message body that is an array", "POST", "/v1/functions/deposit_analysis", "[1, 2]", false,
       400, "bad_request"},
      {"a message body that is no JSON", "POST", "/v1/functions/deposit_analysis",
       "indexRange=0.05", false, 400, "bad_request"},
      {"a message body that is a string", "POST", "/v1/functions/1608", "\"indexRange\"", false,
       400, "bad_request"},
      {"an empty message body", "POST", "/v1/functions/1608", "", false, 400, "bad_request"},
      // A value of the wrong type for a field the table names.
      {"a field that is an object", "POST", "/v1/functions/1608", R"({"indexRange": {}})", false,
       400, "bad_field"},
      {"a field that is true", "POST", "/v1/functions/1609", R"({"l_scheme_id": true})", false,
       400, "bad_field"},
      {"a field that is null", "POST", "/v1/functions/1609", R"({"l_scheme_id": null})", false,
       400, "bad_field"},
      {"in_param as a field", "POST", "/v1/functions/1608", R"({"in_param": "x"})", false, 400,
       "bad_request"},
      {"a text body that is not UTF-8", "POST", "/v1/functions/hedging_regression",
       "<regression-in \xff/>", false, 400, "bad_request"},
      {"a body over the limit", "POST", "/v1/functions/hedging_regression", large, false, 413,
       "body_too_large"},
      {"a chunked body over the limit", "POST", "/v1/functions/hedging_regression", large, true,
       413, "body_too_large"},
      {"a chunked message body over the limit", "POST", "/v1/functions/1608", large, true, 413,
       "body_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpReply reply;
    if (std::string(c.method) == "GET") {
      reply = HttpGet(server->port(), c.path);
    } else if (c.chunked) {
      reply = HttpPostChunked(server->port(), c.path, c.body);
    } else {
      reply = HttpPost(server->port(), c.path, c.body);
    }
    ASSERT_TRUE(reply.answered) << reply.error;
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(ErrorShapeProblem(reply.body, c.code), "");
  }
  // A body at the limit is read, and the server still serves.
  const HttpReply at_limit =
      HttpPost(server->port(), "/v1/functions/hedging_regression", std::string(4096, ' '));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_NE(at_limit.body.find("<ErrorMsg code=\"-1\""), std::string::npos) << at_limit.body;
  EXPECT_EQ(Send(server->port(), Request("deposit_analysis")).status, 200);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeDemo, IdsComeFromTheTokenNeverFromTheBody) {
  auto server = StartServer(1, /*tokens=*/true, /*loglevel=*/0);
  const DemoRequest& deposit = Request("deposit_analysis");
  // The body claims other ids; the token's reach the module.
  json claims = json::parse(deposit.Body());
  claims["corporationId"] = "99";
  claims["departmentId"] = 98;
  const HttpReply with_a = HttpPost(server->port(), "/v1/functions/deposit_analysis", claims.dump(),
                                    Bearer(kTokenA), "application/json");
  EXPECT_EQ(with_a.status, 200) << with_a.body;
  const HttpReply with_b = Send(server->port(), Request("hedging_regression"), Bearer(kTokenB));
  EXPECT_EQ(with_b.status, 200) << with_b.body;

  for (const std::string& authorization : {std::string(), Bearer("serve-test-token-c"),
                                           Bearer(std::string(kTokenA).substr(1))}) {
    SCOPED_TRACE(authorization);
    const HttpReply refused = Send(server->port(), deposit, authorization);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(ErrorShapeProblem(refused.body, "unauthorized"), "");
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();

  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("[deposit_analysis]进入[公司id=1][部门id=2]"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("[hedging_regression][公司id=3][部门id=4]"), std::string::npos);
  EXPECT_EQ(log.find("公司id=99"), std::string::npos);
  EXPECT_EQ(log.find("部门id=98"), std::string::npos);
  for (const char* secret : {kTokenA, kTokenB, "serve-test-token-c"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The module's database password is encrypted in its file, and never logged.
  EXPECT_EQ(log.find("<password>"), std::string::npos);
  EXPECT_EQ(log.find("ifhedge</password>"), std::string::npos);
}

TEST_F(ServeDemo, WorkerEndedByALostDatabaseIsAnswered503ThenServes) {
  // The module ends its process when it cannot log in: here its database is not
  // there yet.
  db_ = work_.path() / "later.db";
  auto server = StartServer(1);
  const DemoRequest& regression = Request("hedging_regression");
  const HttpReply lost = Send(server->port(), regression);
  EXPECT_EQ(lost.status, 503) << lost.body;
  EXPECT_EQ(ErrorShapeProblem(lost.body, "worker_lost"), "");

  fs::copy_file(world_->file, db_);
  const HttpReply served = Send(server->port(), regression);
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_NE(served.body.find("<ErrorMsg code=\"0\""), std::string::npos) << served.body.substr(0, 300);
  EXPECT_NE(ReadFile(LogPath()).find("数据库连接失败进程退出"), std::string::npos);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeDemo, ConcurrentClientsGetTheAnswersOfSequentialRequests) {
  constexpr int kClients = 16;
  constexpr int kWorkers = 4;
  const char* seconds_text = std::getenv("IFHEDGE_SERVE_SOAK_SECONDS");
  const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 3.0;
  auto server = StartServer(kWorkers);
  // The two functions another branch finishes are left out: their answers are theirs.
  std::vector<const DemoRequest*> mix;
  for (const DemoRequest& request : world_->requests) {
    if (request.function != "hedging_tracking" && request.function != "trend_analysis") {
      mix.push_back(&request);
    }
  }
  // Sent alone, after the warm-up: twice, to show that an answer does not depend on
  // what came before.
  WarmUp(server->port(), world_->requests);
  std::map<std::string, std::string> alone;
  int sent = static_cast<int>(world_->requests.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (const DemoRequest* request : mix) {
      const HttpReply reply = Send(server->port(), *request);
      ++sent;
      ASSERT_EQ(reply.status, 200) << request->function;
      if (pass == 0) {
        alone[request->function] = reply.body;
      } else {
        ASSERT_EQ(reply.body, alone[request->function]) << request->function;
      }
    }
  }

  std::atomic<int> answered{0};
  std::mutex mutex;
  std::vector<std::string> wrong;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      // One connection per client, as a real client keeps: a new one per request
      // churned some 10,000 loopback connections in three seconds, and on a loaded
      // machine one of them now and then closed before the server read a request.
      HttpConnection http(server->port());
      for (size_t i = static_cast<size_t>(client); std::chrono::steady_clock::now() < end; i += 3) {
        const DemoRequest& request = *mix[i % mix.size()];
        const HttpResponse reply = http.Request(
            "POST", "/v1/functions/" + request.function,
            {{"Content-Type", request.message ? "application/json" : "application/xml"}}, request.Body());
        ++answered;
        if (!reply.answered || reply.status != 200 || reply.body != alone[request.function]) {
          std::lock_guard<std::mutex> lock(mutex);
          wrong.push_back(request.function + ": " +
                          (reply.answered ? std::to_string(reply.status) + " " + reply.body.substr(0, 200)
                                          : reply.error));
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
  EXPECT_GT(answered.load(), kClients);

  // Every request reached a worker, no worker ever held two at once, none ended.
  const std::string metrics = HttpGet(server->port(), "/metrics").body;
  EXPECT_EQ(MetricSum(metrics, "ifhost_worker_requests_total"), sent + answered.load());
  for (int worker = 0; worker < kWorkers; ++worker) {
    SCOPED_TRACE(worker);
    const std::string slot = "{worker=\"" + std::to_string(worker) + "\"}";
    EXPECT_EQ(MetricValue(metrics, "ifhost_worker_max_concurrent_requests" + slot), 1);
    EXPECT_GT(MetricValue(metrics, "ifhost_worker_requests_total" + slot).value_or(0), 0);
  }
  EXPECT_EQ(MetricValue(metrics, "ifhost_worker_restarts_total"), 0);
  EXPECT_EQ(MetricValue(metrics, "ifhost_queue_rejected_total"), 0);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// One call sent alone as a client that wants JSON answers sends it: what a batch's
// item answers.
HttpResponse SendAlone(int port, const std::string& path, const std::string& body,
                       const std::string& content_type) {
  HttpConnection http(port);
  return http.Request("POST", path, {{"Content-Type", content_type}, {"Accept", "application/json"}}, body);
}

// The item {"function", "request"} of a demo request, with the function as `function`.
json BatchItemOf(const DemoRequest& request, const json& function) {
  return {{"function", function},
          {"request", request.message ? json::parse(request.Body()) : json(request.xml)}};
}

// A batch of every function, text and message, with items that fail among them: each
// item answers what the same request sent alone answers, in the batch's order; a bad
// item is its own error while the others answer; the items are counted as calls.
TEST_F(ServeDemo, BatchItemsAnswerAsTheSameRequestsSentAlone) {
  auto server = StartServer(4);
  WarmUp(server->port(), world_->requests);
  struct Case {
    std::string label;
    json item;
    std::string path;  // the same request alone: its path, body and type
    std::string body;
    std::string content_type;
    std::string function;  // the registered name it counts under; "" for none
    int status;
    const char* code;  // of an error
  };
  std::vector<Case> cases;
  for (const DemoRequest& request : world_->requests) {
    cases.push_back({request.function, BatchItemOf(request, request.function),
                     "/v1/functions/" + request.function, request.Body(),
                     request.message ? "application/json" : "application/xml", request.function, 200,
                     nullptr});
  }
  const DemoRequest& regression = Request("hedging_regression");
  const DemoRequest& deposit = Request("deposit_analysis");
  const Case failing[] = {
      {"an unknown function", {{"function", "no_such_function"}, {"request", "<a/>"}},
       "/v1/functions/no_such_function", "<a/>", "application/xml", "", 404, "unknown_function"},
      {"a function by number", BatchItemOf(regression, 1602), "/v1/functions/1602", regression.xml,
       "application/xml", "hedging_regression", 200, nullptr},
      {"a field that is an object",
       {{"function", "deposit_analysis"}, {"request", {{"indexRange", json::object()}}}},
       "/v1/functions/deposit_analysis", R"({"indexRange":{}})", "application/json", "deposit_analysis", 400,
       "bad_field"},
      {"a text function's JSON request", {{"function", "hedging_regression"}, {"request", regression.json}},
       "/v1/functions/hedging_regression", regression.json.dump(), "application/json", "hedging_regression",
       200, nullptr},
      {"a misspelled field", {{"function", "deposit_analysis"}, {"request", {{"indexrange", 0.05}}}},
       "/v1/functions/deposit_analysis", R"({"indexrange":0.05})", "application/json", "deposit_analysis", 400,
       "unknown_field"},
      {"a text for a message function", {{"function", "deposit_analysis"}, {"request", "indexRange=0.05"}},
       "/v1/functions/deposit_analysis", "indexRange=0.05", "application/xml", "deposit_analysis", 400,
       "bad_request"},
      {"a list for a message function", {{"function", 1609}, {"request", json::array({1, 2})}},
       "/v1/functions/1609", "[1,2]", "application/json", "history_reprodcut", 400, "bad_request"},
      {"a message function by number", BatchItemOf(deposit, 1608), "/v1/functions/1608", deposit.Body(),
       "application/json", "deposit_analysis", 200, nullptr},
      {"in_param as a field", {{"function", "history_reprodcut"}, {"request", {{"in_param", "x"}}}},
       "/v1/functions/history_reprodcut", R"({"in_param":"x"})", "application/json", "history_reprodcut", 400,
       "bad_request"},
  };
  // Between the good ones: every other item, from the second on, is one of these.
  for (size_t i = 0; i < std::size(failing); ++i) cases.insert(cases.begin() + 2 * i + 1, failing[i]);

  json batch = json::array();
  for (const Case& c : cases) batch.push_back(c.item);
  const std::string before = HttpGet(server->port(), "/metrics").body;
  const HttpReply reply = HttpPost(server->port(), "/v1/batch", batch.dump(), "", "application/json");
  const std::string after = HttpGet(server->port(), "/metrics").body;
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
  const json answers = json::parse(reply.body);
  ASSERT_TRUE(answers.is_array());
  ASSERT_EQ(answers.size(), cases.size());
  std::map<std::string, int> answered;  // "function code": items, for the metrics
  int reached = 0;                      // items a worker served
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(i) + ": " + c.label);
    const json& answer = answers[i];
    EXPECT_EQ(answer.size(), 2u) << answer.dump().substr(0, 300);
    EXPECT_EQ(answer.value("status", 0), c.status) << answer.dump().substr(0, 300);
    const HttpResponse alone = SendAlone(server->port(), c.path, c.body, c.content_type);
    ASSERT_TRUE(alone.answered) << alone.error;
    EXPECT_EQ(answer["status"], alone.status);
    EXPECT_EQ(alone.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer["answer"], json::parse(alone.body));
    if (c.code != nullptr) {
      EXPECT_EQ(ErrorShapeProblem(answer["answer"].dump(), c.code), "");
    } else {
      EXPECT_FALSE(answer["answer"].contains("error")) << answer.dump().substr(0, 300);
      EXPECT_TRUE(answer["answer"].contains("outcome")) << answer.dump().substr(0, 300);
    }
    if (!c.function.empty()) ++answered[c.function + " " + std::to_string(c.status)];
    reached += c.status == 200 ? 1 : 0;
  }
  // The route counts the batch once; each item counts under its function as a call.
  const auto delta = [&](const std::string& series) {
    return MetricValue(after, series).value_or(0) - MetricValue(before, series).value_or(0);
  };
  EXPECT_EQ(delta("ifhost_http_responses_total{route=\"/v1/batch\",code=\"200\"}"), 1);
  EXPECT_EQ(delta("ifhost_http_responses_total{route=\"/v1/functions/{name}\",code=\"200\"}"), 0);
  for (const auto& [key, count] : answered) {
    SCOPED_TRACE(key);
    const std::string function = key.substr(0, key.find(' '));
    const std::string code = key.substr(key.find(' ') + 1);
    EXPECT_EQ(delta("ifhost_requests_total{function=\"" + function + "\",code=\"" + code + "\"}"), count);
  }
  const char* served = "ifhost_worker_requests_total";
  EXPECT_EQ(MetricSum(after, served) - MetricSum(before, served), reached);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// What is refused as a whole (not an array, over 100 items, nested over 64 deep, over
// the body limit, not a POST), what is an item's own refusal (an item that is not an
// object naming a function and its request), and the largest and the smallest batch.
TEST_F(ServeDemo, BatchLimitsAndItemsThatAreNoItems) {
  auto server = StartServer(2);
  constexpr size_t kLimit = 1048576;  // max_body_bytes by default
  WarmUp(server->port(), world_->requests);
  const DemoRequest& regression = Request("hedging_regression");
  const json item = BatchItemOf(regression, "hedging_regression");
  json too_many = json::array();
  for (int i = 0; i < 101; ++i) too_many.push_back(item);
  ASSERT_LE(too_many.dump().size(), kLimit);
  // An item whose request nests `levels` deep, two levels below the batch's array.
  // (Appended, not added to a literal: g++ 12's -Wrestrict misreads "…" + std::string.)
  const auto nested = [](size_t levels) {
    std::string body = R"([{"function": "deposit_analysis", "request": )";
    body.append(levels, '[').append(levels, ']').append("}]");
    return body;
  };
  std::string over_limit(kLimit + 2, ' ');
  over_limit.front() = '[';
  over_limit.back() = ']';
  const struct {
    const char* label;
    std::string body;
    int status;
    const char* code;
  } refused[] = {
      {"an object", item.dump(), 400, "bad_request"},
      {"a string", "\"[]\"", 400, "bad_request"},
      {"a number", "1", 400, "bad_request"},
      {"no JSON", "[{\"function\": ", 400, "bad_request"},
      {"JSON with a byte that is not UTF-8", "[\"\xff\"]", 400, "bad_request"},
      {"an empty body", "", 400, "bad_request"},
      {"101 items", too_many.dump(), 413, "too_many_items"},
      {"nested 65 deep", nested(63), 400, "bad_request"},
      {"nested 400,000 deep", nested(399998), 400, "bad_request"},
      {"a body over the limit", over_limit, 413, "body_too_large"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    const HttpReply reply = HttpPost(server->port(), "/v1/batch", c.body, "", "application/json");
    ASSERT_TRUE(reply.answered) << reply.error;
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(ErrorShapeProblem(reply.body, c.code), "");
  }
  const HttpReply get = HttpGet(server->port(), "/v1/batch");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(ErrorShapeProblem(get.body, "method_not_allowed"), "");
  EXPECT_EQ(get.headers.at("allow"), "POST");

  // 100 items are a batch: each answers as the request alone does.
  too_many.erase(too_many.end() - 1);
  const HttpReply hundred = HttpPost(server->port(), "/v1/batch", too_many.dump(), "", "application/json");
  ASSERT_EQ(hundred.status, 200) << hundred.body.substr(0, 300);
  const HttpResponse alone =
      SendAlone(server->port(), "/v1/functions/hedging_regression", regression.xml, "application/xml");
  ASSERT_EQ(alone.status, 200);
  const json expected = {{"status", 200}, {"answer", json::parse(alone.body)}};
  const json answers = json::parse(hundred.body);
  ASSERT_EQ(answers.size(), 100u);
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i], expected);
  }
  const HttpReply empty = HttpPost(server->port(), "/v1/batch", "[]", "", "application/json");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");
  // 64 deep is a batch; brackets in a text are no nesting. A list is no message request.
  std::string text_item = R"({"function": "x", "request": ")";
  text_item.append(200, '[').append("\"},");
  const HttpReply deep =
      HttpPost(server->port(), "/v1/batch", nested(62).insert(1, text_item), "", "application/json");
  ASSERT_EQ(deep.status, 200) << deep.body;
  const json deep_items = json::parse(deep.body);
  ASSERT_EQ(deep_items.size(), 2u);
  EXPECT_EQ(deep_items[0]["status"], 404);
  EXPECT_EQ(deep_items[1]["status"], 400);
  EXPECT_EQ(ErrorShapeProblem(deep_items[1]["answer"].dump(), "bad_request"), "");

  // Items that are not {"function", "request"} are their own 400; the good one answers.
  const json odd = json::array({5, "hedging_regression", json::array({item}), json::object(),
                                {{"function", "hedging_regression"}},
                                {{"request", regression.xml}},
                                {{"function", true}, {"request", regression.xml}},
                                {{"function", 1602.5}, {"request", regression.xml}},
                                {{"function", json::array({"hedging_regression"})},
                                 {"request", regression.xml}},
                                item});
  const HttpReply mixed = HttpPost(server->port(), "/v1/batch", odd.dump(), "", "application/json");
  ASSERT_EQ(mixed.status, 200) << mixed.body;
  const json items = json::parse(mixed.body);
  ASSERT_EQ(items.size(), odd.size());
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    SCOPED_TRACE(odd[i].dump());
    EXPECT_EQ(items[i]["status"], 400);
    EXPECT_EQ(ErrorShapeProblem(items[i]["answer"].dump(), "bad_request"), "");
  }
  EXPECT_EQ(items.back(), expected);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// The dashboard's files and Chart.js, served without a token under a policy that
// lets a page load only what this server serves.
TEST_F(ServeDemo, ServesTheDashboardFilesToAnyoneAndNothingElse) {
  TempDir files;
  files.Write("index.html", "<!doctype html><title>t</title>");
  fs::create_directories(files.path() / "js");
  files.Write("js/main.js", "export const x = 1;");
  const fs::path chart = files.Write("chart.min.js", "window.Chart = {};");
  auto server = StartServer(1, /*tokens=*/true, 3,
                            {"--dashboard-dir", files.path().string()},
                            {{"chartjs", chart.string()}});
  const struct {
    const char* path;
    const char* body;
    const char* type;
  } served[] = {
      {"/", "<!doctype html><title>t</title>", "text/html; charset=utf-8"},
      {"/js/main.js", "export const x = 1;", "text/javascript; charset=utf-8"},
      {"/vendor/chart.js", "window.Chart = {};", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.path);
    HttpReply reply = HttpGet(server->port(), c.path);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.content_type, c.type);
    EXPECT_EQ(reply.headers["content-security-policy"].rfind("default-src 'self';", 0), 0u);
    EXPECT_NE(reply.headers["content-security-policy"].find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
  }
  for (const char* path : {"/missing.html", "/../serve.log", "/%2e%2e/serve.log", "/js/",
                           "/v1/nothing", "/chart.min.js/.."}) {
    SCOPED_TRACE(path);
    const HttpReply reply = HttpGet(server->port(), path);
    EXPECT_EQ(reply.status, 404) << reply.body;
    EXPECT_EQ(ErrorShapeProblem(reply.body, "not_found"), "");
  }
  // The API keeps its token.
  EXPECT_EQ(HttpGet(server->port(), "/v1/functions").status, 401);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();

  EXPECT_EQ(ReadFile(LogPath()).find("ifhost serve: no "), std::string::npos) << ReadFile(LogPath());

  // Either missing is said at start, in the log and on stderr, and the API serves on.
  fs::remove(chart);
  server = StartServer(1, false, 3, {"--dashboard-dir", files.path().string()},
                       {{"chartjs", chart.string()}});
  const HttpReply missing = HttpGet(server->port(), "/vendor/chart.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(ErrorShapeProblem(missing.body, "not_found"), "");
  EXPECT_NE(missing.body.find("libjs-chart.js"), std::string::npos) << missing.body;
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
  const std::string no_chart = "no Chart.js at [" + chart.string() + "]";
  EXPECT_NE(ReadFile(LogPath()).find("WARN ifhost serve: " + no_chart), std::string::npos);
  EXPECT_NE(server->Stderr().find("ifhost: warning: " + no_chart), std::string::npos) << server->Stderr();
  EXPECT_EQ(ReadFile(LogPath()).find("no dashboard"), std::string::npos);

  const TempDir empty;
  server = StartServer(1, false, 3, {"--dashboard-dir", empty.path().string()});
  EXPECT_EQ(HttpGet(server->port(), "/").status, 404);
  EXPECT_EQ(HttpGet(server->port(), "/v1/functions").status, 200);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
  EXPECT_NE(ReadFile(LogPath()).find("WARN ifhost serve: no dashboard at [" + empty.path().string() + "]"),
            std::string::npos)
      << ReadFile(LogPath());
}

TEST_F(ServeDemo, ServesDebiansChartJsByDefault) {
  const fs::path debian = "/usr/share/javascript/chart.js/chart.min.js";
  ASSERT_TRUE(fs::exists(debian)) << "libjs-chart.js is not installed (scripts/setup installs it)";
  auto server = StartServer(1);
  const HttpReply reply = HttpGet(server->port(), "/vendor/chart.js");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ReadFile(debian));
  EXPECT_EQ(HttpGet(server->port(), "/").status, 200);  // the build's share/ beside bin/
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
  EXPECT_EQ(ReadFile(LogPath()).find("ifhost serve: no "), std::string::npos) << ReadFile(LogPath());
}

// The reference data against the demo database read directly: the calendar, the
// indices and contracts, and the schemes the token's organisation may see with
// their holdings (a short scheme's instance, a long scheme's purchase list).
TEST_F(ServeDemo, ReferenceDataIsTheDatabasesForTheTokensOrganisation) {
  auto server = StartServer(1, /*tokens=*/true);
  const HttpReply refused = HttpGet(server->port(), "/v1/reference");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(ErrorShapeProblem(refused.body, "unauthorized"), "");

  const HttpReply reply = HttpGet(server->port(), "/v1/reference", Bearer(kTokenA));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
  const json data = json::parse(reply.body);
  const DemoQuery& query = world_->query;
  auto numbers = [&](const std::string& sql) {
    json out = json::array();
    for (const auto& row : query(sql)) out.push_back(std::stoll(row[0]));
    return out;
  };
  const std::string today = query("select l_init_date from tsysteminfo")[0][0];
  EXPECT_EQ(data["systemDate"], std::stoll(today));
  EXPECT_EQ(data["tradingDays"],
            numbers("select l_date from tmarkettradeday where vc_tradeday_type = '00' and "
                    "c_trade_flag = '1' and l_date <= " + today + " order by l_date"));
  json indices = json::array();
  for (const auto& row : query("select vc_inter_code, vc_stock_name from tstockinfo where "
                               "c_stock_type = 'Z' order by vc_inter_code")) {
    indices.push_back({{"code", row[0]}, {"name", row[1]}});
  }
  EXPECT_EQ(data["indices"], indices);
  const auto contracts = query("select vc_inter_code, vc_target_code, l_kind_no, l_multiple, en_price, "
                               "l_last_settlement_date from tfuturesinfo order by vc_target_code, l_kind_no");
  ASSERT_EQ(data["contracts"].size(), contracts.size());
  for (size_t i = 0; i < contracts.size(); ++i) {
    const json& c = data["contracts"][i];
    EXPECT_EQ(c["code"], contracts[i][0]);
    EXPECT_EQ(c["index"], contracts[i][1]);
    EXPECT_EQ(c["kind"], std::stoll(contracts[i][2]));
    EXPECT_EQ(c["multiple"], std::stoll(contracts[i][3]));
    EXPECT_DOUBLE_EQ(c["price"].get<double>(), std::stod(contracts[i][4]));
    EXPECT_EQ(c["lastSettlementDate"], std::stoll(contracts[i][5]));
  }

  // Token A acts for organisation 1: the schemes in force added by its operators.
  const auto schemes = query(
      "select h.l_scheme_id, h.vc_scheme_name, h.c_scheme_type, h.l_fund_id from tcl_hedgingscheme h "
      "join toperator o on o.l_operator_no = h.l_add_operator where o.l_org_id = 1 and "
      "h.c_scheme_status in ('4', '5') order by h.l_scheme_id");
  ASSERT_FALSE(schemes.empty());
  ASSERT_EQ(data["schemes"].size(), schemes.size());
  bool saw_short = false;
  bool saw_long = false;
  for (size_t i = 0; i < schemes.size(); ++i) {
    const json& scheme = data["schemes"][i];
    SCOPED_TRACE(schemes[i][0]);
    EXPECT_EQ(scheme["id"], std::stoll(schemes[i][0]));
    EXPECT_EQ(scheme["name"], schemes[i][1]);
    EXPECT_EQ(scheme["type"], schemes[i][2]);
    const bool long_scheme = schemes[i][2] == "1" || schemes[i][2] == "3" || schemes[i][2] == "5";
    (long_scheme ? saw_long : saw_short) = true;
    const std::string sql =
        long_scheme
            ? "select b.vc_inter_code, l.l_hedge_amount, b.en_last_price from tcl_longhedgestock l "
              "join tstockinfo b on b.vc_report_code = l.vc_report_code and b.c_market_no = l.c_market_no "
              "where l.l_scheme_id = " + schemes[i][0] + " and l.l_hedge_amount > 0 order by b.vc_inter_code"
            : "select s.vc_inter_code, sum(s.l_current_amount), b.en_last_price from tinstancestock s "
              "join tcl_hedgingscheme h on h.l_instance_id = s.l_batch_serial_no "
              "join tstockinfo b on b.vc_inter_code = s.vc_inter_code where h.l_scheme_id = " +
                  schemes[i][0] + " and b.c_stock_type <> 'R' group by s.vc_inter_code "
                  "having sum(s.l_current_amount) > 0 order by s.vc_inter_code";
    const auto stocks = query(sql);
    ASSERT_FALSE(stocks.empty());
    ASSERT_EQ(scheme["stocks"].size(), stocks.size());
    for (size_t k = 0; k < stocks.size(); ++k) {
      EXPECT_EQ(scheme["stocks"][k]["code"], stocks[k][0]);
      EXPECT_EQ(scheme["stocks"][k]["amount"], std::stoll(stocks[k][1]));
      EXPECT_DOUBLE_EQ(scheme["stocks"][k]["price"].get<double>(), std::stod(stocks[k][2]));
    }
  }
  EXPECT_TRUE(saw_short && saw_long);
  // The funds of the schemes above, whatever the department (token A's is 2, which
  // holds fund 3 alone): the margin service answers for all of them.
  std::vector<int64_t> funds;
  for (const auto& scheme : schemes) funds.push_back(std::stoll(scheme[3]));
  std::sort(funds.begin(), funds.end());
  funds.erase(std::unique(funds.begin(), funds.end()), funds.end());
  EXPECT_EQ(data["funds"], json(funds));
  EXPECT_EQ(data["funds"], json::array({1, 2, 3}));

  // Token B acts for organisation 3, which has no operator: the same calendar, no scheme.
  const HttpReply other = HttpGet(server->port(), "/v1/reference", Bearer(kTokenB));
  ASSERT_EQ(other.status, 200) << other.body;
  const json theirs = json::parse(other.body);
  EXPECT_EQ(theirs["tradingDays"], data["tradingDays"]);
  EXPECT_TRUE(theirs["schemes"].empty());
  EXPECT_TRUE(theirs["funds"].empty());
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeDemo, ReferenceDataThatCannotBeReadSaysWhy) {
  db_ = work_.path() / "no-date.db";
  fs::copy_file(world_->file, db_);
  ::Run("sqlite3 " + db_.string() + " 'delete from tsysteminfo'");
  auto server = StartServer(1);
  const HttpReply reply = HttpGet(server->port(), "/v1/reference");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(ErrorShapeProblem(reply.body, "reference_failed"), "");
  EXPECT_NE(reply.body.find("system date"), std::string::npos) << reply.body;

  // Without a database the message says so, and never shows a password.
  work_.Write("if-config.xml", DemoModuleConfig(work_.path() / "gone.db", 3));
  const HttpReply gone = HttpGet(server->port(), "/v1/reference");
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(ErrorShapeProblem(gone.body, "reference_failed"), "");
  EXPECT_NE(gone.body.find("cannot connect"), std::string::npos) << gone.body;
  EXPECT_EQ(gone.body.find("ifhedge</password>"), std::string::npos);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

}  // namespace
