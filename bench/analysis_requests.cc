// hedging_regression and time_varying (vdays 60) for a portfolio of every share of
// the demo data set and the index 000300SS, over the latest trading days before the
// system date, through the module's entry routines with the host's messages: the
// time of each request, its share in the query library and in reading XML, its
// queries and its peak memory; each beside the backend's client fetching the same
// price rows with the module's own price query. select_contract and
// scenario_analysis run on the same portfolio and window, beside hedging_regression.
//
//   analysis_requests [sqlite|postgres] [small|large]
//     small: 300 shares x 250 days, large: 3,000 shares x 1,000 days; default: all four
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/qry_sql.h"
#include "demo_env.h"
#include "entry/biz_functions.h"
#include "host/message.h"
#include "host/services.h"
#include "infra/profile.h"
#include "infra/result_set.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/quote_sql.h"

namespace {

constexpr const char* kIndex = "000300SS";
constexpr int kRollingDays = 60;
constexpr double kTarget = 1.3;
// The planning requests against hedging_regression on the same portfolio.
constexpr double kPlanningTarget = 2.0;

struct Figures {
  double seconds = 1e9;
  double databaseShare = 0;
  double xmlShare = 0;
  std::size_t answerBytes = 0;
  uint64_t queries = 0;
  double peakMb = 0;  // the largest of the measured runs
};

// Best of `runs` runs of one request through the function's entry routine, the first
// left out: it back-fills tcl_quote from the history tables.
Figures Measure(const char* name, const std::string& inParam, int runs) {
  ifhost::HostContext context;
  Figures best;
  for (int run = 0; run <= runs; ++run) {
    ifhost::Message request;
    ifhost::RecordSet& set = request.sets.emplace_back();
    set.fields.push_back({"in_param", 'S', static_cast<int32_t>(inParam.size() + 1), 0});
    set.records.push_back({inParam});
    IMessageReader* reader = ifhost::MessageReader::Create(std::move(request));
    ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
    const uint64_t db = Profile().databaseNanos.load();
    const uint64_t xml = Profile().xmlNanos.load();
    const uint64_t calls = Profile().databaseCalls.load();
    ResetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    for (const BizFunction& f : kBizFunctions) {
      if (std::string(f.functionName) == name) f.entry(&context, reader, response);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run > 0) best.peakMb = std::max(best.peakMb, PeakMemorySinceResetMb());
    const std::string& answer = std::get<std::string>(response->message().sets[0].records[0][0]);
    if (answer.find("code=\"0\"") == std::string::npos) {
      std::fprintf(stderr, "%s failed: %.300s\n", name, answer.c_str());
      std::exit(1);
    }
    if (run > 0 && seconds < best.seconds) {
      best.seconds = seconds;
      best.databaseShare = (Profile().databaseNanos.load() - db) / 1e9 / seconds;
      best.xmlShare = (Profile().xmlNanos.load() - xml) / 1e9 / seconds;
      best.answerBytes = answer.size();
      best.queries = Profile().databaseCalls.load() - calls;
    }
    reader->Release();
    response->Release();
  }
  return best;
}

std::string Detail(const Figures& f) {
  char text[160];
  std::snprintf(text, sizeof text,
                "database %.0f %%, XML %.0f %%, answer %.1f KB, %llu queries, peak %.1f MB",
                f.databaseShare * 100, f.xmlShare * 100, f.answerBytes / 1e3,
                static_cast<unsigned long long>(f.queries), f.peakMb);
  return text;
}

// "  against hedging_regression: 1.42 x (target 2)".
void PrintAgainstRegression(const Figures& f, const Figures& regression) {
  const double ratio = f.seconds / regression.seconds;
  std::printf("    against hedging_regression: %.2f x (target %.0f)%s\n", ratio, kPlanningTarget,
              ratio <= kPlanningTarget ? "" : "  OVER");
}

// The settlement date of the index's farthest listed contract: the planned end.
int FarthestSettlement() {
  ResultSet rs;
  std::string error;
  if (QueryRows("select max(l_last_settlement_date) as l_date from tfuturesinfo where "
                "vc_target_code = ? and c_status in ('1', '2')",
                {kIndex}, rs, error) != 0) {
    std::fprintf(stderr, "listed contracts: %s\n", error.c_str());
    std::exit(1);
  }
  return rs.IntOf("l_date");
}

// The module's price query of the request's window, as the client runs it.
std::string PriceQuery(int begin, int end, const std::vector<std::string>& codes) {
  return WithValuesWrittenIn(StocksQuoteSql(begin, end, codes.size()), codes);
}

int Run(const DemoEnv& env) {
  const Scale& scale = env.configuration.scale;
  const int runs = scale.days > 250 ? 3 : 5;
  std::vector<std::string> codes = DemoStocks(scale.stocks);
  std::string stocks = "<stocks>";
  for (const std::string& code : codes) {
    stocks += "<stock code='" + code + "' amount='1000' price='10' />";
  }
  stocks += "</stocks>";
  codes.push_back(kIndex);  // the module loads the index with the shares

  // The window, and the start of time_varying's longer one, as the module finds them.
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  std::string message;
  if (calendar->SetSampleDays(scale.days, message) != 0 ||
      calendar->GetSampleDayCount() != scale.days) {
    std::fprintf(stderr, "fewer than %d trading days: %s\n", scale.days, message.c_str());
    return 1;
  }
  const int first = calendar->GetDateValue(scale.days - 1);
  const int last = calendar->GetDateValue(0);
  const int rollingFirst = calendar->GetTradeDateBefore(first, kRollingDays);
  calendar->Clear();

  const std::string window = std::to_string(first);
  const Figures regression = Measure(
      "hedging_regression", "<regression-in fromdate='" + window + "' todate='" +
                                std::to_string(last) + "' index='" + kIndex + "'>" + stocks +
                                "</regression-in>",
      runs);
  const Figures rolling = Measure(
      "time_varying", "<time-in fromdate='" + window + "' todate='" + std::to_string(last) +
                          "' vdays='" + std::to_string(kRollingDays) + "' index='" + kIndex +
                          "'>" + stocks + "</time-in>",
      runs);

  const std::string range = "fromdate='" + window + "' todate='" + std::to_string(last) +
                            "' index='" + kIndex + "'";
  const Figures contracts = Measure(
      "select_contract", "<contract-in " + range + " enddate='" +
                             std::to_string(FarthestSettlement()) + "' amount='10'>" + stocks +
                             "</contract-in>",
      runs);
  const Figures scenarios = Measure(
      "scenario_analysis",
      "<scenario-in " + range + " future='0' hedRatio='1'>" + stocks + "</scenario-in>", runs);

  // Each figure restarted the peak: the largest of them is the requests' peak.
  const double memory = std::max({regression.peakMb, rolling.peakMb, contracts.peakMb,
                                  scenarios.peakMb});

  const std::string regressionSql = PriceQuery(first, last, codes);
  const std::string rollingSql = PriceQuery(rollingFirst, last, codes);
  // The client answers the rows the module reads: the written-in values are right.
  ResultSet rs;
  std::string error;
  if (QueryRows(StocksQuoteSql(first, last, codes.size()), codes, rs, error) != 0) {
    std::fprintf(stderr, "price query: %s\n", error.c_str());
    return 1;
  }
  const long rows = CountClientRows(env, regressionSql);
  if (rows != static_cast<long>(rs.RowCount())) {
    std::fprintf(stderr, "%s answers %ld rows, the module %zu\n", env.clientName.c_str(), rows,
                 rs.RowCount());
    return 1;
  }
  const double regressionLimit = TimeClient(env, regressionSql, runs);
  const double rollingLimit = TimeClient(env, rollingSql, runs);

  std::printf("  portfolio: %zu shares and %s, window %d..%d, %ld price rows\n", codes.size() - 1,
              kIndex, first, last, rows);
  PrintFigure("hedging_regression", regression.seconds, Detail(regression));
  PrintLimit(env, regression.seconds, regressionLimit, kTarget);
  PrintFigure("time_varying (vdays 60)", rolling.seconds, Detail(rolling));
  PrintLimit(env, rolling.seconds, rollingLimit, kTarget);
  PrintFigure("select_contract", contracts.seconds, Detail(contracts));
  PrintAgainstRegression(contracts, regression);
  PrintFigure("scenario_analysis", scenarios.seconds, Detail(scenarios));
  PrintAgainstRegression(scenarios, regression);
  std::printf("  peak memory %.1f MB\n\n", memory);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunConfigurations(
      ParseConfigurations(argc, argv, "analysis_requests [sqlite|postgres] [small|large]"), Run);
}
