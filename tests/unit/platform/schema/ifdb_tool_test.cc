// ifdb apart from any database: the statement splitter, the message scrubber, the
// PostgreSQL connection options, the embedded DDL, the command line's usage errors and `ifdb encrypt`.
#include "schema/ifdb_tool.h"

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <string>
#include <vector>

#include "schema/ddl.h"
#include "schema/ifdb_postgres.h"
#include "schema/sql_split.h"
#include "schema_test_env.h"
#include "support/temp_dir.h"

namespace {

struct SplitCase {
  const char* name;
  const char* script;
  std::vector<ifdb::SqlStatement> expected;
};

TEST(SqlSplit, SplitsAtSemicolonsOutsideQuotesAndComments) {
  static const SplitCase cases[] = {
      {"two statements", "select 1;\nselect 2;\n", {{"select 1", 1}, {"select 2", 2}}},
      {"last without semicolon", "select 1;\n\n  select 2", {{"select 1", 1}, {"select 2", 3}}},
      {"empty statements dropped", ";;\n; select 1;;", {{"select 1", 2}}},
      {"semicolon in a string",
       "insert into t values ('a;b');",
       {{"insert into t values ('a;b')", 1}}},
      {"doubled quote stays inside",
       "insert into t values ('it''s; ok');select 2",
       {{"insert into t values ('it''s; ok')", 1}, {"select 2", 1}}},
      {"semicolon in a quoted identifier", "select 1 as \"a;b\";", {{"select 1 as \"a;b\"", 1}}},
      {"line comment dropped with its semicolon",
       "-- first; not a statement\nselect 1; -- trailing; comment\nselect 2;",
       {{"select 1", 2}, {"select 2", 3}}},
      {"comment marker inside a string kept", "select '--x;';", {{"select '--x;'", 1}}},
      {"block comment dropped",
       "select /* a;\n b */ 1;\nselect 2;",
       {{"select   1", 1}, {"select 2", 3}}},
      {"dollar-quoted body kept whole",
       "create function f() returns int as $$ select 1; $$ language sql;\nselect 2;",
       {{"create function f() returns int as $$ select 1; $$ language sql", 1}, {"select 2", 2}}},
      {"tagged dollar quote", "select $x$a;b$x$;", {{"select $x$a;b$x$", 1}}},
      {"dollar inside a name opens no quote",
       "select VerSion from v$instance;select $1;",
       {{"select VerSion from v$instance", 1}, {"select $1", 1}}},
      {"unterminated quote runs to the end", "select 'a;\nb", {{"select 'a;\nb", 1}}},
      {"only comments", "-- nothing\n/* at all; */\n", {}},
      {"byte-order mark dropped", "\xEF\xBB\xBFselect 1;", {{"select 1", 1}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ifdb::SqlStatement> got = ifdb::SplitSqlStatements(c.script);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << "statement " << i;
      EXPECT_EQ(got[i].line, c.expected[i].line) << "statement " << i;
    }
  }
}

TEST(SqlSplit, FirstLineStopsAtTheLineEnd) {
  EXPECT_EQ(ifdb::FirstLine("insert into t\r\nvalues (1)"), "insert into t");
  EXPECT_EQ(ifdb::FirstLine("select 1"), "select 1");
  EXPECT_EQ(ifdb::FirstLine(""), "");
}

// The options libpq used for ConnectPostgres(target), read back from the connection.
// The host is a socket directory that does not exist, so the attempt fails at once.
std::map<std::string, std::string> ConnectionOptions(const ifdb::DbTarget& target) {
  std::map<std::string, std::string> out;
  PGconn* conn = ifdb::ConnectPostgres(target);
  if (conn == nullptr) {
    ADD_FAILURE() << "no connection object";
    return out;
  }
  EXPECT_NE(PQstatus(conn), CONNECTION_OK);
  PQconninfoOption* options = PQconninfo(conn);
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  PQfinish(conn);
  return out;
}

TEST(ConnectPostgres, ExpandsTheUrlAndAddsTheLoginAndDefaults) {
  ifdb::DbTarget target;
  target.backend = ifdb::Backend::kPostgres;
  target.url = "postgresql://url_user@/platform?host=/nonexistent/ifdb-test&application_name=x";
  target.user = "role_a";
  target.password = "s3cret";
  std::map<std::string, std::string> o = ConnectionOptions(target);
  EXPECT_EQ(o["dbname"], "platform");
  EXPECT_EQ(o["host"], "/nonexistent/ifdb-test");
  EXPECT_EQ(o["user"], "role_a");  // --user beats the URL's user
  EXPECT_EQ(o["password"], "s3cret");
  EXPECT_EQ(o["application_name"], "ifdb");
  EXPECT_EQ(o["client_encoding"], "UTF8");
  EXPECT_EQ(o["connect_timeout"], "10");

  // Without --user the URL's user stays; the URL may set its own timeout.
  target.user.clear();
  target.password.reset();
  target.url = "postgresql://url_user@/platform?host=/nonexistent/ifdb-test&connect_timeout=3";
  o = ConnectionOptions(target);
  EXPECT_EQ(o["user"], "url_user");
  EXPECT_EQ(o["connect_timeout"], "3");
}

TEST(Scrub, MasksSecretsAndUrlPasswords) {
  static const struct {
    const char* text;
    std::vector<std::string> secrets;
    const char* expected;
  } cases[] = {
      {"password s3cr3t rejected", {"s3cr3t"}, "password ******** rejected"},
      {"s3cr3t and s3cr3t", {"s3cr3t"}, "******** and ********"},
      {"nothing to hide", {""}, "nothing to hide"},
      {"postgresql://bob:hunter2@127.0.0.1:5432/db failed",
       {},
       "postgresql://bob:********@127.0.0.1:5432/db failed"},
      {"postgresql://127.0.0.1:5432/db", {}, "postgresql://127.0.0.1:5432/db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ifdb::Scrub(c.text, c.secrets), c.expected);
  }
}

TEST(EmbeddedDdl, IsTheTextOfTheSqlFiles) {
  static const struct {
    const char* file;
    std::string_view (*text)();
  } cases[] = {
      {"sqlite/schema.sql", schema::SqliteSchemaSql},
      {"postgres/schema.sql", schema::PostgresSchemaSql},
      {"postgres/functions.sql", schema::PostgresFunctionsSql},
      {"postgres/drop.sql", schema::PostgresDropSql},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = ReadFile(std::string(SCHEMA_SOURCE_DIR) + "/" + c.file);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(c.text(), file);
  }
}

TEST(IfdbCommandLine, UsageErrorsExitWithTwo) {
  static const struct {
    const char* args;
    const char* says;  // a word the message must hold
  } cases[] = {
      {"", "subcommand"},
      {"frobnicate", "subcommand"},
      {"init --path x.db", "backend"},
      {"init --backend mysql --path x.db", "mysql"},
      {"init --backend sqlite", "--path"},
      {"init --backend postgres", "--url"},
      {"init --backend postgres --url mysql://h/db", "postgresql://"},
      {"init --backend sqlite --path x.db --url postgresql://h/db", "postgres"},
      {"init --backend postgres --url postgresql://h/db --password-file f --password-stdin",
       "excludes"},
      {"load --backend sqlite --path x.db", "script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    std::string args = c.args;
    const std::string file = (dir.path() / "x.db").string();
    if (size_t at = args.find("x.db"); at != std::string::npos) args.replace(at, 4, file);
    IfdbResult r = RunIfdb(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST(IfdbCommandLine, HelpExitsWithZero) {
  IfdbResult r = RunIfdb("init --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--backend"), std::string::npos);
}

// The password "secret" under the delivered default key.
constexpr const char* kSecretCipher = "7E31BA8871B66EDB4DBC770B16F91B0D";

TEST(IfdbEncrypt, PrintsTheCipherTextOfTheKnownPassword) {
  static const struct {
    const char* name;
    const char* args;
    const char* input;
    std::vector<std::string> env;
  } cases[] = {
      {"key option", "encrypt --key GrEeNlAnTeRn", "secret\n", {}},
      {"default key from the environment",
       "encrypt",
       "secret\n",
       {"IFHEDGE_DEFAULT_KEY=GrEeNlAnTeRn"}},
      {"option beats the environment",
       "encrypt --key GrEeNlAnTeRn",
       "secret\n",
       {"IFHEDGE_DEFAULT_KEY=other"}},
      {"no line end", "encrypt --key GrEeNlAnTeRn", "secret", {}},
      {"windows line end", "encrypt --key GrEeNlAnTeRn", "secret\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IfdbResult r = RunIfdb(c.args, c.input, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kSecretCipher) + "\n");
  }
}

TEST(IfdbEncrypt, FailsWithoutKeyOrPassword) {
  static const struct {
    const char* name;
    const char* args;
    const char* input;
    int status;
    const char* says;
  } cases[] = {
      {"no key anywhere", "encrypt", "secret\n", 2, "IFHEDGE_DEFAULT_KEY"},
      {"key too long", "encrypt --key 0123456789abcdef", "secret\n", 2, "15 bytes"},
      {"empty input", "encrypt --key GrEeNlAnTeRn", "", 1, "no password"},
      {"password too long", "encrypt --key GrEeNlAnTeRn", "0123456789abcdefg\n", 1, "16 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IfdbResult r = RunIfdb(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(IfdbEncrypt, SixteenBytePasswordIsAccepted) {
  IfdbResult r = RunIfdb("encrypt --key GrEeNlAnTeRn", "0123456789abcdef\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 33u);
  EXPECT_EQ(r.out.find_first_not_of("0123456789ABCDEF"), 32u);
}

}  // namespace

namespace {

// The default key comes from the environment or, when it is unset, from the
// installation settings (ifhost.json's "default_key"), as ifhost hands it on.
TEST(IfdbEncrypt, TakesTheDefaultKeyFromTheInstallationSettings) {
  TempDir dir;
  const std::string settings =
      dir.Write("ifhost.json", "{\"default_key\": \"GrEeNlAnTeRn\"}").string();
  const std::string out = (dir.path() / "out").string();
  static const struct { const char* environment; const char* cipher; } cases[] = {
      {"env -u IFHEDGE_DEFAULT_KEY", "7E31BA8871B66EDB4DBC770B16F91B0D"},  // "secret"
      {"env IFHEDGE_DEFAULT_KEY=other", ""},                                 // the environment wins
  };
  std::string withOther;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    const std::string command = std::string(c.environment) + " " + ShellQuote(IFDB_PATH) +
                                " --config " + ShellQuote(settings) + " encrypt <<< secret > " +
                                ShellQuote(out);
    ASSERT_EQ(std::system(("bash -c " + ShellQuote(command)).c_str()), 0);
    const std::string cipher = ReadFile(out).substr(0, 32);
    if (*c.cipher != '\0') {
      EXPECT_EQ(cipher, c.cipher);
    } else {
      EXPECT_NE(cipher, "7E31BA8871B66EDB4DBC770B16F91B0D");
      EXPECT_EQ(cipher.size(), 32u);
    }
  }
  // Settings named but missing: a usage error.
  const int status = std::system(
      ("echo secret | " + ShellQuote(IFDB_PATH) + " --config /no/such/ifhost.json encrypt --key k"
       " >/dev/null 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
