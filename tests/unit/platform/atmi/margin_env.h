// The database and the ifmargind of the middleware tests: the platform schema with
// tests/fixtures/futures_margin.sql on the backend this executable is built for, and
// servers started on it on loopback ports. The shared environment is made on first
// use and lives to the end of the process (its server is stopped at exit).
#ifndef IFHEDGE_TESTS_UNIT_PLATFORM_ATMI_MARGIN_ENV_H_
#define IFHEDGE_TESTS_UNIT_PLATFORM_ATMI_MARGIN_ENV_H_

#include <memory>
#include <string>
#include <vector>

#include "schema_test_env.h"
#include "support/margin_server.h"

class MarginEnv {
 public:
  // The database and one server running with the default options.
  static MarginEnv& Get();

  // Options of a server on this database, with `extra` options.
  MarginServerOptions ServerOptions(std::vector<std::string> extra = {}) const;
  // A server of its own (started); fails the test when it does not start.
  std::unique_ptr<MarginServer> StartServer(std::vector<std::string> extra = {}) const;

  MarginServer& server() { return *server_; }
  SchemaDb& db() { return *db_; }

 private:
  MarginEnv();

  std::unique_ptr<SchemaDb> db_;
  std::unique_ptr<MarginServer> server_;
};

#endif  // IFHEDGE_TESTS_UNIT_PLATFORM_ATMI_MARGIN_ENV_H_
