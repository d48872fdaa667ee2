/*
 * Get builds, on its first call, a database loaded with the fixture and one server running on it;
 * StartServer puts further servers on the same database. Both take their options from
 * ServerOptions, which reads db_, so db_ has to be set before a server is made. As the later
 * member, server_ is destroyed before db_.
 */
#include "margin_env.h"

#include <gtest/gtest.h>

#include <stdexcept>

MarginEnv& MarginEnv::Get() {
  // Destroyed at exit, so that the server does not outlive the tests.
  static MarginEnv env;
  return env;
}

MarginEnv::MarginEnv() : db_(SchemaDb::Fresh()) {
  const IfdbResult loaded =
      RunIfdb("load " + db_->IfdbTarget() + " " + ShellQuote(FIXTURE_DIR "/futures_margin.sql"),
              db_->IfdbStdin());
  // A throw from the constructor leaves the static in Get unmade, so the next call of Get tries
  // the whole setup again.
  if (loaded.status != 0) throw std::runtime_error("loading the fixture failed: " + loaded.err);
  server_ = std::make_unique<MarginServer>(ServerOptions());
  std::string error;
  if (!server_->Start(0, &error)) throw std::runtime_error(error);
}

MarginServerOptions MarginEnv::ServerOptions(std::vector<std::string> extra) const {
  MarginServerOptions o;
  o.binary = IFMARGIND_PATH;
  o.db = db_->SqlgateName();
  o.dbUser = db_->User();
  o.dbPassword = db_->Password();
  o.extra = std::move(extra);
  return o;
}

std::unique_ptr<MarginServer> MarginEnv::StartServer(std::vector<std::string> extra) const {
  auto server = std::make_unique<MarginServer>(ServerOptions(std::move(extra)));
  std::string error;
  EXPECT_TRUE(server->Start(0, &error)) << error;
  return server;
}
