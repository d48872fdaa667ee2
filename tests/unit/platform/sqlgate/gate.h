// The query library as the module meets it: libsqlgate.so opened with dlopen and its
// entry points looked up by name, plus a fixture that gives each test a fresh
// database on one backend (a SQLite file, or a database in the PostgreSQL test
// cluster) holding the tables the tests use, and one connection to it.
#ifndef IFHEDGE_TESTS_UNIT_PLATFORM_SQLGATE_GATE_H_
#define IFHEDGE_TESTS_UNIT_PLATFORM_SQLGATE_GATE_H_

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "abi/sqlgate.h"
#include "support/temp_dir.h"

struct Gate : SqlGateEntryPoints {
  // Loaded once; fails the calling test when the library or a name is missing.
  static const Gate& Get();
};

enum class BackendKind { kSqlite, kPostgres };
// Names the backend in test names and failure reports.
void PrintTo(BackendKind kind, std::ostream* out);

// What a fetch answered: the code and the library's text (answer or message).
struct Fetched {
  int32_t code = 0;
  std::string text;
};

class GateTest : public ::testing::Test {
 protected:
  // Creates the database with the common tables and connects ctx_.
  void Open(BackendKind kind);
  void TearDown() override;

  // Another connection to the same database; the code on failure.
  int32_t Connect(std::string* message = nullptr) const;
  int32_t Exec(const std::string& sql, std::string* message = nullptr, int32_t ctx = -1) const;
  int32_t ExecBind(const std::string& sql, const std::vector<const char*>& params,
                   std::string* message = nullptr) const;
  Fetched Fetch(const std::string& sql, int32_t ctx = -1) const;
  Fetched FetchBind(const std::string& sql, const std::vector<const char*>& params) const;
  // The c0 value of every row of a successful fetch (fails the test otherwise).
  std::vector<std::string> Column0(const std::string& sql, int32_t ctx = -1) const;
  // The c0 value of the first row.
  std::string Scalar(const std::string& sql, int32_t ctx = -1) const;

  BackendKind kind_ = BackendKind::kSqlite;
  std::unique_ptr<TempDir> dir_;
  std::string dbname_, user_, password_;
  std::string sqlite_path_;   // SQLite: the file
  std::string pg_database_;   // PostgreSQL: the database name
  int32_t ctx_ = -1;
};

// The values of attribute `attribute` (c0, c1, ...) in document order, read with a
// plain text scan independent of the library.
std::vector<std::string> AttributeValues(const std::string& answer, const std::string& attribute);

#endif  // IFHEDGE_TESTS_UNIT_PLATFORM_SQLGATE_GATE_H_
