/*
 * Builds the one database that a test process works on and leaves the process set up so that the
 * module can connect to it. The first Get() creates the schema and loads the fixtures through the
 * ifdb tool, on PostgreSQL or in a SQLite file in the temporary directory, then writes the
 * configuration, moves into that directory and gives the module the fake host. Later calls return
 * the same object. Exec() changes the data from outside the module, and a command that fails there
 * or during setup throws.
 */
#include "db_env.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "entry/module_state.h"
#include "infra/kx_log.h"
#include "support/pg_cluster.h"

extern "C" void SetIKnown(IKnown* known);

namespace {

// Runs a command line; throws when it fails.
void Run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command killed by a signal fails WIFEXITED, so it counts as failed like one with a non-zero
  // status.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

DbEnv& DbEnv::Get() {
  // The object is never deleted, so references to it hold until the process ends. If the setup
  // throws, the static stays uninitialised and the next Get() runs the setup again.
  static DbEnv* env = [] {
    auto* e = new DbEnv();
    setenv("IFHEDGE_DEFAULT_KEY", "GrEeNlAnTeRn", 1);
    const std::string ifdb = IFDB_PATH;
    // The bridge fixture lets the module connect; a suite may add its own data.
    std::vector<std::string> fixtures = {FIXTURE_DIR "/db_bridge.sql"};
#ifdef EXTRA_FIXTURES
    // A comma-separated list of file names in FIXTURE_DIR.
    std::string names = EXTRA_FIXTURES;
    // For "a.sql,b.sql" the first comma is at 5 and start moves to 6; then find() gives npos,
    // min() cuts it to 11, and start = 12 ends the loop.
    for (std::size_t start = 0; start < names.size();) {
      const std::size_t comma = std::min(names.find(',', start), names.size());
      fixtures.push_back(std::string(FIXTURE_DIR) + "/" + names.substr(start, comma - start));
      start = comma + 1;
    }
#endif
#ifdef IFHEDGE_TEST_BACKEND_POSTGRES
    e->postgres = true;
    const PgCluster* pg = PgCluster::Get();
    if (pg == nullptr) throw std::runtime_error("no PostgreSQL cluster (IFHEDGE_PG_DIR)");
    // Appended, not "_" + to_string(): g++ 12 at -O3 reports a false -Wrestrict in the
    // inlined insert of operator+(const char*, string&&).
    std::string suffix = "_";
    suffix += std::to_string(getpid());
    e->appUser += suffix;
    e->adminUser += suffix;
    pg->CreateRole(e->appUser, kAppPassword);
    pg->CreateRole(e->adminUser, kAdminPassword);
    e->pgDatabase = pg->CreateDatabase();
    pg->Exec("postgres", "alter database " + e->pgDatabase + " owner to " + e->adminUser);
    e->dbname = pg->Url(e->pgDatabase);
    const std::string target = "--backend postgres --url " + Quote(e->dbname) + " --user " +
                               e->adminUser + " --password-stdin";
    Run("echo " + std::string(kAdminPassword) + " | " + ifdb + " init " + target + " >/dev/null");
    for (const std::string& fixture : fixtures) {
      Run("echo " + std::string(kAdminPassword) + " | " + ifdb + " load " + target + " " +
          fixture + " >/dev/null");
    }
    // The fixture's row names ifh_admin, but the role created above carries the process id, as in
    // ifh_admin_4321. The row must name the role that exists.
    pg->Exec(e->pgDatabase, "update kxuserpassword set vc_user_name = '" + e->adminUser +
                                "' where vc_user_name = 'ifh_admin'");
    pg->Exec(e->pgDatabase, "grant select on kxuserpassword, v$instance to " + e->appUser);
#else
    e->dbname = "sqlite:" + (e->dir.path() / "bridge.db").string();
    const std::string target = "--backend sqlite --path " + Quote((e->dir.path() / "bridge.db").string());
    Run(ifdb + " init " + target + " >/dev/null");
    for (const std::string& fixture : fixtures) {
      Run(ifdb + " load " + target + " " + fixture + " >/dev/null");
    }
#endif
    e->WriteConfig(e->GoodDbElement());
    if (chdir(e->dir.path().c_str()) != 0) throw std::runtime_error("chdir");
    SetIKnown(e->host.known());
    CKXLog::GetInstance()->ResetForTest();
    return e;
  }();
  return *env;
}

// Throws when the SQL fails. For SQLite, substr(7) strips the "sqlite:" prefix to leave the file
// path.
void DbEnv::Exec(const std::string& sql) const {
#ifdef IFHEDGE_TEST_BACKEND_POSTGRES
  PgCluster::Get()->Exec(pgDatabase, sql);
#else
  // The statement goes in on standard input, so that no quote or "$" of it meets the shell.
  const std::string command = "sqlite3 -bail " + Quote(dbname.substr(7));
  FILE* shell = popen(command.c_str(), "w");
  if (shell == nullptr) throw std::runtime_error("cannot run " + command);
  // Output is buffered, so a good fputs alone proves little; the exit status from pclose tells
  // whether sqlite3 accepted the SQL.
  const bool written = std::fputs((sql + ";\n").c_str(), shell) >= 0;
  const int status = pclose(shell);
  if (!written || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + command + " <<< " + sql);
  }
#endif
}

void DbEnv::WriteConfig(const std::string& dbElement) const {
  dir.Write("if-config.xml", "<if-config>" + dbElement +
                                 "<log><loglevel>0</loglevel></log></if-config>");
}

std::string DbEnv::GoodDbElement() const {
  return "<db><dbname>" + dbname + "</dbname><username>" + appUser + "</username><password>" +
         kAppPassword + "</password></db>";
}
