// The guard that SQLite's callers of the platform functions go through: an exception
// thrown by a function body becomes the statement's error instead of unwinding
// through sqlite3_step().
#include "schema/sqlite_function_guard.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

void ThrowsBadAlloc(sqlite3_context* /*ctx*/, int /*argc*/, sqlite3_value** /*argv*/) {
  throw std::bad_alloc();
}

void ThrowsRuntimeError(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  // A result already set does not survive the exception.
  sqlite3_result_int(ctx, 1);
  throw std::runtime_error("no fee rate for " +
                           std::string(reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))));
}

void ThrowsInteger(sqlite3_context* /*ctx*/, int /*argc*/, sqlite3_value** /*argv*/) { throw 42; }

void Answers(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) * 2);
}

class SqliteFunctionGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Register("bad_alloc", 0, schema::GuardedSqlFunction<ThrowsBadAlloc>);
    Register("runtime_error", 1, schema::GuardedSqlFunction<ThrowsRuntimeError>);
    Register("throws_int", 0, schema::GuardedSqlFunction<ThrowsInteger>);
    Register("answers", 1, schema::GuardedSqlFunction<Answers>);
  }
  void TearDown() override { sqlite3_close(db_); }

  void Register(const char* name, int arity, schema::SqlFunction f) {
    ASSERT_EQ(sqlite3_create_function_v2(db_, name, arity, SQLITE_UTF8, nullptr, f, nullptr,
                                         nullptr, nullptr),
              SQLITE_OK);
  }

  // The step's result code, the first column's text on a row and the connection's
  // message otherwise.
  struct Outcome {
    int rc;
    std::string text;
  };
  Outcome Step(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    Outcome out{sqlite3_step(stmt), ""};
    if (out.rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.text = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else {
      out.text = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SqliteFunctionGuard, OutOfMemoryBecomesNomem) {
  const Outcome out = Step("select bad_alloc()");
  EXPECT_EQ(out.rc, SQLITE_NOMEM);
}

TEST_F(SqliteFunctionGuard, AnExceptionBecomesTheStatementsErrorWithItsText) {
  const Outcome out = Step("select runtime_error('IF1603ZJ')");
  EXPECT_EQ(out.rc, SQLITE_ERROR);
  EXPECT_EQ(out.text, "no fee rate for IF1603ZJ");
}

TEST_F(SqliteFunctionGuard, AnythingElseThrownIsAnErrorToo) {
  const Outcome out = Step("select throws_int()");
  EXPECT_EQ(out.rc, SQLITE_ERROR);
  EXPECT_NE(out.text.find("unknown exception"), std::string::npos) << out.text;
}

TEST_F(SqliteFunctionGuard, AFunctionThatDoesNotThrowAnswersAsItself) {
  const Outcome out = Step("select answers(21)");
  EXPECT_EQ(out.rc, SQLITE_ROW);
  EXPECT_EQ(out.text, "42");
  // The connection stays usable after a guarded failure.
  EXPECT_EQ(Step("select runtime_error('x')").rc, SQLITE_ERROR);
  EXPECT_EQ(Step("select answers(5)").text, "10");
}

}  // namespace
