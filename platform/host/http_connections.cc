/*
 * Keeps connection counts and read deadlines in one table, so that limits are applied on arrival
 * and slow requests are cut off later. Admit only tests the counts; Open adds the entry and Close
 * removes it, keeping the total and the per-address count in step. Deadlines are atomic and change
 * without the lock, while the sweep reads them under it.
 */
#include "host/http_connections.h"

#include <sys/socket.h>

namespace ifhost {

bool ConnectionTable::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto client = per_client_.find(address);
  const size_t from_client = client == per_client_.end() ? 0 : client->second;
  // With the default limits, refusal starts once 1032 connections are open in all or 520 from this
  // address.
  if (open_.size() >= limits_.total + kHealthReserve ||
      from_client >= limits_.per_client + kHealthReserve) {
    ++stats_.refused;
    return false;
  }
  return true;
}

ConnectionTable::Entry* ConnectionTable::Open(const std::string& address, int fd,
                                              Clock::time_point now) {
  auto entry = std::make_unique<Entry>();
  entry->address = address;
  entry->fd = fd;
  entry->deadline = (now + limits_.read_timeout).time_since_epoch().count();
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t from_client = ++per_client_[address];
  // from_client already includes this connection but open_ does not, hence the + 1: by default the
  // 1025th overall or an address's 513th is marked reserve.
  entry->reserve = open_.size() + 1 > limits_.total || from_client > limits_.per_client;
  Entry* raw = entry.get();
  open_.emplace(raw, std::move(entry));
  return raw;
}

void ConnectionTable::Close(Entry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = open_.find(entry);
  // Looking up the pointer before dereferencing it makes a repeated Close harmless.
  if (found == open_.end()) return;
  const auto client = per_client_.find(entry->address);
  // Dropping zero counts keeps the map from growing with every address ever seen.
  if (client != per_client_.end() && --client->second == 0) per_client_.erase(client);
  open_.erase(found);  // the descriptor is the server's to close, after this
}

void ConnectionTable::RequestRead(Entry* entry) { entry->deadline = 0; }

void ConnectionTable::RequestDone(Entry* entry, Clock::time_point now) const {
  entry->deadline = (now + limits_.read_timeout).time_since_epoch().count();
}

size_t ConnectionTable::ShutOverdue(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t shut = 0;
  const Clock::rep ticks = now.time_since_epoch().count();
  for (const auto& [raw, entry] : open_) {
    const Clock::rep deadline = entry->deadline;
    // A deadline equal to now is overdue. Shut entries stay in the table until Close, so the flag
    // keeps later sweeps from counting them again.
    if (entry->shut || deadline == 0 || deadline > ticks) continue;
    // Under the lock: the server closes the descriptor only after Close, so it is
    // still this connection's. The event loop sees the end and closes it.
    static_cast<void>(::shutdown(entry->fd, SHUT_RDWR));  // a closed peer needs no more
    entry->shut = true;
    ++shut;
  }
  stats_.read_timeouts += shut;
  return shut;
}

void ConnectionTable::CountOverLimit() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.over_limit;
}

void ConnectionTable::CountIdleTimeout() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.idle_timeouts;
}

ConnectionStats ConnectionTable::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ConnectionStats stats = stats_;
  stats.open = open_.size();
  return stats;
}

}  // namespace ifhost
