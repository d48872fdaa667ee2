/*
 * Runs helper programs for tests, either to completion with their output captured or as servers
 * left running. Both ways start through Spawn(), which connects the standard streams to files, and
 * every child must be reaped once. RunProcess() does that itself, while a server from
 * StartListening() belongs to the caller, who ends it with StopChild() or KillChild().
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace {

// A server that has not written its port by then is reported as not started; an
// honest start takes a fraction of a second.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::milliseconds kPoll{10};

// The result points into `texts`, which must outlive it and stay unchanged; the null at the end is
// what exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns `args` with its standard input from `in`, its output into `out` (empty:
// this process's), its error into `err` (appended when `append`): -1 when it cannot
// be started.
pid_t Spawn(std::vector<std::string> args, const std::filesystem::path& in, const std::filesystem::path& out,
            const std::filesystem::path& err, bool append, const std::vector<std::string>* env) {
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> env_copy = env != nullptr ? *env : std::vector<std::string>{};
  std::vector<char*> envp = Pointers(env_copy);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
  pid_t pid = -1;
  // argv[0] is taken as a path and not searched for in PATH, so `args` must not be empty. The
  // environment is this process's unless one is given.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                    env != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace

// Files in place of pipes let the child write any amount without blocking while nobody reads. The
// output is read only after the child has ended, when it is complete.
ProcessRun RunProcess(std::vector<std::string> args, const std::string& input) {
  const TempDir io;
  const std::filesystem::path in = io.Write("in", input);
  const std::filesystem::path out = io.path() / "out";
  const std::filesystem::path err = io.path() / "err";
  const pid_t pid = Spawn(std::move(args), in, out, err, false, nullptr);
  ProcessRun run;
  if (pid < 0) return run;
  run.started = true;
  run.status = WaitChild(pid);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

Listening StartListening(std::vector<std::string> args, const std::string& name,
                         const std::filesystem::path& stderr_file,
                         const std::filesystem::path& port_file,
                         const std::function<std::string()>& output,
                         const std::vector<std::string>* env) {
  Listening started;
  // Copied first, because `args` is moved away in the next statement.
  const std::string binary = args.at(0);
  const pid_t pid = Spawn(std::move(args), "/dev/null", "", stderr_file, true, env);
  if (pid < 0) {
    started.error = "cannot start " + binary;
    return started;
  }
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < limit) {
    int status = 0;
    // This also reaps the child, so its pid must not be killed or waited for afterwards.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      started.error = name + " exited: " + output();
      return started;
    }
    std::ifstream in(port_file);
    // A port file that is missing or still empty fails to parse, and the loop tries again.
    if (int bound = 0; in >> bound) {
      started.pid = pid;
      started.port = bound;
      return started;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Ended before the error is put together, so no server stays behind after a failed start.
  KillChild(pid);
  started.error = name + " did not start listening: " + output();
  return started;
}

int WaitChild(pid_t pid) {
  // waitpid(-1) would reap any child, so a failed start's -1 must stop here.
  if (pid <= 0) return -1;
  int status = 0;
  const pid_t waited = ::waitpid(pid, &status, 0);
  // An exit with status 3 gives 3; a child killed by a signal gives -1.
  return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits without a limit for the child to act on SIGTERM.
int StopChild(pid_t pid) {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  return WaitChild(pid);
}

void KillChild(pid_t pid) {
  // kill() with 0 or -1 would reach this process's own group or every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  static_cast<void>(WaitChild(pid));
}
