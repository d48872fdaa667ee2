#include "demo_env.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "db/qry_sql.h"
#include "infra/result_set.h"

DemoEnv OpenDemo(int argc, char** argv, int stocks, int years) {
  DemoEnv env;
  setenv("IFHEDGE_DEFAULT_KEY", "GrEeNlAnTeRn", 0);  // the delivered default, unless set
  char pattern[] = "/tmp/ifhedge-bench-XXXXXX";
  env.workDir = mkdtemp(pattern);
  if (argc > 1) {
    env.dbPath = std::filesystem::absolute(argv[1]).string();
  } else {
    env.dbPath = env.workDir + "/demo.db";
    std::fprintf(stderr, "generating the demo data set (%d stocks, %d years)...\n", stocks, years);
    TimeCommand(std::string(IFDB_PATH) + " init --demo --backend sqlite --stocks " + std::to_string(stocks) +
                " --years " + std::to_string(years) + " --path " + env.dbPath + " >/dev/null");
  }
  std::ofstream(env.workDir + "/if-config.xml")
      << "<if-config><db><dbname>sqlite:" << env.dbPath
      << "</dbname><username>bench</username><password>bench</password></db></if-config>";
  if (chdir(env.workDir.c_str()) != 0 || CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) {
    std::fprintf(stderr, "cannot connect to %s\n", env.dbPath.c_str());
    std::exit(1);
  }
  return env;
}

double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> DemoStocks(int count) {
  ResultSet rs;
  std::string error;
  if (QueryRows("select vc_inter_code from tstockinfo where c_stock_type = '1' "
                "order by vc_inter_code limit " + std::to_string(count),
                {}, rs, error) != 0) {
    std::fprintf(stderr, "cannot read the stocks: %s\n", error.c_str());
    std::exit(1);
  }
  std::vector<std::string> codes;
  for (; !rs.IsEof(); rs.Next()) codes.push_back(rs.TextOf("vc_inter_code"));
  return codes;
}

double PeakMemoryMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}
