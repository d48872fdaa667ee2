// trend_analysis of the demo data set's largest hedging scheme over 60 back-test days
// with 60 sample days, with its current holdings (beta type 1) and with each day's own
// (beta type 0), beside hedging_regression of its holdings over the same 119 trading
// days, through the module's entry routines: the time of a request (best of the runs
// after the first, which back-fills tcl_quote), its share in the database, its queries
// and the peak memory of a process that served only that request; then the trend's
// time, queries and memory against the regression's.
//
//   trend_request [sqlite|postgres] [small|large]
//     small: 300 shares x 2 years, large: 3,000 x 5; default: all four. The window is
//     119 trading days at both scales (the heading's days are those of the other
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

constexpr int kBackTestDays = 60;
constexpr int kSampleDays = 60;

// The text answer of a response: its first field.
const std::string& TextAnswer(const ifhost::Message& m) {
  return std::get<std::string>(m.sets[0].records[0][0]);
}

std::size_t TimeElements(const std::string& answer) {
  std::size_t count = 0;
  for (std::size_t at = answer.find("<time "); at != std::string::npos;
       at = answer.find("<time ", at + 1)) {
    ++count;
  }
  return count;
}

void Print(const char* what, const RequestFigures& f, const RequestFigures* limit) {
  std::printf("  %-26s %8.2f ms  database %3.0f %%  %4llu queries  peak %6.1f MB", what,
              f.seconds * 1000, f.databaseShare * 100, static_cast<unsigned long long>(f.queries),
              f.peakMb);
  if (limit != nullptr) {
    std::printf("  against it %.2f / %.2f / %.2f", f.seconds / limit->seconds,
                static_cast<double>(f.queries) / static_cast<double>(limit->queries),
                f.peakMb / limit->peakMb);
  }
  std::printf("\n");
}

int Run(const DemoEnv& env) {
  const int runs = env.configuration.scale.stocks > 300 ? 10 : 20;
  const BenchScheme scheme = LargestScheme();

  // The trend's calendar: the 119 trading days before the system date.
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const int today = calendar->GetSystemInitDate();
  int first = 0;
  int last = 0;
  std::string message;
  if (today <= 0 || calendar->GetBeforeTradeDate(1, today, last, message) != 0 ||
      calendar->GetBeforeTradeDate(kBackTestDays + kSampleDays - 1, today, first, message) != 0) {
    std::fprintf(stderr, "no window: %s\n", message.c_str());
    return 1;
  }

  const auto trend = [&](char betaType) {
    const std::string inParam = "<in><trend-in l_scheme_id='" + scheme.id + "' c_beta_type='" +
                                betaType + "' vdays='" + std::to_string(kBackTestDays) +
                                "' targetcode='" + scheme.index + "' sampledays='" +
                                std::to_string(kSampleDays) + "'/></in>";
    return MeasureInChild(
        [&] {
          return CallEntry("trend_analysis", FieldsMessage({{"in_param", inParam}}),
                           [](const ifhost::Message& m) {
                             const std::string& answer = TextAnswer(m);
                             return answer.find("code=\"0\"") != std::string::npos &&
                                    TimeElements(answer) == kBackTestDays;
                           });
        },
        runs);
  };
  const RequestFigures current = trend('1');
  const RequestFigures daily = trend('0');

  std::string stocks = "<stocks>";
  for (const auto& [code, amount] : scheme.holdings) {
    stocks += "<stock code='" + code + "' amount='" + amount + "' price='10' />";
  }
  stocks += "</stocks>";
  const std::string regression = "<regression-in fromdate='" + std::to_string(first) +
                                 "' todate='" + std::to_string(last) + "' index='" +
                                 scheme.index + "'>" + stocks + "</regression-in>";
  const RequestFigures regressionFigures = MeasureInChild(
      [&] {
        return CallEntry("hedging_regression", FieldsMessage({{"in_param", regression}}),
                         [](const ifhost::Message& m) {
                           return TextAnswer(m).find("code=\"0\"") != std::string::npos;
                         });
      },
      runs);

  std::printf("  scheme %s (type %s, %s): %zu securities, %d..%d (%d trading days); base %.1f MB\n",
              scheme.id.c_str(), scheme.type.c_str(), scheme.index.c_str(), scheme.holdings.size(),
              first, last, kBackTestDays + kSampleDays - 1, PeakMemoryMb());
  Print("hedging_regression", regressionFigures, nullptr);
  Print("trend_analysis, beta type 1", current, &regressionFigures);
  Print("trend_analysis, beta type 0", daily, &regressionFigures);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunConfigurations(
      ParseConfigurations(argc, argv, "trend_request [sqlite|postgres] [small|large]"), Run);
}
