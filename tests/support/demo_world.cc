#include "support/demo_world.h"

#include <unistd.h>

#include <stdexcept>

#include "support/demo_service.h"
#include "support/pg_cluster.h"

namespace {

// The password of the database's owner on the test cluster (loopback only).
constexpr const char* kPostgresPassword = "demo-world-pw";

}  // namespace

const DemoWorld& DemoWorld::Get(DemoBackend backend, const std::string& ifdb) {
  static const DemoWorld* world = new DemoWorld(backend, ifdb);  // TempDir cleans at exit
  return *world;
}

DemoWorld::DemoWorld(DemoBackend backend, const std::string& ifdb) {
  if (backend == DemoBackend::kSqlite) {
    const std::filesystem::path db = dir_.path() / "demo.db";
    MakeDemoDatabase(ifdb, db);
    module_config_ = DemoModuleConfig(db, 3);
    query_ = SqliteQuery(db);
    return;
  }
  const PgCluster* pg = PgCluster::Get();
  if (pg == nullptr) throw std::runtime_error("no PostgreSQL cluster (IFHEDGE_PG_DIR)");
  // The demo's high-privilege user owns the database; a name of this process's own.
  const std::string user = "ifh_world_" + std::to_string(getpid());
  const std::string db = MakePostgresDemoDatabase(ifdb, *pg, user, kPostgresPassword);
  module_config_ = "<if-config><db><dbname>" + pg->Url(db) + "</dbname><username>" + user +
                   "</username><password>" + kPostgresPassword +
                   "</password></db><log><loglevel>3</loglevel></log></if-config>";
  query_ = [pg, db](const std::string& sql) { return pg->Query(db, sql); };
}
