// A real `ifhost serve` for a test: started on a loopback port with a port file in a
// folder of its own, stopped with SIGTERM (its exit status answered) or killed, and
// started again on the same port. The destructor kills what still runs and removes
// the folder. One object per server; not thread-safe, except pid() and port().
#ifndef IFHEDGE_TESTS_SUPPORT_SERVE_PROCESS_H_
#define IFHEDGE_TESTS_SUPPORT_SERVE_PROCESS_H_

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class ServeProcess {
 public:
  // `binary`: the built ifhost; `args`: options after "serve" (not --listen or
  // --port-file, which Start() adds).
  ServeProcess(std::string binary, std::vector<std::string> args);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Starts it on 127.0.0.1:`port` (0: any free one; the host set_listen_host() gave)
  // and waits until it listens.
  // False, with its standard error in *error, when it exited instead.
  [[nodiscard]] bool Start(int port = 0, std::string* error = nullptr);
  // SIGTERM, then waits: the exit status, or -1 when it did not exit normally.
  int Stop();
  // Sends SIGTERM without waiting; Wait() collects the status.
  void Terminate();
  int Wait();
  void Kill();

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }
  std::string Url() const;  // "http://127.0.0.1:PORT"
  std::string Stderr() const;
  // How the last Wait() found it ended ("exit 0", "signal 11 (Segmentation fault)"),
  // and its standard error: for a failed Stop()'s message.
  std::string HowItEnded() const;
  const std::vector<std::string>& args() const { return args_; }
  void set_args(std::vector<std::string> args) { args_ = std::move(args); }
  void set_listen_host(std::string host) { listen_host_ = std::move(host); }

 private:
  std::string binary_;
  std::vector<std::string> args_;
  std::string listen_host_ = "127.0.0.1";
  TempDir dir_;
  std::atomic<pid_t> pid_{-1};
  std::string ended_;
  std::atomic<int> port_{0};
};

// The pids of the direct children of `parent` (from /proc), e.g. a server's workers.
std::vector<pid_t> ChildrenOf(pid_t parent);
// Whether `pid` is a process that has not been waited for (zombies count as gone).
bool ProcessAlive(pid_t pid);

#endif  // IFHEDGE_TESTS_SUPPORT_SERVE_PROCESS_H_
