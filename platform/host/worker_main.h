// A worker process of `ifhost serve` (`ifhost worker`, started by the server only):
// one module instance that serves the requests arriving on a socket, one at a time,
// as `ifhost call` serves one (worker_protocol.h has the frames). SIGHUP, taken by a
// thread of its own, opens its log file anew (the server forwards it after a
// rotation); every other thread has it blocked.
#ifndef IFHEDGE_HOST_WORKER_MAIN_H_
#define IFHEDGE_HOST_WORKER_MAIN_H_

#include <sys/types.h>

#include <string>

namespace ifhost {

struct WorkerOptions {
  int fd = -1;              // the worker's end of the socketpair
  std::string module_path;  // absolute
  std::string workdir;      // the module's working directory; "": stay
  std::string log_path;     // "": standard error
  pid_t parent = 0;         // the server; the worker ends with it
  int slot = 0;             // the worker's number, for its log lines
};

// Loads the module, says hello and serves until the server closes the socket.
// Answers the process's exit status: 0 after the server closed the socket, 1 when
// the module could not start, 3 on a broken frame.
[[nodiscard]] int RunWorker(const WorkerOptions& options);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_WORKER_MAIN_H_
