/*
 * Pairs a recency list that owns the statements with a hash index into it, so lookup and eviction
 * take constant time on average.
 */
#include "sqlgate/statement_cache.h"

#include <utility>

namespace sqlgate {

// With 0, the loop in Add would call back() on an empty list.
StatementCache::StatementCache(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

PreparedStatement* StatementCache::Find(std::string_view sql) {
  const auto found = index_.find(sql);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);  // iterators stay valid
  ++stats_.reused;
  return found->second->statement.get();
}

PreparedStatement* StatementCache::Add(std::string_view sql,
                                       std::unique_ptr<PreparedStatement> statement) {
  while (index_.size() >= capacity_) {
    // The index entry goes first: its key views the text that pop_back frees.
    index_.erase(order_.back().sql);
    order_.pop_back();
    ++stats_.evicted;
  }
  order_.push_front(Entry{std::string(sql), std::move(statement)});
  // The key views the node's own text, as the caller's may not outlive this call.
  index_.emplace(order_.front().sql, order_.begin());
  ++stats_.prepared;
  return order_.front().statement.get();
}

void StatementCache::Drop(std::string_view sql) {
  const auto found = index_.find(sql);
  if (found == index_.end()) return;
  const Order::iterator entry = found->second;
  index_.erase(found);
  order_.erase(entry);
  ++stats_.dropped;
}

void StatementCache::Clear() {
  index_.clear();
  order_.clear();
}

StatementStats StatementCache::stats() const {
  StatementStats stats = stats_;
  // Taken from the index, so Clear has no count to reset.
  stats.kept = index_.size();
  return stats;
}

}  // namespace sqlgate
