// The connection's cache of prepared statements, on both backends: a text run again
// is not prepared again, the cache keeps at most its bound, a new connection starts
// with none, and a statement whose table or columns changed answers as a fresh one
// would. The session is driven directly (its counters are not exported); schema
// changes come from a second connection through the library's entry points, as a
// test or an administrator would make them. What the connection itself holds is
// read from the database: SQLite's sqlite_stmt, PostgreSQL's pg_prepared_statements.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "sqlgate/answer_writer.h"
#include "sqlgate/session.h"
#include "sqlgate/statement_cache.h"

namespace {

using sqlgate::Params;
using sqlgate::Session;
using sqlgate::StatementStats;
using sqlgate::Status;
using sqlgate::kStatementCacheCapacity;

// Column names and every value as the answer shows it ("" for NULL).
class Rows final : public sqlgate::RowSink {
 public:
  void Begin(std::span<const sqlgate::Column> columns) override {
    for (const sqlgate::Column& column : columns) names.push_back(column.name);
  }
  void AddRow(std::span<const sqlgate::Value> row) override {
    std::vector<std::string>& out = values.emplace_back();
    for (const sqlgate::Value& value : row) {
      std::string text;
      sqlgate::AppendPlainValue(text, value);
      out.push_back(std::move(text));
    }
  }
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> values;
};

using Table = std::vector<std::vector<std::string>>;

// A database with two rows in t_items, and a session of its own beside ctx_.
class StatementCacheTest : public GateTest {
 protected:
  void Start(BackendKind kind) {
    Open(kind);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Exec("insert into t_items values (1, 'one', NULL)"), 0);
    ASSERT_EQ(Exec("insert into t_items values (2, 'two', 'b')"), 0);
    ASSERT_EQ(Gate::Get().commit(ctx_), 0);
    const Status opened = Session::Open({dbname_, user_, password_}, &session_);
    ASSERT_TRUE(opened.ok()) << opened.message;
  }

  // The rows of a query through the session; fails the test on an error.
  Table Query(const std::string& sql, std::vector<const char*> params = {}) {
    Rows rows;
    const Status status = params.empty() ? session_->Fetch(sql, rows)
                                         : session_->FetchBind(sql, Params(params), rows);
    EXPECT_TRUE(status.ok()) << sql << ": " << status.message;
    return rows.values;
  }

  // The prepared statements the connection holds, as the database lists them. The
  // query is kept itself, so it counts once it has run.
  int64_t Held() {
    const Table rows = Query(kind_ == BackendKind::kSqlite
                                 ? "select count(*) from sqlite_stmt"
                                 : "select count(*) from pg_prepared_statements");
    return rows.empty() || rows[0].empty() ? -1 : std::stoll(rows[0][0]);
  }

  std::unique_ptr<Session> session_;
};

class SqlgateStatementCache : public StatementCacheTest,
                              public ::testing::WithParamInterface<BackendKind> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

class SqlgateStatementCachePostgres : public StatementCacheTest {
 protected:
  void SetUp() override { Start(BackendKind::kPostgres); }
};

TEST_P(SqlgateStatementCache, RunsATextAgainWithoutPreparingItAgain) {
  const std::string by_id = "select name from t_items where id = ?";
  EXPECT_EQ(Query(by_id, {"1"}), (Table{{"one"}}));
  EXPECT_EQ(Query(by_id, {"2"}), (Table{{"two"}}));
  EXPECT_EQ(Query(by_id, {"3"}), Table{});
  StatementStats stats = session_->statement_stats();
  EXPECT_EQ(stats.prepared, 1u);
  EXPECT_EQ(stats.reused, 2u);
  EXPECT_EQ(stats.kept, 1u);

  // Data changes are kept too, each text once: the literal makes another text.
  int64_t changed = 0;
  for (const char* note : {"x", "y"}) {
    SCOPED_TRACE(note);
    const char* values[] = {note};
    ASSERT_TRUE(session_->ExecuteBind("update t_items set note = ? where id = 1", values,
                                      &changed).ok());
    EXPECT_EQ(changed, 1);
  }
  ASSERT_TRUE(session_->Execute("update t_items set note = 'z' where id = 2", &changed).ok());
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(session_->Commit().ok());
  EXPECT_EQ(Column0("select note from t_items order by id"), (std::vector<std::string>{"y", "z"}));
  stats = session_->statement_stats();
  EXPECT_EQ(stats.prepared, 3u);
  EXPECT_EQ(stats.reused, 3u);

  // Schema statements, transaction control and the like run without being kept.
  static const char* const kNotKept[] = {
      "create table t_extra (a integer)",
      "insert into t_extra values (1)",  // opens a transaction: kept
      "commit",
      "begin",
      "rollback",
      "drop table t_extra",
  };
  for (const char* sql : kNotKept) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(session_->Execute(sql).ok());
  }
  stats = session_->statement_stats();
  EXPECT_EQ(stats.prepared, 4u);  // the insert alone
  EXPECT_EQ(stats.kept, 4u);
  // What the connection holds is what the cache keeps, and nothing else.
  EXPECT_EQ(Held(), 5);
  EXPECT_EQ(session_->statement_stats().kept, 5u);
}

TEST_P(SqlgateStatementCache, KeepsAtMostItsBoundDroppingTheLeastRecentlyUsed) {
  const auto text = [](size_t n) { return "select " + std::to_string(n) + " as n"; };
  const std::string recent = "select name from t_items where id = 2";
  EXPECT_EQ(Query(recent), (Table{{"two"}}));
  // Filled up: `recent` and texts 1 .. capacity - 1.
  for (size_t n = 1; n < kStatementCacheCapacity; ++n) {
    ASSERT_EQ(Query(text(n)), (Table{{std::to_string(n)}})) << n;
  }
  StatementStats stats = session_->statement_stats();
  EXPECT_EQ(stats.kept, kStatementCacheCapacity);
  EXPECT_EQ(stats.evicted, 0u);

  // Used again, `recent` is the last to go; the next new text pushes out text 1.
  EXPECT_EQ(Query(recent), (Table{{"two"}}));
  EXPECT_EQ(Query(text(kStatementCacheCapacity)),
            (Table{{std::to_string(kStatementCacheCapacity)}}));
  stats = session_->statement_stats();
  EXPECT_EQ(stats.kept, kStatementCacheCapacity);
  EXPECT_EQ(stats.evicted, 1u);
  EXPECT_EQ(stats.reused, 1u);
  EXPECT_EQ(Query(recent), (Table{{"two"}}));
  EXPECT_EQ(session_->statement_stats().reused, 2u);
  EXPECT_EQ(session_->statement_stats().prepared, kStatementCacheCapacity + 1);
  // Text 1 was dropped: it is prepared again (pushing out text 2) and answers.
  EXPECT_EQ(Query(text(1)), (Table{{"1"}}));
  stats = session_->statement_stats();
  EXPECT_EQ(stats.prepared, kStatementCacheCapacity + 2);
  EXPECT_EQ(stats.evicted, 2u);

  // Twenty more new texts: the bound holds, and the connection lets the dropped go.
  // (PostgreSQL deallocates them in batches of 16, so up to 16 may still wait.)
  for (size_t n = kStatementCacheCapacity + 1; n <= kStatementCacheCapacity + 20; ++n) {
    ASSERT_EQ(Query(text(n)), (Table{{std::to_string(n)}})) << n;
  }
  stats = session_->statement_stats();
  EXPECT_EQ(stats.kept, kStatementCacheCapacity);
  EXPECT_EQ(stats.evicted, 22u);
  const int64_t held = Held();  // prepares the count query: one more evicted
  const auto capacity = static_cast<int64_t>(kStatementCacheCapacity);
  if (kind_ == BackendKind::kSqlite) {
    EXPECT_EQ(held, capacity);
  } else {
    EXPECT_GE(held, capacity);
    EXPECT_LT(held, capacity + 16);
  }
}

TEST_P(SqlgateStatementCache, PreparesAgainOnANewConnection) {
  const std::string by_id = "select name from t_items where id = ?";
  EXPECT_EQ(Query(by_id, {"1"}), (Table{{"one"}}));
  EXPECT_EQ(Query(by_id, {"2"}), (Table{{"two"}}));
  ASSERT_EQ(session_->statement_stats().prepared, 1u);

  if (kind_ == BackendKind::kPostgres) {
    // The server ends the connection's backend, as an administrator or a failover
    // would: the kept statements go with it.
    const std::string pid = [&] {
      const Table rows = Query("select pg_backend_pid()");
      return rows.empty() ? std::string() : rows[0][0];
    }();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(Fetch("select pg_terminate_backend(" + pid + ")").code, 0);
    for (int i = 0; i < 500; ++i) {  // bounded wait until the server let it go
      if (Scalar("select count(*) from pg_stat_activity where pid = " + pid) == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Rows lost;
    const char* values[] = {"1"};
    EXPECT_EQ(session_->FetchBind(by_id, values, lost).code, sqlgate::kLostConnection);
  }
  const StatementStats before = session_->statement_stats();
  ASSERT_TRUE(session_->Reconnect().ok());
  EXPECT_EQ(session_->statement_stats().kept, 0u);

  // The first run on the new connection prepares the text again and answers right.
  EXPECT_EQ(Query(by_id, {"2"}), (Table{{"two"}}));
  StatementStats stats = session_->statement_stats();
  EXPECT_EQ(stats.prepared, before.prepared + 1);
  EXPECT_EQ(stats.reused, before.reused);
  EXPECT_EQ(stats.kept, 1u);
  EXPECT_EQ(Query(by_id, {"1"}), (Table{{"one"}}));
  EXPECT_EQ(session_->statement_stats().reused, before.reused + 1);
  EXPECT_EQ(Held(), 2);
}

TEST_P(SqlgateStatementCache, ARenamedTableAnswersTheErrorThenItsRowsAgain) {
  const std::string by_id = "select name from t_items where id = ?";
  EXPECT_EQ(Query(by_id, {"1"}), (Table{{"one"}}));
  ASSERT_EQ(Exec("alter table t_items rename to t_items_away"), 0);
  Rows rows;
  const char* values[] = {"1"};
  const Status away = session_->FetchBind(by_id, values, rows);
  EXPECT_EQ(away.code, sqlgate::kNoSuchTable) << away.message;
  EXPECT_NE(away.message.find("t_items"), std::string::npos) << away.message;
  ASSERT_EQ(Exec("alter table t_items_away rename to t_items"), 0);
  EXPECT_EQ(Query(by_id, {"1"}), (Table{{"one"}}));
  EXPECT_EQ(Query(by_id, {"2"}), (Table{{"two"}}));
  EXPECT_EQ(session_->statement_stats().kept, 1u);
}

TEST_P(SqlgateStatementCache, AKeptQueryAnswersTheColumnsAddedSinceItRan) {
  // Once outside a transaction, once inside one that must survive the change.
  static const struct {
    const char* name;
    bool in_transaction;
  } kCases[] = {{"outside a transaction", false}, {"inside a transaction", true}};
  int column = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ++column;
    Rows before;
    ASSERT_TRUE(session_->Fetch("select * from t_items where id = 1", before).ok());
    const size_t columns = before.names.size();
    // Another connection adds a column and fills it.
    const std::string added = "extra" + std::to_string(column);
    ASSERT_EQ(Exec("alter table t_items add column " + added + " varchar(10)"), 0);
    ASSERT_EQ(Exec("update t_items set " + added + " = 'new' where id = 1"), 0);
    ASSERT_EQ(Gate::Get().commit(ctx_), 0);

    if (c.in_transaction) {
      ASSERT_TRUE(session_->Execute("insert into t_pair values ('kept', NULL)").ok());
    }
    Rows after;
    const Status status = session_->Fetch("select * from t_items where id = 1", after);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(after.names.size(), columns + 1);
    EXPECT_EQ(after.names.back(), added);
    ASSERT_EQ(after.values.size(), 1u);
    EXPECT_EQ(after.values[0].back(), "new");
    if (c.in_transaction) {
      EXPECT_TRUE(session_->InTransaction());
      ASSERT_TRUE(session_->Commit().ok());
      EXPECT_EQ(Scalar("select count(*) from t_pair"), "1");
    }
  }
}

TEST_P(SqlgateStatementCache, AFailedRunDropsTheStatementAndLeavesTheRestKept) {
  ASSERT_TRUE(session_->Execute("insert into t_items values (3, 'three', NULL)").ok());
  ASSERT_TRUE(session_->Commit().ok());
  const char* values[] = {"3", "again"};
  const std::string insert = "insert into t_items (id, name) values (?, ?)";
  const Status duplicate = session_->ExecuteBind(insert, values);
  EXPECT_EQ(duplicate.code, sqlgate::kUniqueViolated) << duplicate.message;
  StatementStats stats = session_->statement_stats();
  EXPECT_EQ(stats.dropped, 1u);
  EXPECT_EQ(stats.kept, 1u);  // the first insert
  const char* fresh[] = {"4", "four"};
  ASSERT_TRUE(session_->ExecuteBind(insert, fresh).ok());
  ASSERT_TRUE(session_->Commit().ok());
  EXPECT_EQ(Column0("select name from t_items order by id"),
            (std::vector<std::string>{"one", "two", "three", "four"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlgateStatementCache,
                         ::testing::Values(BackendKind::kSqlite, BackendKind::kPostgres),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                           return info.param == BackendKind::kSqlite ? "sqlite" : "postgres";
                         });

// A child process that goes on with its parent's connection (the benchmarks fork so)
// prepares its own statements on the server; the parent's next new text must not
// meet their names.
TEST_F(SqlgateStatementCachePostgres, AChildGoingOnWithTheConnectionPreparesApart) {
  EXPECT_EQ(Query("select name from t_items where id = 1"), (Table{{"one"}}));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Rows rows;
    const bool ok = session_->Fetch("select name from t_items where id = 2", rows).ok() &&
                    session_->Fetch("select name from t_items where id = 1", rows).ok() &&
                    rows.values == Table{{"two"}, {"one"}};
    _exit(ok ? 0 : 1);  // no destructor: the connection stays the parent's
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Query("select name from t_items where id = 2"), (Table{{"two"}}));
  EXPECT_EQ(Query("select note from t_items where id = 2"), (Table{{"b"}}));
  EXPECT_EQ(Query("select name from t_items where id = 1"), (Table{{"one"}}));
}

}  // namespace
