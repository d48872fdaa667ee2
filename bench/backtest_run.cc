// POST /v1/backtest against the sum of its calc_position calls: a three-year monthly
// backtest (lookback 120, holding 20, every model) of a portfolio of every share of a
// demo data set of 300 shares and four years (SQLite), through `ifhost serve`. The
// backtest's time is the median of its runs; in the same run, the same calc_position
// requests (the windows and prices of the backtest's dates) and its regressions are sent
// one after another on one connection, and their sum is printed beside it.
//
//   backtest_run [--workers N] [--runs N] [ifdb --demo options]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/demo_requests.h"
#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kDefaultKey = "GrEeNlAnTeRn";

// Declared noreturn because it ends in std::exit, so callers can use it as the last word of a
// failed check without a return value of their own.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "backtest_run: %s\n", what.c_str());
  std::exit(1);
}

// Reads a steady clock, so a change of the system time during a run cannot distort a figure.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Takes its vector by value, so sorting leaves the caller's order alone. With an even count it
// answers the upper of the two middle values: for four runs it picks index 2, the third smallest.
// An empty vector gives 0.
double Median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x.empty() ? 0 : x[x.size() / 2];
}

// Sends over the caller's connection, so successive requests share one HttpConnection; the body is
// serialized here, within the time a caller measures around this call.
HttpResponse PostJson(HttpConnection& http, const std::string& path, const json& body) {
  return http.Request("POST", path, {{"Content-Type", "application/json"}}, body.dump());
}

}  // namespace

int main(int argc, char** argv) {
  int workers = 4;
  int runs = 5;
  std::string demo_options = " --stocks 300 --years 4";
  bool custom = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--workers" && i + 1 < argc) {
      workers = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      // At least one run, so the medians below have a value and the closing ratios a divisor.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      // The first option that is not ours discards the default scale as a whole, and later ones
      // are appended. "--stocks 50" alone therefore passes only " --stocks 50", without "--years
      // 4"; ifdb then applies its own default for the rest.
      if (!custom) demo_options.clear();
      custom = true;
      demo_options += " " + arg + " " + argv[++i];
    } else {
      std::fprintf(stderr, "usage: backtest_run [--workers N] [--runs N] [ifdb --demo options]\n");
      return 2;
    }
  }
  // The last argument 0 keeps a value already in the environment. It has to be set before
  // std::system below, whose child process inherits it.
  setenv("IFHEDGE_DEFAULT_KEY", kDefaultKey, 0);
  // Declared before the server, so it is destroyed after it: the database and work folder outlive
  // the process that uses them.
  TempDir dir;
  const fs::path db = dir.path() / "demo.db";
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  const std::string init =
      std::string(IFDB_PATH) + " init --backend sqlite --path " + db.string() + " --demo" + demo_options + " >/dev/null 2>&1";
  if (std::system(init.c_str()) != 0) Fail("failed: " + init);
  // Written into the folder that the server receives as --workdir, so it must exist before the
  // server starts.
  dir.Write("work/if-config.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><if-config><db><dbname>sqlite:" +
                                      db.string() +
                                      "</dbname><username>ifhedge</username><password>ifhedge</password></db>"
                                      "<log><loglevel>3</loglevel></log></if-config>");
  const DemoQuery query = SqliteQuery(db);

  // Every share, 10,000 of each; three years up to the system date.
  json stocks = json::array();
  // The amount of 10,000 is repeated in the calc_position and hedging_regression bodies below;
  // change all of them together, or the two sides no longer compare the same portfolio.
  for (const auto& row : query("select vc_inter_code from tstockinfo where c_stock_type = '1' order by vc_inter_code")) {
    stocks.push_back({{"code", row[0]}, {"amount", 10000}});
  }
  // Kept in ascending order by the query: back() is then the latest trading day, and the binary
  // search below is valid.
  std::vector<int> days;
  for (const auto& row : query("select l_date from tmarkettradeday where vc_tradeday_type = '00' and "
                               "c_trade_flag = '1' and l_date <= (select l_init_date from tsysteminfo) order by l_date")) {
    days.push_back(std::atoi(row[0].c_str()));
  }
  const int todate = days.back();
  // The first trading day after the same day three years before.
  const int fromdate = *std::upper_bound(days.begin(), days.end(), todate - 30000);
  const json request = {{"stocks", stocks}, {"index", "000300SS"}, {"fromdate", fromdate}, {"todate", todate},
                        {"lookback", 120},  {"holding", 20},        {"future", 1}};

  ServeProcess server(IFHOST_PATH, {"--workdir", work.string(), "--log", (work / "serve.log").string(), "--workers",
                                    std::to_string(workers), "--corporation-id", "1", "--department-id", "1"});
  std::string error;
  // Port 0 leaves the choice of port open; the connection asks server.port() for the one in use,
  // so it can only be made after Start.
  if (!server.Start(0, &error)) Fail(error);
  HttpConnection http(server.port(), std::chrono::seconds(600));
  // A first run back-fills tcl_quote; the timed ones read what it wrote.
  const HttpResponse first = PostJson(http, "/v1/backtest", request);
  if (first.status != 200) Fail("the backtest failed: " + first.body);
  const json answer = json::parse(first.body);
  std::vector<double> backtests;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const HttpResponse reply = PostJson(http, "/v1/backtest", request);
    backtests.push_back(Seconds(start));
    // Every timed answer must equal the untimed first one byte for byte, since the dates and
    // windows replayed below are taken from that first answer. The check comes after the time is
    // recorded and does not count.
    if (reply.status != 200 || reply.body != first.body) Fail("a backtest answered otherwise");
  }

  // The same module requests, one after another.
  const std::string current =
      query("select vc_inter_code from tfuturesinfo where vc_target_code = '000300SS' and l_kind_no = 2")[0][0];
  std::vector<json> positions;
  std::vector<json> regressions;
  // All bodies are built before any is timed, so the price lookups here stay out of the sums.
  for (const json& date : answer.at("dates")) {
    const int t = date.at("date");
    json priced = json::array();
    json plain = json::array();
    for (const json& stock : stocks) {
      const std::string code = stock.at("code");
      auto rows = query("select en_close_price from tcl_quote where l_date = " + std::to_string(t) +
                        " and vc_inter_code = '" + code + "'");
      // A missing or zero close falls back to the last price in thisstockinfo for that day. If
      // that has no row either, rows.at(0) throws and the benchmark ends.
      if (rows.empty() || std::atof(rows[0][0].c_str()) == 0) {
        rows = query("select en_last_price from thisstockinfo where l_date = " + std::to_string(t) +
                     " and vc_inter_code = '" + code + "'");
      }
      priced.push_back({{"code", code}, {"amount", 10000}, {"price", std::atof(rows.at(0).at(0).c_str())}});
      plain.push_back({{"code", code}, {"amount", 10000}});
    }
    positions.push_back({{"fromdate", date.at("window").at("fromdate")}, {"todate", date.at("window").at("todate")},
                         {"useFutureTrackFlag", 1}, {"future", 1}, {"futureInterCode", current}, {"beta", 1.0},
                         {"A", 3.0}, {"alpha", 0.95}, {"index", "000300SS"}, {"beforedays", 0}, {"stocks", priced}});
    // The regression covers the date's holding period, not its lookback window, and its shares
    // carry no price.
    regressions.push_back({{"fromdate", date.at("holding").at("fromdate")},
                           {"todate", date.at("holding").at("todate")}, {"index", "000300SS"}, {"stocks", plain}});
  }
  std::vector<double> position_sums;
  std::vector<double> regression_sums;
  // Each run replays the whole set and yields one sum per function, so the medians are taken over
  // complete passes and not over single calls.
  for (int run = 0; run < runs; ++run) {
    double sum = 0;
    for (const json& body : positions) {
      const auto start = Clock::now();
      const HttpResponse reply = PostJson(http, "/v1/functions/calc_position", body);
      sum += Seconds(start);
      // A 200 status is not enough here: the module's own result is in outcome.code, which must be
      // 0. Parsing the reply happens after its time was added.
      if (reply.status != 200 || json::parse(reply.body).at("outcome").at("code") != 0) {
        Fail("calc_position failed: " + reply.body.substr(0, 300));
      }
    }
    position_sums.push_back(sum);
    sum = 0;
    for (const json& body : regressions) {
      const auto start = Clock::now();
      const HttpResponse reply = PostJson(http, "/v1/functions/hedging_regression", body);
      sum += Seconds(start);
      if (reply.status != 200) Fail("hedging_regression failed");
    }
    regression_sums.push_back(sum);
  }
  server.Stop();

  const double backtest = Median(backtests);
  const double position_sum = Median(position_sums);
  const double regression_sum = Median(regression_sums);
  std::printf("demo data set: ifdb init --demo%s (SQLite); %u cores, %d workers\n", demo_options.c_str(),
              std::thread::hardware_concurrency(), workers);
  std::printf("backtest %d-%d of %zu shares, lookback 120, holding 20, every model: %zu dates, %zu strategies\n",
              fromdate, todate, stocks.size(), answer.at("dates").size(), answer.at("strategies").size());
  std::printf("  POST /v1/backtest (median of %d)                 %9.1f ms\n", runs, backtest * 1000);
  std::printf("  its %zu calc_position calls, one after another   %9.1f ms\n", positions.size(), position_sum * 1000);
  std::printf("  its %zu hedging_regression calls, one after another %6.1f ms\n", regressions.size(),
              regression_sum * 1000);
  // The first ratio sets the backtest against the position calls alone: 1300 ms against a sum of
  // 1000 ms gives 1.30, just within the target. The second adds the regressions to the divisor and
  // has no target.
  std::printf("  backtest / calc_position sum = %.2f (target: at most 1.3); / both sums = %.2f\n",
              backtest / position_sum, backtest / (position_sum + regression_sum));
  return 0;
}
