// `ifhost serve`: the host as an HTTP service. Reads the settings (serve_config.h),
// starts the worker processes (worker_pool.h) and the HTTP API (http_api.h), and
// runs until SIGTERM or SIGINT, when it stops accepting, finishes the requests in
// progress, stops the workers and exits 0. SIGHUP opens the log file anew, in the
// server and in every worker (after logrotate moved it away).
#ifndef IFHEDGE_HOST_SERVE_MAIN_H_
#define IFHEDGE_HOST_SERVE_MAIN_H_

#include <string>

#include "host/serve_config.h"

namespace ifhost {

struct ServeCommand {
  std::string config_path;  // --config; "": <ifhost dir>/../etc/ifhost.json when present
  std::string port_file;    // written with the bound port once the server listens
  ServeOverrides overrides;
};

inline constexpr int kServeStopped = 0;
inline constexpr int kServeCannotStart = 1;  // the module or the listen address failed
inline constexpr int kServeBadSettings = 2;

// Must be called before the process starts any thread: it blocks the signals it
// takes for every thread it will have.
[[nodiscard]] int RunServe(const ServeCommand& command);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_SERVE_MAIN_H_
