// The middleware of the module's tests: on the DbEnv database (with
// tests/fixtures/futures_margin.sql), a real ifmargind on a loopback port, and an
// if-config.xml that names it, read by one OnStart. The configured TuxedoPassword is
// the server's password with bytes beyond the 31 a TPINIT field holds, so that the
// start only succeeds when the client cuts it. Made on first use; lives to the end of
// the process, which stops the server. The module is connected to the database, as
// the manager connects it before any business function runs.
#ifndef IFHEDGE_TESTS_UNIT_MODULE_MIDDLEWARE_ENV_H_
#define IFHEDGE_TESTS_UNIT_MODULE_MIDDLEWARE_ENV_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_env.h"
#include "support/margin_server.h"

// 31 bytes: what the server expects.
inline constexpr const char* kServerPassword = "0123456789abcdefghijklmnopqrstu";
// What if-config.xml holds: the same and nine bytes more.
inline constexpr const char* kConfiguredPassword = "0123456789abcdefghijklmnopqrstuVWXYZ+-*/";

struct MiddlewareEnv {
  static MiddlewareEnv& Get();

  // A server on the database with the default options and `extra`; `password` in
  // place of kServerPassword when not empty.
  MarginServerOptions ServerOptions(std::vector<std::string> extra = {},
                                    const std::string& password = "") const;
  // The server again on its port as `options` says (the module's connection to the
  // old one is gone); fails the test when it does not start.
  void Restart(const MarginServerOptions& options);
  // Makes sure the server runs, not paused, with the default options.
  void RestoreServer();

  DbEnv& db;
  MarginServer server;
  int32_t startResult = -2;         // what OnStart answered
  std::vector<LoggedLine> startLines;  // the lines it wrote

 private:
  MiddlewareEnv();
};

// A test of the middleware: the server running with its default options before and
// after, the caller organisation 1 / department 1, the last-error record at success
// and the host's lines cleared when it starts.
class MiddlewareTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  MiddlewareEnv* env_ = nullptr;
};

// The client's reply limit (ATMI_REPLY_TIMEOUT, read at every join) for the scope of
// one test, so that a service that never answers costs seconds: joins again with it,
// and again without it at the end.
class ReplyLimit {
 public:
  explicit ReplyLimit(const char* seconds);
  ~ReplyLimit();
  ReplyLimit(const ReplyLimit&) = delete;
  ReplyLimit& operator=(const ReplyLimit&) = delete;
  // Whether the join with the limit succeeded.
  bool joined() const { return joined_; }

 private:
  bool joined_ = false;
};

#endif  // IFHEDGE_TESTS_UNIT_MODULE_MIDDLEWARE_ENV_H_
