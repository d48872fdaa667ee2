// The child processes of the tests: a command run to its end with its output read
// back, and a server (ServeProcess, MarginServer) spawned with standard input from
// /dev/null and standard error appended to a file, waited for until it writes the
// port it listens on into its port file, stopped with SIGTERM or killed.
#ifndef IFHEDGE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define IFHEDGE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ProcessRun {
  bool started = false;
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `args` (args[0]: the binary) to its end, `input` on its standard input.
ProcessRun RunProcess(std::vector<std::string> args, const std::string& input = "");

struct Listening {
  pid_t pid = -1;      // > 0: it runs and listens on `port`
  int port = 0;
  std::string error;   // why not, with what it wrote (`output`)
};

// Spawns `args` (args[0]: the binary; `name` in the error) in the environment `env`
// ("NAME=value" each; null: this process's) and waits until it has written the port
// it listens on into `port_file`. When it exits first or has not written it within a
// minute, nothing of it is left running.
Listening StartListening(std::vector<std::string> args, const std::string& name,
                         const std::filesystem::path& stderr_file,
                         const std::filesystem::path& port_file,
                         const std::function<std::string()>& output,
                         const std::vector<std::string>* env = nullptr);

// Waits for `pid` (none when <= 0): its exit status, or -1 when it did not exit
// normally.
int WaitChild(pid_t pid);
// SIGTERM, then waits: the exit status, or -1.
int StopChild(pid_t pid);
// SIGKILL, then waits.
void KillChild(pid_t pid);

#endif  // IFHEDGE_TESTS_SUPPORT_CHILD_PROCESS_H_
