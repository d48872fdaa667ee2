// The counters of `ifhost serve` and their Prometheus text form (version 0.0.4):
// requests, errors and a latency histogram per business function, HTTP answers per
// route, and the worker pool's figures. Record* may be called from any thread
// (mutex_ guards the counters); the label values are fixed at construction, so no
// client can grow the series.
#ifndef IFHEDGE_HOST_SERVE_METRICS_H_
#define IFHEDGE_HOST_SERVE_METRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/worker_pool.h"

namespace ifhost {

// Upper bounds of the latency buckets, in seconds (+Inf follows).
inline constexpr std::array<double, 14> kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// The HTTP server's connections as its connection table counts them.
struct ConnectionStats {
  uint64_t open = 0;           // connections open now
  uint64_t refused = 0;        // refused when they came: beyond the limits and their reserve
  uint64_t over_limit = 0;     // requests answered 503 on a connection let in for /healthz only
  uint64_t read_timeouts = 0;  // connections closed: a request did not arrive whole in time
  uint64_t idle_timeouts = 0;  // requests the server ended after the connection fell silent
};

class ServeMetrics {
 public:
  // `functions`: the registered names (UTF-8); `routes`: the API's routes.
  ServeMetrics(std::vector<std::string> functions, std::vector<std::string> routes);

  // A request of a registered function answered with `status` after `seconds`;
  // other names are not counted here (their route is).
  void RecordCall(std::string_view function, int status, double seconds);
  // Any answer of a route of the API; others count under "other".
  void RecordHttp(std::string_view route, int status);

  [[nodiscard]] std::string Render(const PoolStats& pool,
                                   const ConnectionStats& connections = {}) const;

 private:
  struct FunctionSeries {
    std::map<int, uint64_t> by_status;
    uint64_t errors = 0;
    std::array<uint64_t, kLatencyBuckets.size()> buckets{};  // not cumulative
    uint64_t count = 0;
    double sum = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::string, FunctionSeries, std::less<>> functions_;
  std::map<std::string, std::map<int, uint64_t>, std::less<>> routes_;
};

}  // namespace ifhost

#endif  // IFHEDGE_HOST_SERVE_METRICS_H_
