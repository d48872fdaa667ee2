// One GARCH hedge-ratio fit over 250 days beside the static minimum-variance ratio of
// the same days, each through its export of libhedgemodels.so as the module calls it
// (dlopen, dlsym). The days are the demo data set's 600000SS against 000300SS
// (tests/unit/platform/models/garch_demo_2023.csv, a window where both fits
// converge) and the first 250 of the simulated DCC-GARCH fixture. Google Benchmark.
//
//   garch_fit [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "abi/hedge_models.h"

namespace {

struct Days {
  std::vector<double> stock;
  std::vector<double> hedge;
};

Days Read(const char* file, size_t count) {
  Days days;
  std::ifstream in(std::string(GARCH_FIXTURE_DIR) + "/" + file);
  std::string line;
  while (std::getline(in, line) && days.stock.size() < count) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find(',');
    days.stock.push_back(std::stod(line.substr(0, comma)));
    days.hedge.push_back(std::stod(line.substr(comma + 1)));
  }
  return days;
}

HedgeModelSeries Model(const char* name) {
  static void* library = dlopen(HEDGE_MODELS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? reinterpret_cast<HedgeModelSeries>(dlsym(library, name)) : nullptr;
}

void Ratio(benchmark::State& state, const char* model, const char* file) {
  const Days days = Read(file, 250);
  const HedgeModelSeries fn = Model(model);
  if (fn == nullptr || days.stock.size() != 250) {
    state.SkipWithError("no library, model or fixture");
    return;
  }
  double h = 0;
  for (auto _ : state) {
    h = fn(days.stock.data(), days.hedge.data(), 250);
    benchmark::DoNotOptimize(h);
  }
  state.counters["ratio"] = h;
}

constexpr const char* kDemo = "garch_demo_2023.csv";
constexpr const char* kSimulated = "garch_simulated.csv";

}  // namespace

BENCHMARK_CAPTURE(Ratio, DemoMinimumVariance, "MinimumVarianceHedgeRatio", kDemo);
BENCHMARK_CAPTURE(Ratio, DemoGarchCcc, "GarchCccHedgeRatio", kDemo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ratio, DemoGarchDcc, "GarchDccHedgeRatio", kDemo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ratio, SimulatedMinimumVariance, "MinimumVarianceHedgeRatio", kSimulated);
BENCHMARK_CAPTURE(Ratio, SimulatedGarchCcc, "GarchCccHedgeRatio", kSimulated)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ratio, SimulatedGarchDcc, "GarchDccHedgeRatio", kSimulated)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
