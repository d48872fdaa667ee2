// Connection failures and the version check, each in a child process: the bridge
// connects once per process, and a refused login ends the process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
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

// The version view made anew over `select` (the schema's one when null), readable by
// the configured user as the schema makes it.
void MakeVersionView(const char* select) {
  DbEnv& env = DbEnv::Get();
  const std::string schemaSelect =
      env.postgres ? "select split_part(current_setting('server_version'), ' ', 1)::varchar(64) as version"
                   : "select sqlite_version() as version";
  env.Exec("drop view if exists \"v$instance\"");
  env.Exec(std::string("create view \"v$instance\" as ") + (select != nullptr ? select : schemaSelect));
  if (env.postgres) env.Exec("grant select on \"v$instance\" to " + env.appUser);
}

class DbConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    // A case before may have left another configuration in the shared directory.
    DbEnv::Get().WriteConfig(DbEnv::Get().GoodDbElement());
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

// A login that cannot be finished leaves nothing behind: the next Connect logs in
// again (and fails the same way until the database is right) instead of answering 0
// on the first, ordinary user's connection.
TEST_F(DbConnectTest, UnfinishedLoginIsUndone) {
  DbEnv& env = DbEnv::Get();
  static const struct { const char* name; const char* line; const char* breaks; bool view; } cases[] = {
      {"no high-privilege user", "[CQrySQL::Connect]无法获取数据库大权限用户名和密码",
       "update kxuserpassword set l_user_type = 6 where l_user_type = 5", false},
      {"no server version", "[CQrySQL::Connect]无法获取数据库服务器版本号",
       "drop view \"v$instance\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          CQryContext* context = CQrySQL::GetDefaultContext();
          env.Exec(c.breaks);
          const bool failed = ConnectFailsWith(c.line) && context->index == -1;
          const bool again = ConnectFailsWith(c.line) && env.host.CountLines("开始连接数据库!") == 1;
          if (c.view) {
            MakeVersionView(nullptr);
          } else {
            env.Exec("update kxuserpassword set l_user_type = 5 where l_user_type = 6");
          }
          env.host.lines.clear();
          const bool repaired = CQrySQL::Connect(context) == 0 && context->index >= 0 &&
                                env.host.CountLines("开始连接数据库!") == 2;
          std::fprintf(stderr, "failed=%d again=%d repaired=%d\n", failed, again, repaired);
          std::exit(failed && again && repaired ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The client's version comes from `sqlplus -v`; without the tool there is nothing to
// compare, and no error line.
TEST_F(DbConnectTest, ComparesVersionsOnlyWhenTheClientAnswers) {
  DbEnv& env = DbEnv::Get();
  static const struct { const char* name; const char* tool; const char* line; const char* absent; } cases[] = {
      {"same", "SQL*Plus: Release 10.2.0.1.0 - Production", "[CQrySQL::Connect]数据库前后台版本一致",
       "版本不一致"},
      {"other", "SQL*Plus: Release 11.2.0.4.0 - Production",
       "[CQrySQL::Connect]重要：数据库前后台版本不一致", "[CQrySQL::Connect]数据库前后台版本一致"},
      {"no tool", nullptr, "[CQrySQL::Connect]无法获取数据库的客户端版本", "版本一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          // The server answers 10.2.0.1.0 here; the tool, when there is one, is a script.
          MakeVersionView("select '10.2.0.1.0' as version");
          const std::filesystem::path bin = env.dir.path() / "bin";
          std::filesystem::remove_all(bin);
          std::filesystem::create_directories(bin);
          if (c.tool != nullptr) {
            env.dir.Write("bin/sqlplus", std::string("#!/bin/sh\necho '") + c.tool + "'\n");
            std::filesystem::permissions(bin / "sqlplus", std::filesystem::perms::owner_all);
          }
          setenv("PATH", bin.c_str(), 1);
          env.host.lines.clear();
          const bool connected = CQrySQL::Connect(CQrySQL::GetDefaultContext()) == 0;
          const bool ok = connected && env.host.CountLines(c.line) == 1 &&
                          env.host.CountLines(c.absent) == 0;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  MakeVersionView(nullptr);  // the children changed the shared database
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
