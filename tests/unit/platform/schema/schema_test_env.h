// What the schema tests share: a fresh database of the backend the executable is built
// for (IFHEDGE_TEST_BACKEND_POSTGRES or SQLite), reached directly through SQLite or
// libpq so that the schema is checked apart from the query library; and a runner for
// the ifdb binary. Objects are used by one test at a time.
#ifndef IFHEDGE_TESTS_UNIT_PLATFORM_SCHEMA_SCHEMA_TEST_ENV_H_
#define IFHEDGE_TESTS_UNIT_PLATFORM_SCHEMA_SCHEMA_TEST_ENV_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

using Row = std::vector<std::optional<std::string>>;  // nullopt: SQL NULL

// One database of the backend under test. Reals come back in 17 significant digits,
// so that a test reads the exact double.
class SchemaDb {
 public:
  virtual ~SchemaDb() = default;

  enum class Backend { kSqlite, kPostgres };
  // The backend this executable is built for.
  [[nodiscard]] static Backend Built();

  // An empty database (no schema); Fresh() adds the schema from the embedded DDL.
  [[nodiscard]] static std::unique_ptr<SchemaDb> Empty(Backend backend = Built());
  [[nodiscard]] static std::unique_ptr<SchemaDb> Fresh(Backend backend = Built());

  // Runs one or more statements; throws std::runtime_error with the message.
  virtual void Exec(const std::string& sql) = 0;
  // The rows of one query; throws on failure.
  virtual std::vector<Row> Query(const std::string& sql) = 0;
  // The first column of the first row; throws when there is no row or it is NULL.
  std::string Value(const std::string& sql);

  // ifdb's options that name this database ("--backend … --path …" or
  // "--backend postgres --url … --user … --password-stdin").
  [[nodiscard]] virtual std::string IfdbTarget() const = 0;
  // What ifdb reads on stdin for that target (the password on PostgreSQL).
  [[nodiscard]] virtual std::string IfdbStdin() const = 0;
  // connectDb's arguments for the query library.
  [[nodiscard]] virtual std::string SqlgateName() const = 0;
  [[nodiscard]] virtual std::string User() const = 0;
  [[nodiscard]] virtual std::string Password() const = 0;
  [[nodiscard]] virtual bool IsPostgres() const = 0;
};

// The outcome of one ifdb run.
struct IfdbResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `ifdb ARGS` through /bin/sh with `input` on stdin; `env` holds assignments
// ("NAME=value") put before the command, and IFHEDGE_DEFAULT_KEY is unset unless
// one of them sets it.
[[nodiscard]] IfdbResult RunIfdb(const std::string& args, const std::string& input = "",
                                 const std::vector<std::string>& env = {});

// `text` in single quotes for /bin/sh.
[[nodiscard]] std::string ShellQuote(const std::string& text);

#endif  // IFHEDGE_TESTS_UNIT_PLATFORM_SCHEMA_SCHEMA_TEST_ENV_H_
