// Each of the nine views as a person uses it, against the real service: opened,
// run with its Run button, the request it sent is the portfolio's defaults, every
// figure and table cell it shows is the API's answer to that request, every chart
// is drawn, the CSV and raw downloads are the table and the answer, and the page
// fits a desktop and a narrow window (screenshots of both in build/screenshots).
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "dashboard_fixture.h"

namespace {

using nlohmann::json;

struct ViewCase {
  const char* view;
  const char* function;  // what it asks
  bool portfolio;        // its request carries the portfolio panel's window and stocks
  bool priced;           // … with the stocks' prices
  bool text;             // a text function: the module's answer is XML
  int charts;
  const char* companion = nullptr;  // another function its charts read, asked after its own
};

const ViewCase kViews[] = {
    // The scatter and the cumulative yields.
    {"regression", "hedging_regression", true, false, true, 2},
    // The rolling beta with its band and the full window's beta (a regression), the correlation.
    {"timevarying", "time_varying", true, false, true, 2, "hedging_regression"},
    {"position", "calc_position", true, true, true, 1},
    {"contracts", "select_contract", true, true, true, 1},
    {"scenarios", "scenario_analysis", true, true, true, 2},
    {"margin", "deposit_analysis", false, false, false, 2},  // a long and a short position, one chart each
    {"replay", "history_reprodcut", false, false, false, 3},  // with the drawdowns
    {"tracking", "hedging_tracking", false, false, true, 1},
    {"trend", "trend_analysis", false, false, true, 4},  // with the drawdown
};

void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.view; }

class DashboardView : public Dashboard, public ::testing::WithParamInterface<ViewCase> {
 protected:
  // The default portfolio: the last 120 trading days of the calendar, the first
  // scheme's index and holdings, as the reference data has them, sent as typed
  // fields (dates and amounts integers, prices numbers); the prices only to the
  // functions that value the portfolio.
  void ExpectDefaultPortfolio(const std::string& body, bool priced) {
    const json request = json::parse(body);
    const json& days = world_->reference.at("tradingDays");
    const json& scheme = world_->reference.at("schemes").at(0);
    EXPECT_EQ(request.value("fromdate", json()), days.at(days.size() - 120)) << body.substr(0, 300);
    EXPECT_EQ(request.value("todate", json()), days.back());
    EXPECT_EQ(request.value("index", json()), scheme.at("index"));
    ASSERT_TRUE(request.contains("stocks")) << body.substr(0, 300);
    const json& stocks = request.at("stocks");
    ASSERT_EQ(stocks.size(), scheme.at("stocks").size());
    for (size_t i = 0; i < stocks.size(); ++i) {
      const json& held = scheme["stocks"][i];
      SCOPED_TRACE(held.dump());
      EXPECT_EQ(stocks[i].at("code"), held.at("code"));
      ASSERT_TRUE(stocks[i].at("amount").is_number_integer()) << stocks[i].dump();
      EXPECT_EQ(stocks[i].at("amount").get<long long>(), held.at("amount").get<long long>());
      if (priced) {
        ASSERT_TRUE(stocks[i].at("price").is_number()) << stocks[i].dump();
        EXPECT_EQ(stocks[i].at("price").get<double>(), held.at("price").get<double>());
      } else {
        EXPECT_FALSE(stocks[i].contains("price")) << stocks[i].dump();
      }
    }
  }

  void ExpectChartsDrawn(const json& shown, int expected) {
    int charts = 0;
    for (const json& part : shown.at("parts")) {
      for (const json& chart : part.at("charts")) {
        ++charts;
        SCOPED_TRACE(chart.dump());
        EXPECT_GT(chart.at("colours").get<int>(), 1) << "a blank canvas";
        EXPECT_GT(chart.at("coloured").get<int>(), 0) << "no data drawn";
      }
    }
    EXPECT_EQ(charts, expected);
  }

  // Each part's raw download is the API's typed answer; each table's CSV has its
  // columns and the answer's rows, each value the text of the answer's JSON.
  void ExpectDownloads(const json& shown, const std::vector<SentRequest>& sent) {
    ASSERT_EQ(shown.at("parts").size(), sent.size());
    for (size_t p = 0; p < sent.size(); ++p) {
      const json& part = shown["parts"][p];
      const std::string section = "section.part[data-part=" + part.at("label").dump() + "] ";
      const SentRequest* request = RequestOfPart(part.at("label"), sent);
      ASSERT_NE(request, nullptr) << part.at("label");
      std::string name;
      Click(section + "button[data-download=raw]");
      EXPECT_EQ(world_->browser->WaitForDownload(&name), request->answer.raw) << name;
      for (const json& table : part.at("tables")) {
        const std::string source = table.at("source");
        SCOPED_TRACE("CSV of " + table.at("name").get<std::string>());
        Click(section + "button[data-download=csv][data-table=" + table.at("name").dump() + "]");
        const auto csv = ReadCsv(world_->browser->WaitForDownload(&name));
        const std::vector<Row>& rows = request->answer.RowsOf(source);
        ASSERT_EQ(csv.size(), rows.size() + 1) << name;
        std::vector<std::string> header;
        for (const json& key : table.at("columns")) header.push_back(key);
        EXPECT_EQ(csv[0], header);
        for (size_t i = 0; i < rows.size(); ++i) {
          std::vector<std::string> expected;
          for (const std::string& key : header) expected.push_back(AnswerValue(source, rows[i], key));
          EXPECT_EQ(csv[i + 1], expected) << "row " << i;
        }
      }
    }
  }
};

TEST_P(DashboardView, ShowsTheApisAnswerToItsRequest) {
  const ViewCase& c = GetParam();
  Open(std::string("v=") + c.view);
  const std::vector<SentRequest> all = ClickRun();
  ASSERT_FALSE(all.empty());
  const std::vector<SentRequest> sent = OwnRequests(all);
  // After the view's own requests, its companion's, one, with the same window and stocks.
  ASSERT_EQ(all.size(), sent.size() + (c.companion != nullptr ? 1 : 0));
  if (c.companion != nullptr) {
    const SentRequest& companion = all.back();
    EXPECT_EQ(companion.path, std::string("/v1/functions/") + c.companion);
    EXPECT_EQ(companion.answer.code, "0") << companion.answer.msg;
    ExpectDefaultPortfolio(companion.body, false);
  }
  for (const SentRequest& request : sent) {
    EXPECT_EQ(request.path, std::string("/v1/functions/") + c.function);
    // The defaults make a request the service answers with figures.
    EXPECT_EQ(request.answer.code, "0") << request.answer.msg;
    if (c.portfolio) ExpectDefaultPortfolio(request.body, c.priced);
  }
  const json shown = Shown();
  ExpectShowsAnswers(shown, sent);
  int rows = 0;
  for (const json& part : shown.at("parts")) {
    for (const json& table : part.at("tables")) rows += static_cast<int>(table.at("rows").size());
  }
  EXPECT_GT(rows, 0) << "no table rows";
  ExpectChartsDrawn(shown, c.charts);
  if (c.text) ExpectFiguresAsPrinted(shown, sent);
  ExpectDownloads(shown, sent);
  ExpectNoHorizontalOverflow();
  Screenshot(std::string(c.view) + "-1280");

  page_->SetViewport(400, 800);
  // Chart.js follows its box's new width on its own.
  page_->WaitFor("[...document.querySelectorAll('#answer canvas')].every("
                 "(c) => Math.abs(c.width - c.parentElement.clientWidth) <= 1)",
                 "the charts to follow the narrow window", std::chrono::seconds(15));
  ExpectChartsDrawn(Shown(), c.charts);
  ExpectNoHorizontalOverflow();
  Screenshot(std::string(c.view) + "-400");
  ExpectNoPageProblems();
}

INSTANTIATE_TEST_SUITE_P(Views, DashboardView, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.view); });

}  // namespace
