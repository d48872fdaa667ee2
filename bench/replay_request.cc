// history_reprodcut over 60 trading days of the demo data set's largest hedging
// scheme, beside hedging_regression of that scheme's holdings against its index over
// the same days, both through the module's entry routines with the host's messages:
// the time of a request (best of the runs after the first), its number of queries and
// the peak memory of a process that served it. deposit_analysis of the scheme's index
// is timed as well.
//
// Each request is measured in a child process of its own, so that its peak memory is
// its own: a child starts from this process's memory (the connected module), which is
// printed as the base.
//
//   replay_request [sqlite|postgres] [small|large]
//     small: 300 shares x 2 years, large: 3,000 x 5; default: all four. The window is
//     60 trading days at both scales (the heading's days are those of the other
//     benchmarks).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "demo_env.h"
#include "host/message.h"
#include "marketdata/base_data_analysis.h"
#include "request_runs.h"

namespace {

constexpr int kReplayDays = 60;
constexpr double kTarget = 2.0;
// The far quarter month, as the demo's request.
constexpr const char* kFarQuarter = "4";

void Print(const char* what, const RequestFigures& f, const RequestFigures* limit) {
  std::printf("  %-20s %8.2f ms  database %3.0f %%  %3llu queries  peak %6.1f MB", what,
              f.seconds * 1000, f.databaseShare * 100, static_cast<unsigned long long>(f.queries),
              f.peakMb);
  if (limit != nullptr) {
    std::printf("  ratios %.2f / %.2f / %.2f (target <= %.1f)", f.seconds / limit->seconds,
                static_cast<double>(f.queries) / static_cast<double>(limit->queries),
                f.peakMb / limit->peakMb, kTarget);
  }
  std::printf("\n");
}

int Run(const DemoEnv& env) {
  const int runs = env.configuration.scale.stocks > 300 ? 10 : 20;
  const BenchScheme scheme = LargestScheme();

  // The 60 trading days that end on the fourth before the system date: tcl_quote
  // lacks the last three of the demo's shares until a back-fill, which the replay
  // does not do.
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const int today = calendar->GetSystemInitDate();
  int last = 0;
  int first = 0;
  std::string message;
  if (today <= 0 || calendar->GetBeforeTradeDate(4, today, last, message) != 0 ||
      calendar->GetBeforeTradeDate(kReplayDays - 1, last, first, message) != 0) {
    Fail("no window: " + message);
  }
  const std::string begin = std::to_string(first);
  const std::string end = std::to_string(last);

  const ifhost::Message replay = FieldsMessage({{"l_scheme_id", scheme.id},
                                         {"c_scheme_type", scheme.type},
                                         {"vc_index_code", scheme.index},
                                         {"l_future_index", kFarQuarter},
                                         {"l_future_amount", "10"},
                                         {"en_margin_rate", "0.12"},
                                         {"l_begin_date", begin},
                                         {"l_end_date", end}});
  const RequestFigures replayFigures = MeasureInChild(
      [&] {
        return CallEntry("history_reprodcut", replay, [](const ifhost::Message& m) {
          return m.sets.size() == 2 && std::get<int32_t>(m.sets[0].records[0][0]) == 0 &&
                 m.sets[1].records.size() == static_cast<std::size_t>(kReplayDays);
        });
      },
      runs);

  std::string stocks = "<stocks>";
  for (const auto& [code, amount] : scheme.holdings) {
    stocks += "<stock code='" + code + "' amount='" + amount + "' price='10' />";
  }
  stocks += "</stocks>";
  const std::string inParam = "<regression-in fromdate='" + begin + "' todate='" + end +
                              "' index='" + scheme.index + "'>" + stocks + "</regression-in>";
  const RequestFigures regressionFigures = MeasureInChild(
      [&] {
        return CallEntry("hedging_regression", FieldsMessage({{"in_param", inParam}}),
                    [](const ifhost::Message& m) {
                      return std::get<std::string>(m.sets[0].records[0][0]).find("code=\"0\"") !=
                             std::string::npos;
                    });
      },
      runs);

  const ifhost::Message deposit = FieldsMessage({{"indexRange", "0.05"},
                                          {"futureAmount", "10"},
                                          {"depositRatio", "0.12"},
                                          {"targetCode", scheme.index},
                                          {"positionFlag", "2"}});
  const RequestFigures depositFigures = MeasureInChild(
      [&] {
        return CallEntry("deposit_analysis", deposit, [](const ifhost::Message& m) {
          return m.sets.size() == 1 && !m.sets[0].records.empty();
        });
      },
      runs);

  std::printf("  scheme %s (type %s, %s): %zu securities, %d..%d (%d trading days); base %.1f MB\n",
              scheme.id.c_str(), scheme.type.c_str(), scheme.index.c_str(), scheme.holdings.size(),
              first, last, kReplayDays, PeakMemoryMb());
  Print("hedging_regression", regressionFigures, nullptr);
  Print("history_reprodcut", replayFigures, &regressionFigures);
  Print("deposit_analysis", depositFigures, nullptr);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunConfigurations(
      ParseConfigurations(argc, argv, "replay_request [sqlite|postgres] [small|large]"), Run);
}
