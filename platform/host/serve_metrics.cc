/*
 * Counts answered calls per function and HTTP answers per route in memory, and writes them out as
 * Prometheus text when asked. RecordCall and RecordHttp update maps whose functions and routes the
 * constructor sets; Render walks the same maps under the same mutex, then appends the pool and
 * connection figures its caller hands in. The text is built from two helpers: Family writes a
 * metric's HELP and TYPE lines, and Sample the value lines, which must follow before the next
 * Family.
 */
#include "host/serve_metrics.h"

#include <charconv>
#include <cstdio>

namespace ifhost {
namespace {

constexpr const char* kOtherRoute = "other";

// A label value as the text format wants it: backslash, quote and newline escaped.
std::string Label(std::string_view value) {
  // One pass over the input, so a backslash added here is not escaped a second time: a"b becomes
  // a\"b.
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A bucket's bound as people write it: "0.0005", "2.5", "10".
std::string Bound(double value) {
  char buffer[32];
  // %g drops trailing zeros and keeps plain digits down to an exponent of -4, so 0.0005 does not
  // turn into 5e-04. It rounds to six significant digits; a bucket bound with more would be shown
  // rounded.
  std::snprintf(buffer, sizeof(buffer), "%g", value);
  return buffer;
}

std::string Number(double value) {
  char buffer[64];
  // Gives the shortest digits that read back as the same double, so a long-running sum keeps its
  // precision: 1234567.25 stays whole where %g would give 1.23457e+06. No terminating NUL is
  // written, hence the end taken from result.ptr.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Call it once per metric, ahead of the samples. The help text goes in unescaped, so it must hold
// no newline.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// `labels` is the finished text between the braces, its values escaped by the caller; when it is
// empty the braces are left out.
void Sample(std::string& out, std::string_view name, std::string_view labels, const std::string& value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

ServeMetrics::ServeMetrics(std::vector<std::string> functions, std::vector<std::string> routes) {
  // A name given twice keeps one entry, as emplace leaves an existing key alone.
  for (std::string& function : functions) functions_.emplace(std::move(function), FunctionSeries{});
  for (std::string& route : routes) routes_.emplace(std::move(route), std::map<int, uint64_t>{});
  // RecordHttp relies on this entry and does not check for it. If the caller's routes already hold
  // "other", the line changes nothing.
  routes_.emplace(kOtherRoute, std::map<int, uint64_t>{});
}

void ServeMetrics::RecordCall(std::string_view function, int status, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The map's std::less<> lets find take the string_view as it is, without building a std::string
  // for each request.
  auto it = functions_.find(function);
  if (it == functions_.end()) return;
  FunctionSeries& series = it->second;
  ++series.by_status[status];
  // Moves together with by_status, so errors equals the sum of the by_status counts from 400 up.
  if (status >= 400) ++series.errors;
  ++series.count;
  series.sum += seconds;
  // Only the first bucket whose bound is not below the time is raised: 0.003 s goes into
  // buckets[3] (0.005). A call longer than 10 s enters no bucket and shows only in count and sum.
  for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    if (seconds <= kLatencyBuckets[i]) {
      ++series.buckets[i];
      break;
    }
  }
}

void ServeMetrics::RecordHttp(std::string_view route, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = routes_.find(route);
  // The second find succeeds because the constructor put the fallback entry in and nothing erases
  // it.
  if (it == routes_.end()) it = routes_.find(kOtherRoute);
  ++it->second[status];
}

std::string ServeMetrics::Render(const PoolStats& pool, const ConnectionStats& connections) const {
  std::string out;
  // Held until the text is complete, so a function's buckets, count and sum belong to the same set
  // of calls. Recording threads wait meanwhile. The lock does not cover `pool` and `connections`,
  // which are the caller's figures.
  std::lock_guard<std::mutex> lock(mutex_);

  Family(out, "ifhost_requests_total", "counter",
         "Business-function requests answered, by function and HTTP status.");
  for (const auto& [function, series] : functions_) {
    // A function not called yet still shows a sample, at zero, so its series is there before the
    // first request.
    if (series.by_status.empty()) {
      Sample(out, "ifhost_requests_total", "function=\"" + Label(function) + "\",code=\"200\"", "0");
    }
    for (const auto& [status, count] : series.by_status) {
      Sample(out, "ifhost_requests_total",
             "function=\"" + Label(function) + "\",code=\"" + std::to_string(status) + "\"",
             std::to_string(count));
    }
  }
  Family(out, "ifhost_request_errors_total", "counter",
         "Business-function requests answered with an HTTP error status (4xx or 5xx).");
  for (const auto& [function, series] : functions_) {
    Sample(out, "ifhost_request_errors_total", "function=\"" + Label(function) + "\"",
           std::to_string(series.errors));
  }
  Family(out, "ifhost_request_duration_seconds", "histogram",
         "Time from a business-function request's arrival to its answer.");
  for (const auto& [function, series] : functions_) {
    const std::string f = "function=\"" + Label(function) + "\"";
    // The stored buckets are separate counts, while the format wants each bound to include all the
    // smaller ones: stored 2, 0, 1 is written as 2, 2, 3.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
      cumulative += series.buckets[i];
      Sample(out, "ifhost_request_duration_seconds_bucket",
             f + ",le=\"" + Bound(kLatencyBuckets[i]) + "\"", std::to_string(cumulative));
    }
    // Taken from count, not from cumulative, because calls above the last bound are in no bucket.
    // It therefore equals the _count sample below.
    Sample(out, "ifhost_request_duration_seconds_bucket", f + ",le=\"+Inf\"",
           std::to_string(series.count));
    Sample(out, "ifhost_request_duration_seconds_sum", f, Number(series.sum));
    Sample(out, "ifhost_request_duration_seconds_count", f, std::to_string(series.count));
  }
  Family(out, "ifhost_http_responses_total", "counter", "HTTP answers, by route and status.");
  for (const auto& [route, by_status] : routes_) {
    // A route without answers yet has an empty map and writes no sample, unlike a function above.
    for (const auto& [status, count] : by_status) {
      Sample(out, "ifhost_http_responses_total",
             "route=\"" + Label(route) + "\",code=\"" + std::to_string(status) + "\"",
             std::to_string(count));
    }
  }

  Family(out, "ifhost_http_connections", "gauge", "HTTP connections open now.");
  Sample(out, "ifhost_http_connections", "", std::to_string(connections.open));
  Family(out, "ifhost_http_connections_refused_total", "counter",
         "Connections refused as they came: beyond the connection limits and their reserve.");
  Sample(out, "ifhost_http_connections_refused_total", "", std::to_string(connections.refused));
  Family(out, "ifhost_http_over_limit_total", "counter",
         "Requests answered 503 on a connection let in beyond the limits for /healthz only.");
  Sample(out, "ifhost_http_over_limit_total", "", std::to_string(connections.over_limit));
  Family(out, "ifhost_http_timeouts_total", "counter",
         "Connections closed for time: a request that did not arrive whole in time (read), "
         "a request ended after its connection fell silent (idle).");
  Sample(out, "ifhost_http_timeouts_total", "kind=\"read\"", std::to_string(connections.read_timeouts));
  Sample(out, "ifhost_http_timeouts_total", "kind=\"idle\"", std::to_string(connections.idle_timeouts));

  Family(out, "ifhost_workers", "gauge", "Worker processes, by state.");
  // Each of the four states gets its sample even at zero. The list deduces one pair type, so the
  // four counts must share a type.
  for (auto [state, count] : {std::pair{WorkerState::kIdle, pool.idle},
                              std::pair{WorkerState::kBusy, pool.busy},
                              std::pair{WorkerState::kStarting, pool.starting},
                              std::pair{WorkerState::kDown, pool.down}}) {
    Sample(out, "ifhost_workers", std::string("state=\"") + WorkerStateName(state) + "\"",
           std::to_string(count));
  }
  Family(out, "ifhost_workers_busy", "gauge", "Worker processes serving a request now.");
  // The same figure as the kBusy sample above, under a name without labels.
  Sample(out, "ifhost_workers_busy", "", std::to_string(pool.busy));
  Family(out, "ifhost_worker_restarts_total", "counter",
         "Worker processes started again after one ended.");
  Sample(out, "ifhost_worker_restarts_total", "", std::to_string(pool.restarts));
  Family(out, "ifhost_worker_lost_requests_total", "counter",
         "Requests whose worker ended before it answered (answered 503).");
  Sample(out, "ifhost_worker_lost_requests_total", "", std::to_string(pool.lost));
  Family(out, "ifhost_worker_timeouts_total", "counter",
         "Requests whose worker did not answer in time (answered 504; the worker was ended).");
  Sample(out, "ifhost_worker_timeouts_total", "", std::to_string(pool.timed_out));
  Family(out, "ifhost_queue_waiting", "gauge", "Requests waiting for an idle worker now.");
  Sample(out, "ifhost_queue_waiting", "", std::to_string(pool.waiting));
  Family(out, "ifhost_queue_rejected_total", "counter",
         "Requests refused because no worker was free in time or the queue was full (503).");
  Sample(out, "ifhost_queue_rejected_total", "", std::to_string(pool.rejected));
  Family(out, "ifhost_worker_requests_total", "counter", "Requests answered, by worker slot.");
  for (const WorkerStats& worker : pool.workers) {
    Sample(out, "ifhost_worker_requests_total", "worker=\"" + std::to_string(worker.slot) + "\"",
           std::to_string(worker.served));
  }
  // A second loop over the workers, because the samples of one metric must stay together under its
  // own header lines.
  Family(out, "ifhost_worker_max_concurrent_requests", "gauge",
         "The most requests a worker slot ever held at once; 1 when each serves one at a time.");
  for (const WorkerStats& worker : pool.workers) {
    Sample(out, "ifhost_worker_max_concurrent_requests",
           "worker=\"" + std::to_string(worker.slot) + "\"", std::to_string(worker.max_concurrent));
  }
  return out;
}

}  // namespace ifhost
