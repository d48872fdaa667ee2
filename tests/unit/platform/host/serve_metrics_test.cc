// The metrics of `ifhost serve` in the Prometheus text format: counts per function
// and status, the latency histogram, the routes and the worker pool's figures.
#include "host/serve_metrics.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace ifhost {
namespace {

// The value of one sample line, or -1 when it is missing.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The space after the series keeps a name from matching a longer one: asking for
    // ifhost_workers does not find ifhost_workers_busy. With position 0, rfind tests only the
    // start of the line.
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  return -1;
}

// The totals differ from one another, so one rendered from the wrong field shows up as a wrong
// number. busy and idle are set by hand and have to agree with the two worker states.
PoolStats TwoWorkers() {
  PoolStats pool;
  pool.workers = {{0, 100, WorkerState::kBusy, 5, 1}, {1, 101, WorkerState::kIdle, 3, 1}};
  pool.busy = 1;
  pool.idle = 1;
  pool.waiting = 2;
  pool.restarts = 4;
  pool.rejected = 6;
  pool.lost = 7;
  pool.timed_out = 8;
  return pool;
}

TEST(ServeMetrics, CountsRequestsPerFunctionAndStatus) {
  // The two lists fix the label values. deposit_analysis is never called but must still show 0,
  // which Sample tells apart from a missing series by its -1.
  ServeMetrics metrics({"hedging_regression", "deposit_analysis"}, {"/healthz", "/v1/functions/{name}"});
  metrics.RecordCall("hedging_regression", 200, 0.0004);
  metrics.RecordCall("hedging_regression", 200, 0.003);
  // 20 seconds lies above the 10 second bucket, so this call counts only in le="+Inf": 2 calls at
  // 10, 3 at +Inf.
  metrics.RecordCall("hedging_regression", 503, 20.0);
  metrics.RecordCall("no_such_function", 404, 0.001);  // not a label value
  metrics.RecordHttp("/v1/functions/{name}", 200);
  metrics.RecordHttp("/v1/functions/{name}", 404);
  // A route that is not in the list is expected under the label value other.
  metrics.RecordHttp("/nowhere", 404);
  const std::string text = metrics.Render(TwoWorkers());

  const struct {
    const char* series;
    double value;
  } cases[] = {
      {R"(ifhost_requests_total{function="hedging_regression",code="200"})", 2},
      {R"(ifhost_requests_total{function="hedging_regression",code="503"})", 1},
      {R"(ifhost_requests_total{function="deposit_analysis",code="200"})", 0},
      {R"(ifhost_request_errors_total{function="hedging_regression"})", 1},
      {R"(ifhost_request_errors_total{function="deposit_analysis"})", 0},
      {R"(ifhost_request_duration_seconds_bucket{function="hedging_regression",le="0.0005"})", 1},
      {R"(ifhost_request_duration_seconds_bucket{function="hedging_regression",le="0.001"})", 1},
      {R"(ifhost_request_duration_seconds_bucket{function="hedging_regression",le="0.005"})", 2},
      {R"(ifhost_request_duration_seconds_bucket{function="hedging_regression",le="10"})", 2},
      {R"(ifhost_request_duration_seconds_bucket{function="hedging_regression",le="+Inf"})", 3},
      {R"(ifhost_request_duration_seconds_count{function="hedging_regression"})", 3},
      {R"(ifhost_request_duration_seconds_sum{function="hedging_regression"})", 20.0034},
      {R"(ifhost_http_responses_total{route="/v1/functions/{name}",code="200"})", 1},
      {R"(ifhost_http_responses_total{route="/v1/functions/{name}",code="404"})", 1},
      {R"(ifhost_http_responses_total{route="other",code="404"})", 1},
      {R"(ifhost_workers{state="busy"})", 1},
      {R"(ifhost_workers{state="idle"})", 1},
      {R"(ifhost_workers{state="down"})", 0},
      {"ifhost_workers_busy", 1},
      {"ifhost_worker_restarts_total", 4},
      {"ifhost_queue_waiting", 2},
      {"ifhost_queue_rejected_total", 6},
      {"ifhost_worker_lost_requests_total", 7},
      {"ifhost_worker_timeouts_total", 8},
      {R"(ifhost_worker_requests_total{worker="0"})", 5},
      {R"(ifhost_worker_requests_total{worker="1"})", 3},
      {R"(ifhost_worker_max_concurrent_requests{worker="1"})", 1},
  };
  // Buckets are cumulative: 0.0004 is counted from le="0.0005" on and 0.003 joins it at
  // le="0.005", which makes 1, 1, 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series);
    EXPECT_DOUBLE_EQ(Sample(text, c.series), c.value) << text;
  }
  EXPECT_EQ(text.find("no_such_function"), std::string::npos);
}

TEST(ServeMetrics, EveryLineIsOfTheTextFormat) {
  ServeMetrics metrics({"a\"b\\c"}, {"/healthz"});
  metrics.RecordCall("a\"b\\c", 200, 0.01);
  const std::string text = metrics.Render(TwoWorkers());
  const std::regex comment(R"(# (HELP|TYPE) [a-z_]+ .+)");
  // A label value is a run of plain characters or backslash pairs, so an unescaped quote or
  // backslash fails the match. The value after the space takes digits, signs, dots and e, so inf
  // or nan would fail too.
  const std::regex sample(R"([a-z_]+(\{([a-z]+="([^"\\]|\\.)*",?)+\})? -?[0-9.e+-]+)");
  std::istringstream in(text);
  int families = 0;
  for (std::string line; std::getline(in, line);) {
    SCOPED_TRACE(line);
    if (line.rfind("# TYPE", 0) == 0) ++families;
    // An empty line is held against the sample pattern and fails, since line[0] is then the
    // terminating zero.
    EXPECT_TRUE(std::regex_match(line, line[0] == '#' ? comment : sample));
  }
  EXPECT_GE(families, 10);
  EXPECT_NE(text.find(R"(function="a\"b\\c")"), std::string::npos) << text;
  // getline hides a missing final line feed, so it is checked apart.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace ifhost
