// A real database for the module's tests, made once per test process: the platform
// schema created and the bridge fixture (plus EXTRA_FIXTURES, when defined) loaded by
// ifdb, on SQLite or on the throwaway PostgreSQL cluster
// (IFHEDGE_TEST_BACKEND_POSTGRES), and a working directory whose if-config.xml
// points the module at it as the configured user.
#ifndef IFHEDGE_TESTS_UNIT_MODULE_DB_ENV_H_
#define IFHEDGE_TESTS_UNIT_MODULE_DB_ENV_H_

#include <string>
#include <utility>

#include "support/fake_host.h"
#include "support/temp_dir.h"

struct DbEnv {
  // Creates the database on first use; lives to the end of the process.
  static DbEnv& Get();

  bool postgres = false;
  std::string dbname;       // as if-config.xml names it
  std::string pgDatabase;   // PostgreSQL: the database's name
  // The roles the module logs in as (unique per process on the shared cluster).
  std::string appUser = "ifh_app";
  std::string adminUser = "ifh_admin";
  TempDir dir;              // the module's working directory
  FakeHost host;            // receives the module's log lines

  // Runs SQL as the database's owner (outside the module).
  void Exec(const std::string& sql) const;
  // Writes if-config.xml with the given db element content.
  void WriteConfig(const std::string& dbElement) const;
  // The db element that lets the module connect.
  std::string GoodDbElement() const;
};

// SQL run as the database's owner for the scope of a test and undone at its end.
class DatabaseChange {
 public:
  DatabaseChange(const std::string& apply, std::string undo) : undo_(std::move(undo)) {
    DbEnv::Get().Exec(apply);
  }
  ~DatabaseChange() { DbEnv::Get().Exec(undo_); }
  DatabaseChange(const DatabaseChange&) = delete;
  DatabaseChange& operator=(const DatabaseChange&) = delete;

 private:
  std::string undo_;
};

// A table renamed for the scope of a test: the queries that read it fail.
inline DatabaseChange TableAway(const std::string& table) {
  return DatabaseChange("alter table " + table + " rename to " + table + "_away",
                        "alter table " + table + "_away rename to " + table);
}

// The rows of `table` where `condition` holds, deleted for the scope of a test.
inline DatabaseChange RowsAway(const std::string& table, const std::string& condition) {
  return DatabaseChange("create table " + table + "_kept as select * from " + table + " where " + condition +
                            "; delete from " + table + " where " + condition,
                        "insert into " + table + " select * from " + table + "_kept; drop table " + table +
                            "_kept");
}

// No trading day from `date` on, for the scope of a test: the contract calendar
// cannot move a settlement from there to a trading day.
inline DatabaseChange NoTradingDayFrom(int date) {
  return DatabaseChange(
      "create table tmarkettradeday_kept as select * from tmarkettradeday; "
      "update tmarkettradeday set c_trade_flag = '0' where l_date >= " + std::to_string(date),
      "delete from tmarkettradeday; insert into tmarkettradeday select * from "
      "tmarkettradeday_kept; drop table tmarkettradeday_kept");
}

inline constexpr const char* kAppPassword = "app-pw";
inline constexpr const char* kAdminPassword = "secret";  // its cipher text is in the fixture

#endif  // IFHEDGE_TESTS_UNIT_MODULE_DB_ENV_H_
