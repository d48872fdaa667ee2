#include "middleware_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "db/qry_sql.h"
#include "entry/module_state.h"
#include "infra/last_error.h"
#include "tuxedo/tuxedo_client.h"

extern "C" int32_t OnStart();

MiddlewareEnv& MiddlewareEnv::Get() {
  // Destroyed at exit, so that the server does not outlive the tests.
  static MiddlewareEnv env;
  return env;
}

// ServerOptions reads db, so db must be initialised before server, as their declaration order
// ensures.
MiddlewareEnv::MiddlewareEnv() : db(DbEnv::Get()), server(ServerOptions()) {
  std::string error;
  if (!server.Start(0, &error)) throw std::runtime_error(error);
  db.dir.Write("if-config.xml",
               "<if-config>" + db.GoodDbElement() + "<VelaAppServer><TuxedoIp>" + server.Address() +
                   "</TuxedoIp><TuxedoPassword>" + kConfiguredPassword +
                   "</TuxedoPassword></VelaAppServer><log><loglevel>0</loglevel></log></if-config>");
  // Emptied so that startLines holds only what OnStart logs.
  db.host.lines.clear();
  startResult = OnStart();
  startLines = db.host.lines;
  // As the manager's constructor does before any business function runs.
  if (CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) {
    throw std::runtime_error("the module cannot connect to the test database");
  }
}

MarginServerOptions MiddlewareEnv::ServerOptions(std::vector<std::string> extra,
                                                 const std::string& password) const {
  MarginServerOptions o;
  o.binary = IFMARGIND_PATH;
  o.password = password.empty() ? kServerPassword : password;
  o.extra = std::move(extra);
  o.db = db.dbname;
  if (db.postgres) {
    o.dbUser = db.adminUser;  // the owner: the module's own login may read no tables
    o.dbPassword = kAdminPassword;
  }
  return o;
}

void MiddlewareEnv::Restart(const MarginServerOptions& options) {
  std::string error;
  ASSERT_TRUE(server.Restart(options, &error)) << error;
}

void MiddlewareEnv::RestoreServer() {
  const MarginServerOptions defaults = ServerOptions();
  const MarginServerOptions& now = server.options();
  server.Resume();
  if (server.running() && now.password == defaults.password && now.extra == defaults.extra) return;
  Restart(defaults);
}

ReplyLimit::ReplyLimit(const char* seconds) {
  ::setenv("ATMI_REPLY_TIMEOUT", seconds, 1);
  joined_ = TuxedoInit() == 0;
}

ReplyLimit::~ReplyLimit() {
  ::unsetenv("ATMI_REPLY_TIMEOUT");
  // A failure shows in the next call, which joins again on its own.
  static_cast<void>(TuxedoInit());
}

void MiddlewareTest::SetUp() {
  ASSERT_NO_THROW(env_ = &MiddlewareEnv::Get());
  env_->RestoreServer();
  corporationId = 1;
  departmentId = 1;
  static_cast<void>(BuildErrorMsg());  // the record back to (0, 正常)
  env_->db.host.lines.clear();
}

void MiddlewareTest::TearDown() {
  if (env_ != nullptr) env_->RestoreServer();
}
