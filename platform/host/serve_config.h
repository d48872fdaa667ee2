// The settings of `ifhost serve`: the "serve" object of the host configuration
// (ifhost.json, see docs/service.md), with the command line's options over it.
// Plain values, read once at start-up; used by serve_main.cc and its tests.
#ifndef IFHEDGE_HOST_SERVE_CONFIG_H_
#define IFHEDGE_HOST_SERVE_CONFIG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/api_tokens.h"
#include "host/exchange.h"

namespace ifhost {

inline constexpr const char* kDefaultListen = "127.0.0.1:8601";
inline constexpr int kMaxWorkers = 256;
inline constexpr const char* kDefaultChartJs = "/usr/share/javascript/chart.js/chart.min.js";

struct ServeConfig {
  std::string listen = kDefaultListen;
  int workers = 4;
  size_t max_body_bytes = size_t{1} << 20;
  // Requests that wait for an idle worker; one more is answered 503 at once.
  size_t queue_limit = 64;
  std::chrono::seconds queue_timeout{30};     // the longest wait for an idle worker
  std::chrono::seconds request_timeout{300};  // the longest a worker may take to answer
  int http_threads = 0;                       // 0: workers + queue_limit + 16
  // Connections held at once, in all and from one client address; a few more are let
  // in for /healthz only, so that a health check answers while the limits hold.
  size_t max_connections = 1024;
  size_t max_connections_per_client = 512;
  // The longest a request may take to arrive whole (request line, headers, body), and
  // the longest a connection may stay silent (between requests as within one).
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds idle_timeout{10};
  std::string workdir;  // the module's working directory (its if-config.xml); "": current
  std::string module;   // the module library; "": <ifhost dir>/../lib/libifhedge.so
  std::string log;      // the log file; "": standard error
  // The dashboard's files; "": <ifhost dir>/../share/ifhedge/dashboard.
  std::string dashboard_dir;
  std::string chartjs = kDefaultChartJs;  // Chart.js for the dashboard (libjs-chart.js)
  Caller caller;        // whom the server acts for when no tokens are configured
  TokenTable tokens;

  int HttpThreads() const;
};

// What the command line says; each set value replaces the file's.
struct ServeOverrides {
  std::optional<std::string> listen;
  std::optional<int> workers;
  std::optional<size_t> max_body_bytes;
  std::optional<size_t> queue_limit;
  std::optional<int> queue_timeout_seconds;
  std::optional<int> request_timeout_seconds;
  std::optional<int> http_threads;
  std::optional<size_t> max_connections;
  std::optional<size_t> max_connections_per_client;
  std::optional<std::string> workdir;
  std::optional<std::string> module;
  std::optional<std::string> log;
  std::optional<std::string> dashboard_dir;
  std::optional<int32_t> corporation_id;
  std::optional<int32_t> department_id;
};

// Reads the "serve" object of `root` (a missing one means the defaults). Relative
// paths in it are taken from `base_dir`, the configuration file's folder. Unknown
// keys are refused, so that a misspelt "tokens" cannot leave a server open.
// Answers nullopt with *error set when the object is not valid.
[[nodiscard]] std::optional<ServeConfig> ParseServeConfig(const nlohmann::json& root,
                                                          const std::filesystem::path& base_dir,
                                                          std::string* error);

// Puts the command line's values over `config` (paths as given, from the current
// directory) and checks the result as a whole: ranges, the listen address, and that
// a server without tokens listens on loopback only. Answers "" or what is wrong.
[[nodiscard]] std::string ApplyServeOverrides(const ServeOverrides& overrides, ServeConfig* config);

struct ListenAddress {
  std::string host;  // without brackets: "127.0.0.1", "::1", "localhost"
  int port = 0;      // 0: the system chooses
};
// "HOST:PORT" or "[IPV6]:PORT".
[[nodiscard]] std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// 127.0.0.0/8, ::1 and "localhost".
[[nodiscard]] bool IsLoopbackHost(std::string_view host);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_SERVE_CONFIG_H_
