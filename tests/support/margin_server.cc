#include "support/margin_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

MarginServer::MarginServer(MarginServerOptions options) : options_(std::move(options)) {}

MarginServer::~MarginServer() { Kill(); }

std::string MarginServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string MarginServer::Log() const { return ReadFile(dir_.path() / "ifmargind.log"); }

int MarginServer::CountLogLines(const std::string& needle) const {
  std::istringstream in(Log());
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos;
  return count;
}

bool MarginServer::Start(int port, std::string* error) {
  const std::filesystem::path portFile = dir_.path() / "port";
  std::filesystem::remove(portFile);
  std::vector<std::string> args = {options_.binary,
                                   "--db", options_.db,
                                   "--listen", "127.0.0.1:" + std::to_string(port),
                                   "--port-file", portFile.string(),
                                   "--log", (dir_.path() / "ifmargind.log").string()};
  if (!options_.passwordInEnvironment) {
    const std::filesystem::path passwordFile = dir_.Write("password", options_.password + "\n");
    ::chmod(passwordFile.c_str(), 0600);
    args.insert(args.end(), {"--password-file", passwordFile.string()});
  }
  if (!options_.dbUser.empty()) {
    args.insert(args.end(), {"--db-user", options_.dbUser});
  }
  if (!options_.dbPassword.empty()) {
    const std::filesystem::path dbPasswordFile = dir_.Write("db-password", options_.dbPassword + "\n");
    ::chmod(dbPasswordFile.c_str(), 0600);
    args.insert(args.end(), {"--db-password-file", dbPasswordFile.string()});
  }
  args.insert(args.end(), options_.extra.begin(), options_.extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string errFile = (dir_.path() / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("IFMARGIND_PASSWORD=", 0) != 0) environment.emplace_back(*e);
  }
  if (options_.passwordInEnvironment) environment.push_back("IFMARGIND_PASSWORD=" + options_.password);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    if (error != nullptr) *error = "cannot start " + options_.binary;
    return false;
  }
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (error != nullptr) *error = "ifmargind exited: " + ReadFile(errFile) + Log();
      return false;
    }
    std::ifstream in(portFile);
    if (int bound = 0; in >> bound) {
      port_ = bound;
      return true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  Kill();
  if (error != nullptr) *error = "ifmargind did not start listening: " + Log();
  return false;
}

int MarginServer::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MarginServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  static_cast<void>(::waitpid(pid_, &status, 0));
  pid_ = -1;
}

bool MarginServer::Restart(const MarginServerOptions& options, std::string* error) {
  Kill();
  options_ = options;
  return Start(port_, error);
}
