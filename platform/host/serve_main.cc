#include "host/serve_main.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "host/http_api.h"
#include "host/installation.h"
#include "host/worker_pool.h"

namespace ifhost {
namespace {

namespace fs = std::filesystem;

// Wakes the signal thread when the server ends for another reason.
constexpr int kWakeSignal = SIGUSR1;

// sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, and null for a number it
// does not know, which is then shown in decimal.
std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : std::to_string(signal);
}

// Written beside and renamed over, so that a reader never sees half a number.
bool WritePortFile(const std::string& path, int port) {
  // The process id keeps two processes from writing the same temporary file, and staying in the
  // same folder keeps the rename within one file system.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << '\n';
    // Flushing brings a write error to light before the rename, so a failed write does not replace
    // an existing port file. The block closes the stream first.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

std::string Describe(const ServeConfig& config, int port, const ListenAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  std::string url = "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
                    std::to_string(port);
  std::string text = "ifhost serve: listening on " + url + " with " +
                     std::to_string(config.workers) + " workers; ";
  if (config.tokens.empty()) {
    text += "no API tokens: loopback only, acting for corporation " +
            std::to_string(config.caller.corporation_id) + ", department " +
            std::to_string(config.caller.department_id);
  } else {
    text += std::to_string(config.tokens.identities().size()) + " API tokens";
  }
  return text;
}

// A token past its day is refused like an unknown one; whoever starts the server
// should hear of it before its callers do.
void WarnOfExpiredTokens(const TokenTable& tokens, LogService* log) {
  const auto now = std::chrono::system_clock::now();
  for (const ApiIdentity& identity : tokens.identities()) {
    if (identity.ValidAt(now)) continue;
    const std::chrono::year_month_day day{*identity.expires};
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    static_cast<void>(log->WriteText(kLogWarn, "ifhost serve: the token \"" + identity.name +
                                                   "\" expired with " + date +
                                                   " (UTC) and is refused"));
  }
}

// A server without its dashboard answers `GET /` 404 and a page without Chart.js
// draws no chart: say so at start rather than leave it to the first visitor. The
// API serves either way.
void WarnOfMissingDashboard(const ServeConfig& config, LogService* log) {
  const auto warn = [&](const std::string& text) {
    static_cast<void>(log->WriteText(kLogWarn, "ifhost serve: " + text));
    if (!config.log.empty()) std::cerr << "ifhost: warning: " << text << '\n';  // else the log is stderr
  };
  std::error_code ignored;
  if (!fs::is_regular_file(fs::path(config.dashboard_dir) / "index.html", ignored)) {
    warn("no dashboard at [" + config.dashboard_dir +
         "] (index.html): GET / answers 404; install share/ beside bin/ or set --dashboard-dir");
  }
  if (!fs::is_regular_file(config.chartjs, ignored)) {
    warn("no Chart.js at [" + config.chartjs +
         "]: the dashboard draws no charts; install libjs-chart.js or set \"chartjs\"");
  }
}

// SIGHUP, as logrotate's postrotate sends it: the server's log file and every
// worker's are opened anew at their path. The server says so in the new file (or,
// when it cannot be opened, in the old one).
void ReopenLogs(LogService* log, WorkerPool* pool) {
  std::string error;
  if (!log->Reopen(&error)) {
    static_cast<void>(log->WriteText(
        kLogError, "ifhost serve: SIGHUP: " + error + "; writing on to the old file"));
  } else if (!log->path().empty()) {
    static_cast<void>(log->WriteText(
        kLogInfo, "ifhost serve: SIGHUP: the log file was opened anew; so are the workers'"));
  }
  pool->ReopenLogs();
}

}  // namespace

int RunServe(const ServeCommand& command) {
  // Before any thread exists: every thread inherits the mask, so the signals reach
  // only the thread that waits for them.
  sigset_t signals_taken;
  sigemptyset(&signals_taken);
  for (int number : {SIGTERM, SIGINT, SIGHUP, kWakeSignal}) sigaddset(&signals_taken, number);
  pthread_sigmask(SIG_BLOCK, &signals_taken, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const fs::path config_path = HostConfigPath(command.config_path);
  nlohmann::json root = nlohmann::json::object();
  std::string error;
  if (!config_path.empty()) error = ReadHostConfig(config_path, &root);
  std::optional<ServeConfig> config;
  if (error.empty()) {
    config = ParseServeConfig(root, fs::absolute(config_path).parent_path(), &error);
  }
  if (config) error = ApplyServeOverrides(command.overrides, &*config);
  if (!config || !error.empty()) {
    std::cerr << "ifhost: ";
    if (!config_path.empty()) std::cerr << '[' << config_path.string() << "] ";
    std::cerr << error << '\n';
    return kServeBadSettings;
  }
  if (config->module.empty()) config->module = DefaultModulePath();
  if (config->workdir.empty()) config->workdir = fs::current_path().string();
  if (config->dashboard_dir.empty()) config->dashboard_dir = DefaultDashboardDir();
  const ListenAddress address = *ParseListenAddress(config->listen);  // checked above

  LogService* log = nullptr;  // lives to the end of the process, as the workers' do
  if (config->log.empty()) {
    log = new LogService(stderr);
  } else {
    log = LogService::OpenFile(config->log, &error).release();
    if (log == nullptr) {
      std::cerr << "ifhost: " << error << '\n';
      return kServeBadSettings;
    }
  }

  WorkerPoolOptions pool_options;
  pool_options.module_path = config->module;
  pool_options.workdir = config->workdir;
  pool_options.log_path = config->log;
  pool_options.workers = config->workers;
  pool_options.queue_limit = config->queue_limit;
  pool_options.queue_timeout = config->queue_timeout;
  pool_options.request_timeout = config->request_timeout;
  std::unique_ptr<WorkerPool> pool = WorkerPool::Start(pool_options, log, &error);
  if (!pool) {
    std::cerr << "ifhost: the workers could not start: " << error << '\n';
    static_cast<void>(
        log->WriteText(kLogError, "ifhost serve: the workers could not start: " + error));
    return kServeCannotStart;
  }

  HttpApi api(*config, pool.get(), log);
  if (!api.Bind(address, &error)) {
    std::cerr << "ifhost: " << error << '\n';
    pool->Stop();
    return kServeCannotStart;
  }
  if (!command.port_file.empty() && !WritePortFile(command.port_file, api.port())) {
    std::cerr << "ifhost: cannot write the port file [" << command.port_file << "]\n";
    pool->Stop();
    return kServeBadSettings;
  }
  static_cast<void>(log->WriteText(kLogInfo, Describe(*config, api.port(), address)));
  WarnOfExpiredTokens(config->tokens, log);
  WarnOfMissingDashboard(*config, log);

  std::atomic<bool> done{false};
  std::thread signals([&] {
    int signal = 0;
    for (;;) {
      if (sigwait(&signals_taken, &signal) != 0 || signal == kWakeSignal) return;
      if (signal != SIGHUP) break;
      ReopenLogs(log, pool.get());
    }
    static_cast<void>(log->WriteText(
        kLogInfo, "ifhost serve: " + SignalName(signal) + ": finishing the requests in progress"));
    // Until Run() returns: a stop that came before the server began listening
    // would otherwise be missed.
    while (!done) {
      api.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  api.Run();
  done = true;
  pthread_kill(signals.native_handle(), kWakeSignal);
  signals.join();
  pool->Stop();
  static_cast<void>(log->WriteText(kLogInfo, "ifhost serve: stopped"));
  return kServeStopped;
}

}  // namespace ifhost
