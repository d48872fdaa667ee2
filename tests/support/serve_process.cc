#include "support/serve_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// A server that has not written its port by then is reported as not started; an
// honest start takes a fraction of a second.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::milliseconds kPoll{10};

}  // namespace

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
  args.insert(args.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err_file = (dir_.path() / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (error != nullptr) *error = "cannot start " + binary_;
    return false;
  }
  pid_ = pid;
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = -1;
      if (error != nullptr) *error = "ifhost serve exited: " + Stderr();
      return false;
    }
    std::ifstream in(port_file);
    if (int bound = 0; in >> bound) {
      port_ = bound;
      return true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  Kill();
  if (error != nullptr) *error = "ifhost serve did not start listening: " + Stderr();
  return false;
}

void ServeProcess::Terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int ServeProcess::Wait() {
  const pid_t pid = pid_;
  if (pid <= 0) return -1;
  int status = 0;
  const pid_t waited = ::waitpid(pid, &status, 0);
  pid_ = -1;
  return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ServeProcess::Stop() {
  Terminate();
  return Wait();
}

void ServeProcess::Kill() {
  const pid_t pid = pid_;
  if (pid <= 0) return;
  // Its workers end with it (their parent-death signal).
  ::kill(pid, SIGKILL);
  int status = 0;
  static_cast<void>(::waitpid(pid, &status, 0));
  pid_ = -1;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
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
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
