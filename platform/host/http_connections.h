// The connections of `ifhost serve`'s HTTP server as its limits see them: how many
// are open, in all and per client address; which were let in beyond the limits, for
// /healthz only; and the time by which the request a connection is reading must have
// arrived whole. A connection past that time is shut (both directions), and the
// server's event loop then closes it as one the client ended: a client that sends one
// header line every few seconds keeps no connection for long, and none holds a thread.
//
// The HTTP layer calls Admit when a connection comes, Open/Close around its life and
// the Request* functions around each request; a watchdog thread calls ShutOverdue.
// Any thread may call any of them: mutex_ guards the table. An Entry belongs to the
// table from Open to Close.
#ifndef IFHEDGE_HOST_HTTP_CONNECTIONS_H_
#define IFHEDGE_HOST_HTTP_CONNECTIONS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>

#include "host/serve_metrics.h"

namespace ifhost {

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  // Connections let in beyond each limit, for /healthz only.
  static constexpr size_t kHealthReserve = 8;

  struct Limits {
    size_t total = 1024;
    size_t per_client = 512;
    Clock::duration read_timeout = std::chrono::seconds(30);
  };

  struct Entry {
    std::string address;  // the client's, without its port
    int fd = -1;
    bool reserve = false;  // let in beyond a limit: /healthz only
    // While a request is being read: the time it must be in by (ticks of Clock), 0
    // while none is; set by the connection's event thread, read by the watchdog.
    std::atomic<Clock::rep> deadline{0};
    bool shut = false;  // guarded by the table's mutex_
  };

  explicit ConnectionTable(Limits limits) : limits_(limits) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Whether a connection from `address` may come in: false (counted as refused) beyond
  // the limits and their reserve.
  [[nodiscard]] bool Admit(const std::string& address);
  // A connection came in; its first request must arrive within the read timeout.
  [[nodiscard]] Entry* Open(const std::string& address, int fd, Clock::time_point now);
  void Close(Entry* entry);
  // The connection's request arrived whole: no deadline while it is served.
  static void RequestRead(Entry* entry);
  // Its answer is out: the next request must arrive within the read timeout.
  void RequestDone(Entry* entry, Clock::time_point now) const;
  // Shuts every connection whose request is overdue; the number shut.
  size_t ShutOverdue(Clock::time_point now);

  void CountOverLimit();
  void CountIdleTimeout();
  [[nodiscard]] ConnectionStats Stats() const;

 private:
  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<Entry*, std::unique_ptr<Entry>> open_;  // guarded by mutex_
  std::map<std::string, size_t> per_client_;       // guarded by mutex_
  ConnectionStats stats_;                          // guarded by mutex_ (open counted by open_)
};

}  // namespace ifhost

#endif  // IFHEDGE_HOST_HTTP_CONNECTIONS_H_
