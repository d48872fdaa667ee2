// What only the SQLite backend has: a database file that must exist already.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gate.h"
#include "support/temp_dir.h"

namespace {

TEST(SqlgateSqlite, RefusesAMissingFileWithoutCreatingIt) {
  TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing.db";
  const std::string dbname = "sqlite:" + missing.string();
  char message[1024] = {};
  EXPECT_EQ(Gate::Get().connectDb(dbname.c_str(), "", "", message, sizeof message), -12154);
  EXPECT_NE(std::string(message).find("missing.db"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SqlgateSqlite, RefusesAFileThatIsNoDatabaseAndOtherNames) {
  TempDir dir;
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

TEST(SqlgateSqlite, AnswersForUnknownContexts) {
  char* text = nullptr;
  EXPECT_LT(Gate::Get().fetchSql(12345, "select 1", &text), 0);
  EXPECT_NE(text, nullptr);
  Gate::Get().deleteP(text);
  char message[64] = {};
  EXPECT_LT(Gate::Get().executeSql(-1, "select 1", message, sizeof message), 0);
  EXPECT_NE(Gate::Get().disConnectDb(12345), 0);
  EXPECT_NE(Gate::Get().commit(-5), 0);
}

}  // namespace
