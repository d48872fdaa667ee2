// ifmargind: the platform's margin service behind the middleware (docs/middleware.md).
//   ifmargind --db DBNAME [--listen 127.0.0.1:8610] [--password-file FILE] [options]
// The application password comes from --password-file or the environment variable
// IFMARGIND_PASSWORD, never from the command line. SIGTERM or SIGINT stops it;
// SIGHUP opens the --log file anew (after logrotate moved it away).
// Exit status: 0 after a clean stop, 1 when it cannot start, 2 for usage errors.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "atmi/margin_server.h"
#include "atmi/margin_service.h"
#include "atmi/socket_io.h"
#include "logfile/log_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kPasswordVariable = "IFMARGIND_PASSWORD";
constexpr std::size_t kMaxPasswordBytes = 31;  // what a TPINIT password field holds
constexpr int kListenBacklog = 128;
// Ends the thread that takes SIGHUP.
constexpr int kWakeSignal = SIGUSR1;

// CLI11 writes the parsed values straight into these members, so an initialiser here is also the
// default that capture_default_str prints in the help. Timeouts stay in seconds until Run converts
// them.
struct Options {
  std::string listen = "127.0.0.1:8610";
  std::string portFile;
  std::string db;
  std::string dbUser;
  std::string dbPasswordFile;
  std::string passwordFile;
  std::string services = std::string(ifmargind::kBalanceService) + "," + ifmargind::kPingService;
  int dbSessions = 4;
  int maxClients = 64;
  uint32_t maxFrameBytes = 65536;
  double handshakeTimeout = 10;
  double ioTimeout = 10;
  double idleTimeout = 0;
  std::string log;
};

// The first line of a file without its line end; nullopt when it cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // An empty file fails here as well, because getline extracts nothing; a file holding just a line
  // end succeeds with an empty string, which the callers judge for themselves.
  if (!in || !std::getline(in, line)) return std::nullopt;
  // getline strips only the newline, so a file with CRLF line ends would otherwise add an
  // invisible byte to the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Adds a half before the cast truncates, so the result is the nearest millisecond: 1.5 gives
// 1500.5 and then 1500. 0 gives 0.5 and then 0, which keeps the "no limit" meaning of the idle
// timeout. The option checks keep negative values out.
atmi::Millis Milliseconds(double seconds) {
  return atmi::Millis(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

// The application password, or the reason it is not there.
std::optional<std::string> ApplicationPassword(const Options& o, std::string* error) {
  std::optional<std::string> password;
  // The file wins over the environment variable: when one is named but unreadable the start fails
  // instead of falling back.
  if (!o.passwordFile.empty()) {
    password = FirstLine(o.passwordFile);
    if (!password) {
      *error = "cannot read a password from " + o.passwordFile;
      return std::nullopt;
    }
    struct stat st {};
    // The mask keeps the group and other permission bits: mode 0640 leaves 040 and warns, 0600
    // leaves 0 and does not. A failing stat merely skips the warning, since the password has been
    // read by then.
    if (::stat(o.passwordFile.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      std::cerr << "ifmargind: warning: " << o.passwordFile
                << " can be read by other users; chmod 600 it\n";
    }
  } else if (const char* value = std::getenv(kPasswordVariable)) {
    // Copies the text, which must happen before unsetenv below: getenv returns a pointer into the
    // environment itself.
    password = value;
  }
  // Not left behind for whatever this process might start.
  ::unsetenv(kPasswordVariable);
  // An empty first line or a variable set to nothing counts as no password at all, so the server
  // cannot run with an empty one.
  if (!password || password->empty()) {
    *error = std::string("no application password: give --password-file or set ") +
             kPasswordVariable;
    return std::nullopt;
  }
  // 31 bytes pass and 32 are refused. Failing here is clearer than a server that starts and then
  // turns every client away.
  if (password->size() > kMaxPasswordBytes) {
    *error = "the application password is longer than " + std::to_string(kMaxPasswordBytes) +
             " bytes, which no client can send";
    return std::nullopt;
  }
  return password;
}

// Writes the port where a script finds it once the listener is up (renamed into
// place, so that a reader never sees half a number).
bool WritePortFile(const std::string& path, uint16_t port) {
  // The temporary name is in the same directory as the target, because rename replaces a file in
  // one step only within one file system.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << '\n';
    // The flush brings out write errors such as a full disk before the rename; the inner block
    // then closes the stream, so the finished file is what gets its final name.
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Takes SIGHUP (blocked in every thread) until kWakeSignal comes: each one opens the
// --log file anew in the place of the old one's descriptor, under the stream the
// server log writes through; ServerLog flushes each line, so no line is split.
void TakeSighup(const std::string& path, std::FILE* file, ifmargind::ServerLog* log) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, kWakeSignal);
  for (;;) {
    int signal = 0;
    if (::sigwait(&signals, &signal) != 0 || signal == kWakeSignal) return;
    if (file == stderr) continue;  // nothing to reopen
    std::string error;
    if (logfile::ReopenOnto(path, ::fileno(file), &error)) {
      log->Line("SIGHUP: the log file was opened anew");
    } else {
      log->Line("SIGHUP: " + error + "; writing on to the old file");
    }
  }
}

// The set yields its names sorted and without duplicates, so the log line reads the same whatever
// order --services had. No comma precedes the first name, and an empty set gives an empty text.
std::string Join(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

int Run(const Options& o) {
  std::string error;
  const std::optional<std::string> password = ApplicationPassword(o, &error);
  if (!password) {
    std::cerr << "ifmargind: " << error << '\n';
    return kExitUsage;
  }
  std::set<std::string> offered;
  {
    std::stringstream list(o.services);
    for (std::string name; std::getline(list, name, ',');) {
      if (name.empty()) continue;
      if (name != ifmargind::kBalanceService && name != ifmargind::kPingService) {
        std::cerr << "ifmargind: --services: no service " << name << '\n';
        return kExitUsage;
      }
      offered.insert(name);
    }
  }
  const std::optional<atmi::HostPort> where = atmi::ParseHostPort(o.listen);
  if (!where) {
    std::cerr << "ifmargind: --listen must be HOST:PORT, not " << o.listen << '\n';
    return kExitUsage;
  }

  std::FILE* logFile = stderr;
  if (!o.log.empty()) {
    const int fd = logfile::OpenForAppend(o.log, nullptr);  // mode 0640 when created
    logFile = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (logFile == nullptr) {
      std::cerr << "ifmargind: cannot open " << o.log << ": " << std::strerror(errno) << '\n';
      if (fd >= 0) ::close(fd);
      return kExitFailure;
    }
  }
  ifmargind::ServerLog log(logFile);
  // A start that fails says why on standard error too, where whoever started it looks.
  auto cannotStart = [&](const std::string& reason) {
    log.Line("cannot start: " + reason);
    if (logFile != stderr) std::cerr << "ifmargind: cannot start: " << reason << '\n';
    return kExitFailure;
  };

  ifmargind::DbLogin login{o.db, o.dbUser, ""};
  if (!o.dbPasswordFile.empty()) {
    const std::optional<std::string> line = FirstLine(o.dbPasswordFile);
    if (!line) {
      std::cerr << "ifmargind: cannot read a password from " << o.dbPasswordFile << '\n';
      return kExitFailure;
    }
    login.password = *line;
  }
  std::unique_ptr<ifmargind::SessionPool> db =
      ifmargind::SessionPool::Open(login, o.dbSessions, &error);
  if (!db || !db->FirstRow("select sf_init_date() as l_init_date", {}, &error)) {
    return cannotStart(error);
  }

  // The stop signals become readable on a descriptor, in every thread's place, and
  // SIGHUP goes to a thread of its own: all blocked before any thread exists, so no
  // thread is interrupted by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t blocked = stopSignals;
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, kWakeSignal);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return cannotStart(std::string("signalfd: ") + std::strerror(errno));
  // Ended before the log file is closed, and on every way out before that.
  struct HangupThread {
    std::thread thread;
    void End() {
      if (!thread.joinable()) return;
      ::pthread_kill(thread.native_handle(), kWakeSignal);
      thread.join();
    }
    ~HangupThread() { End(); }
  } hangups{std::thread(TakeSighup, o.log, logFile, &log)};

  atmi::Socket listener;
  uint16_t port = 0;
  if (!atmi::ListenLoopback(*where, kListenBacklog, &listener, &port, &error)) {
    return cannotStart(error);
  }
  if (!o.portFile.empty() && !WritePortFile(o.portFile, port)) {
    return cannotStart("cannot write " + o.portFile);
  }

  std::map<std::string, ifmargind::Service> services;
  ifmargind::SessionPool* pool = db.get();
  if (offered.count(ifmargind::kBalanceService) != 0) {
    services[ifmargind::kBalanceService] = [pool](std::string_view body) {
      return ifmargind::HoldingMargin(*pool, body);
    };
  }
  if (offered.count(ifmargind::kPingService) != 0) {
    services[ifmargind::kPingService] = ifmargind::Ping;
  }

  ifmargind::ServerOptions options;
  options.password = *password;
  options.maxFrameBytes = o.maxFrameBytes;
  options.maxClients = o.maxClients;
  options.handshakeTimeout = Milliseconds(o.handshakeTimeout);
  options.ioTimeout = Milliseconds(o.ioTimeout);
  options.idleTimeout = Milliseconds(o.idleTimeout);
  log.Line("listening on " + where->host + ":" + std::to_string(port) + " services=" +
           Join(offered) + " db-sessions=" + std::to_string(o.dbSessions) +
           " max-clients=" + std::to_string(o.maxClients));
  {
    ifmargind::MarginServer server(std::move(options), std::move(listener), std::move(services),
                                   &log);
    server.Run(stopFd);
  }
  db.reset();
  log.Line("stopped");
  ::close(stopFd);
  hangups.End();
  if (logFile != stderr) std::fclose(logFile);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // SQLite keeps memory statistics under one process-wide mutex taken on every
  // allocation, which serialises the sessions' queries (the query library's SQLite is
  // this one). Nothing here reads them. Before any connection, or it has no effect.
  static_cast<void>(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0));
  Options o;
  CLI::App app{
      "ifmargind: the margin service svc_if_balance for the module's middleware client.\n"
      "The application password is read from --password-file or the environment variable "
      "IFMARGIND_PASSWORD (never from the command line); at most 31 bytes."};
  app.add_option("--db", o.db, "the platform database: sqlite:PATH or postgresql://HOST:PORT/DB")
      ->required();
  app.add_option("--db-user", o.dbUser, "PostgreSQL: the login role");
  app.add_option("--db-password-file", o.dbPasswordFile,
                 "PostgreSQL: a file whose first line is the role's password");
  app.add_option("--listen", o.listen, "HOST:PORT to listen on, a loopback address (port 0: any)")
      ->capture_default_str();
  app.add_option("--port-file", o.portFile, "write the port listened on into this file");
  app.add_option("--password-file", o.passwordFile,
                 "a file whose first line is the application password");
  app.add_option("--services", o.services,
                 "the services offered, separated by commas (svc_if_balance, svc_ping)")
      ->capture_default_str();
  app.add_option("--db-sessions", o.dbSessions, "database connections shared by the calls")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  app.add_option("--max-clients", o.maxClients, "clients connected at once; more are refused")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  // The range includes both ends: 64 bytes up to 1u << 30, which is 1073741824.
  app.add_option("--max-frame-bytes", o.maxFrameBytes,
                 "the longest frame a client may send; a longer one ends its connection")
      ->check(CLI::Range(64u, 1u << 30))
      ->capture_default_str();
  app.add_option("--handshake-timeout", o.handshakeTimeout,
                 "seconds from connecting to a completed join")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--io-timeout", o.ioTimeout,
                 "seconds a frame may take from its first byte to its last, and a reply to be "
                 "written")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Zero is allowed here, unlike for the two timeouts above, because it switches the limit off.
  app.add_option("--idle-timeout", o.idleTimeout,
                 "seconds a joined client may wait between calls (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--log", o.log, "append the log lines to this file (default: standard error)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help through this exception too: exit prints the help and returns 0, which
    // stays 0, while the library's various error codes all become 2.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  try {
    // Catches what Run throws, so that a failure such as exhausted memory ends with a message and
    // status 1 instead of std::terminate.
    return Run(o);
  } catch (const std::exception& e) {
    std::cerr << "ifmargind: " << e.what() << '\n';
    return kExitFailure;
  }
}
