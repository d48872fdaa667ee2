// A portfolio of every share of the demo data set and the index 000300SS over the
// latest trading days before the system date: the time to build it (prices,
// back-fill, market values, yields) and the number of queries, beside the backend's
// client fetching the same price rows with the module's own price query.
//
//   portfolio_quotes [sqlite|postgres] [small|large]
//     small: 300 shares x 250 days, large: 3,000 shares x 1,000 days; default: all four
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "demo_env.h"
#include "infra/profile.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/quote_sql.h"

namespace {

constexpr const char* kIndex = "000300SS";
constexpr double kTarget = 1.3;

int Run(const DemoEnv& env) {
  const Scale& scale = env.configuration.scale;
  const int runs = scale.days > 250 ? 3 : 5;
  std::vector<std::string> codes = DemoStocks(scale.stocks);
  std::string list = "<stocks>";
  for (const std::string& code : codes) list += "<stock code='" + code + "' amount='1000' />";
  list += "</stocks>";
  codes.push_back(kIndex);

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  double best = 1e9;
  double first = 0;
  uint64_t queries = 0;
  int begin = 0;
  int end = 0;
  // The first build back-fills tcl_quote from the history tables; the best of the
  // later ones counts.
  for (int run = 0; run <= runs; ++run) {
    std::string message;
    if (calendar->SetSampleDays(scale.days, message) != 0 ||
        calendar->GetSampleDayCount() != scale.days) {
      std::fprintf(stderr, "fewer than %d trading days: %s\n", scale.days, message.c_str());
      return 1;
    }
    begin = calendar->GetDateValue(scale.days - 1);
    end = calendar->GetDateValue(0);
    const uint64_t before = Profile().databaseCalls.load();
    const auto start = std::chrono::steady_clock::now();
    CBaseDataCombi combi(scale.days, 0, 0);
    const int r = combi.InitPowerCombi(list, kIndex, message);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r != 0) {
      std::fprintf(stderr, "InitPowerCombi answered %d: %.200s\n", r, message.c_str());
      return 1;
    }
    if (run == 0) first = seconds;
    if (run > 0 && seconds < best) {
      best = seconds;
      queries = Profile().databaseCalls.load() - before;
    }
    calendar->Clear();
  }
  const double memory = PeakMemoryMb();
  const double limit =
      TimeClient(env, WithValuesWrittenIn(StocksQuoteSql(begin, end, codes.size()), codes), runs);

  std::printf("  portfolio: %zu shares and %s, window %d..%d\n", codes.size() - 1, kIndex, begin,
              end);
  PrintFigure("first build (back-fill)", first, "");
  PrintFigure("build, best of " + std::to_string(runs), best,
              std::to_string(queries) + (queries == 1 ? " query" : " queries") +
                  " (target: the price query alone)");
  PrintLimit(env, best, limit, kTarget);
  std::printf("  peak memory %.1f MB\n\n", memory);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunConfigurations(
      ParseConfigurations(argc, argv, "portfolio_quotes [sqlite|postgres] [small|large]"), Run);
}
