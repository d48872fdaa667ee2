// `ifhost serve` with a stand-in module (serve_fixture_module.cc) whose requests can
// hold their worker, crash it or end it on cue: workers that die are answered 503
// and replaced, a full queue is refused, /healthz and /metrics answer while every
// worker is busy, SIGTERM lets the request in progress finish, tokens decide who
// may call and for whom, a batch's items run at once over the workers and fail alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "serve_client.h"
#include "support/child_process.h"
#include "support/demo_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tokens of at least 32 characters, as `ifhost token-hash` wants them.
constexpr const char* kTokenA = "fixture-token-a-5b1f0c-8e27d4a19f3b6c";
constexpr const char* kTokenB = "fixture-token-b-93de27-41c0be7a5d82f9";

// The configuration holds a token's SHA-256 and not the token, so the tests need the digest of
// each one. It is obtained through the ifhost binary under test, which keeps the digest in step
// with what the server will compare.
std::string TokenHash(const std::string& token) { return TokenSha256(IFHOST_PATH, token); }

// googletest builds a new fixture object for each test, so each one starts with its own empty pair
// of directories and its own log. Held requests are steered through files in holds_: a worker
// shows there that it holds a request, and Release() writes the file that ends the wait.
class ServeFixture : public ::testing::Test {
 protected:
  // A server of the fixture module with `workers` and more options after those.
  std::unique_ptr<ServeProcess> StartServer(int workers, std::vector<std::string> more = {}) {
    // The log and the working directory both lie in dir_, so a test can read the log through
    // LogPath() after the server has stopped.
    std::vector<std::string> args = {"--module", FIXTURE_MODULE, "--workdir", dir_.path().string(),
                                     "--log", LogPath(), "--workers", std::to_string(workers)};
    args.insert(args.end(), more.begin(), more.end());
    auto server = std::make_unique<ServeProcess>(IFHOST_PATH, args);
    std::string error;
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and cannot
    // stand in a function that returns one. A failed start is therefore recorded here and the
    // caller still gets the object. Tests read the port from port() after the start and do not
    // choose one themselves.
    EXPECT_TRUE(server->Start(0, &error)) << error;
    return server;
  }

  // A configuration with the two tokens: A acts for 11/12, B for 21/22.
  std::string TokenConfig() const {
    // The ids differ between the two tokens, and from the 0/0 that echo reports without a
    // configuration, so an echo answer shows by itself whose token it ran under.
    return dir_
        .Write("ifhost.json",
               "{\"serve\": {\"tokens\": ["
               "{\"name\": \"desk-a\", \"sha256\": \"" + TokenHash(kTokenA) +
                   "\", \"corporationId\": 11, \"departmentId\": 12},"
                   "{\"name\": \"desk-b\", \"sha256\": \"" + TokenHash(kTokenB) +
                   "\", \"corporationId\": 21, \"departmentId\": 22}]}}")
        .string();
  }

  std::string LogPath() const { return (dir_.path() / "serve.log").string(); }

  // Sends a "hold" request on its own thread; the worker holds it until Release().
  std::future<HttpReply> Hold(int port) {
    // The directory is copied into the lambda as text, so the thread does not touch the fixture. A
    // future from std::async waits in its destructor for the thread to end, so the request must be
    // released, or its worker ended, before the future goes out of scope.
    return std::async(std::launch::async, [port, dir = holds_.path().string()] {
      return HttpPost(port, "/v1/functions/hold", dir);
    });
  }
  // The pids of the workers holding a request now.
  std::vector<pid_t> Held() const {
    // A worker that holds a request leaves a file named after its pid: "held-4711" passes the
    // prefix test and substr(5) leaves 4711. Other names, such as the "release" file, are skipped.
    // Directory order is unspecified, so callers use the count, or the front when there is just
    // one.
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(holds_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("held-", 0) == 0) pids.push_back(std::stoi(name.substr(5)));
    }
    return pids;
  }
  // One file ends every hold of the test, since all of them are given the same directory. It is
  // not removed again, so it also lets items through that reach a worker only after this call, as
  // the last two of the six-item batch do.
  void Release() const { holds_.Write("release", ""); }

  // Each call fetches the metrics anew. Values that must belong to the same moment have to be read
  // from one returned string.
  static std::string Metrics(int port) { return HttpGet(port, "/metrics").body; }

  // A batch of `items` sent on its own thread.
  static std::future<HttpReply> Batch(int port, const json& items, const std::string& authorization = "") {
    // The items are turned into text while the captures are made, on the calling thread, so the
    // reference to `items` need not outlive this call.
    return std::async(std::launch::async, [port, body = items.dump(), authorization] {
      return HttpPost(port, "/v1/batch", body, authorization, "application/json");
    });
  }
  // A text function's answer in a batch.
  static json EchoAnswer(const std::string& out) {
    // Tests compare this whole object with the item's answer, so a missing, additional or
    // differently typed member fails as well. 7101 is echo's number, which a request may also use
    // in place of the name.
    return {{"status", 200}, {"answer", {{"function", "echo"}, {"number", 7101}, {"out_param", out}}}};
  }

  // Members of the fixture outlive the locals of a test body, so the directories still exist while
  // a ServeProcess declared in the test is being destroyed.
  TempDir dir_;
  // Kept apart from dir_, so the log and the configuration files do not mix with the files that
  // signal holds.
  TempDir holds_;
};

// Four workers, a batch of six items that hold: four are held at once, the other two
// wait for a worker of the batch's own (not in the pool's queue), and /healthz answers
// all the while.
TEST_F(ServeFixture, BatchItemsRunAtOnceOverTheWorkers) {
  auto server = StartServer(4);
  json items = json::array();
  for (int i = 0; i < 6; ++i) items.push_back({{"function", "hold"}, {"request", holds_.path().string()}});
  std::future<HttpReply> batch = Batch(server->port(), items);
  // The batch is sent from another thread, so nothing is known to be held until the files appear.
  // The checks below count on all four workers being busy, hence the wait for exactly four.
  ASSERT_TRUE(WaitUntil([&] { return Held().size() == 4; }));

  const HttpReply health = HttpGet(server->port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"busy\":4"), std::string::npos) << health.body;
  EXPECT_NE(health.body.find("\"waiting\":0"), std::string::npos) << health.body;
  const std::string metrics = Metrics(server->port());
  EXPECT_EQ(MetricValue(metrics, "ifhost_workers_busy"), 4);
  EXPECT_EQ(MetricValue(metrics, "ifhost_queue_waiting"), 0);
  // A wait of zero only polls. A timeout proves the batch was still open after the health and
  // metrics replies came back, so those figures do describe a batch in progress.
  EXPECT_EQ(batch.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  Release();
  const HttpReply reply = batch.get();
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answers = json::parse(reply.body);
  ASSERT_EQ(answers.size(), 6u);
  const json held = {{"status", 200},
                     {"answer", {{"function", "hold"}, {"number", 7102}, {"out_param", "<held/>"}}}};
  for (const json& answer : answers) EXPECT_EQ(answer, held);
  const std::string after = Metrics(server->port());
  // Two counts are kept apart here: each item counts as a request of its function, giving 6, while
  // the batch as a whole is one HTTP response of its route.
  EXPECT_EQ(MetricValue(after, "ifhost_requests_total{function=\"hold\",code=\"200\"}"), 6);
  EXPECT_EQ(MetricValue(after, "ifhost_http_responses_total{route=\"/v1/batch\",code=\"200\"}"), 1);
  EXPECT_EQ(MetricValue(after, "ifhost_queue_rejected_total"), 0);
  for (int worker = 0; worker < 4; ++worker) {
    SCOPED_TRACE(worker);
    const std::string slot = "{worker=\"" + std::to_string(worker) + "\"}";
    // Six items over four workers mean that at least one worker served two or more. A maximum of 1
    // in every slot shows that it took them one after the other.
    EXPECT_EQ(MetricValue(after, "ifhost_worker_max_concurrent_requests" + slot), 1);
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// A batch needs a token as every /v1 route does, and its items act for the token's ids;
// an item whose worker crashes or whose entry routine throws is its own answer, the
// others are served; the log has a line per item and one for the batch, never a token.
TEST_F(ServeFixture, BatchItemsActForTheCallerAndFailAlone) {
  auto server = StartServer(2, {"--config", TokenConfig()});
  // The two failing items stand between good ones, so the answers after them show that the batch
  // went on. The third item calls echo by its number instead of its name.
  const json items = json::array({{{"function", "echo"}, {"request", "a"}},
                                  {{"function", "crash"}, {"request", ""}},
                                  {{"function", 7101}, {"request", "b"}},
                                  {{"function", "throws"}, {"request", ""}},
                                  {{"function", "echo"}, {"request", "c"}}});
  // Without a token the batch is refused as a whole: the reply is a single error object, not an
  // array with one error per item. The metric below confirms that no echo item ran.
  const HttpReply refused = Batch(server->port(), items).get();
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(ErrorShapeProblem(refused.body, "unauthorized"), "");
  EXPECT_EQ(refused.www_authenticate, "Bearer realm=\"ifhost\"");
  EXPECT_EQ(MetricValue(Metrics(server->port()), "ifhost_requests_total{function=\"echo\",code=\"200\"}"), 0);

  const HttpReply reply = Batch(server->port(), items, Bearer(kTokenA)).get();
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answers = json::parse(reply.body);
  ASSERT_EQ(answers.size(), 5u);
  // Answers are matched to items by position, so this also checks that they come back in the order
  // sent, whichever worker finished first.
  EXPECT_EQ(answers[0], EchoAnswer("<echo corporation='11' department='12'>a</echo>"));
  EXPECT_EQ(answers[1]["status"], 503);
  EXPECT_EQ(ErrorShapeProblem(answers[1]["answer"].dump(), "worker_lost"), "");
  EXPECT_EQ(answers[2], EchoAnswer("<echo corporation='11' department='12'>b</echo>"));
  EXPECT_EQ(answers[3]["status"], 500);
  EXPECT_EQ(ErrorShapeProblem(answers[3]["answer"].dump(), "module_failed"), "");
  EXPECT_EQ(answers[4], EchoAnswer("<echo corporation='11' department='12'>c</echo>"));

  // The same item under the other token gives other ids, which shows that the ids come from the
  // token and not from the request.
  const HttpReply other = Batch(server->port(), json::array({items[0]}), Bearer(kTokenB)).get();
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(json::parse(other.body),
            json::array({EchoAnswer("<echo corporation='21' department='22'>a</echo>")}));

  const std::string metrics = Metrics(server->port());
  const struct {
    const char* series;
    double count;
  } counted[] = {
      {"ifhost_requests_total{function=\"echo\",code=\"200\"}", 4},
      {"ifhost_requests_total{function=\"crash\",code=\"503\"}", 1},
      {"ifhost_requests_total{function=\"throws\",code=\"500\"}", 1},
      {"ifhost_request_errors_total{function=\"crash\"}", 1},
      {"ifhost_http_responses_total{route=\"/v1/batch\",code=\"200\"}", 2},
      {"ifhost_http_responses_total{route=\"/v1/batch\",code=\"401\"}", 1},
      {"ifhost_worker_lost_requests_total", 1},
  };
  for (const auto& c : counted) {
    SCOPED_TRACE(c.series);
    EXPECT_EQ(MetricValue(metrics, c.series), c.count);
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
  // Read after Stop(), so lines the server writes late, up to its shutdown, are in the file.
  const std::string log = ReadFile(LogPath());
  // The log keeps the function as the caller wrote it, so the item sent by number appears as 7101
  // here although the metrics count it as echo.
  for (const char* line :
       {"POST /v1/functions/crash 503 ", "POST /v1/functions/7101 200 ", "POST /v1/batch 401 "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The batch field is the item's position counted from zero: five items run from batch=0 to
  // batch=4. The line break in the pattern requires it to be the last field of its line.
  for (const char* tail : {" caller=desk-a worker=", " batch=0\n", " batch=4\n"}) {
    EXPECT_NE(log.find(tail), std::string::npos) << tail << "\n" << log;
  }
  EXPECT_NE(log.find("POST /v1/batch 200 "), std::string::npos) << log;
  for (const char* secret : {kTokenA, kTokenB}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The batch's own thread runs items too: with one waiting thread, which the batch
// itself holds, its items are still all answered.
TEST_F(ServeFixture, BatchIsAnsweredWithASingleWaitingThread) {
  auto server = StartServer(2, {"--http-threads", "1"});
  json items = json::array();
  json expected = json::array();
  for (const char* text : {"a", "b", "c"}) {
    items.push_back({{"function", "echo"}, {"request", text}});
    // No configuration and no ids are given to this server, so echo reports 0 for both.
    expected.push_back(EchoAnswer(std::string("<echo corporation='0' department='0'>") + text + "</echo>"));
  }
  const HttpReply reply = Batch(server->port(), items).get();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), expected);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// Kills the only worker while it holds a request. That request is answered 503, and since there is
// no second worker, the next one can succeed only on a replacement.
TEST_F(ServeFixture, KilledWorkerIsAnswered503AndServesAgain) {
  auto server = StartServer(1);
  const std::vector<pid_t> before = ChildrenOf(server->pid());
  ASSERT_EQ(before.size(), 1u);
  std::future<HttpReply> held = Hold(server->port());
  ASSERT_TRUE(WaitUntil([&] { return Held().size() == 1; }));
  // Ties the pid in the hold file to the server's child process, so the signal below is known to
  // hit the worker and not some other process.
  ASSERT_EQ(Held().front(), before.front());
  ASSERT_EQ(kill(Held().front(), SIGKILL), 0);

  // Release() is not called in this test: the reply has to come from the server noticing that its
  // worker is gone.
  const HttpReply lost = held.get();
  ASSERT_TRUE(lost.answered) << lost.error;
  EXPECT_EQ(lost.status, 503);
  EXPECT_EQ(ErrorShapeProblem(lost.body, "worker_lost"), "");

  const HttpReply again = HttpPost(server->port(), "/v1/functions/echo", "after");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, "<echo corporation='0' department='0'>after</echo>");
  const std::vector<pid_t> after = ChildrenOf(server->pid());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front(), before.front());
  const std::string metrics = Metrics(server->port());
  EXPECT_EQ(MetricValue(metrics, "ifhost_worker_restarts_total"), 1);
  EXPECT_EQ(MetricValue(metrics, "ifhost_worker_lost_requests_total"), 1);
  EXPECT_EQ(MetricValue(metrics, "ifhost_requests_total{function=\"hold\",code=\"503\"}"), 1);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeFixture, WorkerThatDiesWhileIdleCostsNoRequest) {
  auto server = StartServer(2);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::vector<pid_t> workers = ChildrenOf(server->pid());
    ASSERT_EQ(workers.size(), 2u);
    // Both die; the requests come at once, before or after the server has noticed.
    for (pid_t worker : workers) ASSERT_EQ(kill(worker, SIGKILL), 0);
    // The first request goes out on its own thread so that both are under way together and each of
    // the two killed workers has to be replaced. The lambda borrows `server`, which is fine
    // because the future is finished within the round.
    std::future<HttpReply> first = std::async(std::launch::async, [&] {
      return HttpPost(server->port(), "/v1/functions/echo", "first");
    });
    const HttpReply second = HttpPost(server->port(), "/v1/functions/echo", "second");
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(first.get().status, 200);
    // The next round reads the children again and expects two live ones, so the round ends only
    // when both replacements are idle.
    ASSERT_TRUE(WaitUntil([&] {
      return MetricValue(Metrics(server->port()), "ifhost_workers{state=\"idle\"}") == 2;
    }));
  }
  // Six workers were killed over the three rounds, but none was serving at the time, so no request
  // may count as lost.
  EXPECT_EQ(MetricValue(Metrics(server->port()), "ifhost_worker_lost_requests_total"), 0);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeFixture, WorkerThatCrashesExitsOrThrowsIsAnsweredAndServesAgain) {
  struct Case {
    const char* function;
    int status;
    const char* code;
    bool restarts;
  };
  // The last field tells whether the worker has to be replaced: a crash or an exit ends the
  // process, while an exception is reported as 500 and leaves it running.
  const Case cases[] = {
      {"crash", 503, "worker_lost", true},
      {"exit", 503, "worker_lost", true},  // as the module ends on a refused login
      {"throws", 500, "module_failed", false},
  };
  auto server = StartServer(1);
  double restarts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const HttpReply reply = HttpPost(server->port(), std::string("/v1/functions/") + c.function, "");
    ASSERT_TRUE(reply.answered) << reply.error;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(ErrorShapeProblem(reply.body, c.code), "");
    // With a single worker this call proves that the slot is usable again after the failure. It
    // also makes sure that a replacement is in place before the restart count is read.
    const HttpReply echo = HttpPost(server->port(), "/v1/functions/7101", "x");
    EXPECT_EQ(echo.status, 200) << echo.body;
    // The counter is cumulative, so the expected value runs 1, 2, 2 over the three cases.
    restarts += c.restarts ? 1 : 0;
    EXPECT_EQ(MetricValue(Metrics(server->port()), "ifhost_worker_restarts_total"), restarts);
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeFixture, HealthAndMetricsAnswerWhileEveryWorkerIsBusy) {
  auto server = StartServer(2);
  std::future<HttpReply> first = Hold(server->port());
  std::future<HttpReply> second = Hold(server->port());
  ASSERT_TRUE(WaitUntil([&] { return Held().size() == 2; }));

  const HttpReply health = HttpGet(server->port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"busy\":2"), std::string::npos) << health.body;
  const std::string metrics = Metrics(server->port());
  // Busy and idle are read from the same scrape, so 2 and 0 describe one moment.
  EXPECT_EQ(MetricValue(metrics, "ifhost_workers_busy"), 2) << metrics;
  EXPECT_EQ(MetricValue(metrics, "ifhost_workers{state=\"idle\"}"), 0);

  Release();
  EXPECT_EQ(first.get().body, "<held/>");
  EXPECT_EQ(second.get().body, "<held/>");
  // Both replies have arrived by now, so the workers must already count as free again.
  EXPECT_EQ(MetricValue(Metrics(server->port()), "ifhost_workers_busy"), 0);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeFixture, RequestBeyondTheQueueIsRefusedAndQueuedOnesAreServed) {
  auto server = StartServer(1, {"--queue-limit", "1"});
  std::future<HttpReply> held = Hold(server->port());
  // The only worker has to be taken before anything else is sent, otherwise the next request would
  // be served at once and never reach the queue.
  ASSERT_TRUE(WaitUntil([&] { return Held().size() == 1; }));
  std::future<HttpReply> queued = std::async(std::launch::async, [&] {
    return HttpPost(server->port(), "/v1/functions/echo", "queued");
  });
  // The queue holds one request. Waiting until it counts 1 fixes which request is refused: without
  // this the one meant to be refused could take the place and the other be turned away.
  ASSERT_TRUE(WaitUntil(
      [&] { return MetricValue(Metrics(server->port()), "ifhost_queue_waiting") == 1; }));

  const HttpReply refused = HttpPost(server->port(), "/v1/functions/echo", "refused");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(ErrorShapeProblem(refused.body, "busy"), "");

  Release();
  EXPECT_EQ(held.get().body, "<held/>");
  EXPECT_EQ(queued.get().body, "<echo corporation='0' department='0'>queued</echo>");
  // Only the third request was turned away. The one that waited and was then served must not be
  // counted as rejected.
  EXPECT_EQ(MetricValue(Metrics(server->port()), "ifhost_queue_rejected_total"), 1);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeFixture, WorkerPastTheRequestTimeoutIsEndedAndReplaced) {
  // The limit is one second and the hold is not released, so the request can end only by running
  // into the limit.
  auto server = StartServer(1, {"--request-timeout", "1"});
  // Taken before the request, because afterwards the server's child is the replacement. at(0)
  // throws if there is no child, which fails the test instead of reading past the end.
  const pid_t worker = ChildrenOf(server->pid()).at(0);
  const HttpReply reply = HttpPost(server->port(), "/v1/functions/hold", holds_.path().string());
  EXPECT_EQ(reply.status, 504);
  EXPECT_EQ(ErrorShapeProblem(reply.body, "timeout"), "");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(worker); }));
  EXPECT_EQ(HttpPost(server->port(), "/v1/functions/echo", "x").status, 200);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

TEST_F(ServeFixture, SigtermLetsTheRequestInProgressFinish) {
  auto server = StartServer(2);
  // The pids are noted while the server runs, since its children can no longer be listed once it
  // has exited. They are checked at the end to show that no worker is left behind.
  const std::vector<pid_t> workers = ChildrenOf(server->pid());
  ASSERT_EQ(workers.size(), 2u);
  std::future<HttpReply> held = Hold(server->port());
  ASSERT_TRUE(WaitUntil([&] { return Held().size() == 1; }));

  server->Terminate();
  // It stops accepting at once, while the held request goes on.
  EXPECT_TRUE(WaitUntil([&] { return !HttpGet(server->port(), "/healthz").answered; }));
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Release();
  const HttpReply reply = held.get();
  EXPECT_TRUE(reply.answered) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<held/>");
  EXPECT_EQ(server->Wait(), 0);
  for (pid_t worker : workers) EXPECT_FALSE(ProcessAlive(worker)) << worker;
  EXPECT_NE(ReadFile(LogPath()).find("ifhost serve: stopped"), std::string::npos);
}

// logrotate's way: the file is moved away and the server gets SIGHUP. The server and
// each worker open the path anew (0640) and write on there, the moved file keeps what
// came before, and SIGTERM still stops the server.
TEST_F(ServeFixture, SighupOpensTheLogAnewInTheServerAndEveryWorker) {
  ScopedUmask no_mask(0);  // the mode asked for is the mode the files get
  auto server = StartServer(2);
  const int port = server->port();
  EXPECT_EQ(FileMode(LogPath()), 0640);
  EXPECT_EQ(HttpPost(port, "/v1/functions/log", "before").status, 200);
  const std::vector<pid_t> workers = ChildrenOf(server->pid());
  ASSERT_EQ(workers.size(), 2u);

  const fs::path moved = LogPath() + ".1";
  // A rename does not disturb descriptors that are already open, so the server and its workers go
  // on writing to the moved file until each of them has opened the path again.
  fs::rename(LogPath(), moved);
  ASSERT_EQ(kill(server->pid(), SIGHUP), 0);
  // Every process reports its own reopening, the workers with their pid. All of the lines are
  // awaited before more requests are sent, because a worker that has not reopened yet would still
  // log to the moved file.
  const auto reopened = [&] {
    const std::string log = ReadFile(LogPath());
    if (log.find("ifhost serve: SIGHUP: the log file was opened anew") == std::string::npos) {
      return false;
    }
    for (pid_t worker : workers) {
      if (log.find("(pid " + std::to_string(worker) + "): SIGHUP: the log file was opened anew") ==
          std::string::npos) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil(reopened)) << ReadFile(LogPath()) << "\n--- moved:\n" << ReadFile(moved);

  // A module line from each worker: one holds a request while the other logs, then
  // the first one logs.
  std::future<HttpReply> held = Hold(port);
  ASSERT_TRUE(WaitUntil([&] { return Held().size() == 1; }));
  const HttpReply first = HttpPost(port, "/v1/functions/log", "after-1");
  Release();
  EXPECT_EQ(held.get().status, 200);
  const HttpReply second = HttpPost(port, "/v1/functions/log", "after-2");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  // Each answer carries the pid of the worker that logged, so different bodies mean that both
  // workers wrote to the new file.
  EXPECT_NE(first.body, second.body) << "one worker answered both";
  for (const HttpReply* reply : {&first, &second}) {
    bool known = false;
    for (pid_t worker : workers) known |= reply->body == "<logged pid='" + std::to_string(worker) + "'/>";
    EXPECT_TRUE(known) << reply->body;
  }

  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();  // SIGTERM still stops it
  const std::string now = ReadFile(LogPath());
  const std::string before = ReadFile(moved);
  for (const char* line : {"ERROR [fixture]after-1\n", "ERROR [fixture]after-2\n",
                           "POST /v1/functions/hold 200", "ifhost serve: SIGTERM: finishing",
                           "ifhost serve: stopped\n"}) {
    // Each line must be in the new file and absent from the moved one. That covers lines of the
    // module, of a request and of the shutdown.
    EXPECT_NE(now.find(line), std::string::npos) << line << "\n" << now;
    EXPECT_EQ(before.find(line), std::string::npos) << line << "\n" << before;
  }
  EXPECT_NE(before.find("ERROR [fixture]before\n"), std::string::npos) << before;
  EXPECT_EQ(now.find("[fixture]before"), std::string::npos) << now;
  EXPECT_EQ(FileMode(LogPath()), 0640);
}

TEST_F(ServeFixture, TokensDecideWhoMayCallAndForWhom) {
  auto server = StartServer(1, {"--config", TokenConfig()});
  struct Case {
    const char* label;
    std::string authorization;  // the header's value; "" sends none
    int status;
    std::string echo;  // the answer of an accepted call
  };
  // The refused cases each differ from a valid header in one respect, such as the scheme or one
  // additional byte, so a comparison by prefix would be caught. The last case relies on HTTP
  // scheme names being case-insensitive.
  const Case cases[] = {
      {"no token", "", 401, ""},
      {"wrong token", "Bearer not-a-configured-token", 401, ""},
      {"token of another scheme", std::string("Basic ") + kTokenA, 401, ""},
      {"empty bearer", "Bearer ", 401, ""},
      {"token with a byte more", std::string("Bearer ") + kTokenA + "x", 401, ""},
      {"token A", std::string("Bearer ") + kTokenA, 200,
       "<echo corporation='11' department='12'>who</echo>"},
      {"token B, scheme in lower case", std::string("bearer ") + kTokenB, 200,
       "<echo corporation='21' department='22'>who</echo>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpReply call = HttpPost(server->port(), "/v1/functions/echo", "who", c.authorization);
    // The list of functions is asked for with the same header, so the token rule is checked on a
    // GET route as well as on a call.
    const HttpReply list = HttpGet(server->port(), "/v1/functions", c.authorization);
    EXPECT_EQ(call.status, c.status) << call.body;
    EXPECT_EQ(list.status, c.status) << list.body;
    if (c.status == 401) {
      EXPECT_EQ(ErrorShapeProblem(call.body, "unauthorized"), "");
      EXPECT_EQ(ErrorShapeProblem(list.body, "unauthorized"), "");
      EXPECT_EQ(call.www_authenticate, "Bearer realm=\"ifhost\"");
    } else {
      EXPECT_EQ(call.body, c.echo);
    }
  }
  // The health and metrics of a server need no token.
  EXPECT_EQ(HttpGet(server->port(), "/healthz").status, 200);
  EXPECT_EQ(HttpGet(server->port(), "/metrics").status, 200);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
  // The log names the callers, never their tokens.
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("caller=desk-a"), std::string::npos) << log;
  EXPECT_NE(log.find("caller=desk-b"), std::string::npos) << log;
  // The refused token is searched for too: a failed attempt must not leave its text in the log
  // either.
  for (const char* secret : {kTokenA, kTokenB, "not-a-configured-token"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// desk-a's token runs to a day far ahead, desk-b's ended with 2020-01-01 (UTC): B is
// refused exactly as a token nobody configured is, and the start says so.
TEST_F(ServeFixture, AnExpiredTokenIsAnsweredAsAnUnknownOne) {
  const std::string config =
      dir_.Write("ifhost.json",
                 "{\"serve\": {\"tokens\": ["
                 "{\"name\": \"desk-a\", \"sha256\": \"" + TokenHash(kTokenA) +
                     "\", \"corporationId\": 11, \"departmentId\": 12, \"expires\": \"2999-12-31\"},"
                     "{\"name\": \"desk-b\", \"sha256\": \"" + TokenHash(kTokenB) +
                     "\", \"corporationId\": 21, \"departmentId\": 22, \"expires\": \"2020-01-01\"}]}}")
          .string();
  auto server = StartServer(1, {"--config", config});
  // Has the length of a proper token but is in no configuration. Its refusal is the reference that
  // the expired token's refusal is compared with.
  const std::string unknown = Bearer("fixture-token-c-never-configured-7d03a9e5");
  for (const char* path : {"/v1/functions/echo", "/v1/functions"}) {
    SCOPED_TRACE(path);
    const bool call = std::string(path) == "/v1/functions/echo";
    const auto send = [&](const std::string& authorization) {
      return call ? HttpPost(server->port(), path, "who", authorization)
                  : HttpGet(server->port(), path, authorization);
    };
    const HttpReply valid = send(Bearer(kTokenA));
    EXPECT_EQ(valid.status, 200) << valid.body;
    if (call) {
      EXPECT_EQ(valid.body, "<echo corporation='11' department='12'>who</echo>");
    }
    const HttpReply expired = send(Bearer(kTokenB));
    const HttpReply stranger = send(unknown);
    EXPECT_EQ(stranger.status, 401);
    // Status, body and headers are compared with the stranger's reply and not with fixed text, so
    // any difference that would tell a caller the token once was valid fails the test.
    EXPECT_EQ(expired.status, stranger.status);
    EXPECT_EQ(expired.body, stranger.body);
    EXPECT_EQ(expired.www_authenticate, stranger.www_authenticate);
    EXPECT_EQ(expired.content_type, stranger.content_type);
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("WARN ifhost serve: the token \"desk-b\" expired with 2020-01-01 (UTC) and is refused"),
            std::string::npos)
      << log;
  // Only the expired token is named at the start. A token that is still valid gets no such line.
  EXPECT_EQ(log.find("the token \"desk-a\""), std::string::npos) << log;
  EXPECT_EQ(log.find("caller=desk-b"), std::string::npos) << log;
}

// Anything but a real day as YYYY-MM-DD is a setting that is not valid: no start.
TEST_F(ServeFixture, AnExpiryThatIsNoDayStopsTheStart) {
  // The values go into the JSON as they stand, so the first three are strings and the last is a
  // number. They cover a month of one digit, a day February does not have, another order of the
  // parts, and a value that is not text.
  for (const char* expires : {"\"2027-6-30\"", "\"2027-02-30\"", "\"30.06.2027\"", "20270630"}) {
    SCOPED_TRACE(expires);
    const std::string config =
        dir_.Write("bad.json", "{\"serve\": {\"tokens\": [{\"sha256\": \"" + TokenHash(kTokenA) +
                                   "\", \"corporationId\": 1, \"departmentId\": 1, \"expires\": " +
                                   expires + "}]}}")
            .string();
    // Run to its end instead of through StartServer(), because the process is expected to stop by
    // itself with status 2 and to explain why on its error output.
    const ProcessRun run = RunProcess({IFHOST_PATH, "serve", "--config", config, "--module",
                                       FIXTURE_MODULE, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("serve.tokens[0]: \"expires\" must be a date YYYY-MM-DD"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(ServeFixture, WithoutTokensItActsForTheConfiguredIdsOnLoopbackOnly) {
  auto server = StartServer(1, {"--corporation-id", "5", "--department-id", "6"});
  EXPECT_EQ(HttpPost(server->port(), "/v1/functions/echo", "me").body,
            "<echo corporation='5' department='6'>me</echo>");
  // A token is not asked for, and one that is sent changes nothing.
  EXPECT_EQ(HttpPost(server->port(), "/v1/functions/echo", "me", Bearer(kTokenA)).body,
            "<echo corporation='5' department='6'>me</echo>");
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();

  // Two wildcard addresses and one specific address that is not loopback. No token is configured
  // for these servers, so each must refuse to start and name loopback in its error.
  for (const char* host : {"0.0.0.0", "192.0.2.1", "[::]"}) {
    SCOPED_TRACE(host);
    ServeProcess open(IFHOST_PATH, {"--module", FIXTURE_MODULE});
    open.set_listen_host(host);
    std::string error;
    EXPECT_FALSE(open.Start(0, &error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
  }
}

}  // namespace
