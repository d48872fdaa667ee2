// POST /v1/backtest through the real server and module on the demo data set of this
// build's backend. The figures are not computed here: backtest/backtest_check.py
// recomputes every one from the definitions in docs/service.md, from the module's own
// answers it fetches itself and the quotes it reads from the database (sqlite3, psql),
// and fails on any difference (reals to a relative 1e-9). The tests below check what
// surrounds the figures: every demo portfolio, the same answer twice, a date that fails
// on its own, the refusals, the CSV.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/exchange.h"
#include "sqlgate/session.h"
#include "support/child_process.h"
#include "support/demo_service.h"
#include "support/http_client.h"
#include "support/served_demo.h"
#include "support/test_backend.h"

namespace {

using nlohmann::json;

const DemoData& Demo() { return TheDemoData(kTestBackend, IFDB_PATH, "ifh_bt_"); }

class Backtest : public ServedDemo {
 protected:
  Backtest() : ServedDemo(IFHOST_PATH, Demo(), Demo().ModuleConfig(3)) {}

  HttpResponse Post(const std::string& body, const std::string& accept = "") {
    HttpConnection::Headers headers{{"Content-Type", "application/json"}};
    if (!accept.empty()) headers.emplace_back("Accept", accept);
    HttpConnection http(port());
    return http.Request("POST", "/v1/backtest", headers, body);
  }

  // The demo's portfolios (the schemes' shares) and its trading days, as GET
  // /v1/reference lists them.
  void SetUp() override {
    ServedDemo::SetUp();
    HttpConnection http(port());
    const HttpResponse reply = http.Request("GET", "/v1/reference");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json reference = json::parse(reply.body);
    schemes_ = reference.at("schemes");
    for (const json& day : reference.at("tradingDays")) days_.push_back(day.get<int>());
    ASSERT_GT(days_.size(), 200u);
    ASSERT_GE(schemes_.size(), 4u);
  }

  // Monthly rebalancing (20 trading days) over the demo history from its 121st trading
  // day: the first window needs the 120 before it.
  json MonthlyRequest(const json& scheme, int future) const {
    json stocks = json::array();
    for (const json& s : scheme.at("stocks")) stocks.push_back({{"code", s.at("code")}, {"amount", s.at("amount")}});
    return {{"stocks", stocks}, {"index", scheme.at("index")}, {"fromdate", days_[120]}, {"todate", days_.back()},
            {"lookback", 120}, {"holding", 20}, {"future", future}};
  }
  // The trading days of that period, and its dates: every 20th, each with a day after it.
  size_t PeriodDays() const { return days_.size() - 120; }
  size_t DateCount() const { return (PeriodDays() - 1 + 19) / 20; }

  json schemes_;
  std::vector<int> days_;

  // Runs the recomputation on a request and its answer; its report on failure.
  void Recompute(const json& request, const std::string& answer) {
    const auto request_file = work_.Write("backtest-request.json", request.dump());
    const auto answer_file = work_.Write("backtest-answer.json", answer);
    const ProcessRun run = RunProcess({PYTHON3, "-B", BACKTEST_CHECK, std::to_string(port()), request_file.string(),
                                       answer_file.string(), Demo().dbname, Demo().user, Demo().password});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }

  // Runs SQL on the demo database as its owner.
  void Exec(const std::string& sql) {
    std::unique_ptr<sqlgate::Session> session;
    ASSERT_TRUE(sqlgate::Session::Open({Demo().dbname, Demo().user, Demo().password}, &session).ok());
    const sqlgate::Status status = session->Execute(sql);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_TRUE(session->Commit().ok());
  }
};

TEST_F(Backtest, EveryDemoPortfolioAgreesWithItsRecomputation) {
  const json& schemes = schemes_;
  for (size_t i = 0; i < schemes.size(); ++i) {
    SCOPED_TRACE("scheme " + schemes[i].at("id").dump());
    json request = MonthlyRequest(schemes[i], static_cast<int>(i % 4));
    if (i == 0) request["beforedays"] = 2;  // the current month left two days early
    const HttpResponse reply = Post(request.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "application/json; charset=utf-8");
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer.at("dates").size(), DateCount());
    std::set<std::string> names;
    for (const json& s : answer.at("strategies")) names.insert(s.at("name").get<std::string>());
    for (const char* name : {"none", "one_to_one", "full_window_beta", "NaiveHedgeRatio", "MinimumVarianceHedgeRatio"}) {
      EXPECT_EQ(names.count(name), 1u) << name;
    }
    for (const json& date : answer.at("dates")) EXPECT_EQ(date.at("failures"), json::array()) << date.dump();
    Recompute(request, reply.body);
  }
}

TEST_F(Backtest, TheSameRequestGetsTheSameAnswerAndItsCurvesAsCsv) {
  const json request = MonthlyRequest(schemes_.at(0), 1);
  const HttpResponse first = Post(request.dump());
  const HttpResponse second = Post(request.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, second.body);

  const HttpResponse csv = Post(request.dump(), "text/csv");
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
  // The header names the strategies; each row a curve's date and every hedged value
  // as the JSON writes it (its shortest form, which nlohmann's dump is not always).
  const json answer = json::parse(first.body);
  const json& strategies = answer.at("strategies");
  std::string expected = "date";
  for (const json& s : strategies) expected.append(",").append(s.at("name").get<std::string>());
  expected += "\r\n";
  for (size_t i = 0; i < strategies[0].at("curve").size(); ++i) {
    expected += strategies[0].at("curve")[i].at("date").dump();
    for (const json& s : strategies) expected.append(",").append(ifhost::JsonText(s.at("curve")[i].at("value")));
    expected += "\r\n";
  }
  EXPECT_EQ(csv.body, expected);
  // */* and JSON beside CSV stay JSON, as for the functions.
  EXPECT_EQ(Post(request.dump(), "*/*").Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(Post(request.dump(), "text/csv, application/json").Header("content-type"),
            "application/json; charset=utf-8");
}

TEST_F(Backtest, ADateWithoutQuotesIsReportedAndTheRestGoesOn) {
  const json scheme = schemes_.at(0);
  const std::string code = scheme.at("stocks")[0].at("code").get<std::string>();
  // Three days of one share gone from both quote tables, inside the holding period of
  // the second date (its days are the period's 22nd to 41st): the 23rd to the 25th.
  const int gap_from = days_[120 + 22];
  const int gap_to = days_[120 + 24];
  const std::string days = "l_date >= " + std::to_string(gap_from) + " and l_date <= " + std::to_string(gap_to) +
                           " and vc_inter_code = '" + code + "'";
  Exec("create table bt_saved_quote as select * from tcl_quote where " + days);
  Exec("create table bt_saved_history as select * from thisstockinfo where " + days);
  Exec("delete from tcl_quote where " + days);
  Exec("delete from thisstockinfo where " + days);
  const json request = MonthlyRequest(scheme, 1);
  const HttpResponse reply = Post(request.dump());
  Exec("insert into tcl_quote select * from bt_saved_quote");
  Exec("insert into thisstockinfo select * from bt_saved_history");
  Exec("drop table bt_saved_quote");
  Exec("drop table bt_saved_history");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = json::parse(reply.body);
  const json& dates = answer.at("dates");
  ASSERT_EQ(dates.size(), DateCount());
  size_t holding_days = 0;
  size_t evaluated_days = 0;
  for (const json& date : dates) {
    SCOPED_TRACE(date.at("date").dump());
    const int from = date.at("holding").at("fromdate");
    const int to = date.at("holding").at("todate");
    const int window_from = date.at("window").at("fromdate");
    const int window_to = date.at("window").at("todate");
    const bool holds_gap = from <= gap_from && gap_to <= to;
    const bool fits_gap = window_from <= gap_to && gap_from <= window_to;
    EXPECT_EQ(date.at("evaluated").get<bool>(), !holds_gap);
    // The regression over the holding days and calc_position over a window holding
    // the gap both answer code 100 with the missing days; the date says so.
    std::string reasons;
    for (const json& f : date.at("failures")) reasons += f.at("reason").get<std::string>() + f.at("missing").dump() + ";";
    if (holds_gap) {
      EXPECT_NE(reasons.find("取组合收益率失败"), std::string::npos) << reasons;
      EXPECT_NE(reasons.find("\"" + code + "\""), std::string::npos) << reasons;
    }
    if (fits_gap) {
      EXPECT_NE(reasons.find("计算头寸失败"), std::string::npos) << reasons;
    }
    if (!holds_gap && !fits_gap) {
      EXPECT_EQ(reasons, "");
    }
    for (const json& p : date.at("positions")) {
      if (p.at("name") == "NaiveHedgeRatio") {
        EXPECT_EQ(p.at("held").get<bool>(), !fits_gap);
      }
      if (p.at("name") == "one_to_one") {
        EXPECT_TRUE(p.at("held").get<bool>());
      }
    }
  }
  for (const json& s : answer.at("strategies")) {
    if (s.at("name") != "none") continue;
    holding_days = static_cast<size_t>(s.at("figures").at("days").get<int>());
    evaluated_days = s.at("curve").size() - 1;
  }
  // Every holding day but the gap's period of 20.
  EXPECT_EQ(holding_days, PeriodDays() - 1 - 20);
  EXPECT_EQ(evaluated_days, PeriodDays() - 1 - 20);
}

TEST_F(Backtest, TheCommandPrintsWhatTheServerAnswers) {
  // `ifhost backtest` runs the same driver with the module in its own process, acting
  // for the ids given, as the server acts for its caller.
  const json request = MonthlyRequest(schemes_.at(0), 2);
  const HttpResponse served = Post(request.dump());
  ASSERT_EQ(served.status, 200) << served.body;
  const auto file = work_.Write("cli-request.json", request.dump());
  const std::vector<std::string> command = {IFHOST_PATH, "backtest", "--in", file.string(), "--corporation-id", "1",
                                            "--department-id", "1", "--workdir", work_.path().string(),
                                            "--log", (work_.path() / "cli.log").string()};
  const ProcessRun run = RunProcess(command);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, served.body + "\n");

  std::vector<std::string> csv = command;
  csv.push_back("--csv");
  const ProcessRun table = RunProcess(csv);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, Post(request.dump(), "text/csv").body);

  // A request the checks refuse is a usage error, with the server's message.
  const ProcessRun refused = RunProcess({IFHOST_PATH, "backtest", "--field", "index=000300SS", "--workdir",
                                         work_.path().string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("backtest needs the field [stocks]"), std::string::npos) << refused.err;
}

TEST_F(Backtest, BadRequestsAreRefusedWithTheFunctionsErrorShape) {
  const json good = MonthlyRequest(schemes_.at(0), 1);
  const auto with = [&good](const char* key, const json& value) {
    json body = good;
    if (value.is_discarded()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    return body.dump();
  };
  const json gone = json::value_t::discarded;
  struct Case {
    std::string body;
    const char* code;
    const char* says;
  } const cases[] = {
      {"[1]", "bad_request", "JSON object"},
      {"{", "bad_request", "JSON object"},
      {std::string(100, '[') + std::string(100, ']'), "bad_request", "JSON object"},
      {with("lookbak", 120), "unknown_field", "[lookbak]"},
      {with("lookback", gone), "missing_field", "[lookback]"},
      {with("stocks", gone), "missing_field", "[stocks]"},
      {with("lookback", 0), "bad_field", "[lookback]"},
      {with("lookback", 1001), "bad_field", "[lookback]"},
      {with("holding", "twenty"), "bad_field", "[holding]"},
      {with("future", 4), "bad_field", "[future]"},
      {with("fromdate", "2022-07-01"), "bad_field", "[fromdate]"},
      {with("stocks", json::array()), "bad_field", "[stocks]"},
      {with("stocks", json::array({{{"code", "600000SS"}, {"amount", 100}, {"price", 1}}})), "unknown_field", "[price]"},
      {with("models", json::array({1})), "bad_field", "[models]"},
      {with("fromdate", 20250101), "bad_request", "after todate"},
      {[&] {
         json body = good;
         body["fromdate"] = days_.front();  // a date every day of the year
         body["holding"] = 1;
         return body.dump();
       }(),
       "bad_request", "rebalancing dates"},
      {with("index", "399001SZ"), "bad_request", "no futures"},
      {with("fromdate", days_.back()), "bad_request", "fewer than two trading days"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    const HttpResponse reply = Post(c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    const json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << reply.body;
    EXPECT_EQ(error["error"]["code"], c.code) << reply.body;
    EXPECT_NE(error["error"]["message"].get<std::string>().find(c.says), std::string::npos) << reply.body;
  }
  HttpConnection http(port());
  EXPECT_EQ(http.Request("GET", "/v1/backtest").status, 405);
}

}  // namespace
