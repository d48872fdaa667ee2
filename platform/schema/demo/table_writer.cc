// The two backends of TableWriter.
#include "schema/demo/table_writer.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/ifdb_postgres.h"

namespace ifdb::demo {
namespace {

// Turns rows handed over value by value into bulk loads for SQLite or PostgreSQL. One writer binds
// the values to a prepared insert and steps it per row; the other collects COPY text in a buffer
// and sends it in chunks. Both open a transaction when constructed and refuse a row whose number
// of values differs from the columns named in Begin. Calls run Begin, then values and EndRow per
// row, then End or another Begin, and at last Commit; without it the open transaction is rolled
// back on destruction.
std::string ColumnList(std::initializer_list<std::string_view> columns) {
  std::string list;
  for (std::string_view column : columns) {
    if (!list.empty()) list += ", ";
    list += column;
  }
  return list;
}

// --- SQLite ---------------------------------------------------------------------

class SqliteWriter : public TableWriter {
 public:
  explicit SqliteWriter(const std::string& path) : path_(path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. SQLite can
    // return a handle even when opening fails, so its message is copied before the handle is
    // closed.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error(path + ": " + message);
    }
    // A demo file that fails half-way is made again: durability buys nothing here.
    Exec("pragma synchronous = off");
    Exec("pragma cache_size = -65536");
    Exec("begin");
  }
  ~SqliteWriter() override {
    // The statement goes first: sqlite3_close refuses a connection that still has one. Finalizing
    // null does nothing.
    sqlite3_finalize(stmt_);
    if (db_ != nullptr) {
      (void)sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);  // no-op after Commit
      sqlite3_close(db_);
    }
  }

  void Begin(std::string_view table, std::initializer_list<std::string_view> columns) override {
    End();
    std::string sql =
        "insert into " + std::string(table) + " (" + ColumnList(columns) + ") values (";
    for (size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) Fail(sql);
    table_ = table;
    columns_ = static_cast<int>(columns.size());
    column_ = 0;
  }
  void Int(int64_t value) override { Check(sqlite3_bind_int64(stmt_, Next(), value)); }
  void Real(double value) override { Check(sqlite3_bind_double(stmt_, Next(), value)); }
  void Text(std::string_view value) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which may be gone before EndRow steps the
    // statement: Char passes a view of its own parameter.
    Check(sqlite3_bind_text(stmt_, Next(), value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
  }
  void EndRow() override {
    if (column_ != columns_) {
      throw std::logic_error(table_ + ": a row of " + std::to_string(column_) + " values for " +
                             std::to_string(columns_) + " columns");
    }
    if (sqlite3_step(stmt_) != SQLITE_DONE) Fail("insert into " + table_);
    // A reset keeps the old bindings, but none can leak into the next row: the count check above
    // ensures that a full row has bound each parameter anew.
    sqlite3_reset(stmt_);
    column_ = 0;
    CountRow();
    // batch_ runs on across tables: after a first table of 150000 rows, the next one triggers a
    // commit at its 50000th row. Rows committed here stay in the file even if the load fails
    // later.
    if (++batch_ == kSqliteBatchRows) {
      batch_ = 0;
      Exec("commit");
      Exec("begin");
    }
  }
  void End() override {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  // A transaction is open here even when the last row filled a batch, because EndRow begins a new
  // one at once. The switch to WAL has to follow the commit, as SQLite cannot enter that mode
  // inside a transaction.
  void Commit() override {
    End();
    Exec("commit");
    // The query library keeps its files in WAL mode; the file is left that way.
    Exec("pragma journal_mode = wal");
  }
  void Analyze() override {
    // The whole file is the platform's: every index gets its sqlite_stat1 row.
    Exec("analyze");
  }

 private:
  int Next() {
    if (column_ >= columns_) throw std::logic_error(table_ + ": more values than columns");
    // SQLite numbers parameters from 1, so the raised count is itself the index.
    return ++column_;
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail("bind for " + table_);
  }
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw std::runtime_error(path_ + ": " + sql + ": " + text);
    }
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string table_;
  int columns_ = 0;
  int column_ = 0;
  int64_t batch_ = 0;
};

// --- PostgreSQL -------------------------------------------------------------------

class PostgresWriter : public TableWriter {
 public:
  explicit PostgresWriter(const DbTarget& target) {
    conn_ = ConnectPostgres(target);
    if (conn_ == nullptr) throw std::runtime_error("out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) Fail("connect");
    Exec("begin");
  }
  ~PostgresWriter() override { PQfinish(conn_); }  // an open transaction rolls back

  void Begin(std::string_view table, std::initializer_list<std::string_view> columns) override {
    // A running COPY must end first; until then the connection takes no other command.
    End();
    const std::string sql =
        "copy " + std::string(table) + " (" + ColumnList(columns) + ") from stdin";
    PGresult* result = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COPY_IN;
    PQclear(result);
    if (!ok) Fail(sql);
    table_ = table;
    if (std::find(written_.begin(), written_.end(), table_) == written_.end()) {
      written_.push_back(table_);
    }
    columns_ = static_cast<int>(columns.size());
    column_ = 0;
    copying_ = true;
  }
  void Int(int64_t value) override {
    Separate();
    // The longest int64_t, -9223372036854775808, has 20 characters. to_chars writes no terminator,
    // so the end pointer bounds the append.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    buffer_.append(text, end);
  }
  void Real(double value) override {
    if (!std::isfinite(value)) throw std::logic_error(table_ + ": a value that is not finite");
    Separate();
    // The shortest text that reads back as the same double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    buffer_.append(text, end);
  }
  void Text(std::string_view value) override {
    Separate();
    // In COPY text a tab separates values, a newline ends the row and a backslash starts an
    // escape. With its backslash doubled, the text \N arrives as itself rather than as COPY's null
    // marker.
    for (char c : value) {
      switch (c) {
        case '\\':
          buffer_ += "\\\\";
          break;
        case '\t':
          buffer_ += "\\t";
          break;
        case '\n':
          buffer_ += "\\n";
          break;
        case '\r':
          buffer_ += "\\r";
          break;
        default:
          buffer_ += c;
      }
    }
  }
  void EndRow() override {
    if (column_ != columns_) {
      throw std::logic_error(table_ + ": a row of " + std::to_string(column_) + " values for " +
                             std::to_string(columns_) + " columns");
    }
    buffer_ += '\n';
    column_ = 0;
    CountRow();
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  void End() override {
    if (!copying_) return;
    // Cleared before anything can throw, so that a later End does not try to finish the same COPY
    // again.
    copying_ = false;
    Flush();
    if (PQputCopyEnd(conn_, nullptr) != 1) Fail("copy " + table_);
    bool ok = true;
    std::string error;
    // The server's verdict on the rows arrives here, since sending merely queues them. Results are
    // read until null because libpq accepts no new command before that; an error is kept while the
    // loop drains the rest.
    while (PGresult* result = PQgetResult(conn_)) {
      if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        ok = false;
        error = PQresultErrorMessage(result);
      }
      PQclear(result);
    }
    if (!ok) throw std::runtime_error("copy " + table_ + ": " + error);
  }
  void Commit() override {
    End();
    Exec("commit");
  }
  void Analyze() override {
    // Only the tables written: other applications may share the database. A
    // partitioned table's statistics cover it as a whole and each partition.
    std::string tables;
    // Tables a and b give "a, b". With nothing written the command is skipped, as a bare analyze
    // would cover the whole database.
    for (const std::string& table : written_) tables += (tables.empty() ? "" : ", ") + table;
    if (!tables.empty()) Exec(("analyze " + tables).c_str());
  }

 private:
  static constexpr size_t kFlushBytes = 1 << 20;

  void Separate() {
    if (column_ >= columns_) throw std::logic_error(table_ + ": more values than columns");
    // The test uses the count before this value: the first value gets no tab, so a row of three
    // has two.
    if (column_++ > 0) buffer_ += '\t';
  }
  void Flush() {
    if (buffer_.empty()) return;
    if (PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
      Fail("copy " + table_);
    }
    buffer_.clear();
  }
  void Exec(const char* sql) {
    PGresult* result = PQexec(conn_, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) Fail(sql);
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + PQerrorMessage(conn_));
  }

  PGconn* conn_ = nullptr;
  std::string buffer_;
  std::string table_;
  std::vector<std::string> written_;  // tables copied into, in order
  int columns_ = 0;
  int column_ = 0;
  bool copying_ = false;
};

}  // namespace

std::unique_ptr<TableWriter> OpenTableWriter(const DbTarget& target) {
  if (target.backend == Backend::kSqlite) return std::make_unique<SqliteWriter>(target.path);
  return std::make_unique<PostgresWriter>(target);
}

}  // namespace ifdb::demo
