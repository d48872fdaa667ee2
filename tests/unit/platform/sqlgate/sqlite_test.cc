// What only the SQLite backend has: a database file that must exist already.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>
#include <string>

#include "gate.h"
#include "support/temp_dir.h"

namespace {

// The refusal must name the file in its message and leave the directory as it was.
TEST(SqlgateSqlite, RefusesAMissingFileWithoutCreatingIt) {
  TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing.db";
  const std::string dbname = "sqlite:" + missing.string();
  char message[1024] = {};
  EXPECT_EQ(Gate::Get().connectDb(dbname.c_str(), "", "", message, sizeof message), -12154);
  EXPECT_NE(std::string(message).find("missing.db"), std::string::npos) << message;
  // Opening SQLite with its create flag would leave a new file here and hide a mistyped path
  // behind an empty database.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Covers an existing file with foreign content, a prefix without a path, an unknown scheme and an
// empty name, all answered with -12154. The password argument must not appear in any of the
// messages.
TEST(SqlgateSqlite, RefusesAFileThatIsNoDatabaseAndOtherNames) {
  TempDir dir;
  // SQLite does not read a file's header when it opens it, so refusing this one at connect time
  // takes an actual access to the database.
  const std::string not_a_db = "sqlite:" + dir.Write("notes.txt", std::string(4096, 'x')).string();
  static const struct {
    std::string dbname;
    int32_t code;
  } kCases[] = {
      {not_a_db, -12154},
      {"sqlite:", -12154},
      {"oracle://somewhere", -12154},
      {"", -12154},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dbname);
    char message[1024] = {};
    EXPECT_EQ(Gate::Get().connectDb(c.dbname.c_str(), "u", "Secret-Pw-5", message, sizeof message),
              c.code);
    EXPECT_NE(std::string(message), "");
    EXPECT_EQ(std::string(message).find("Secret-Pw-5"), std::string::npos);
  }
}

// Context numbers that were never handed out must give error codes, both a large positive one and
// negative ones.
TEST(SqlgateSqlite, AnswersForUnknownContexts) {
  char* text = nullptr;
  EXPECT_LT(Gate::Get().fetchSql(12345, "select 1", &text), 0);
  // A failed fetch also hands out a text, the message, and the caller has to release it just like
  // an answer.
  EXPECT_NE(text, nullptr);
  Gate::Get().deleteP(text);
  char message[64] = {};
  EXPECT_LT(Gate::Get().executeSql(-1, "select 1", message, sizeof message), 0);
  EXPECT_NE(Gate::Get().disConnectDb(12345), 0);
  EXPECT_NE(Gate::Get().commit(-5), 0);
}

}  // namespace

namespace {

// Several processes write one SQLite file at the same time, each in its own
// transactions: every row arrives and the file stays sound (busy timeout, locking).
class SqlgateSqliteProcesses : public GateTest {
 protected:
  void SetUp() override { Open(BackendKind::kSqlite); }
};

// Four processes commit 25 transactions of 4 rows each into one file, 400 rows in all. Each child
// reports through its exit status, because gtest results recorded in a child do not reach the
// parent.
TEST_F(SqlgateSqliteProcesses, ConcurrentWritersNeitherLoseRowsNorCorruptTheFile) {
  constexpr int kWriters = 4;
  constexpr int kTransactions = 25;
  constexpr int kRowsEach = 4;
  // Ends any transaction still open on the fixture's connection, so that it holds no lock while
  // the children write.
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char message[1024] = {};
      // Each child opens its own connection. SQLite connections must not be carried across fork,
      // so the inherited ctx_ is left alone here.
      const int32_t ctx = Gate::Get().connectDb(dbname_.c_str(), user_.c_str(), password_.c_str(),
                                                message, sizeof message);
      int failures = ctx < 0 ? 1 : 0;
      for (int t = 0; t < kTransactions && failures == 0; ++t) {
        for (int r = 0; r < kRowsEach; ++r) {
          // Gives every row its own id across all writers: w=1, t=2, r=3 gives 1000 + (25 + 2) * 4
          // + 3 = 1111. The ids run from 1000 to 1399, so a primary key conflict cannot be the
          // cause of a failed insert.
          const int id = 1000 + (w * kTransactions + t) * kRowsEach + r;
          const std::string sql =
              "insert into t_items values (" + std::to_string(id) + ", 'w', NULL)";
          if (Gate::Get().executeSql(ctx, sql.c_str(), message, sizeof message) != 0) ++failures;
        }
        if (Gate::Get().commit(ctx) != 0) ++failures;
      }
      // _exit ends the child without running static destructors or exit handlers, and keeps it
      // from returning into gtest and running the remaining tests a second time.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All writers must have finished before the rows are counted.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid;
  }
  EXPECT_EQ(Scalar("select count(*) from t_items where name = 'w'"),
            std::to_string(kWriters * kTransactions * kRowsEach));
  // Checks the structure of the file itself, which a correct row count does not prove.
  EXPECT_EQ(Scalar("pragma integrity_check"), "ok");
}

}  // namespace
