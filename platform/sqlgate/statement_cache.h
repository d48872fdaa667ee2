// The prepared statements one connection keeps, by the SQL text the backend runs,
// so that a text run again is neither parsed nor planned again. The module's SQL
// texts carry their dates and ids as literals, so a text repeats where it is really
// the same query; the bound parameters are what vary.
//
// At most kStatementCacheCapacity statements are kept; past that the one used least
// recently goes (its destructor finalizes or deallocates it). A session owns one
// cache and clears it when its connection is replaced; the counters stay. Not
// thread-safe: the session's lock guards it.
#ifndef IFHEDGE_SQLGATE_STATEMENT_CACHE_H_
#define IFHEDGE_SQLGATE_STATEMENT_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlgate/backend.h"

namespace sqlgate {

// A hedging_tracking process over 200 schemes runs about 1,400 distinct texts, and its
// second request repeats them in the same order, so that a smaller bound misses many
// (1,024: a quarter of that request's runs). A kept statement of those costs about
// 11 KB in the process on SQLite and about 75 KB in the server's backend on
// PostgreSQL, so the bound also caps that memory (some 150 MB per PostgreSQL
// connection when full).
inline constexpr size_t kStatementCacheCapacity = 2048;

// What a cache did over its life (reconnects included).
struct StatementStats {
  uint64_t prepared = 0;  // statements prepared and kept
  uint64_t reused = 0;    // runs of a kept statement
  uint64_t evicted = 0;   // kept statements dropped to stay within the bound
  uint64_t dropped = 0;   // kept statements dropped because a run failed
  size_t kept = 0;        // statements kept now
};

class StatementCache {
 public:
  explicit StatementCache(size_t capacity = kStatementCacheCapacity);
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement kept for `sql`, now the most recently used one; null when none is.
  [[nodiscard]] PreparedStatement* Find(std::string_view sql);
  // Keeps `statement` for `sql` (which has none), dropping the least recently used
  // statement when the bound is reached. The cache owns it; the pointer stays valid
  // until the statement is dropped.
  PreparedStatement* Add(std::string_view sql, std::unique_ptr<PreparedStatement> statement);
  // Drops the statement of `sql` after a failed run, if one is kept.
  void Drop(std::string_view sql);
  // Drops every statement: the connection they belong to goes.
  void Clear();

  [[nodiscard]] StatementStats stats() const;
  [[nodiscard]] size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::string sql;
    std::unique_ptr<PreparedStatement> statement;
  };
  using Order = std::list<Entry>;  // the most recently used first

  const size_t capacity_;
  Order order_;
  // Keys view the texts held in order_, whose nodes never move.
  std::unordered_map<std::string_view, Order::iterator> index_;
  StatementStats stats_;
};

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_STATEMENT_CACHE_H_
