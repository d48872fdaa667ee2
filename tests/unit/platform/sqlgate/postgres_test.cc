// What only the PostgreSQL backend has: a server whose backend can be terminated
// (-3113, then reLinkDb) and a login that checks user and password.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "support/pg_cluster.h"

namespace {

// Runs each test on the PostgreSQL branch of Open, which leaves the new database's name in
// pg_database_ for tests that build their own URLs.
class SqlgatePostgres : public GateTest {
 protected:
  void SetUp() override { Open(BackendKind::kPostgres); }
};

// Ends the server process behind ctx_ from a second connection, then checks that both fetching and
// executing report the loss, and that reLinkDb revives the same context number for reading,
// writing and committing.
TEST_F(SqlgatePostgres, AnswersLostConnectionAfterTheBackendEndsAndReLinks) {
  const std::string pid = Scalar("select pg_backend_pid()");
  ASSERT_FALSE(pid.empty());
  // The kill needs a connection of its own: pid belongs to ctx_, and the polling below must go on
  // after that backend has ended.
  const int32_t admin = Connect();
  ASSERT_GE(admin, 0);
  const char* params[] = {pid.c_str()};
  char* text = nullptr;
  ASSERT_EQ(Gate::Get().fetchSqlBind(admin, "select pg_terminate_backend(cast(? as integer))", 1,
                                     params, &text),
            0)
      << text;
  Gate::Get().deleteP(text);
  // Bounded wait until the server has let the backend go.
  for (int i = 0; i < 500; ++i) {
    // Cleared on each pass because the previous text has already been released, and a stale
    // pointer must not reach the failure path or a second deleteP.
    text = nullptr;
    ASSERT_EQ(Gate::Get().fetchSqlBind(
                  admin, "select count(*) from pg_stat_activity where pid = cast(? as integer)",
                  1, params, &text),
              0);
    // The count query gives exactly one row, so the expected list is a single "0". The loop allows
    // 500 passes with 10 ms sleeps, about 5 seconds plus query time.
    const bool gone = AttributeValues(text, "c0") == std::vector<std::string>{"0"};
    Gate::Get().deleteP(text);
    if (gone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // pg_terminate_backend only sends a signal, which is why the fetch comes after the wait: sent
  // too early, it could still be answered by the old backend.
  Fetched lost = Fetch("select 1");
  EXPECT_EQ(lost.code, -3113);
  EXPECT_NE(lost.text, "");
  std::string message;
  // The context must keep answering -3113 on a second call and through the other entry point, not
  // just on the call that first met the broken connection.
  EXPECT_EQ(Exec("insert into t_items values (1, 'x', NULL)", &message), -3113);
  EXPECT_NE(message, "");

  char buffer[256] = {};
  ASSERT_EQ(Gate::Get().reLinkDb(ctx_, buffer, sizeof buffer), 0) << buffer;
  // A different backend pid proves that a new server session was made.
  EXPECT_NE(Scalar("select pg_backend_pid()"), pid);
  // Uses id 1 again, the key of the insert refused above. It would break the primary key if that
  // insert had been stored.
  ASSERT_EQ(Exec("insert into t_items values (1, 'after relink', NULL)"), 0);
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  EXPECT_EQ(Scalar("select name from t_items"), "after relink");
  EXPECT_EQ(Gate::Get().disConnectDb(admin), 0);
}

// Tries wrong credentials given as arguments and inside the URL, and expects -1017 with a message
// that contains neither password. A login with the right password follows, to show that the role
// and the URL work and that the refusals came from the credentials.
TEST_F(SqlgatePostgres, RefusesBadLoginsWithoutShowingThePassword) {
  const PgCluster* cluster = PgCluster::Get();
  ASSERT_NE(cluster, nullptr);
  // PostgreSQL roles belong to the whole cluster, not to this test's database, so the name must
  // not clash with a role another test relies on.
  cluster->CreateRole("sg_login_user", "Right-Pass-41");
  const std::string url = cluster->Url(pg_database_);
  const std::string with_password_in_url = "postgresql://sg_login_user:Url-Secret-77@" +
                                           cluster->host + ":" + std::to_string(cluster->port) +
                                           "/" + pg_database_;
  static const struct {
    bool in_url;
    const char* user;
    const char* password;
    int32_t code;
  } kCases[] = {
      {false, "sg_login_user", "Wrong-Pass-93", -1017},
      {false, "postgres", "Wrong-Pass-93", -1017},
      {false, "sg_no_such_role", "Wrong-Pass-93", -1017},
      {true, "", "", -1017},
  };
  for (const auto& c : kCases) {
    // The trace names the user and the way the password was passed, but not the password. The URL
    // case has an empty user and shows as " (URL)".
    SCOPED_TRACE(std::string(c.user) + (c.in_url ? " (URL)" : ""));
    char message[1024] = {};
    const std::string& dbname = c.in_url ? with_password_in_url : url;
    EXPECT_EQ(Gate::Get().connectDb(dbname.c_str(), c.user, c.password, message, sizeof message),
              c.code);
    const std::string text = message;
    EXPECT_NE(text, "");
    // Both secrets are searched for in every case, whichever one was used.
    EXPECT_EQ(text.find("Wrong-Pass-93"), std::string::npos) << text;
    EXPECT_EQ(text.find("Url-Secret-77"), std::string::npos) << text;
  }

  char message[1024] = {};
  const int32_t ctx = Gate::Get().connectDb(url.c_str(), "sg_login_user", "Right-Pass-41", message,
                                            sizeof message);
  ASSERT_GE(ctx, 0) << message;
  char* text = nullptr;
  EXPECT_EQ(Gate::Get().fetchSql(ctx, "select current_user", &text), 0);
  // Asking the server for current_user shows that the session runs as the role passed in the
  // arguments.
  EXPECT_EQ(AttributeValues(text, "c0"), std::vector<std::string>{"sg_login_user"});
  Gate::Get().deleteP(text);
  EXPECT_EQ(Gate::Get().disConnectDb(ctx), 0);
}

// An unreachable server and a missing database must both give -12154, which keeps them apart from
// the -1017 of a refused login.
TEST_F(SqlgatePostgres, AnswersCannotOpenForAServerThatIsNotThere) {
  const PgCluster* cluster = PgCluster::Get();
  ASSERT_NE(cluster, nullptr);
  char message[1024] = {};
  // Port 1 on loopback: nothing listens there.
  EXPECT_EQ(Gate::Get().connectDb("postgresql://127.0.0.1:1/x", "postgres", "Some-Pass-12",
                                  message, sizeof message),
            -12154);
  EXPECT_NE(std::string(message), "");
  EXPECT_EQ(std::string(message).find("Some-Pass-12"), std::string::npos);
  // Here the server is up and the superuser's credentials are valid, so the database name is the
  // only thing left to refuse.
  const std::string missing = cluster->Url("sg_no_such_database");
  EXPECT_EQ(Gate::Get().connectDb(missing.c_str(), cluster->superuser.c_str(),
                                  cluster->superPassword.c_str(), message, sizeof message),
            -12154);
  EXPECT_EQ(std::string(message).find(cluster->superPassword), std::string::npos);
}

}  // namespace
