// A real ifmargind for a test: started on a loopback port in a folder of its own
// (password file, port file, log), stopped with SIGTERM or killed, paused (a service
// that never answers: connections are still taken by the system, nothing is read or
// answered) and resumed, and started again on the same port. The destructor kills
// what is still running and removes the folder. One object per server; not
// thread-safe.
#ifndef IFHEDGE_TESTS_SUPPORT_MARGIN_SERVER_H_
#define IFHEDGE_TESTS_SUPPORT_MARGIN_SERVER_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

struct MarginServerOptions {
  std::string binary;        // the built ifmargind
  std::string db;            // --db
  std::string dbUser;        // --db-user (empty: none)
  std::string dbPassword;    // written into --db-password-file (empty: none)
  std::string password = "margin-test-pw";
  // True: the password goes in the environment variable IFMARGIND_PASSWORD instead
  // of a --password-file.
  bool passwordInEnvironment = false;
  std::vector<std::string> extra;  // more options, as separate arguments
};

class MarginServer {
 public:
  explicit MarginServer(MarginServerOptions options);
  ~MarginServer();
  MarginServer(const MarginServer&) = delete;
  MarginServer& operator=(const MarginServer&) = delete;

  // Starts it on `port` (0: any free one) and waits until it listens. False, with
  // the log's content in *error, when it exited instead.
  [[nodiscard]] bool Start(int port = 0, std::string* error = nullptr);
  // SIGTERM, then waits: the exit status, or -1 when it did not exit normally.
  int Stop();
  // SIGKILL, then waits.
  void Kill();
  // SIGSTOP, and waits until the server is stopped: it takes no more steps until Resume.
  void Pause();
  // SIGCONT after Pause; nothing otherwise.
  void Resume();
  // The same server again on the same port, with these options in place of the
  // earlier ones.
  [[nodiscard]] bool Restart(const MarginServerOptions& options, std::string* error = nullptr);

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Its --log file.
  std::filesystem::path LogPath() const;
  bool running() const { return pid_ > 0; }
  bool paused() const { return paused_; }
  // "127.0.0.1:PORT", as TuxedoIp names it.
  std::string Address() const;
  const MarginServerOptions& options() const { return options_; }
  std::string Log() const;
  // How many lines of the log contain `needle`.
  int CountLogLines(const std::string& needle) const;

 private:
  MarginServerOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool paused_ = false;
};

#endif  // IFHEDGE_TESTS_SUPPORT_MARGIN_SERVER_H_
