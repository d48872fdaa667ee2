// `ifdb init`: creates the platform schema in a SQLite file (through SQLite itself:
// the query library opens only existing files) or in a PostgreSQL database (libpq).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "schema/ddl.h"
#include "schema/ifdb_postgres.h"
#include "schema/ifdb_tool.h"

namespace ifdb {
namespace {

// --- SQLite -----------------------------------------------------------------------

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Runs `sql` (several statements); false with the message in `error`.
bool SqliteExec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  // sqlite3_exec stops at the first failing statement without undoing the earlier ones, so a
  // script that began a transaction can leave it open for the caller to roll back.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

// The names of the file's tables and views ("view"/"table", name), views first so
// that dropping them never meets a view over a dropped table.
bool SqliteObjects(sqlite3* db, std::vector<std::pair<std::string, std::string>>& objects,
                   std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  // Descending order puts 'view' before 'table'. The escape makes the underscore literal: SQLite's
  // own sqlite_ tables, which cannot be dropped, are left out, while a table named sqlitex is
  // still listed.
  const char* sql =
      "select type, name from sqlite_master where type in ('table', 'view') "
      "and name not like 'sqlite~_%' escape '~' order by type desc, name";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    objects.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

// Doubles inner quotes, so the name a"b becomes "a""b" and stays one identifier in the drop
// script.
std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Opens or creates the file, refuses one that has tables unless forced, then runs the drops and
// the schema as one script in a transaction, so that a failing statement leaves the earlier
// contents in place.
int InitSqlite(const DbTarget& target, bool force) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Asked before the open, which may create the file; fail uses the answer to tell a new file from
  // one that was there.
  const bool existed = fs::exists(target.path, ec);
  sqlite3* raw = nullptr;
  const int open_rc = sqlite3_open_v2(target.path.c_str(), &raw,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes the handle before the return code is looked at, as SQLite can return one that needs
  // closing even on failure.
  SqliteHandle db(raw);
  auto fail = [&](const std::string& what) {
    std::cerr << "ifdb init: " << target.path << ": " << what << '\n';
    // Closed before the removal, since some platforms do not delete an open file. The text in what
    // is already a copy, so a message taken from the handle survives.
    db.reset();
    // A file this command created and could not fill is not left behind.
    if (!existed) fs::remove(target.path, ec);
    return kExitFailure;
  };
  if (open_rc != SQLITE_OK) return fail(raw != nullptr ? sqlite3_errmsg(raw) : "cannot open");

  std::string error;
  std::vector<std::pair<std::string, std::string>> objects;
  if (!SqliteObjects(db.get(), objects, error)) return fail(error);
  size_t tables = 0;
  for (const auto& object : objects) tables += object.first == "table" ? 1 : 0;
  if (tables > 0 && !force) {
    std::cerr << "ifdb init: " << target.path << " is not empty (" << tables
              << " tables); --force drops its tables and views first\n";
    return kExitFailure;
  }
  std::string script = "begin;\n";
  if (force) {
    for (const auto& [type, name] : objects) {
      script += "drop " + type + " if exists " + QuoteIdentifier(name) + ";\n";
    }
  }
  // SQLite transactions do not nest, so the schema text between begin and commit must not open one
  // itself.
  script += schema::SqliteSchemaSql();
  script += "\ncommit;\n";
  if (!SqliteExec(db.get(), script, error)) {
    std::string ignored;
    (void)SqliteExec(db.get(), "rollback", ignored);  // the first error is the one to show
    return fail(error);
  }
  std::cout << "ifdb init: created the schema in " << target.path << '\n';
  return kExitOk;
}

// --- PostgreSQL ---------------------------------------------------------------------

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;
using PgResultHandle = std::unique_ptr<PGresult, PgResultCloser>;

// An empty function is needed because PQsetNoticeProcessor takes no action on a null pointer, and
// libpq would go on printing notices to stderr.
void IgnoreNotice(void* /*arg*/, const char* /*message*/) {}

int InitPostgres(const DbTarget& target, bool force) {
  std::vector<std::string> secrets;
  if (target.password.has_value()) secrets.push_back(*target.password);
  auto fail = [&](const std::string& what) {
    std::cerr << "ifdb init: " << Scrub(target.url, secrets) << ": " << Scrub(what, secrets);
    if (what.empty() || what.back() != '\n') std::cerr << '\n';
    return kExitFailure;
  };

  PgConnHandle conn(ConnectPostgres(target));
  if (!conn) return fail("out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) return fail(PQerrorMessage(conn.get()));
  // "drop ... if exists" notices are no news for the person running init.
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);

  // Gives null on any status but the expected one. The failed result is freed by then, but its
  // message stays on the connection, where error_text can read it until the next command replaces
  // it.
  auto exec = [&](const std::string& sql, ExecStatusType expected) -> PgResultHandle {
    PgResultHandle result(PQexec(conn.get(), sql.c_str()));
    if (!result || PQresultStatus(result.get()) != expected) return nullptr;
    return result;
  };
  auto error_text = [&] { return std::string(PQerrorMessage(conn.get())); };

  // Counts ordinary and partitioned tables of the current schema but not the partitions: a table
  // split into 12 partitions counts as 1.
  PgResultHandle count = exec(
      "select count(*) from pg_catalog.pg_class c "
      "join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
      "where n.nspname = current_schema() and c.relkind in ('r', 'p') and not c.relispartition",
      PGRES_TUPLES_OK);
  if (!count) return fail(error_text());
  const long tables = std::strtol(PQgetvalue(count.get(), 0, 0), nullptr, 10);
  if (tables > 0 && !force) {
    std::cerr << "ifdb init: " << Scrub(target.url, secrets) << " is not empty (" << tables
              << " tables); --force drops the schema's objects first\n";
    return kExitFailure;
  }
  // PostgreSQL can roll back schema changes, so when a later script fails, the drops before it are
  // undone too.
  if (!exec("begin", PGRES_COMMAND_OK)) return fail(error_text());
  std::vector<std::string_view> scripts;
  if (force) scripts.push_back(schema::PostgresDropSql());
  scripts.push_back(schema::PostgresSchemaSql());
  scripts.push_back(schema::PostgresFunctionsSql());
  for (std::string_view script : scripts) {
    // PQexec runs the whole script and returns the result of its last statement, or of the one
    // that failed. A script therefore has to end in a command that returns no rows to match the
    // expected status.
    if (!exec(std::string(script), PGRES_COMMAND_OK)) {
      // Copied before the rollback, which replaces the connection's message.
      const std::string error = error_text();
      (void)exec("rollback", PGRES_COMMAND_OK);  // the first error is the one to show
      return fail(error);
    }
  }
  if (!exec("commit", PGRES_COMMAND_OK)) return fail(error_text());
  std::cout << "ifdb init: created the schema in " << Scrub(target.url, secrets) << '\n';
  return kExitOk;
}

}  // namespace

int RunInit(const DbTarget& target, bool force) {
  return target.backend == Backend::kSqlite ? InitSqlite(target, force)
                                            : InitPostgres(target, force);
}

}  // namespace ifdb
