// Bulk rows into the platform database for the demo generator, one table at a time:
// SQLite through prepared inserts committed in batches, PostgreSQL through COPY, both
// inside one transaction per writer (SQLite commits every kSqliteBatchRows rows to
// keep its journal small). Errors end the load: every call throws std::runtime_error
// with the backend's message. A writer belongs to one thread.
#ifndef IFHEDGE_SCHEMA_DEMO_TABLE_WRITER_H_
#define IFHEDGE_SCHEMA_DEMO_TABLE_WRITER_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "schema/ifdb_tool.h"

namespace ifdb::demo {

class TableWriter {
 public:
  virtual ~TableWriter() = default;

  // Starts the rows of `table`; each row then gives one value per column, in order,
  // and ends with EndRow. A table ends with End (or the next Begin).
  virtual void Begin(std::string_view table, std::initializer_list<std::string_view> columns) = 0;
  virtual void Int(int64_t value) = 0;
  virtual void Real(double value) = 0;
  virtual void Text(std::string_view value) = 0;
  void Char(char value) { Text(std::string_view(&value, 1)); }
  virtual void EndRow() = 0;
  virtual void End() = 0;
  // Ends the open table and commits everything written.
  virtual void Commit() = 0;
  // After Commit: collects the planner statistics (ANALYZE) of the tables written, so
  // that the quote queries are planned for the rows the tables now hold.
  virtual void Analyze() = 0;

  // Called with the number of rows written so far, every kObserverRows rows.
  void SetObserver(std::function<void(int64_t)> observer) { observer_ = std::move(observer); }
  [[nodiscard]] int64_t rows() const { return rows_; }

 protected:
  void CountRow() {
    ++rows_;
    if (observer_ && rows_ % kObserverRows == 0) observer_(rows_);
  }

 private:
  static constexpr int64_t kObserverRows = 8192;
  std::function<void(int64_t)> observer_;
  int64_t rows_ = 0;
};

inline constexpr int64_t kSqliteBatchRows = 200000;

// A writer into the existing SQLite file or PostgreSQL database of `target`.
[[nodiscard]] std::unique_ptr<TableWriter> OpenTableWriter(const DbTarget& target);

}  // namespace ifdb::demo

#endif  // IFHEDGE_SCHEMA_DEMO_TABLE_WRITER_H_
