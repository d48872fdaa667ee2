// hedging_regression and time_varying (vdays 60) for a 300-security portfolio over
// 250 days on the demo data set, through the module's entry routines with the host's
// messages: the time of each request, its share in the query library and in reading
// XML, and the peak memory; against the sqlite3 shell fetching the same quote rows.
//
//   analysis_requests [DEMO.db]    (without an argument: generates --stocks 300)
#include <chrono>
#include <cstdio>
#include <string>

#include "demo_env.h"
#include "entry/biz_functions.h"
#include "host/message.h"
#include "host/services.h"
#include "infra/profile.h"
#include "marketdata/base_data_analysis.h"

namespace {

struct Figures {
  double seconds = 1e9;
  double databaseShare = 0;
  double xmlShare = 0;
  std::size_t answerBytes = 0;
};

// Best of five runs of one request through the function's entry routine.
Figures Measure(const char* name, const std::string& inParam) {
  ifhost::HostContext context;
  Figures best;
  for (int run = 0; run < 5; ++run) {
    ifhost::Message request;
    ifhost::RecordSet& set = request.sets.emplace_back();
    set.fields.push_back({"in_param", 'S', static_cast<int32_t>(inParam.size() + 1), 0});
    set.records.push_back({inParam});
    IMessageReader* reader = ifhost::MessageReader::Create(std::move(request));
    ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
    const uint64_t db = Profile().databaseNanos.load();
    const uint64_t xml = Profile().xmlNanos.load();
    const auto start = std::chrono::steady_clock::now();
    for (const BizFunction& f : kBizFunctions) {
      if (std::string(f.functionName) == name) f.entry(&context, reader, response);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string& answer = std::get<std::string>(response->message().sets[0].records[0][0]);
    if (answer.find("code=\"0\"") == std::string::npos) {
      std::fprintf(stderr, "%s failed: %.300s\n", name, answer.c_str());
      std::exit(1);
    }
    if (run > 0 && seconds < best.seconds) {  // the first run back-fills tcl_quote
      best.seconds = seconds;
      best.databaseShare = (Profile().databaseNanos.load() - db) / 1e9 / seconds;
      best.xmlShare = (Profile().xmlNanos.load() - xml) / 1e9 / seconds;
      best.answerBytes = answer.size();
    }
    reader->Release();
    response->Release();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const DemoEnv env = OpenDemo(argc, argv, 300, 2);
  const std::vector<std::string> codes = DemoStocks(300);
  std::string stocks = "<stocks>";
  std::string inList;
  for (const std::string& code : codes) {
    stocks += "<stock code='" + code + "' amount='1000' price='10' />";
    inList += (inList.empty() ? "'" : ", '") + code + "'";
  }
  stocks += "</stocks>";

  // The 250 latest trading days before the system date, and 60 more before them.
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  std::string message, first, last, extended;
  calendar->SetSampleDays(310, message);
  const int days = calendar->GetSampleDayCount();
  calendar->GetDate(0, last);
  calendar->GetDate(std::min(249, days - 1), first);
  calendar->GetDate(days - 1, extended);
  calendar->Clear();

  const Figures regression = Measure(
      "hedging_regression", "<regression-in fromdate='" + first + "' todate='" + last +
                                "' index='000300SS'>" + stocks + "</regression-in>");
  const Figures rolling = Measure(
      "time_varying", "<time-in fromdate='" + first + "' todate='" + last +
                          "' vdays='60' index='000300SS'>" + stocks + "</time-in>");

  auto shellFetch = [&](const std::string& from) {
    const std::string sql = "select a.l_date, a.vc_inter_code, a.en_yesterday_close_price, "
                            "a.en_close_price from tcl_quote a join tmarkettradeday b on a.l_date = "
                            "b.l_date where a.l_date >= " + from + " and a.l_date <= " + last +
                            " and b.vc_tradeday_type = '00' and b.c_trade_flag = '1' and "
                            "a.vc_inter_code in (" + inList + ", '000300SS')";
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      best = std::min(best, TimeCommand("sqlite3 " + env.dbPath + " \"" + sql + "\" > /dev/null"));
    }
    return best;
  };
  const double shell250 = shellFetch(first);
  const double shell310 = shellFetch(extended);

  std::printf("portfolio                 %zu securities, window %s..%s\n", codes.size(),
              first.c_str(), last.c_str());
  std::printf("hedging_regression        %.1f ms (database %.0f%%, XML %.0f%%), answer %.1f KB\n",
              regression.seconds * 1000, regression.databaseShare * 100,
              regression.xmlShare * 100, regression.answerBytes / 1e3);
  std::printf("  sqlite3 shell, same rows %.1f ms, ratio %.2f (target <= 1.5)\n", shell250 * 1000,
              regression.seconds / shell250);
  std::printf("time_varying (vdays 60)   %.1f ms (database %.0f%%, XML %.0f%%), answer %.1f KB\n",
              rolling.seconds * 1000, rolling.databaseShare * 100, rolling.xmlShare * 100,
              rolling.answerBytes / 1e3);
  std::printf("  sqlite3 shell, same rows %.1f ms, ratio %.2f (target <= 2)\n", shell310 * 1000,
              rolling.seconds / shell310);
  std::printf("peak memory               %.1f MB (target < 200)\n", PeakMemoryMb());
  return 0;
}
