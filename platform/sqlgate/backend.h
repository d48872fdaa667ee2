// One open database connection of a backend (SQLite or PostgreSQL), as the session
// drives it: statements with text parameters, prepared statements (for a batch, or
// kept in the session's statement cache), and transaction control. SQL arrives in
// the backend's own placeholder form; the session applies the platform's transaction
// rules on top. Texts are UTF-8.
// A backend is used by one thread at a time (its session's lock).
#ifndef IFHEDGE_SQLGATE_BACKEND_H_
#define IFHEDGE_SQLGATE_BACKEND_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sqlgate/row_sink.h"
#include "sqlgate/sql_text.h"
#include "sqlgate/status.h"

namespace sqlgate {

// Parameter texts, NUL-terminated; a null pointer binds SQL NULL.
using Params = std::span<const char* const>;

// Rows go to `sink` (when not null), at most max_rows of them (negative: all); the
// number of rows a data change touched goes to *changed (when not null).
struct RunOptions {
  RowSink* sink = nullptr;
  int64_t max_rows = -1;
  int64_t* changed = nullptr;
};

// A prepared statement belongs to its backend's connection and must be destroyed
// before the backend.
class PreparedStatement {
 public:
  virtual ~PreparedStatement() = default;
  [[nodiscard]] virtual Status Execute(Params params, const RunOptions& options) = 0;
  // Whether the last Execute failed because the database changed under the statement
  // since it was prepared (a table, column or type), so that the text prepared
  // again may answer otherwise.
  [[nodiscard]] virtual bool outdated() const = 0;
};

// How long a prepared statement lives: for one batch (PostgreSQL: the unnamed
// statement, replaced by the next one), or kept to be run again (its own name).
enum class StatementLife { kBatch, kKept };

class Backend {
 public:
  virtual ~Backend() = default;

  [[nodiscard]] virtual PlaceholderStyle placeholder_style() const = 0;
  // Whether a failed statement spoils the open transaction (PostgreSQL), so that
  // statements inside one need a savepoint to fail on their own.
  [[nodiscard]] virtual bool failure_aborts_transaction() const = 0;

  [[nodiscard]] virtual Status Run(std::string_view sql, Params params,
                                   const RunOptions& options) = 0;
  [[nodiscard]] virtual Status Prepare(std::string_view sql, StatementLife life,
                                       std::unique_ptr<PreparedStatement>* out) = 0;

  // Starts a transaction that takes the write lock at once (SQLite: BEGIN IMMEDIATE).
  [[nodiscard]] virtual Status Begin() = 0;
  [[nodiscard]] virtual Status Commit() = 0;
  [[nodiscard]] virtual Status Rollback() = 0;
  // Runs a fixed control statement without parameters (SAVEPOINT ..., RELEASE ...).
  [[nodiscard]] virtual Status Control(const char* sql) = 0;

  // Whether a transaction is open, as the database itself tells.
  [[nodiscard]] virtual bool InTransaction() const = 0;
};

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_BACKEND_H_
