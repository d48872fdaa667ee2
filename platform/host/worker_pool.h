// The worker processes of `ifhost serve`. The module keeps process-wide state and
// serves one request at a time, so the server runs N copies of it, each in a
// process of its own (`ifhost worker`, worker_main.h) that it talks to over a
// socketpair (worker_protocol.h), and hands each request to an idle one.
//
// Threads: Call() runs on the HTTP threads, any number at once; each takes an idle
// worker (or waits, FIFO, in a bounded queue), does its frame exchange without the
// lock, and gives the worker back. A supervisor thread, which also spawns every
// worker (the workers' parent-death signal is tied to that thread), reaps the ones
// that end and starts them again, with a growing pause when they keep dying young.
// mutex_ guards every slot's state, the queue and the counters; a slot's socket is
// used and closed only by the thread that holds the slot (a caller while the slot is
// busy, the supervisor otherwise).
#ifndef IFHEDGE_HOST_WORKER_POOL_H_
#define IFHEDGE_HOST_WORKER_POOL_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/message.h"
#include "host/services.h"
#include "host/worker_protocol.h"

namespace ifhost {

struct WorkerPoolOptions {
  std::string program = "/proc/self/exe";  // the ifhost to run in worker mode
  std::string module_path;                 // absolute
  std::string workdir;                     // absolute; "": the server's
  std::string log_path;                    // absolute; "": standard error
  int workers = 4;
  size_t queue_limit = 64;
  std::chrono::milliseconds queue_timeout{30000};
  std::chrono::milliseconds request_timeout{300000};
  std::chrono::milliseconds start_timeout{60000};
  std::chrono::milliseconds stop_grace{30000};
};

enum class WorkerState { kStarting, kIdle, kBusy, kDown };
[[nodiscard]] const char* WorkerStateName(WorkerState state);

struct WorkerStats {
  int slot = 0;
  pid_t pid = 0;
  WorkerState state = WorkerState::kDown;
  uint64_t served = 0;     // requests answered by this slot's workers
  int max_concurrent = 0;  // the most requests it ever held at once (1 when all is well)
};

struct PoolStats {
  std::vector<WorkerStats> workers;
  int idle = 0, busy = 0, starting = 0, down = 0;
  size_t waiting = 0;          // requests queued for an idle worker now
  uint64_t restarts = 0;       // workers started again after one ended
  uint64_t rejected = 0;       // requests refused: queue full, or no worker in time
  uint64_t lost = 0;           // requests whose worker ended before answering
  uint64_t timed_out = 0;      // requests whose worker took too long (it was ended)
};

class WorkerPool {
 public:
  // Starts the workers and waits until each has loaded the module. Null, with *error
  // set, when one of them could not (the first reason).
  [[nodiscard]] static std::unique_ptr<WorkerPool> Start(WorkerPoolOptions options,
                                                         LogService* log, std::string* error);
  // Stop()s.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The first worker's hello: the module's functions and version.
  const Hello& module() const { return module_; }

  enum class Status {
    kAnswered,  // the module answered; `answer` holds it
    kUnknown,   // the module has no such function
    kThrew,     // the entry routine let an exception out
    kBusy,      // no worker free in time, or the queue is full
    kLost,      // the worker ended (or broke the protocol) before answering
    kTimedOut,  // the worker did not answer within the request timeout; it was ended
    kStopping,  // the pool is stopping
  };
  struct Result {
    Status status = Status::kStopping;
    Message answer;
    int slot = -1;  // the worker that served it
  };
  // Serves one request on an idle worker. Any thread.
  [[nodiscard]] Result Call(std::string_view function, const Message& request);

  [[nodiscard]] PoolStats Stats() const;

  // Sends SIGHUP to every worker, which opens its log file anew (worker_main.h). A
  // worker whose start was under way gets it once it has said hello. Any thread.
  void ReopenLogs();

  // Refuses new calls, lets running ones finish (at most stop_grace), closes every
  // worker's socket so that it stops its module and exits, and reaps them (killing
  // what is left after stop_grace). Idempotent.
  void Stop();

 private:
  struct Slot;
  struct Waiter;
  struct Spawned {
    pid_t pid = -1;
    int fd = -1;
    std::string error;  // not empty: the worker did not start (its pid is then -1)
    Hello hello;
  };

  WorkerPool(WorkerPoolOptions options, LogService* log);
  void Supervise();
  [[nodiscard]] bool StartInitial();
  void StartDue(std::unique_lock<std::mutex>& lock);
  void Shutdown(std::unique_lock<std::mutex>& lock);
  [[nodiscard]] Spawned Spawn(int slot) const;
  // Waits for the hello of a spawned worker; on failure ends it and sets its error.
  void AwaitHello(Spawned& spawned) const;
  // Spawns the workers of `slots` at once, so that their modules start side by side,
  // then waits for each one's hello.
  [[nodiscard]] std::vector<Spawned> SpawnAndGreet(const std::vector<int>& slots) const;
  void ReapLocked();
  // An idle worker, marked busy; or the first one freed within `deadline`. Null, with
  // result->status set, when the queue is full, the time is up or the pool stops.
  [[nodiscard]] Slot* AcquireLocked(std::unique_lock<std::mutex>& lock,
                                    std::chrono::steady_clock::time_point deadline, Result* result);
  void ReleaseLocked(Slot* slot);
  void FailLocked(Slot* slot, const std::string& why);
  void ScheduleRestartLocked(Slot* slot);
  void Log(int32_t level, const std::string& text) const;

  const WorkerPoolOptions options_;
  LogService* const log_;
  Hello module_;

  mutable std::mutex mutex_;
  std::condition_variable supervisor_cv_;
  std::condition_variable started_cv_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<Waiter*> waiters_;
  bool started_ = false;  // the initial start is over (start_error_ tells how)
  std::string start_error_;
  bool stopping_ = false;
  uint64_t next_id_ = 0;
  uint64_t restarts_ = 0, rejected_ = 0, lost_ = 0, timed_out_ = 0;
  uint64_t log_reopens_ = 0;  // ReopenLogs() calls: a start that overlapped one gets it too
  std::thread supervisor_;
  std::once_flag stop_once_;
};

}  // namespace ifhost

#endif  // IFHEDGE_HOST_WORKER_POOL_H_
