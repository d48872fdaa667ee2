/*
 * Runs the server as a child process and tracks it through pid_, port_ and paused_. Start writes
 * the password files into the object's folder, builds the arguments and environment, and takes the
 * process id and port from StartListening. Start overwrites pid_, so a running child has to be
 * ended with Stop or Kill first, as Restart does.
 */
#include "support/margin_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/child_process.h"

extern char** environ;

MarginServer::MarginServer(MarginServerOptions options) : options_(std::move(options)) {}

MarginServer::~MarginServer() { Kill(); }

std::string MarginServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::filesystem::path MarginServer::LogPath() const { return dir_.path() / "ifmargind.log"; }

std::string MarginServer::Log() const { return ReadFile(LogPath()); }

int MarginServer::CountLogLines(const std::string& needle) const {
  std::istringstream in(Log());
  int count = 0;
  // The comparison adds 0 or 1, so a line that holds `needle` twice counts once.
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos;
  return count;
}

bool MarginServer::Start(int port, std::string* error) {
  const std::filesystem::path portFile = dir_.path() / "port";
  // A port file left by an earlier start would otherwise pass for the new server's.
  std::filesystem::remove(portFile);
  std::vector<std::string> args = {options_.binary,
                                   "--db", options_.db,
                                   "--listen", "127.0.0.1:" + std::to_string(port),
                                   "--port-file", portFile.string(),
                                   "--log", LogPath().string()};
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
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    // 19 is the length of "IFMARGIND_PASSWORD=". An inherited value is dropped, so the child sees
    // this variable only when the options ask for it.
    if (std::strncmp(*e, "IFMARGIND_PASSWORD=", 19) != 0) environment.emplace_back(*e);
  }
  if (options_.passwordInEnvironment) environment.push_back("IFMARGIND_PASSWORD=" + options_.password);
  const std::filesystem::path errFile = dir_.path() / "stderr";
  Listening started = StartListening(std::move(args), "ifmargind", errFile, portFile,
                                     [&] { return ReadFile(errFile) + Log(); }, &environment);
  if (error != nullptr) *error = started.error;
  pid_ = started.pid;
  // A failed start keeps the last good port, so a later Restart can still ask for it.
  if (started.pid > 0) port_ = started.port;
  return started.pid > 0;
}

int MarginServer::Stop() {
  Resume();  // a stopped process would keep SIGTERM pending for ever
  const int status = StopChild(pid_);
  pid_ = -1;
  return status;
}

void MarginServer::Kill() {
  KillChild(pid_);
  pid_ = -1;
  // SIGKILL ends a stopped process as well, so no Resume is needed. The flag is cleared because
  // the next child starts unpaused.
  paused_ = false;
}

void MarginServer::Pause() {
  if (pid_ <= 0 || paused_) return;
  paused_ = ::kill(pid_, SIGSTOP) == 0;
  // The signal is delivered some time after kill() returns: on a loaded machine the
  // server could still answer a call made at once. Wait until it is stopped.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  // At most 500 rounds of 10 ms, about 5 seconds.
  for (int i = 0; paused_ && i < 500; ++i) {
    const std::string text = ReadFile(stat);
    // In "42 (ifmargind) T 1" the state is two characters past the parenthesis. The last one is
    // searched for because a command name may itself contain ')'.
    const std::size_t close = text.rfind(')');  // the state follows the command name
    if (close != std::string::npos && close + 2 < text.size() &&
        (text[close + 2] == 'T' || text[close + 2] == 't')) {
      return;
    }
    ::usleep(10000);
  }
}

void MarginServer::Resume() {
  if (pid_ <= 0 || !paused_) return;
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

bool MarginServer::Restart(const MarginServerOptions& options, std::string* error) {
  // Killing first frees the port that Start then asks for again. Before any successful start port_
  // is 0, which means any free port.
  Kill();
  options_ = options;
  return Start(port_, error);
}
