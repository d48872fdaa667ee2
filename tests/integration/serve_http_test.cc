// The HTTP front door of `ifhost serve` against what a hostile or careless client sends,
// on raw connections (the stand-in module's "echo" answers its in_param): a refused
// request's body is never read as the next request, pipelined requests are answered in
// order, slow senders hold no thread and are cut at the read timeout, headers are
// capped, no Range is served, framing that can be read two ways is refused, the listen
// backlog is the system's, the connection limits keep /healthz answering, and an answer
// takes the form Accept prefers. Figures of time are never asserted: a probe only has
// to be answered while the others wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "serve_client.h"
#include "support/child_process.h"
#include "support/demo_service.h"
#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kToken = "front-door-token-0123456789abcdef";

// An echo request of `body`, complete, as a client would send it.
std::string EchoRequest(const std::string& body, const std::string& extra_headers = "") {
  return "POST /v1/functions/echo HTTP/1.1\r\nHost: x\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every status line in `bytes`, in order.
std::vector<int> Statuses(const std::string& bytes) {
  std::vector<int> statuses;
  static const std::regex kStatus("HTTP/1\\.1 (\\d{3}) ");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), kStatus); it != std::sregex_iterator(); ++it) {
    statuses.push_back(std::stoi((*it)[1]));
  }
  return statuses;
}

class ServeHttp : public ::testing::Test {
 protected:
  // A server of the stand-in module with these "serve" settings (JSON members) and options.
  std::unique_ptr<ServeProcess> StartServer(const std::string& settings = "",
                                            std::vector<std::string> more = {}) {
    const std::string config =
        dir_.Write("ifhost.json", "{\"serve\": {" + settings + "}}").string();
    std::vector<std::string> args = {"--config", config, "--module", FIXTURE_MODULE,
                                     "--workdir", dir_.path().string(), "--log", LogPath(),
                                     "--workers", "1"};
    args.insert(args.end(), more.begin(), more.end());
    auto server = std::make_unique<ServeProcess>(IFHOST_PATH, args);
    std::string error;
    EXPECT_TRUE(server->Start(0, &error)) << error;
    return server;
  }
  std::string TokenSetting() const {
    return "\"tokens\": [{\"name\": \"desk\", \"sha256\": \"" + TokenSha256(IFHOST_PATH, kToken) +
           "\", \"corporationId\": 1, \"departmentId\": 1}]";
  }
  std::string LogPath() const { return (dir_.path() / "serve.log").string(); }
  static double Metric(int port, const std::string& series) {
    return MetricValue(HttpGet(port, "/metrics").body, series).value_or(-1);
  }

  TempDir dir_;
};

// What the connection gives back after `head` and, a moment later, `body`, until the
// server closes it or falls silent for `wait`. The pause lets the server answer the
// head before the body comes, as it does for a slow client.
std::string Exchange(int port, const std::string& head, const std::string& body = "",
                     std::chrono::milliseconds wait = std::chrono::seconds(3)) {
  HttpConnection raw(port, wait);
  if (!raw.Connect() || !raw.SendRaw(head)) return "";
  if (!body.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    static_cast<void>(raw.SendRaw(body));  // the server may have closed by now
  }
  // Read on past a "Connection: close": what counts is what the server does.
  std::string all;
  for (;;) {
    HttpResponse response = raw.ReadResponse();
    if (!response.answered) break;
    all += "HTTP/1.1 " + std::to_string(response.status) + " \r\n" + response.body + "\n";
  }
  return all;
}

// A request refused before its body was read ends its connection: the body, which
// here holds a complete request of its own (with the token), is never served.
TEST_F(ServeHttp, ARefusedRequestsBodyIsNeverTheNextRequest) {
  auto server = StartServer(TokenSetting());
  const std::string token = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::string inner = EchoRequest("<inner/>", token);
  const std::string body = inner + std::string(2000000 - inner.size(), ' ');
  const std::string post = "POST /v1/functions/echo HTTP/1.1\r\nHost: x\r\n";
  static const struct {
    const char* label;
    std::string head;
    std::string body;
    int status;
  } cases[] = {
      {"no token, a body of 2 MB holding a request",
       post + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n", body, 401},
      {"a declared length over the limit",
       post + token + "Content-Length: 2000000\r\n\r\n", body, 413},
      {"an unknown function with a body",
       "POST /v1/functions/nothing HTTP/1.1\r\nHost: x\r\n" + token + "Content-Length: " +
           std::to_string(inner.size()) + "\r\n\r\n",
       inner, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Statuses(Exchange(server->port(), c.head, c.body)), std::vector<int>{c.status});
  }
  // Chunked past the limit (2 MB against 1 MiB): read and dropped, answered 413 once,
  // and nothing of it, nor the request behind it, is read as a request.
  std::string chunks;
  const std::string chunk = inner + std::string(65536 - inner.size(), 'x');
  for (int i = 0; i < 32; ++i) chunks += "10000\r\n" + chunk + "\r\n";
  chunks += "0\r\n\r\n" + inner;
  EXPECT_EQ(Statuses(Exchange(server->port(), post + token + "Transfer-Encoding: chunked\r\n\r\n", chunks)),
            std::vector<int>{413});
  EXPECT_EQ(ReadFile(LogPath()).find("<inner/>"), std::string::npos);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// Requests sent one behind the other in one write are each answered, in order, on the
// connection they came on.
TEST_F(ServeHttp, PipelinedRequestsAreAnsweredInOrder) {
  auto server = StartServer();
  HttpConnection raw(server->port());
  ASSERT_TRUE(raw.Connect());
  std::string bytes = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 10; ++i) bytes += EchoRequest("<n>" + std::to_string(i) + "</n>");
  ASSERT_TRUE(raw.SendRaw(bytes));
  for (int i = 0; i < 2; ++i) {
    const HttpResponse health = raw.ReadResponse();
    ASSERT_TRUE(health.answered) << health.error;
    EXPECT_EQ(health.status, 200);
  }
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const HttpResponse echo = raw.ReadResponse();
    ASSERT_TRUE(echo.answered) << echo.error;
    EXPECT_EQ(echo.status, 200);
    EXPECT_NE(echo.body.find("<n>" + std::to_string(i) + "</n>"), std::string::npos) << echo.body;
  }
  EXPECT_TRUE(raw.connected());  // kept for the next request
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// Clients that send a header line now and then hold a connection each but no thread:
// with as many of them as the threads that wait for workers, and more, the health and
// a function still answer; past the read timeout the slow ones are cut and counted.
TEST_F(ServeHttp, SlowSendersHoldNoThreadAndAreCutAtTheReadTimeout) {
  auto server = StartServer("\"read_timeout_seconds\": 3, \"idle_timeout_seconds\": 60",
                            {"--http-threads", "2"});
  constexpr int kSlow = 200;
  std::vector<std::unique_ptr<HttpConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<HttpConnection>(server->port(), std::chrono::seconds(10)));
    ASSERT_TRUE(slow.back()->Connect());
    ASSERT_TRUE(slow.back()->SendRaw("POST /v1/functions/echo HTTP/1.1\r\nHost: x\r\n"));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (auto& connection : slow) static_cast<void>(connection->SendRaw("X-Slow: 1\r\n"));
    HttpConnection probe(server->port(), std::chrono::seconds(10));
    const HttpResponse health = probe.Request("GET", "/healthz");
    ASSERT_TRUE(health.answered) << health.error;
    EXPECT_EQ(health.status, 200);
    const HttpResponse echo = probe.Request("POST", "/v1/functions/echo", {}, "<probe/>");
    ASSERT_TRUE(echo.answered) << echo.error;
    EXPECT_EQ(echo.status, 200);
  }
  // Whatever they keep sending, each is closed by the read timeout, without an answer.
  int closed = 0;
  for (auto& connection : slow) {
    static_cast<void>(connection->SendRaw("X-Slow: 2\r\n"));
    closed += connection->ServerCloses() ? 1 : 0;
  }
  EXPECT_EQ(closed, kSlow);
  EXPECT_GE(Metric(server->port(), "ifhost_http_timeouts_total{kind=\"read\"}"), kSlow);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// Headers past the connection's memory are refused 431 and the connection closes; the
// server then serves as before.
TEST_F(ServeHttp, HeaderBytesAreCapped) {
  auto server = StartServer();
  std::string bytes = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 100000; ++i) bytes += "X-Many: " + std::to_string(i) + "\r\n";
  bytes += "\r\n";
  HttpConnection raw(server->port(), std::chrono::seconds(10));
  ASSERT_TRUE(raw.Connect());
  static_cast<void>(raw.SendRaw(bytes));  // the server may close before it has all of them
  const HttpResponse refused = raw.ReadResponse();
  ASSERT_TRUE(refused.answered) << refused.error;
  EXPECT_EQ(refused.status, 431);
  EXPECT_TRUE(raw.ServerCloses());
  // A request line that does not fit is 414.
  EXPECT_EQ(Statuses(Exchange(server->port(),
                              "GET /" + std::string(64 << 10, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n")),
            std::vector<int>{414});
  EXPECT_EQ(HttpGet(server->port(), "/healthz").status, 200);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// A Range header is not read: the whole file, once, whatever ranges are asked for.
TEST_F(ServeHttp, WholeFilesOnlyWhateverRangeIsAsked) {
  const std::string chart = std::string(7000, 'c') + "\n";
  const std::string path = dir_.Write("chart.js", chart).string();
  auto server = StartServer("\"chartjs\": \"" + path + "\"");
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 2000; ++i) ranges += ",0-";
  HttpConnection raw(server->port());
  ASSERT_TRUE(raw.Connect());
  const HttpResponse reply = raw.Request("GET", "/vendor/chart.js", {{"Range", ranges}});
  ASSERT_TRUE(reply.answered) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, chart);
  EXPECT_EQ(reply.Header("content-range"), "");
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// A name that is no UTF-8 names no function (404 in the error shape), and the rest of
// the bytes that cannot be read one way only are refused 400 with the connection closed.
TEST_F(ServeHttp, FramingThatReadsTwoWaysIsRefused) {
  auto server = StartServer();
  const HttpReply name = HttpPost(server->port(), "/v1/functions/%FF%FE", "<a/>");
  EXPECT_EQ(name.status, 404);
  EXPECT_EQ(ErrorShapeProblem(name.body, "unknown_function"), "");

  const std::string start = "POST /v1/functions/echo HTTP/1.1\r\nHost: x\r\n";
  static const struct {
    const char* label;
    std::string request;
  } cases[] = {
      {"a length that is no number", start + "Content-Length: abc\r\n\r\n<a/>"},
      {"two lengths", start + "Content-Length: 4\r\nContent-Length: 5\r\n\r\n<a/>x"},
      {"two equal lengths", start + "Content-Length: 4\r\nContent-Length: 4\r\n\r\n<a/>"},
      {"a length and a coding",
       start + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<a/>\r\n0\r\n\r\n"},
      {"a coding other than chunked", start + "Transfer-Encoding: gzip\r\n\r\n<a/>"},
      {"chunked twice", start + "Transfer-Encoding: chunked, chunked\r\n\r\n4\r\n<a/>\r\n0\r\n\r\n"},
      {"a header line without a colon", start + "Content-Length: 4\r\nNo colon here\r\n\r\n<a/>"},
      {"no Host", "POST /v1/functions/echo HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpConnection raw(server->port(), std::chrono::seconds(5));
    ASSERT_TRUE(raw.Connect());
    ASSERT_TRUE(raw.SendRaw(c.request + EchoRequest("<behind/>")));
    const HttpResponse refused = raw.ReadResponse();
    ASSERT_TRUE(refused.answered) << refused.error;
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(raw.ServerCloses());  // the request behind it is not read
  }
  EXPECT_EQ(ReadFile(LogPath()).find("<behind/>"), std::string::npos);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// The listening socket queues as many connections as the system allows (ss shows a
// listening socket's backlog as its Send-Q).
TEST_F(ServeHttp, TheListenBacklogIsTheSystems) {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int somaxconn = 0;
  ASSERT_TRUE(in >> somaxconn);
  auto server = StartServer();
  const ProcessRun ss = RunProcess({"/usr/bin/ss", "-Hltn", "sport = :" + std::to_string(server->port())});
  ASSERT_EQ(ss.status, 0) << ss.err;
  const std::string& out = ss.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("LISTEN\\s+\\d+\\s+(\\d+)"))) << out;
  EXPECT_EQ(std::stoi(m[1]), somaxconn);
  // And as many as that open at once are all answered.
  std::vector<std::unique_ptr<HttpConnection>> many;
  for (int i = 0; i < 64; ++i) {
    many.push_back(std::make_unique<HttpConnection>(server->port()));
    ASSERT_TRUE(many.back()->Connect());
    ASSERT_TRUE(many.back()->SendRaw("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (auto& connection : many) EXPECT_EQ(connection->ReadResponse().status, 200);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// Past the limits (here ten connections from one address) a few more connections are
// let in for /healthz only; every other request on them is answered 503 and the
// connection closed; past those, connections are refused as they come. Counted in the
// metrics; once the others go, everything is served again.
TEST_F(ServeHttp, ConnectionLimitsKeepTheHealthAnswering) {
  auto server = StartServer("\"max_connections\": 20, \"max_connections_per_client\": 10");
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 10; ++i) {
    held.push_back(std::make_unique<HttpConnection>(server->port()));
    ASSERT_TRUE(held.back()->Connect());
    ASSERT_EQ(held.back()->Request("GET", "/healthz").status, 200);  // open, and kept
  }
  HttpConnection reserve(server->port());
  EXPECT_EQ(reserve.Request("GET", "/healthz").status, 200);
  const HttpResponse refused = reserve.Request("GET", "/v1/functions");
  ASSERT_TRUE(refused.answered) << refused.error;
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(ErrorShapeProblem(refused.body, "too_many_connections"), "");
  EXPECT_EQ(refused.Header("connection"), "close");

  // The reserve itself is bounded: connections beyond it are closed unanswered.
  std::vector<std::unique_ptr<HttpConnection>> more;
  int unanswered = 0;
  for (int i = 0; i < 16; ++i) {
    more.push_back(std::make_unique<HttpConnection>(server->port(), std::chrono::seconds(5)));
    if (!more.back()->Connect()) {
      ++unanswered;
      continue;
    }
    unanswered += more.back()->Request("GET", "/healthz").answered ? 0 : 1;
  }
  EXPECT_GE(unanswered, 8);
  more.clear();
  held.clear();
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(server->port(), "/v1/functions").status == 200; }));
  EXPECT_GE(Metric(server->port(), "ifhost_http_connections_refused_total"), 8);
  EXPECT_GE(Metric(server->port(), "ifhost_http_over_limit_total"), 1);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// A text function answers its XML unless the Accept header ranks JSON higher, then the
// JSON form `ifhost call --json` prints; a body whose Content-Type names the other
// kind's form is refused, any other type is read as the function's own.
TEST_F(ServeHttp, TheAnswersFormIsTheOneAcceptPrefers) {
  auto server = StartServer();
  const std::string xml = "<echo corporation='0' department='0'>x</echo>";
  const std::string as_json = R"({"function":"echo","number":7101,"out_param":")" + xml + "\"}";
  static const struct {
    const char* accept;  // nullptr: no Accept header
    bool json;
  } cases[] = {
      {nullptr, false},
      {"application/json", true},
      {"APPLICATION/JSON", true},
      {"*/*", false},
      {"application/xml, application/json", false},
      {"application/json, application/xml", false},  // a tie keeps the function's own form
      {"application/json;q=0.5, application/xml;q=0.9", false},
      {"application/xml;q=0.5, application/json", true},
      {"application/*;q=0.2, application/json", true},
      {"text/html, application/*", false},
      {"*/*;q=0.1, application/json", true},
      {"application/json;q=0", false},
      {"application/json; charset=utf-8; q=0.8, */*; q=0.7", true},
  };
  HttpConnection http(server->port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept != nullptr ? c.accept : "(none)");
    HttpConnection::Headers headers;
    if (c.accept != nullptr) headers.emplace_back("Accept", c.accept);
    const HttpResponse reply = http.Request("POST", "/v1/functions/echo", headers, "x");
    ASSERT_TRUE(reply.answered) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.json ? as_json : xml);
    EXPECT_EQ(reply.Header("content-type"),
              c.json ? "application/json; charset=utf-8" : "application/xml; charset=utf-8");
  }
  static const struct {
    const char* content_type;
    int status;
  } bodies[] = {
      {"application/json", 400},
      {"Application/JSON; charset=utf-8", 400},
      {"application/xml", 200},
      {"text/plain", 200},
      {"text/xml; charset=utf-8", 200},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.content_type);
    const HttpResponse reply =
        http.Request("POST", "/v1/functions/echo", {{"Content-Type", b.content_type}}, "x");
    ASSERT_TRUE(reply.answered) << reply.error;
    EXPECT_EQ(reply.status, b.status) << reply.body;
    if (b.status == 200) {
      EXPECT_EQ(reply.body, xml);
    } else {
      EXPECT_EQ(ErrorShapeProblem(reply.body, "bad_request"), "");
    }
  }
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// The OpenAPI document is served to anyone, tokens or not (it holds no data, and a
// client generator fetches it first), with GET only, and is the bytes `ifhost openapi`
// prints; the routes it describes still want the token.
TEST_F(ServeHttp, TheOpenApiDocumentIsServedWithoutATokenAsTheCommandPrintsIt) {
  const ProcessRun printed = RunProcess({IFHOST_PATH, "openapi"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  ASSERT_FALSE(printed.out.empty());
  EXPECT_EQ(printed.out.rfind("{\n  \"openapi\": \"3.1.0\",\n", 0), 0u);
  EXPECT_EQ(printed.out.back(), '\n');
  auto server = StartServer(TokenSetting());
  HttpConnection http(server->port());
  const HttpResponse served = http.Request("GET", "/v1/openapi.json");
  ASSERT_TRUE(served.answered) << served.error;
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_TRUE(served.body == printed.out) << "the served document differs from the printed one";
  const HttpResponse again = http.Request("GET", "/v1/openapi.json", {{"Authorization", Bearer(kToken)}});
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == printed.out);

  for (const char* method : {"POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpConnection other(server->port());
    const HttpResponse refused = other.Request(method, "/v1/openapi.json");
    ASSERT_TRUE(refused.answered) << refused.error;
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.Header("allow"), "GET");
    EXPECT_EQ(ErrorShapeProblem(refused.body, "method_not_allowed"), "");
  }
  const HttpResponse list = http.Request("GET", "/v1/functions");
  EXPECT_EQ(list.status, 401);
  EXPECT_NE(MetricValue(http.Request("GET", "/metrics").body,
                        "ifhost_http_responses_total{route=\"/v1/openapi.json\",code=\"200\"}"),
            std::nullopt);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

}  // namespace
