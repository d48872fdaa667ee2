/*
 * Runs SQL on one sqlite3 connection and turns SQLite's results into Status, Column and Value.
 * OpenSqlite sets the connection up and hands it to SqliteBackend, which closes it. Run, for a
 * single use, and Prepare followed by Execute, for repeated use, share the same path: PrepareOne
 * accepts exactly one statement, then ExecuteStatement binds, steps, feeds the sink and resets.
 * Failures get their platform code in ErrorOf, which must read the connection before another
 * SQLite call replaces its error. A SqliteStatement owns its statement but borrows the connection.
 */
#include "sqlgate/sqlite_backend.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "schema/sqlite_functions.h"
#include "sqlgate/sql_text.h"

namespace sqlgate {
namespace {

constexpr int kBusyTimeoutMs = 5000;

Status ErrorOf(sqlite3* db, int rc) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  int32_t code = kOtherError;
  // With extended codes switched on, rc may carry detail above its low byte:
  // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
        code = kUniqueViolated;
      } else if (extended == SQLITE_CONSTRAINT_NOTNULL) {
        code = kNotNullViolated;
      }
      break;
    case SQLITE_ERROR:
      // SQLite gives these only as texts.
      if (StartsWith(message, "no such table") || StartsWith(message, "no such view")) {
        code = kNoSuchTable;
      } else if (StartsWith(message, "no such column") ||
                 StartsWith(message, "no such function") ||
                 message.find(" has no column named ") != std::string::npos) {
        code = kUnknownColumn;
      } else if (message.find("syntax error") != std::string::npos ||
                 StartsWith(message, "incomplete input") ||
                 StartsWith(message, "unrecognized token")) {
        // "syntax error" is searched for anywhere, because SQLite puts the offending token first,
        // as in: near "FORM": syntax error.
        code = kSyntaxError;
      }
      break;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
      code = kCannotOpen;
      break;
    default:
      break;
  }
  return Status::Error(code, std::move(message));
}

// The column's kind and width from its declared type ("VARCHAR(32)", "NUMBER(18,4)").
bool KindFromDeclaration(const char* declared, Column* column) {
  if (declared == nullptr || *declared == '\0') return false;
  std::string upper(declared);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int precision = 0;
  // -1 means that no scale was declared. NUMBER(10) keeps it and has precision 10, so it ends as
  // kInteger; NUMBER(18,4) has scale 4 and ends as kReal; a bare NUMBER has precision 0 and is
  // kReal too.
  int scale = -1;
  if (size_t open = upper.find('('); open != std::string::npos) {
    precision = std::atoi(upper.c_str() + open + 1);
    if (size_t comma = upper.find(',', open); comma != std::string::npos) {
      scale = std::atoi(upper.c_str() + comma + 1);
    }
  }
  // The order of the tests decides when several words fit. INT comes first, as in SQLite's own
  // affinity rules; DATE and TIME are taken as text here, although SQLite gives such columns
  // numeric affinity.
  auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
  if (has("INT") || has("BOOL")) {
    column->kind = ColumnKind::kInteger;
  } else if (has("CHAR") || has("CLOB") || has("TEXT") || has("DATE") || has("TIME")) {
    column->kind = ColumnKind::kText;
    if (precision > 0) column->width = precision;
  } else if (has("BLOB")) {
    column->kind = ColumnKind::kBinary;
  } else if (has("REAL") || has("FLOA") || has("DOUB")) {
    column->kind = ColumnKind::kReal;
  } else {
    // NUMERIC affinity: NUMBER(10) and DECIMAL(10,0) hold integers.
    column->kind = precision > 0 && scale <= 0 ? ColumnKind::kInteger : ColumnKind::kReal;
  }
  if (column->width == 0) column->width = DefaultWidth(column->kind);
  return true;
}

ColumnKind KindOfValue(int type) {
  switch (type) {
    case SQLITE_INTEGER: return ColumnKind::kInteger;
    case SQLITE_FLOAT: return ColumnKind::kReal;
    case SQLITE_BLOB: return ColumnKind::kBinary;
    default: return ColumnKind::kText;
  }
}

// Expects one element in `row` per result column. The elements are reused from row to row, so only
// the member that `form` selects is current; the others may still hold an earlier row's value.
void ReadRow(sqlite3_stmt* stmt, std::vector<Value>& row) {
  for (int i = 0; i < static_cast<int>(row.size()); ++i) {
    Value& value = row[static_cast<size_t>(i)];
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        value.form = Value::Form::kInteger;
        value.integer = sqlite3_column_int64(stmt, i);
        break;
      case SQLITE_FLOAT:
        value.form = Value::Form::kReal;
        value.real = sqlite3_column_double(stmt, i);
        break;
      case SQLITE_TEXT: {
        // The text is fetched before its length, since fetching may convert the value and change
        // its byte count. The view points into SQLite's memory, which lasts until the next step or
        // reset, so a sink must copy what it keeps.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        value.form = Value::Form::kText;
        value.text = std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        value.form = Value::Form::kBinary;
        value.text = std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
        break;
      }
      default:
        value.form = Value::Form::kNull;
        break;
    }
  }
}

// Binds, steps through every row and leaves the statement reset for another run.
// A failing step's result code goes to *step_rc (when not null).
Status ExecuteStatement(sqlite3* db, sqlite3_stmt* stmt, Params params,
                        const RunOptions& options, int* step_rc = nullptr) {
  // Runs on every return, after the returned Status is built, so ErrorOf has read the message by
  // then. Without the reset, a query stopped early would keep its read lock. Clearing the bindings
  // drops the pointers to the caller's strings, which SQLITE_STATIC binds without copying.
  struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
      sqlite3_reset(stmt);  // its code repeats the step's, which is already handled
      sqlite3_clear_bindings(stmt);
    }
  } reset{stmt};

  // SQLite treats an unbound parameter as NULL, so too few values would otherwise run unnoticed.
  // The count is the highest parameter number, which equals the number of parameters when they run
  // from ?1 without gaps, as Rewrite numbers them.
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size())) {
    return Status::Error(kOtherError, "the statement has " + std::to_string(expected) +
                                          " parameters but " + std::to_string(params.size()) +
                                          " values were given");
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1. Values go in as text, and a column's affinity converts
    // them where it applies.
    const int index = static_cast<int>(i) + 1;
    const int rc = params[i] == nullptr
                       ? sqlite3_bind_null(stmt, index)
                       : sqlite3_bind_text(stmt, index, params[i], -1, SQLITE_STATIC);
    if (rc != SQLITE_OK) return ErrorOf(db, rc);
  }

  // sqlite3_changes64 keeps the count of the last data change, whatever ran since
  // (a CREATE, say): the total moving tells that this statement changed rows.
  const int64_t total_before = sqlite3_total_changes64(db);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    if (step_rc != nullptr) *step_rc = rc;
    return ErrorOf(db, rc);
  }
  // Counted after the first step: a step re-prepares a statement whose tables
  // changed since it was prepared, and "*" may then stand for other columns.
  const int column_count = sqlite3_column_count(stmt);
  std::vector<Value> row(static_cast<size_t>(column_count));
  if (options.sink != nullptr) {
    std::vector<Column> columns(static_cast<size_t>(column_count));
    for (int i = 0; i < column_count; ++i) {
      Column& column = columns[static_cast<size_t>(i)];
      const char* name = sqlite3_column_name(stmt, i);
      column.name = name != nullptr ? name : "";
      if (!KindFromDeclaration(sqlite3_column_decltype(stmt, i), &column)) {
        // An expression: its first value tells, else text.
        column.kind = rc == SQLITE_ROW ? KindOfValue(sqlite3_column_type(stmt, i))
                                       : ColumnKind::kText;
        column.width = DefaultWidth(column.kind);
      }
    }
    options.sink->Begin(columns);
  }
  int64_t rows = 0;
  while (rc == SQLITE_ROW) {
    if (options.sink != nullptr) {
      // With max_rows 2, two rows are added, a third is stepped to, and the loop ends here with rc
      // still SQLITE_ROW, which the check below accepts. With 0 the sink gets its columns but no
      // row. Without a sink the limit is ignored and the statement runs to its end.
      if (options.max_rows >= 0 && rows >= options.max_rows) break;
      ReadRow(stmt, row);
      options.sink->AddRow(row);
    }
    ++rows;
    rc = sqlite3_step(stmt);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    if (step_rc != nullptr) *step_rc = rc;
    return ErrorOf(db, rc);
  }
  // If an INSERT of 3 rows is followed by a CREATE TABLE, sqlite3_changes64 still says 3, but the
  // total has not moved, so the CREATE reports 0. The reported count leaves out rows changed by
  // triggers or foreign key actions.
  if (options.changed != nullptr) {
    *options.changed = sqlite3_total_changes64(db) != total_before ? sqlite3_changes64(db) : 0;
  }
  return Status::Ok();
}

// Tells whether nothing but blanks, semicolons and comments follows a statement. `tail` must end
// in a NUL or be null; an unterminated block comment counts as blank to the end.
bool OnlyBlanks(const char* tail) {
  while (tail != nullptr && *tail != '\0') {
    if (std::isspace(static_cast<unsigned char>(*tail)) != 0 || *tail == ';') {
      ++tail;
    } else if (tail[0] == '-' && tail[1] == '-') {
      while (*tail != '\0' && *tail != '\n') ++tail;
    } else if (tail[0] == '/' && tail[1] == '*') {
      const char* end = std::strstr(tail + 2, "*/");
      if (end == nullptr) return true;
      tail = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

class SqliteStatement final : public PreparedStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  Status Execute(Params params, const RunOptions& options) override {
    int step_rc = SQLITE_OK;
    Status status = ExecuteStatement(db_, stmt_, params, options, &step_rc);
    // A step re-prepares a statement whose schema changed by itself; SQLITE_SCHEMA
    // means it gave up.
    outdated_ = (step_rc & 0xff) == SQLITE_SCHEMA;
    return status;
  }
  bool outdated() const override { return outdated_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool outdated_ = false;
};

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(sqlite3* db) : db_(db) {}
  // sqlite3_close_v2 waits for statements not yet finalized, and the rollback waits with it; kept
  // statements should therefore be destroyed before the backend.
  ~SqliteBackend() override { sqlite3_close_v2(db_); }  // rolls back an open transaction
  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  PlaceholderStyle placeholder_style() const override { return PlaceholderStyle::kQuestion; }
  bool failure_aborts_transaction() const override { return false; }

  Status Run(std::string_view sql, Params params, const RunOptions& options) override {
    sqlite3_stmt* stmt = nullptr;
    Status status = PrepareOne(sql, 0, &stmt);
    if (!status.ok()) return status;
    status = ExecuteStatement(db_, stmt, params, options);
    sqlite3_finalize(stmt);
    return status;
  }

  Status Prepare(std::string_view sql, StatementLife life,
                 std::unique_ptr<PreparedStatement>* out) override {
    sqlite3_stmt* stmt = nullptr;
    // A kept statement lives long: SQLite then takes its memory outside the
    // connection's small-allocation pool.
    Status status =
        PrepareOne(sql, life == StatementLife::kKept ? SQLITE_PREPARE_PERSISTENT : 0, &stmt);
    if (status.ok()) *out = std::make_unique<SqliteStatement>(db_, stmt);
    return status;
  }

  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here, under the
  // busy timeout. A plain BEGIN could start by reading and then fail at its first write, with no
  // waiting, if another connection had written meanwhile.
  Status Begin() override { return Control("BEGIN IMMEDIATE"); }
  Status Commit() override { return Control("COMMIT"); }
  Status Rollback() override { return Control("ROLLBACK"); }
  Status Control(const char* sql) override {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status::Ok() : ErrorOf(db_, rc);
  }
  // Asked of SQLite rather than remembered, because some errors, such as a full disk, can make
  // SQLite roll the transaction back by itself.
  bool InTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

 private:
  Status PrepareOne(std::string_view sql, unsigned int flags, sqlite3_stmt** stmt) {
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, stmt, &tail);
    if (rc != SQLITE_OK) return ErrorOf(db_, rc);
    if (*stmt == nullptr) return Status::Error(kSyntaxError, "the SQL text holds no statement");
    const char* end = sql.data() + sql.size();
    // SQLite compiles just the first statement and points `tail` behind it. The rest is copied
    // into a string because a string_view need not end in a NUL, which OnlyBlanks relies on. So
    // "SELECT 1; -- done" passes and "SELECT 1; SELECT 2" is refused.
    if (tail != nullptr && tail < end && !OnlyBlanks(std::string(tail, end).c_str())) {
      sqlite3_finalize(*stmt);
      *stmt = nullptr;
      return Status::Error(kSyntaxError, "the SQL text holds more than one statement");
    }
    return Status::Ok();
  }

  sqlite3* db_;
};

}  // namespace

// SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking per connection, so the caller must keep two
// threads from using it at once, as Session does with its mutex.
Status OpenSqlite(const std::string& path, std::unique_ptr<Backend>* out) {
  if (path.empty()) return Status::Error(kCannotOpen, "no SQLite database file named");
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a mistyped path must fail, not start an empty database.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a connection, which holds the reason and has to be
    // closed; the reason is copied first.
    std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Status::Error(kCannotOpen,
                         "cannot open the SQLite database " + path + ": " + reason);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Reading the journal mode is the first access to the file: it tells a file that
  // is no database. WAL lets readers go on while another connection writes.
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CANTOPEN) {
    std::string reason = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return Status::Error(kCannotOpen,
                         "cannot open the SQLite database " + path + ": " + reason);
  }
  // Another failure (read-only folder, say) keeps the file's journal mode.
  rc = sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  // SQLite keeps this setting per connection and ignores a change inside a transaction, so it is
  // made here, before a Begin can come. Unlike the journal mode, a failure ends the opening.
  if (rc != SQLITE_OK) {
    Status status = ErrorOf(db, rc);
    sqlite3_close_v2(db);
    return status;
  }
  RegisterPlatformFunctions(db);
  *out = std::make_unique<SqliteBackend>(db);
  return Status::Ok();
}

}  // namespace sqlgate
