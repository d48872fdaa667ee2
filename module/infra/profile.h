// Process-wide counters of where a request's time goes: calls into the query library
// (and the time spent there) and the time spent reading XML. Read by the benchmarks;
// relaxed atomics, so counting costs next to nothing on every path.
#ifndef IFHEDGE_INFRA_PROFILE_H_
#define IFHEDGE_INFRA_PROFILE_H_

#include <atomic>
#include <chrono>
#include <cstdint>

struct ProfileCounters {
  std::atomic<uint64_t> databaseCalls{0};
  std::atomic<uint64_t> databaseNanos{0};
  std::atomic<uint64_t> xmlNanos{0};
};

// Created on first use, lives to the end of the process.
ProfileCounters& Profile();

// Adds the lifetime of the object to one counter.
class ProfileTimer {
 public:
  explicit ProfileTimer(std::atomic<uint64_t>& counter)
      : counter_(counter), start_(std::chrono::steady_clock::now()) {}
  ~ProfileTimer() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    counter_.fetch_add(static_cast<uint64_t>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                       std::memory_order_relaxed);
  }
  ProfileTimer(const ProfileTimer&) = delete;
  ProfileTimer& operator=(const ProfileTimer&) = delete;

 private:
  std::atomic<uint64_t>& counter_;
  std::chrono::steady_clock::time_point start_;
};

#endif  // IFHEDGE_INFRA_PROFILE_H_
