/*
 * Builds a demo service in stages: a database filled by ifdb, a module configuration naming it,
 * optionally a margin server, and an HTTP server on a working folder. TheDemoData runs the first
 * stage once and shares the result, whose database name, login and requests the later stages use.
 * A margin server has to be started before the configuration is written if that is to carry its
 * address, and the configuration must be in place before StartDemoServer. A stage that fails
 * throws std::runtime_error.
 */
#include "support/demo_service.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/margin_server.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

void MakeDemoDatabase(const std::string& ifdb, const fs::path& file) {
  // The final 0 keeps a key that is already in the environment. The command started below inherits
  // the variable.
  setenv("IFHEDGE_DEFAULT_KEY", kDemoDefaultKey, 0);
  const std::string command = ifdb + " init --backend sqlite --path '" + file.string() +
                              "' --demo --stocks 20 --years 1 >/dev/null";
  // Non-zero covers a failing ifdb as well as a shell that could not run it. Only standard output
  // is discarded, so ifdb's error text still appears.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string MakePostgresDemoDatabase(const std::string& ifdb, const PgCluster& pg,
                                     const std::string& owner, const std::string& password) {
  setenv("IFHEDGE_DEFAULT_KEY", kDemoDefaultKey, 0);
  // The role must exist before the database can be given to it, and the ownership is settled
  // before ifdb logs in as that role.
  pg.CreateRole(owner, password);
  const std::string db = pg.CreateDatabase();
  pg.Exec("postgres", "alter database " + db + " owner to " + owner);
  // Held in a local for the whole function, because ifdb reads the password file in this folder
  // while the command runs.
  const TempDir scratch;
  const fs::path password_file = scratch.Write("db-password", password + "\n");
  // One role serves as user and administrator. Standard input carries the user's password, so the
  // administrator's comes from the file.
  const std::string command = "echo " + password + " | " + ifdb + " init --backend postgres --url '" +
                              pg.Url(db) + "' --user " + owner + " --password-stdin --admin-user " + owner +
                              " --admin-password-file " + password_file.string() +
                              " --demo --stocks 20 --years 1 >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return db;
}

std::string ModuleConfigFor(const std::string& dbname, const std::string& user, const std::string& password,
                            int loglevel, const DemoMargin& margin) {
  std::string config = "<?xml version=\"1.0\" encoding=\"GBK\"?><if-config><db><dbname>" + dbname +
                       "</dbname><username>" + user + "</username><password>" + password + "</password></db>";
  // Without an address the whole element is left out and margin.password is ignored.
  if (!margin.address.empty()) {
    config += "<VelaAppServer><TuxedoIp>" + margin.address + "</TuxedoIp><TuxedoPassword>" +
              margin.password + "</TuxedoPassword></VelaAppServer>";
  }
  return config + "<log><loglevel>" + std::to_string(loglevel) + "</loglevel></log></if-config>";
}

std::string DemoModuleConfig(const fs::path& db, int loglevel, const DemoMargin& margin) {
  return ModuleConfigFor("sqlite:" + db.string(), "ifhedge", "ifhedge", loglevel, margin);
}

const DemoRequest& DemoData::Request(const std::string& function) const {
  for (const DemoRequest& request : requests) {
    // The reference points into `requests`, so it is good only while this object lives and the
    // vector is unchanged.
    if (request.function == function) return request;
  }
  throw std::runtime_error("no demo request of " + function);
}

namespace {

DemoData MakeDemoData(DemoBackend backend, const std::string& ifdb, const std::string& role_prefix,
                      const fs::path& folder) {
  DemoData made;
  if (backend == DemoBackend::kPostgres) {
    const PgCluster* pg = PgCluster::Get();
    if (pg == nullptr) throw std::runtime_error("no PostgreSQL cluster (IFHEDGE_PG_DIR)");
    // Prefix "web" in process 4321 gives the role web4321.
    made.user = role_prefix + std::to_string(getpid());
    made.password = "demo-db-pw";  // ifdb takes an administrator password of at most 16 bytes
    const std::string db = MakePostgresDemoDatabase(ifdb, *pg, made.user, made.password);
    made.dbname = pg->Url(db);
    // `db` is local to this branch, so the query function takes its own copy.
    made.query = [pg, db](const std::string& sql) { return pg->Query(db, sql); };
  } else {
    made.file = folder / "demo.db";
    MakeDemoDatabase(ifdb, made.file);
    made.dbname = "sqlite:" + made.file.string();
    made.user = "ifhedge";
    made.password = "ifhedge";
    made.query = SqliteQuery(made.file);
  }
  // Comes last because it already queries the finished database through made.query.
  made.requests = MakeDemoRequests(made.query);
  return made;
}

}  // namespace

const DemoData& TheDemoData(DemoBackend backend, const std::string& ifdb, const std::string& role_prefix) {
  // Never destroyed: a forked child's exit must not remove the parent's folder
  // (TempDir removes its own process's folders at exit).
  static const TempDir* folder = new TempDir();
  // Only the first successful call's arguments count; a later call with another backend gets the
  // data already made. If making it throws, the static stays unset and the next call tries again
  // in the same folder.
  static const DemoData* data = new DemoData(MakeDemoData(backend, ifdb, role_prefix, folder->path()));
  return *data;
}

std::unique_ptr<MarginServer> StartDemoMargin(const std::string& ifmargind, const DemoData& data,
                                              const std::string& password) {
  MarginServerOptions options;
  options.binary = ifmargind;
  options.password = password;
  options.db = data.dbname;
  // MakeDemoData sets `file` only on SQLite, so an empty one marks PostgreSQL. On SQLite the login
  // options keep their defaults.
  if (data.file.empty()) {  // PostgreSQL: the demo's owner logs in
    options.dbUser = data.user;
    options.dbPassword = data.password;
  }
  auto server = std::make_unique<MarginServer>(options);
  std::string error;
  if (!server->Start(0, &error)) throw std::runtime_error("ifmargind: " + error);
  return server;
}

std::unique_ptr<ServeProcess> StartDemoServer(const std::string& ifhost, const fs::path& work,
                                              const nlohmann::json& serve, int workers,
                                              const std::vector<std::string>& more) {
  const fs::path config = work / "ifhost.json";
  {
    // The inner block closes the stream, so the JSON is written out before the server starts. An
    // earlier ifhost.json in the folder is replaced.
    std::ofstream out(config, std::ios::trunc);
    out << nlohmann::json{{"default_key", kDemoDefaultKey}, {"serve", serve}}.dump();
  }
  std::vector<std::string> args = {"--config", config.string(), "--workdir", work.string(),
                                   "--log", (work / "serve.log").string(), "--workers",
                                   std::to_string(workers)};
  args.insert(args.end(), more.begin(), more.end());
  auto server = std::make_unique<ServeProcess>(ifhost, args);
  std::string error;
  if (!server->Start(0, &error)) throw std::runtime_error(error);
  return server;
}

HttpResponse PostFunction(int port, const std::string& function, const std::string& body,
                          const std::string& content_type, const std::string& accept) {
  HttpConnection::Headers headers;
  if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
  if (!accept.empty()) headers.emplace_back("Accept", accept);
  HttpConnection http(port);
  return http.Request("POST", "/v1/functions/" + function, headers, body);
}

void WarmUp(int port, const std::vector<DemoRequest>& requests) {
  for (const DemoRequest& request : requests) {
    // An error status is ignored too. The content type has to follow `message`, which also decides
    // whether Body gives JSON or XML.
    static_cast<void>(PostFunction(port, request.function, request.Body(),
                                   request.message ? "application/json" : "application/xml"));
  }
}

std::string TokenSha256(const std::string& ifhost, const std::string& token) {
  const ProcessRun run = RunProcess({ifhost, "token-hash"}, token + "\n");
  std::string hash = run.out;
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  // A SHA-256 is 32 bytes, hence 64 hex digits; the newline was removed first, or the size would
  // be 65. A command that did not exit normally has status -1 and is caught here as well.
  if (run.status != 0 || hash.size() != 64) throw std::runtime_error("failed: " + ifhost + " token-hash: " + run.err);
  return hash;
}
