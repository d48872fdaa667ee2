/*
 * Gives the schema tests a private database on SQLite or PostgreSQL behind one interface, and runs
 * the ifdb program against it. Fresh() creates the database through Empty() and then loads the
 * embedded DDL. Exec() and Query() turn database errors into std::runtime_error, and Query()
 * returns fields as text with NULL kept apart. The Ifdb and Sqlgate methods describe the same
 * database to other programs and to the query library, so a test can write through one path and
 * read through another.
 */
#include "schema_test_env.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "schema/ddl.h"
#include "schema/sqlite_functions.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace {

// 17 significant digits are enough to get the identical double back from the text: 0.1 becomes
// 0.10000000000000001. The longest output, with sign, point and exponent, is about 24 characters
// and fits the buffer.
std::string Real17(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class SqliteDb : public SchemaDb {
 public:
  SqliteDb() : path_((dir_.path() / "schema.db").string()) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("cannot open " + path_);
    }
    // SQLite keeps application-defined functions per connection and not in the file. They must be
    // registered here, before a statement calls them, and another connection to the same file does
    // not see them.
    RegisterPlatformFunctions(db_);
  }
  ~SqliteDb() override { sqlite3_close(db_); }

  void Exec(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message is allocated by SQLite, so it is copied before sqlite3_free releases it.
      std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw std::runtime_error(text + " in: " + sql);
    }
  }

  // Only the first statement in the text is prepared and run. Use Exec() for scripts.
  std::vector<Row> Query(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            row.emplace_back(std::nullopt);
            break;
          case SQLITE_FLOAT:
            // SQLite's own conversion to text may round to 15 digits, so reals are formatted here
            // instead.
            row.emplace_back(Real17(sqlite3_column_double(stmt, i)));
            break;
          default:
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      rows.push_back(std::move(row));
    }
    // Finalizing before the check releases the statement on the error path too. The connection
    // still holds the error of the failed step, so the message below remains right.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    return rows;
  }

  std::string IfdbTarget() const override { return "--backend sqlite --path " + ShellQuote(path_); }
  std::string IfdbStdin() const override { return ""; }
  std::string SqlgateName() const override { return "sqlite:" + path_; }
  std::string User() const override { return ""; }
  std::string Password() const override { return ""; }
  bool IsPostgres() const override { return false; }

 private:
  // The order of these members matters. path_ is computed from dir_, so dir_ must be declared
  // first, and the directory outlives the connection, which the destructor body closes.
  TempDir dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

class PostgresDb : public SchemaDb {
 public:
  PostgresDb() : cluster_(PgCluster::Get()) {
    if (cluster_ == nullptr)
      throw std::runtime_error("no PostgreSQL test cluster (IFHEDGE_PG_DIR)");
    name_ = cluster_->CreateDatabase();
    const std::string url = cluster_->Url(name_);
    const char* keys[] = {"dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {url.c_str(), cluster_->superuser.c_str(),
                            cluster_->superPassword.c_str(), "UTF8", nullptr};
    // The final 1 lets libpq read the dbname value as a full connection URL. The entries after it
    // override what the URL says, and both arrays must stay parallel and end with a null pointer.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    // By default libpq prints notices to stderr, where they would clutter the test output.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // Reals in shortest round-trip form, as PostgreSQL 12 and later print them.
    Exec("set extra_float_digits = 1");
  }
  ~PostgresDb() override { PQfinish(conn_); }

  void Exec(const std::string& sql) override {
    PGresult* result = PQexec(conn_, sql.c_str());
    // The status has to be read before PQclear frees the result. Given several statements, PQexec
    // stops at the first failure and returns the last result, which may hold rows, so both success
    // codes are accepted.
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(std::string(PQerrorMessage(conn_)) + " in: " + sql);
    }
  }

  std::vector<Row> Query(const std::string& sql) override {
    PGresult* result = PQexec(conn_, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      PQclear(result);
      throw std::runtime_error(std::string(PQerrorMessage(conn_)) + " in: " + sql);
    }
    std::vector<Row> rows;
    for (int r = 0; r < PQntuples(result); ++r) {
      Row row;
      for (int c = 0; c < PQnfields(result); ++c) {
        // PQgetvalue returns an empty string for NULL as well, so only this check keeps the two
        // apart.
        if (PQgetisnull(result, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(PQgetvalue(result, r, c));
        }
      }
      rows.push_back(std::move(row));
    }
    PQclear(result);
    return rows;
  }

  // The password is left out of the arguments and has to be supplied on stdin, so this goes
  // together with IfdbStdin().
  std::string IfdbTarget() const override {
    return "--backend postgres --url " + ShellQuote(cluster_->Url(name_)) + " --user " +
           cluster_->superuser + " --password-stdin";
  }
  std::string IfdbStdin() const override { return cluster_->superPassword + "\n"; }
  std::string SqlgateName() const override { return cluster_->Url(name_); }
  std::string User() const override { return cluster_->superuser; }
  std::string Password() const override { return cluster_->superPassword; }
  bool IsPostgres() const override { return true; }

 private:
  // Shared with the other databases of the run and not owned here. The destructor closes only the
  // connection.
  const PgCluster* cluster_;
  std::string name_;
  PGconn* conn_ = nullptr;
};

}  // namespace

SchemaDb::Backend SchemaDb::Built() {
#ifdef IFHEDGE_TEST_BACKEND_POSTGRES
  return Backend::kPostgres;
#else
  return Backend::kSqlite;
#endif
}

std::unique_ptr<SchemaDb> SchemaDb::Empty(Backend backend) {
  if (backend == Backend::kPostgres) return std::make_unique<PostgresDb>();
  return std::make_unique<SqliteDb>();
}

// On PostgreSQL the functions are SQL text of their own, loaded after the tables. On SQLite the
// constructor has already registered them, so the tables and views are enough.
std::unique_ptr<SchemaDb> SchemaDb::Fresh(Backend backend) {
  std::unique_ptr<SchemaDb> db = Empty(backend);
  if (db->IsPostgres()) {
    db->Exec(std::string(schema::PostgresSchemaSql()));
    db->Exec(std::string(schema::PostgresFunctionsSql()));
  } else {
    db->Exec(std::string(schema::SqliteSchemaSql()));
  }
  return db;
}

std::string SchemaDb::Value(const std::string& sql) {
  std::vector<Row> rows = Query(sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0].has_value()) {
    throw std::runtime_error("no value from: " + sql);
  }
  return *rows[0][0];
}

// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added and the text reopened: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

IfdbResult RunIfdb(const std::string& args, const std::string& input,
                   const std::vector<std::string>& env) {
  // Removed with its files at the end of the function, so the output has to be read before
  // returning.
  TempDir dir;
  const std::string in = dir.Write("stdin", input).string();
  const std::string out = (dir.path() / "stdout").string();
  const std::string err = (dir.path() / "stderr").string();
  // No default key unless a test gives one: neither the environment nor the
  // installation settings beside the build's programs.
  const std::string settings = dir.Write("settings.json", "{}").string();
  // Appended piece by piece, not " " + ShellQuote(): g++ 12 at -O3 reports a false
  // -Wrestrict in the inlined insert of operator+(const char*, string&&).
  std::string command = "env -u IFHEDGE_DEFAULT_KEY";
  auto append = [&command](const char* separator, const std::string& word) {
    command += separator;
    command += word;
  };
  // These come after -u, so a test can set IFHEDGE_DEFAULT_KEY again, and before the program,
  // because env takes the first word that is not an assignment as the command.
  for (const std::string& assignment : env) append(" ", ShellQuote(assignment));
  append(" ", ShellQuote(IFDB_PATH));
  append(" --config ", ShellQuote(settings));
  // Passed on unquoted so that the shell splits it into words. Callers quote single values
  // themselves, as IfdbTarget() does with the path.
  append(" ", args);
  append(" <", ShellQuote(in));
  append(" >", ShellQuote(out));
  append(" 2>", ShellQuote(err));
  const int status = std::system(command.c_str());
  IfdbResult result;
  // std::system returns a wait status and not the exit code. An exit with 1 arrives as 256 on
  // Linux and has to be unpacked, and -1 means that no shell could be started.
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}
