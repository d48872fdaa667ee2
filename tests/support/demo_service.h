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

#include "support/demo_requests.h"
#include "support/http_client.h"
#include "support/serve_process.h"

struct PgCluster;
class MarginServer;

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

// The module's if-config.xml for a database as if-config.xml names it
// (`sqlite:FILE`, `postgresql://…`), its login and a plain password.
std::string ModuleConfigFor(const std::string& dbname, const std::string& user, const std::string& password,
                            int loglevel, const DemoMargin& margin = {});

// The demo data set of this process on the backend its tests run on, made at the
// first call and kept to the end (its folder removed at exit): on SQLite a file in
// a temporary folder; on PostgreSQL a database of the test cluster owned by the
// role `role_prefix` + the process id (ifdb names it the installation's user and
// administrator), so that tests running at once never share a role.
enum class DemoBackend { kSqlite, kPostgres };

struct DemoData {
  std::string dbname;  // as if-config.xml names it
  std::string user;
  std::string password;
  std::filesystem::path file;  // the SQLite file; empty on PostgreSQL
  DemoQuery query;
  std::vector<DemoRequest> requests;

  std::string ModuleConfig(int loglevel, const DemoMargin& margin = {}) const {
    return ModuleConfigFor(dbname, user, password, loglevel, margin);
  }
  // The demo request of a function; throws when there is none.
  const DemoRequest& Request(const std::string& function) const;
};

const DemoData& TheDemoData(DemoBackend backend, const std::string& ifdb, const std::string& role_prefix);

// The margin service `ifmargind` (the binary) on a demo data set with the application
// password `password`, on a port the system chooses; started, or throws.
std::unique_ptr<MarginServer> StartDemoMargin(const std::string& ifmargind, const DemoData& data,
                                              const std::string& password);

// `ifhost serve` of the real module on a loopback port, in the working folder
// `work` (whose if-config.xml the caller wrote): `serve` is the "serve" object of
// the ifhost.json written there, the log is work/serve.log, `more` are more
// options. Started; throws with its standard error when it did not start.
std::unique_ptr<ServeProcess> StartDemoServer(const std::string& ifhost, const std::filesystem::path& work,
                                              const nlohmann::json& serve, int workers,
                                              const std::vector<std::string>& more = {});

// POST /v1/functions/FUNCTION with the headers a client chooses ("" leaves one out).
HttpResponse PostFunction(int port, const std::string& function, const std::string& body,
                          const std::string& content_type, const std::string& accept = "");

// Each request sent once, its answer dropped: the first requests of a fresh data set
// back-fill tcl_quote (and the first select_contract counts the quotes still
// missing), so a test compares the answers that come after.
void WarmUp(int port, const std::vector<DemoRequest>& requests);

// The SHA-256 that `ifhost token-hash` makes of `token`, as ifhost.json lists it;
// throws when the command fails.
std::string TokenSha256(const std::string& ifhost, const std::string& token);

#endif  // IFHEDGE_TESTS_SUPPORT_DEMO_SERVICE_H_
