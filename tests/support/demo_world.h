// The demo data set of one backend, made once per test process: a small demo
// database (MakeDemoDatabase's) on SQLite or in the PostgreSQL test cluster, the
// module's if-config.xml for it, and a query function over it for the tests'
// own look-ups.
#ifndef IFHEDGE_TESTS_SUPPORT_DEMO_WORLD_H_
#define IFHEDGE_TESTS_SUPPORT_DEMO_WORLD_H_

#include <string>

#include "support/demo_requests.h"
#include "support/temp_dir.h"

enum class DemoBackend { kSqlite, kPostgres };

class DemoWorld {
 public:
  // Made on first use with `ifdb` (the built binary), of the backend asked for then;
  // lives to the end of the process.
  // Throws when ifdb fails, or for PostgreSQL when the cluster is not there.
  static const DemoWorld& Get(DemoBackend backend, const std::string& ifdb);

  const std::string& module_config() const { return module_config_; }
  const DemoQuery& query() const { return query_; }

 private:
  DemoWorld(DemoBackend backend, const std::string& ifdb);

  TempDir dir_;
  std::string module_config_;
  DemoQuery query_;
};

#endif  // IFHEDGE_TESTS_SUPPORT_DEMO_WORLD_H_
