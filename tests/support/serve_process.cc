/*
 * Runs `ifhost serve` as a child process and keeps how it ended for failure messages. Start
 * launches it and stores its id and port, Terminate only sends the signal, and Wait reaps the
 * child and forgets the id; Stop is the two in turn. The free functions at the end look up other
 * processes through /proc.
 */
#include "support/serve_process.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"

ServeProcess::ServeProcess(std::string binary, std::vector<std::string> args)
    : binary_(std::move(binary)), args_(std::move(args)) {}

ServeProcess::~ServeProcess() { Kill(); }

std::string ServeProcess::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ServeProcess::Stderr() const { return dir_.Read("stderr"); }

bool ServeProcess::Start(int port, std::string* error) {
  const std::filesystem::path port_file = dir_.path() / "port";
  std::filesystem::remove(port_file);
  std::vector<std::string> args = {binary_, "serve", "--listen",
                                   listen_host_ + ":" + std::to_string(port), "--port-file",
                                   port_file.string()};
  // The caller's arguments come after the fixed ones.
  args.insert(args.end(), args_.begin(), args_.end());
  Listening started = StartListening(std::move(args), "ifhost serve", dir_.path() / "stderr", port_file,
                                     [this] { return Stderr(); });
  if (error != nullptr) *error = started.error;
  pid_ = started.pid;
  if (started.pid > 0) port_ = started.port;
  return started.pid > 0;
}

void ServeProcess::Terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int ServeProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, 0);
  // Cleared once waited for, since the system may give the id to another process; a second Wait
  // returns -1. An exit with 3 returns 3, while a death by SIGTERM returns -1 and leaves "signal
  // 15" in ended_.
  pid_ = -1;
  if (waited <= 0) {
    ended_ = "not waited for";
  } else if (WIFEXITED(status)) {
    ended_ = "exit " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    ended_ = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServeProcess::HowItEnded() const { return ended_ + "; its standard error:\n" + Stderr(); }

int ServeProcess::Stop() {
  Terminate();
  return Wait();
}

void ServeProcess::Kill() {
  // Its workers end with it (their parent-death signal).
  KillChild(pid_);
  pid_ = -1;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
  // The kernel lists children under the thread that created them, so every thread's file is read.
  // With the error code, a parent that is already gone gives an empty list instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) children.push_back(child);
  }
  return children;
}

bool ProcessAlive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The state follows the command's closing parenthesis.
  const size_t close = line.rfind(')');
  // A zombie keeps its entry until its parent waits for it, so state 'Z' counts as not alive.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
