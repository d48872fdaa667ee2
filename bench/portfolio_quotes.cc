// A 300-security portfolio over 250 sample days on the demo data set: the time to
// build it (prices, back-fill, market values, yields) and the number of queries,
// against the time the sqlite3 shell needs to fetch the same price rows.
//
//   portfolio_quotes [DEMO.db]    (without an argument: generates --stocks 300)
#include <chrono>
#include <cstdio>
#include <string>

#include "demo_env.h"
#include "infra/profile.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"

int main(int argc, char** argv) {
  const DemoEnv env = OpenDemo(argc, argv, 300, 2);
  const std::vector<std::string> codes = DemoStocks(300);
  std::string list = "<stocks>";
  std::string inList;
  for (const std::string& code : codes) {
    list += "<stock code='" + code + "' amount='1000' />";
    inList += (inList.empty() ? "'" : ", '") + code + "'";
  }
  list += "</stocks>";

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  double best = 1e9;
  double first = 0;
  uint64_t queries = 0;
  int days = 0;
  for (int run = 0; run < 5; ++run) {
    std::string message;
    if (calendar->SetSampleDays(250, message) != 0) return 1;
    days = calendar->GetSampleDayCount();
    const uint64_t before = Profile().databaseCalls.load();
    const auto start = std::chrono::steady_clock::now();
    CBaseDataCombi combi(days, 0, 0);
    const int r = combi.InitPowerCombi(list, "000300SS", message);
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
  std::string begin, end;
  std::string message;
  calendar->SetSampleDays(250, message);
  calendar->GetDate(days - 1, begin);
  calendar->GetDate(0, end);
  const std::string sql =
      "select a.l_date, a.vc_inter_code, case when a.c_market_no = '7' then a.en_presettle_price "
      "else a.en_yesterday_close_price end as en_presettle_price, case when a.c_market_no = '7' "
      "then a.en_settle_price else a.en_close_price end as en_settle_price from tcl_quote a join "
      "tmarkettradeday b on a.l_date = b.l_date where a.l_date >= " + begin +
      " and a.l_date <= " + end + " and b.vc_tradeday_type = '00' and b.c_trade_flag = '1' and "
      "a.vc_inter_code in (" + inList + ", '000300SS')";
  double shell = 1e9;
  for (int run = 0; run < 5; ++run) {
    shell = std::min(shell, TimeCommand("sqlite3 " + env.dbPath + " \"" + sql + "\" > /dev/null"));
  }
  std::printf("portfolio                 %zu securities, %d sample days\n", codes.size(), days);
  std::printf("first build (back-fill)   %.1f ms\n", first * 1000);
  std::printf("build, best of 4          %.1f ms with %llu queries (target: 1 price query)\n",
              best * 1000, static_cast<unsigned long long>(queries));
  std::printf("sqlite3 shell, same rows  %.1f ms\n", shell * 1000);
  std::printf("ratio                     %.2f (target <= 1.5)\n", best / shell);
  std::printf("peak memory               %.1f MB\n", PeakMemoryMb());
  return 0;
}
