// Connection failures, each in a child process: the bridge connects once per
// process, and a refused login ends the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/qry_sql.h"
#include "db_env.h"

namespace {

// In the child: true when Connect fails with -1 and the log holds `line`.
bool ConnectFailsWith(const char* line) {
  DbEnv& env = DbEnv::Get();
  env.host.lines.clear();
  return CQrySQL::Connect(CQrySQL::GetDefaultContext()) == -1 && env.host.CountLines(line) >= 1;
}

class DbConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    DbEnv::Get();
  }
};

TEST_F(DbConnectTest, ConfigurationWithoutDbElement) {
  EXPECT_EXIT(
      {
        DbEnv::Get().WriteConfig("");
        std::exit(ConnectFailsWith("[CQrySQL::Connect]读取数据库配置失败") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DbConnectTest, ConfigurationMissingAnElement) {
  EXPECT_EXIT(
      {
        DbEnv::Get().WriteConfig("<db><dbname>" + DbEnv::Get().dbname + "</dbname></db>");
        std::exit(ConnectFailsWith("缺少username") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DbConnectTest, NoHighPrivilegeUser) {
  EXPECT_EXIT(
      {
        DbEnv& env = DbEnv::Get();
        env.Exec("update kxuserpassword set l_user_type = 6 where l_user_type = 5");
        const bool failed = ConnectFailsWith("[CQrySQL::Connect]无法获取数据库大权限用户名和密码");
        env.Exec("update kxuserpassword set l_user_type = 5 where l_user_type = 6");
        std::exit(failed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The platform restarts a module whose database refuses it.
TEST_F(DbConnectTest, RefusedConnectionEndsTheProcess) {
  DbEnv& env = DbEnv::Get();
  const std::filesystem::path missing = env.dir.path() / "missing.db";
  const std::string db =
      env.postgres ? "<db><dbname>" + env.dbname + "</dbname><username>" + env.appUser +
                         "</username><password>wrong</password></db>"
                   : "<db><dbname>sqlite:" + missing.string() + "</dbname><username>" + env.appUser +
                         "</username><password>x</password></db>";
  EXPECT_EXIT(
      {
        env.WriteConfig(db);
        static_cast<void>(CQrySQL::Connect(CQrySQL::GetDefaultContext()));
        std::exit(0);
      },
      testing::ExitedWithCode(255), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
