// The demo data set as a service, made as scripts/demo makes it, for the tests that
// reach the system over HTTP (the tests of `ifhost serve`, the browser tests): a
// small demo database on SQLite, the module's if-config.xml for it (with the margin
// service when one runs), `ifhost serve` on a working folder with its ifhost.json,
// and the hash under which that file lists a token.
#ifndef IFHEDGE_TESTS_SUPPORT_DEMO_SERVICE_H_
#define IFHEDGE_TESTS_SUPPORT_DEMO_SERVICE_H_

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/serve_process.h"

struct PgCluster;

// The installation's documented default key; the module needs one to decrypt.
inline constexpr const char* kDemoDefaultKey = "GrEeNlAnTeRn";

// `ifdb init --demo` of 20 stocks over a year into `file`, with IFHEDGE_DEFAULT_KEY
// set for this process and its children when it is not. Throws when ifdb fails.
void MakeDemoDatabase(const std::string& ifdb, const std::filesystem::path& file);

// The same data set in a new database of the PostgreSQL test cluster, owned by the
// login role `owner` (made, or its password reset), which ifdb names the
// installation's user and administrator: the database's name.
std::string MakePostgresDemoDatabase(const std::string& ifdb, const PgCluster& pg,
                                     const std::string& owner, const std::string& password);

// The margin service the module joins at OnStart: "127.0.0.1:PORT" and its password.
struct DemoMargin {
  std::string address;  // empty: no margin service
  std::string password;
};

// The module's if-config.xml for the SQLite database `db`, with a plain password
// (the module writes its cipher text on first connection).
std::string DemoModuleConfig(const std::filesystem::path& db, int loglevel,
                             const DemoMargin& margin = {});

// `ifhost serve` of the real module on a loopback port, in the working folder
// `work` (whose if-config.xml the caller wrote): `serve` is the "serve" object of
// the ifhost.json written there, the log is work/serve.log, `more` are more
// options. Started; throws with its standard error when it did not start.
std::unique_ptr<ServeProcess> StartDemoServer(const std::string& ifhost, const std::filesystem::path& work,
                                              const nlohmann::json& serve, int workers,
                                              const std::vector<std::string>& more = {});

// The SHA-256 that `ifhost token-hash` makes of `token`, as ifhost.json lists it;
// throws when the command fails.
std::string TokenSha256(const std::string& ifhost, const std::string& token);

#endif  // IFHEDGE_TESTS_SUPPORT_DEMO_SERVICE_H_
