/*
 * Keeps a fixed set of slots filled with worker processes and lends each live one to one caller at
 * a time. The supervisor thread spawns the processes, reaps them and finally shuts them down.
 * Calling threads borrow a slot through AcquireLocked, exchange frames without the lock, then hand
 * it back through ReleaseLocked or give it up through FailLocked. A failed slot starts again once
 * its process is reaped and its pause is over. Methods ending in Locked need mutex_ held; those
 * taking the lock by reference may let go of it meanwhile.
 */
#include "host/worker_pool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "textcode/gbk.h"

extern char** environ;

namespace ifhost {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The descriptor a worker finds its socket on.
constexpr int kWorkerFd = 3;
// How often the supervisor looks for workers that ended.
constexpr milliseconds kSupervisorTick{50};
// A worker that ends sooner after its start counts as dying young; the second such
// death in a row waits kFirstBackoff before the next start, doubling to kMaxBackoff.
constexpr std::chrono::seconds kYoungDeath{10};
constexpr milliseconds kFirstBackoff{100};
constexpr milliseconds kMaxBackoff{5000};

// Turns a waitpid status into the end of a log sentence: signal 9 gives "was killed by SIGKILL".
// For a signal without an abbreviation sigabbrev_np returns null, and the number follows SIG
// instead.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    return std::string("was killed by SIG") + (name != nullptr ? name : std::to_string(signal));
  }
  return "ended";
}

}  // namespace

const char* WorkerStateName(WorkerState state) {
  switch (state) {
    case WorkerState::kStarting: return "starting";
    case WorkerState::kIdle: return "idle";
    case WorkerState::kBusy: return "busy";
    case WorkerState::kDown: return "down";
  }
  return "down";
}

struct WorkerPool::Slot {
  int index = 0;
  pid_t pid = -1;
  bool reaped = true;  // no process to wait for (never started, or waited for)
  int fd = -1;
  WorkerState state = WorkerState::kDown;
  Clock::time_point started;
  Clock::time_point restart_at;
  // Deaths in a row that came soon after a start; an answered request or a longer life sets it
  // back to 0.
  int young_deaths = 0;
  uint64_t served = 0;
  int max_concurrent = 0;
  std::atomic<int> in_flight{0};  // counted around the frame exchange itself
};

// A call waiting for a worker: ReleaseLocked hands it a slot directly.
struct WorkerPool::Waiter {
  Slot* slot = nullptr;
  std::condition_variable cv;
};

// The slots are made once and the vector never changes size afterwards, so index equals position,
// Slot pointers stay valid across unlocked stretches and Call can read slots_.size() at any time.
WorkerPool::WorkerPool(WorkerPoolOptions options, LogService* log)
    : options_(std::move(options)), log_(log) {
  for (int i = 0; i < options_.workers; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->index = i;
    slots_.push_back(std::move(slot));
  }
}

std::unique_ptr<WorkerPool> WorkerPool::Start(WorkerPoolOptions options, LogService* log,
                                              std::string* error) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool(std::move(options), log));
  pool->supervisor_ = std::thread([raw = pool.get()] { raw->Supervise(); });
  std::unique_lock<std::mutex> lock(pool->mutex_);
  pool->started_cv_.wait(lock, [&] { return pool->started_; });
  if (!pool->start_error_.empty()) {
    *error = pool->start_error_;
    // Stop takes the same mutex and joins the supervisor, which needs it for its shutdown, so
    // holding on here would deadlock.
    lock.unlock();
    pool->Stop();
    return nullptr;
  }
  return pool;
}

WorkerPool::~WorkerPool() { Stop(); }

// call_once makes a second caller, such as the destructor after an explicit Stop, do nothing once
// the first has finished. The processes themselves are ended in Shutdown on the supervisor thread,
// which the join waits for.
void WorkerPool::Stop() {
  std::call_once(stop_once_, [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that no caller can find it false and then join the queue after the
      // waiters below were woken.
      stopping_ = true;
      for (Waiter* waiter : waiters_) waiter->cv.notify_one();
    }
    supervisor_cv_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
  });
}

void WorkerPool::Log(int32_t level, const std::string& text) const {
  if (log_ != nullptr) static_cast<void>(log_->WriteText(level, text));  // nowhere else to tell
}

// Starts one process with one end of a socketpair as its kWorkerFd and returns the other end. It
// touches no slot, so it can run without the lock; on failure error is set and no descriptor is
// left open.
WorkerPool::Spawned WorkerPool::Spawn(int slot) const {
  Spawned spawned;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    spawned.error = std::string("socketpair: ") + std::strerror(errno);
    return spawned;
  }
  int child_end = pair[1];
  if (child_end == kWorkerFd) {
    // dup2 onto itself would leave close-on-exec set: move it out of the way first.
    child_end = fcntl(pair[1], F_DUPFD_CLOEXEC, kWorkerFd + 1);
    close(pair[1]);
    if (child_end < 0) {
      close(pair[0]);
      spawned.error = std::string("fcntl: ") + std::strerror(errno);
      return spawned;
    }
  }

  std::vector<std::string> args = {"ifhost", "--module", options_.module_path, "worker",
                                   "--fd", std::to_string(kWorkerFd),
                                   "--parent", std::to_string(getpid()),
                                   "--slot", std::to_string(slot)};
  if (!options_.workdir.empty()) args.insert(args.end(), {"--workdir", options_.workdir});
  if (!options_.log_path.empty()) args.insert(args.end(), {"--log", options_.log_path});
  // argv points into the strings of args, so args must be complete before this loop: a later
  // insert could move them.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the new descriptor, so 3 survives the exec although the
  // socketpair was made with the flag. The order counts: closing from 4 up first would close
  // child_end before it was copied.
  posix_spawn_file_actions_adddup2(&actions, child_end, kWorkerFd);
  // Nothing else of the server's reaches the worker: no listening socket, no client
  // connection that the worker would keep open after the server closed it.
  posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // SIGHUP blocked from the start: the worker takes it on a thread of its own, and
  // one that comes while it is still starting waits for that thread instead of
  // ending it.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGHUP);
  // Ignored signals stay ignored across exec, so these are put back to their default action and
  // the worker does not depend on the server's choices.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, signal);
  // Its own process group: a Ctrl-C at the terminal stops the server, which drains
  // its requests, and does not kill the workers under them.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int failed = posix_spawn(&spawned.pid, options_.program.c_str(), &actions, &attributes,
                                 argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the worker's end: while it stayed open, reads on the other
  // end would not see the stream close when the worker exits.
  close(child_end);
  if (failed != 0) {
    close(pair[0]);
    spawned.pid = -1;
    spawned.error = "cannot start [" + options_.program + "]: " + std::strerror(failed);
    return spawned;
  }
  spawned.fd = pair[0];
  return spawned;
}

// Ends with hello filled in, or with error set and the process killed and reaped here, since no
// slot knows it yet and ReapLocked could not find it. The timeout starts when this worker's turn
// comes, not at its spawn: four silent workers at 60 s each can hold SpawnAndGreet for 240 s.
void WorkerPool::AwaitHello(Spawned& spawned) const {
  Frame frame;
  const FrameStatus status = ReadFrame(spawned.fd, &frame, Clock::now() + options_.start_timeout);
  std::optional<Hello> decoded;
  if (status == FrameStatus::kOk && frame.type == FrameType::kHello) decoded = DecodeHello(frame.payload);
  if (decoded && decoded->error.empty()) {
    spawned.hello = std::move(*decoded);
    return;
  }
  if (decoded) {
    spawned.error = decoded->error;
  } else if (status == FrameStatus::kOk) {
    spawned.error = "the worker sent no valid hello";
  } else {
    spawned.error = std::string("the worker ended before its module started (") +
                    FrameStatusName(status) + ")";
  }
  close(spawned.fd);
  spawned.fd = -1;
  kill(spawned.pid, SIGKILL);
  int wait_status = 0;
  static_cast<void>(waitpid(spawned.pid, &wait_status, 0));  // killed: returns at once
  spawned.pid = -1;
}

std::vector<WorkerPool::Spawned> WorkerPool::SpawnAndGreet(const std::vector<int>& slots) const {
  std::vector<Spawned> spawned;
  for (int slot : slots) spawned.push_back(Spawn(slot));
  for (Spawned& one : spawned) {
    if (one.error.empty()) AwaitHello(one);
  }
  return spawned;
}

void WorkerPool::Supervise() {
  if (!StartInitial()) {
    std::unique_lock<std::mutex> lock(mutex_);
    Shutdown(lock);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    ReapLocked();
    StartDue(lock);
    // StartDue lets go of the lock while it spawns, so a stop may have come meanwhile; its
    // notification has gone by, and waiting now would only add a tick.
    if (stopping_) break;
    supervisor_cv_.wait_for(lock, kSupervisorTick);
  }
  Shutdown(lock);
}

// Spawns one worker per slot without the lock, then publishes the outcome under it. One failure
// fails the whole start, but the workers that did come up are still recorded, so that Shutdown can
// close and reap them.
bool WorkerPool::StartInitial() {
  std::vector<int> indexes;
  for (const auto& slot : slots_) indexes.push_back(slot->index);
  std::vector<Spawned> spawned = SpawnAndGreet(indexes);
  std::string first_error;
  for (const Spawned& one : spawned) {
    if (!one.error.empty() && first_error.empty()) first_error = one.error;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < spawned.size(); ++i) {
    Slot& slot = *slots_[i];
    if (!spawned[i].error.empty()) continue;
    slot.pid = spawned[i].pid;
    slot.reaped = false;
    slot.fd = spawned[i].fd;
    slot.started = Clock::now();
    slot.state = WorkerState::kIdle;
  }
  if (first_error.empty()) {
    // module_ is written once, before started_ lets Start return, so module() can read it without
    // the lock.
    module_ = std::move(spawned.front().hello);
    Log(kLogInfo, "ifhost serve: " + std::to_string(slots_.size()) + " workers started, module " +
                      options_.module_path + " (" + module_.version + ", " +
                      std::to_string(module_.functions.size()) + " functions)");
    if (module_.start_result != 0) {
      Log(kLogWarn, "ifhost serve: the module's OnStart answered " +
                        std::to_string(module_.start_result) +
                        "; serving without what it failed to start");
    }
  }
  start_error_ = first_error;
  started_ = true;
  started_cv_.notify_all();
  return first_error.empty();
}

// Marks the due slots kStarting, spawns with the lock released so that calls go on with the other
// workers, then fills the slots. Nobody else takes a kStarting slot: AcquireLocked wants idle
// ones, and reaped stays true, so ReapLocked and ReopenLogs pass it by.
void WorkerPool::StartDue(std::unique_lock<std::mutex>& lock) {
  const auto now = Clock::now();
  std::vector<Slot*> due;
  for (const auto& slot : slots_) {
    if (slot->state == WorkerState::kDown && slot->reaped && slot->restart_at <= now) {
      slot->state = WorkerState::kStarting;
      due.push_back(slot.get());
    }
  }
  if (due.empty()) return;
  std::vector<int> indexes;
  for (Slot* slot : due) indexes.push_back(slot->index);
  const uint64_t reopens = log_reopens_;
  lock.unlock();
  std::vector<Spawned> spawned = SpawnAndGreet(indexes);
  lock.lock();
  // Started before a SIGHUP that did not reach them: they may hold the old file.
  const bool reopen = log_reopens_ != reopens;
  for (size_t i = 0; i < due.size(); ++i) {
    Slot* slot = due[i];
    // Set for a failed start as well, so ScheduleRestartLocked sees an age near zero and counts a
    // young death.
    slot->started = Clock::now();
    if (!spawned[i].error.empty()) {
      slot->state = WorkerState::kDown;
      Log(kLogError, "ifhost serve: worker " + std::to_string(slot->index) +
                         " could not start again: " + spawned[i].error);
      ScheduleRestartLocked(slot);
      continue;
    }
    slot->pid = spawned[i].pid;
    slot->reaped = false;
    slot->fd = spawned[i].fd;
    ++restarts_;
    if (reopen) static_cast<void>(kill(slot->pid, SIGHUP));  // not reaped: still ours
    Log(kLogInfo, "ifhost serve: worker " + std::to_string(slot->index) + " started again (pid " +
                      std::to_string(slot->pid) + ")");
    ReleaseLocked(slot);
  }
}

// Collects ended processes without blocking: WNOHANG gives 0 for one still running, which fails
// the comparison. Once reaped is set the pid may come to belong to another process, so the pool
// signals a slot's pid only while reaped is false.
void WorkerPool::ReapLocked() {
  for (const auto& slot : slots_) {
    if (slot->reaped || slot->pid <= 0) continue;
    int status = 0;
    if (waitpid(slot->pid, &status, WNOHANG) != slot->pid) continue;
    slot->reaped = true;
    const std::string who =
        "ifhost serve: worker " + std::to_string(slot->index) + " (pid " + std::to_string(slot->pid) + ") ";
    if (slot->state == WorkerState::kIdle) {
      close(slot->fd);
      slot->fd = -1;
      slot->state = WorkerState::kDown;
      Log(kLogError, who + ExitText(status) + " while idle; starting it again");
      ScheduleRestartLocked(slot.get());
    } else {
      // A busy one is marked down by its caller, who sees its socket close.
      Log(kLogError, who + ExitText(status));
    }
  }
}

// Works out when the slot may start again, from the time of its latest start. Young deaths 1, 2, 3
// and 4 in a row give pauses of 0, 100, 200 and 400 ms; the eighth would give 6400 and is held at
// 5000.
void WorkerPool::ScheduleRestartLocked(Slot* slot) {
  const auto now = Clock::now();
  if (now - slot->started < kYoungDeath) {
    ++slot->young_deaths;
  } else {
    slot->young_deaths = 0;
  }
  milliseconds pause{0};
  if (slot->young_deaths > 1) {
    const int doublings = std::min(slot->young_deaths - 2, 16);
    pause = std::min(kMaxBackoff, kFirstBackoff * (1 << doublings));
  }
  slot->restart_at = now + pause;
  supervisor_cv_.notify_all();
}

// Hands the slot straight to the longest-waiting caller and keeps it busy, so a newcomer in
// AcquireLocked cannot take it first. An idle slot therefore implies an empty queue.
void WorkerPool::ReleaseLocked(Slot* slot) {
  if (!waiters_.empty()) {
    Waiter* waiter = waiters_.front();
    waiters_.pop_front();
    slot->state = WorkerState::kBusy;
    waiter->slot = slot;
    waiter->cv.notify_one();
    return;
  }
  slot->state = WorkerState::kIdle;
  if (stopping_) supervisor_cv_.notify_all();
}

// For a caller that holds the slot and got no usable answer. The killed process is collected later
// by the supervisor, and until then StartDue leaves the slot alone, whatever its restart time.
void WorkerPool::FailLocked(Slot* slot, const std::string& why) {
  // Not yet reaped, the pid is still ours: the process cannot have been replaced.
  if (!slot->reaped) kill(slot->pid, SIGKILL);
  close(slot->fd);
  slot->fd = -1;
  slot->state = WorkerState::kDown;
  Log(kLogError, "ifhost serve: worker " + std::to_string(slot->index) + " (pid " +
                     std::to_string(slot->pid) + ") " + why + "; starting it again");
  ScheduleRestartLocked(slot);
}

WorkerPool::Slot* WorkerPool::AcquireLocked(std::unique_lock<std::mutex>& lock,
                                            Clock::time_point deadline, Result* result) {
  if (stopping_) {
    result->status = Status::kStopping;
    return nullptr;
  }
  for (const auto& candidate : slots_) {
    if (candidate->state == WorkerState::kIdle) {
      candidate->state = WorkerState::kBusy;
      return candidate.get();
    }
  }
  // The limit counts waiting callers, not running ones: with 4 workers and a limit of 64, a 69th
  // simultaneous call is refused.
  if (waiters_.size() >= options_.queue_limit) {
    ++rejected_;
    result->status = Status::kBusy;
    return nullptr;
  }
  Waiter waiter;
  waiters_.push_back(&waiter);
  waiter.cv.wait_until(lock, deadline, [&] { return waiter.slot != nullptr || stopping_; });
  // A slot already handed over is taken even when the pool is stopping or the deadline has passed;
  // dropped, it would stay busy with nobody to give it back.
  if (waiter.slot != nullptr) return waiter.slot;
  // ReleaseLocked removes a waiter as it sets its slot, so one without a slot is still queued. It
  // lives on this stack frame and must leave the queue before the return.
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  if (!stopping_) ++rejected_;
  result->status = stopping_ ? Status::kStopping : Status::kBusy;
  return nullptr;
}

// The queue deadline is set once for all attempts, while each attempt gets a fresh request
// deadline covering both write and read. With 4 slots the loop makes at most 5 attempts before the
// request counts as lost.
WorkerPool::Result WorkerPool::Call(std::string_view function, const Message& request) {
  Result result;
  const auto queue_deadline = Clock::now() + options_.queue_timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  // A worker that ended before it took the request (the write finds its socket closed,
  // or the request is still unread in it) never saw it: the request goes to another
  // one. Once a worker has read it, its end answers the request 503.
  for (size_t attempt = 0; attempt <= slots_.size(); ++attempt) {
    Slot* slot = AcquireLocked(lock, queue_deadline, &result);
    if (slot == nullptr) return result;
    const uint64_t id = ++next_id_;
    const int fd = slot->fd;
    result.slot = slot->index;
    lock.unlock();

    const int concurrent = ++slot->in_flight;
    const auto deadline = Clock::now() + options_.request_timeout;
    CallFrame call{id, std::string(function), request};
    const FrameStatus written = WriteFrame(fd, FrameType::kRequest, EncodeCall(call), deadline);
    FrameStatus status = written;
    Frame frame;
    if (status == FrameStatus::kOk) status = ReadFrame(fd, &frame, deadline);
    std::optional<AnswerFrame> answer;
    if (status == FrameStatus::kOk && frame.type == FrameType::kAnswer) {
      answer = DecodeAnswer(frame.payload);
    }
    --slot->in_flight;

    lock.lock();
    slot->max_concurrent = std::max(slot->max_concurrent, concurrent);
    // A frame of another type, an unreadable payload or a different id is no answer: with status
    // still kOk it falls through to the lost branch below.
    if (answer && answer->id == id) {
      ++slot->served;
      slot->young_deaths = 0;
      result.answer = std::move(answer->answer);
      result.status = answer->outcome == CallOutcome::kAnswered ? Status::kAnswered
                      : answer->outcome == CallOutcome::kUnknown ? Status::kUnknown
                                                                 : Status::kThrew;
      ReleaseLocked(slot);
      return result;
    }
    if (written == FrameStatus::kClosed || status == FrameStatus::kUnread) {
      FailLocked(slot, "had ended before it took a request");
      continue;
    }
    if (status == FrameStatus::kTimedOut) {
      ++timed_out_;
      result.status = Status::kTimedOut;
      FailLocked(slot, "did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              options_.request_timeout).count()) +
                           " s and was ended");
    } else {
      ++lost_;
      result.status = Status::kLost;
      FailLocked(slot, status == FrameStatus::kClosed
                           ? std::string("ended while serving a request")
                           : std::string("broke the protocol (") + FrameStatusName(status) + ")");
    }
    return result;
  }
  ++lost_;
  result.status = Status::kLost;
  return result;
}

void WorkerPool::ReopenLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted under the same lock as the signals are sent: StartDue compares the count before and
  // after its unlocked spawn to find workers this loop passed over.
  ++log_reopens_;
  for (const auto& slot : slots_) {
    // Not reaped, the pid is still ours; one that ended meanwhile is restarted with
    // the new file anyway.
    if (!slot->reaped && slot->pid > 0) static_cast<void>(kill(slot->pid, SIGHUP));
  }
}

PoolStats WorkerPool::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  PoolStats stats;
  for (const auto& slot : slots_) {
    stats.workers.push_back({slot->index, slot->reaped ? 0 : slot->pid, slot->state, slot->served,
                             slot->max_concurrent});
    switch (slot->state) {
      case WorkerState::kIdle: ++stats.idle; break;
      case WorkerState::kBusy: ++stats.busy; break;
      case WorkerState::kStarting: ++stats.starting; break;
      case WorkerState::kDown: ++stats.down; break;
    }
  }
  stats.waiting = waiters_.size();
  stats.restarts = restarts_;
  stats.rejected = rejected_;
  stats.lost = lost_;
  stats.timed_out = timed_out_;
  return stats;
}

// Runs on the supervisor thread as its last act. One deadline covers both waits: if running
// requests use 25 s of a 30 s grace, the workers have 5 s left to exit.
void WorkerPool::Shutdown(std::unique_lock<std::mutex>& lock) {
  const auto deadline = Clock::now() + options_.stop_grace;
  auto any_busy = [&] {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const auto& slot) { return slot->state == WorkerState::kBusy; });
  };
  // Running requests finish first; their callers give the slots back.
  while (any_busy() && Clock::now() < deadline) supervisor_cv_.wait_until(lock, deadline);
  for (const auto& slot : slots_) {
    // A slot still busy after the deadline keeps its socket, because its caller may be reading
    // from it; closing it here could let the number be reused under that read.
    if (slot->state == WorkerState::kBusy || slot->fd < 0) continue;
    close(slot->fd);  // the worker reads the end, runs OnStop and exits
    slot->fd = -1;
    slot->state = WorkerState::kDown;
  }
  auto all_reaped = [&] {
    return std::all_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->reaped; });
  };
  for (;;) {
    for (const auto& slot : slots_) {
      if (slot->reaped || slot->pid <= 0) continue;
      int status = 0;
      if (waitpid(slot->pid, &status, WNOHANG) == slot->pid) slot->reaped = true;
    }
    if (all_reaped() || Clock::now() >= deadline) break;
    // Callers need the mutex to give their slots back, so it is released during each pause.
    lock.unlock();
    std::this_thread::sleep_for(milliseconds(10));
    lock.lock();
  }
  for (const auto& slot : slots_) {
    if (slot->reaped || slot->pid <= 0) continue;
    Log(kLogWarn, "ifhost serve: worker " + std::to_string(slot->index) + " (pid " +
                      std::to_string(slot->pid) + ") did not stop in time and was killed");
    kill(slot->pid, SIGKILL);
    int status = 0;
    static_cast<void>(waitpid(slot->pid, &status, 0));  // killed: returns at once
    slot->reaped = true;
  }
  // A caller still holding a slot sees its socket close and gives it back; the pool
  // must outlive that.
  while (any_busy()) supervisor_cv_.wait_for(lock, milliseconds(10));
}

}  // namespace ifhost
