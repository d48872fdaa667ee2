// The benchmarks' database: the demo data set made by `ifdb init --demo` on SQLite
// (or an existing one given on the command line), a working directory whose
// if-config.xml points the module at it, and the module connected.
#ifndef IFHEDGE_BENCH_DEMO_ENV_H_
#define IFHEDGE_BENCH_DEMO_ENV_H_

#include <string>
#include <vector>

struct DemoEnv {
  std::string dbPath;
  std::string workDir;
};

// argv[1], when given, is an existing demo database; otherwise one with `stocks`
// stocks is generated into a temporary folder. Exits on failure.
DemoEnv OpenDemo(int argc, char** argv, int stocks, int years);

// Runs a shell command and answers its wall time in seconds; exits on failure.
double TimeCommand(const std::string& command);

// Codes of up to `count` stocks of the demo data set.
std::vector<std::string> DemoStocks(int count);

// Peak resident memory of this process so far, in MB.
double PeakMemoryMb();

#endif  // IFHEDGE_BENCH_DEMO_ENV_H_
