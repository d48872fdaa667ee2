// The margin service of the benchmarks that need one: a throwaway ifmargind on
// loopback, on the run's data set, for the life of the child process.
#ifndef IFHEDGE_BENCH_MARGIN_SERVICE_H_
#define IFHEDGE_BENCH_MARGIN_SERVICE_H_

#include <string>

#include "demo_env.h"

// A bench-only credential.
inline constexpr char kBenchMarginPassword[] = "bench-margin-pw";

// Starts ifmargind on the data set of `env` (stopped when the process exits) and
// answers the VelaAppServer element of if-config.xml that names it; exits on failure.
std::string StartMarginService(const DemoEnv& env);

#endif  // IFHEDGE_BENCH_MARGIN_SERVICE_H_
