// The Backtest view against the real POST /v1/backtest on the demo data set: the
// request it sends is the portfolio's defaults with L = 120, H = 20, the current
// month's contract and every active model; every figure, date and failure it shows is
// the API's answer to that same request (sent here), formatted by this test's own
// formatter (FormatDecimal); the value chart has one dataset per strategy holding its
// curve's values, and the drawdown chart each curve's fall from its running peak as
// computed here; a share without quotes, or without three days of them, shows its
// failed dates with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "dashboard_fixture.h"
#include "integration/serve_client.h"
#include "support/child_process.h"

namespace {

using nlohmann::json;

// How the view shows each figure of a strategy: decimals and the power of ten (a
// fraction in per cent), or as it is (decimals < 0).
struct Form {
  const char* key;
  int decimals;
  int shift;
};
const Form kFigureForms[] = {
    {"name", -1, 0},       {"kind", -1, 0},        {"model", -1, 0},      {"days", 0, 0},
    {"varianceReduction", 2, 2}, {"inSample", 2, 2}, {"mean", 2, 2},     {"volatility", 2, 2},
    {"var95", 2, 2},       {"cvar95", 2, 2},       {"maxDrawdown", 2, 2}, {"turnover", 0, 0},
    {"rolls", 0, 0},       {"fees", 2, 0},         {"finalValue", 2, 0},
};

std::string ShowDate(const std::string& yyyymmdd) {
  return yyyymmdd.size() == 8 ? yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6) : yyyymmdd;
}

// The shortest text that reads back as `value` (what a browser's String(number) gives).
std::string Shortest(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

class DashboardBacktest : public Dashboard {
 protected:
  // The one request of the view, run: its answer as the API gave it.
  SentRequest Run(const std::string& fragment) {
    Open(fragment);
    const std::vector<SentRequest> sent = ClickRun();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    EXPECT_EQ(sent[0].path, "/v1/backtest");
    return sent[0];
  }

  json Table(const json& shown, const std::string& name) {
    for (const json& part : shown.at("parts")) {
      for (const json& table : part.at("tables")) {
        if (table.at("name") == name) return table;
      }
    }
    return json();
  }

  // Every figure of every strategy, the overfit the gap of in sample over out of
  // sample computed here from the answer's two doubles.
  void ExpectFigures(const json& shown, const json& texts, const json& numbers) {
    const json table = Table(shown, "backtest-figures");
    ASSERT_TRUE(table.is_object()) << "no table of figures";
    const json& strategies = texts.at("strategies");
    ASSERT_EQ(table.at("rows").size(), strategies.size());
    for (const json& row : table.at("rows")) {
      const size_t i = row.at("row");
      const json& s = strategies.at(i);
      SCOPED_TRACE(s.at("name").get<std::string>());
      const json& cells = row.at("cells");
      for (const Form& f : kFigureForms) {
        SCOPED_TRACE(f.key);
        const json& value = s.contains(f.key) ? s.at(f.key) : s.at("figures").at(f.key);
        const std::string text = value.get<std::string>();
        EXPECT_EQ(cells.value(f.key, "(none)"), f.decimals < 0 ? text : FormatDecimal(text, f.decimals, f.shift));
      }
      const json& figures = numbers.at("strategies").at(i).at("figures");
      std::string gap;
      if (figures.at("inSample").is_number() && figures.at("varianceReduction").is_number()) {
        gap = FormatDecimal(
            Shortest(figures.at("inSample").get<double>() - figures.at("varianceReduction").get<double>()), 2, 2);
      }
      EXPECT_EQ(cells.value("overfit", "(none)"), gap);
      // A model's in-sample figure is its HEI: the baselines have none.
      EXPECT_EQ(figures.at("inSample").is_number(), s.at("kind") == "model");
    }
  }

  // Each date: its contract, value and price, and each strategy's ratio and
  // contracts held (none where it holds nothing).
  void ExpectDates(const json& shown, const json& texts) {
    const json table = Table(shown, "backtest-dates");
    ASSERT_TRUE(table.is_object()) << "no table of dates";
    const json& dates = texts.at("dates");
    ASSERT_EQ(table.at("rows").size(), dates.size());
    const json& strategies = texts.at("strategies");
    EXPECT_EQ(table.at("columns").size(), 5 + 2 * strategies.size());
    for (const json& row : table.at("rows")) {
      const json& d = dates.at(row.at("row").get<size_t>());
      SCOPED_TRACE(d.at("date").get<std::string>());
      const json& cells = row.at("cells");
      EXPECT_EQ(cells.value("date", ""), ShowDate(d.at("date")));
      EXPECT_EQ(cells.value("contract", ""), d.at("contract"));
      EXPECT_EQ(cells.value("value", ""), FormatDecimal(d.at("value"), 2, 0));
      EXPECT_EQ(cells.value("price", ""), FormatDecimal(d.at("price"), 2, 0));
      EXPECT_EQ(cells.value("evaluated", ""), d.at("evaluated") == "true" ? "yes" : "no");
      ASSERT_EQ(d.at("positions").size(), strategies.size());
      for (const json& p : d.at("positions")) {
        const std::string name = p.at("name");
        SCOPED_TRACE(name);
        EXPECT_EQ(cells.value("ratio." + name, "(none)"), FormatDecimal(p.at("ratio"), 2, 2));
        EXPECT_EQ(cells.value("contracts." + name, "(none)"),
                  p.at("held") == "true" ? FormatDecimal(p.at("contracts"), 0, 0) : "");
      }
    }
  }

  // One dataset per strategy with its curve's values over the curve's days, and
  // its drawdown: value / the running peak − 1.
  void ExpectCharts(const json& numbers) {
    const json charts = page_->Evaluate(R"JS((() => {
      const of = (name) => {
        const chart = Chart.getChart(document.querySelector(`[data-chart=${name}] canvas`));
        return chart ? {labels: chart.data.labels, datasets: chart.data.datasets.map((d) => ({key: d.key, data: d.data,
          dashed: Array.isArray(d.borderDash) && d.borderDash.length > 0}))} : null;
      };
      return {value: of('backtest-value'), drawdown: of('backtest-drawdown')};
    })())JS");
    ASSERT_TRUE(charts.at("value").is_object()) << "no value chart";
    ASSERT_TRUE(charts.at("drawdown").is_object()) << "no drawdown chart";
    const json& strategies = numbers.at("strategies");
    const json& value = charts.at("value");
    const json& fall = charts.at("drawdown");
    ASSERT_EQ(value.at("datasets").size(), strategies.size());
    ASSERT_EQ(fall.at("datasets").size(), strategies.size());
    const json& curve0 = strategies.at(0).at("curve");
    ASSERT_EQ(value.at("labels").size(), curve0.size());
    for (size_t k = 0; k < curve0.size(); ++k) {
      EXPECT_EQ(value["labels"][k], ShowDate(std::to_string(curve0[k].at("date").get<int>())));
    }
    for (size_t i = 0; i < strategies.size(); ++i) {
      const json& s = strategies[i];
      SCOPED_TRACE(s.at("name").get<std::string>());
      EXPECT_EQ(value["datasets"][i].at("key"), s.at("name"));
      EXPECT_EQ(fall["datasets"][i].at("key"), s.at("name"));
      // The unhedged portfolio is the dashed line.
      EXPECT_EQ(value["datasets"][i].at("dashed").get<bool>(), s.at("name") == "none");
      const json& data = value["datasets"][i].at("data");
      const json& drawn = fall["datasets"][i].at("data");
      const json& curve = s.at("curve");
      ASSERT_EQ(data.size(), curve.size());
      ASSERT_EQ(drawn.size(), curve.size());
      double peak = 0;
      for (size_t k = 0; k < curve.size(); ++k) {
        const double v = curve[k].at("value").get<double>();
        EXPECT_EQ(data[k].get<double>(), v) << "day " << k;
        peak = k == 0 || v > peak ? v : peak;
        EXPECT_DOUBLE_EQ(drawn[k].get<double>(), v / peak - 1) << "day " << k;
      }
    }
  }
};

// The demo portfolio over the default window: six dates of 20 days (the window's 120
// trading days), the baselines and every active model, and nothing failed.
TEST_F(DashboardBacktest, ShowsTheApisAnswerToItsRequest) {
  const SentRequest sent = Run("v=backtest");
  ASSERT_EQ(sent.status, 200) << sent.answer.raw.substr(0, 300);
  const json request = json::parse(sent.body);
  const json& days = world_->reference.at("tradingDays");
  const json& scheme = world_->reference.at("schemes").at(0);
  EXPECT_EQ(request.value("fromdate", json()), days.at(days.size() - 120));
  EXPECT_EQ(request.value("todate", json()), days.back());
  EXPECT_EQ(request.value("index", json()), scheme.at("index"));
  EXPECT_EQ(request.value("lookback", json()), 120);
  EXPECT_EQ(request.value("holding", json()), 20);
  EXPECT_EQ(request.value("future", json()), 0);
  EXPECT_FALSE(request.contains("models")) << "every active model is the default";
  ASSERT_EQ(request.at("stocks").size(), scheme.at("stocks").size());
  for (const json& stock : request.at("stocks")) EXPECT_FALSE(stock.contains("price")) << stock.dump();

  const json texts = JsonWithNumbersAsText(sent.answer.raw);
  const json numbers = json::parse(sent.answer.raw);
  ASSERT_GE(numbers.at("strategies").size(), 4u);
  ASSERT_EQ(numbers.at("dates").size(), 6u);
  const json shown = Shown();
  ASSERT_EQ(shown.at("parts").size(), 1u);
  EXPECT_EQ(shown["parts"][0].value("code", json()), "0");
  // The fee rate was read (feeFailure null): fees are counted, nothing said of them.
  EXPECT_TRUE(numbers.at("feeFailure").is_null());
  EXPECT_EQ(shown["parts"][0].value("status", ""),
            "6 rebalancing dates, " + std::to_string(numbers.at("strategies").size()) + " strategies; no failure");
  ExpectFigures(shown, texts, numbers);
  ExpectDates(shown, texts);
  ExpectCharts(numbers);
  EXPECT_FALSE(Table(shown, "backtest-failures").is_object()) << "a failure on the demo data set";
  EXPECT_EQ(EvaluateText("document.querySelector('[data-failures=\"0\"]') ? 'none' : 'some'"), "none");

  // The raw download is the answer; the figures' CSV each value's JSON text.
  std::string name;
  Click("button[data-download=raw]");
  EXPECT_EQ(world_->browser->WaitForDownload(&name), sent.answer.raw);
  Click("button[data-download=csv][data-table=backtest-figures]");
  const auto csv = ReadCsv(world_->browser->WaitForDownload(&name));
  ASSERT_EQ(csv.size(), numbers.at("strategies").size() + 1);
  EXPECT_EQ(csv[0].at(0), "name");
  for (size_t i = 0; i < numbers.at("strategies").size(); ++i) {
    EXPECT_EQ(csv[i + 1].at(0), texts["strategies"][i].at("name"));
    EXPECT_EQ(csv[i + 1].at(3), texts["strategies"][i]["figures"].at("days"));
  }

  // The models of the answer become its choices, every one checked.
  const json choices = page_->Evaluate(
      "[...document.querySelectorAll('#field-models input[type=checkbox]')].map((i) => [i.value, i.checked])");
  std::vector<json> models;
  for (const json& s : texts.at("strategies")) {
    if (s.at("kind") == "model") models.push_back(json::array({s.at("name"), true}));
  }
  EXPECT_EQ(choices, json(models));
  ExpectNoHorizontalOverflow();
  ExpectNoPageProblems();
}

// Fields in the URL become the request; one model chosen is the only model asked.
TEST_F(DashboardBacktest, SendsTheFieldsOfTheUrl) {
  const SentRequest sent =
      Run("v=backtest&backtest.lookback=60&backtest.holding=30&backtest.future=1&backtest.models=NaiveHedgeRatio");
  const json request = json::parse(sent.body);
  EXPECT_EQ(request.value("lookback", json()), 60);
  EXPECT_EQ(request.value("holding", json()), 30);
  EXPECT_EQ(request.value("future", json()), 1);
  EXPECT_EQ(request.value("models", json()), json::array({"NaiveHedgeRatio"}));
  const json numbers = json::parse(sent.answer.raw);
  std::vector<std::string> names;
  for (const json& s : numbers.at("strategies")) names.push_back(s.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"none", "one_to_one", "full_window_beta", "NaiveHedgeRatio"}));
  const json shown = Shown();
  ExpectFigures(shown, JsonWithNumbersAsText(sent.answer.raw), numbers);
  EXPECT_EQ(EvaluateText("document.querySelector('#field-lookback').value"), "60");
  EXPECT_EQ(EvaluateText("document.querySelector('#field-future').value"), "1");
  ExpectNoPageProblems();
}

// Runs SQL on the world's database through ifdb (the query library).
void Sql(const std::string& statements) {
  const TempDir dir;
  const auto script = dir.Write("statements.sql", statements);
  const ProcessRun run = RunProcess({IFDB_PATH, "load", "--backend", "sqlite", "--path",
                                     DashboardWorld::Get().db.string(), script.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
}

// Every failure of the answer, one row each in its order: its date, strategy, the
// module's reason and its English, the missing quotes. Returns the rows' reasons.
std::vector<std::string> ExpectFailuresShown(const json& shown, const json& texts) {
  std::vector<std::string> reasons;
  json table;
  for (const json& t : shown.at("parts").at(0).at("tables")) {
    if (t.at("name") == "backtest-failures") table = t;
  }
  EXPECT_TRUE(table.is_object()) << "no failed dates shown";
  if (!table.is_object()) return reasons;
  std::vector<json> expected;
  for (const json& d : texts.at("dates")) {
    for (const json& f : d.at("failures")) expected.push_back({{"date", d.at("date")}, {"failure", f}});
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(table.at("rows").size(), expected.size());
  if (table.at("rows").size() != expected.size()) return reasons;
  size_t glossed = 0;
  for (const json& row : table.at("rows")) {
    const json& e = expected.at(row.at("row").get<size_t>());
    const json& f = e.at("failure");
    SCOPED_TRACE(f.dump());
    const json& cells = row.at("cells");
    EXPECT_EQ(cells.value("date", ""), ShowDate(e.at("date")));
    EXPECT_EQ(cells.value("strategy", ""), f.at("strategy") == "" ? "every strategy" : f.at("strategy").get<std::string>());
    EXPECT_EQ(cells.value("reason", ""), f.at("reason"));
    std::string missing;
    for (const json& m : f.at("missing")) {
      missing += (missing.empty() ? "" : "; ") + m.at("code").get<std::string>() + " " + ShowDate(m.at("date"));
    }
    EXPECT_EQ(cells.value("missing", ""), missing);
    if (cells.value("english", "") != "") ++glossed;
    reasons.push_back(f.at("reason"));
  }
  EXPECT_EQ(glossed, expected.size()) << "a reason without its English";
  EXPECT_NE(shown["parts"][0].value("status", "").find("with failures"), std::string::npos);
  return reasons;
}

// A backtest takes seconds: while its request is held the progress line names it
// and Cancel gives it up, as for the functions.
TEST_F(DashboardBacktest, ShowsProgressAndCanBeCancelled) {
  Open("v=backtest");
  Click("#run");
  const json held = page_->WaitForHeldRequest();
  EXPECT_NE(held.at("request").at("url").get<std::string>().find("/v1/backtest"), std::string::npos);
  const json running = page_->Evaluate(R"JS(({
    progress: !document.getElementById('progress').hidden,
    text: document.getElementById('progress').textContent,
    cancel: !document.getElementById('cancel').hidden,
    busy: document.body.dataset.busy === '1'}))JS");
  EXPECT_EQ(running, (json{{"progress", true}, {"text", running.at("text")}, {"cancel", true}, {"busy", true}}));
  EXPECT_NE(running.at("text").get<std::string>().find("Running backtest"), std::string::npos) << running.dump();
  Click("#cancel");
  page_->WaitFor("document.querySelector('#answer #status[data-outcome=cancelled]')", "the cancelled status");
  static_cast<void>(page_->Release(held));
  EXPECT_EQ(EvaluateText("document.body.dataset.busy ?? ''"), "");
  EXPECT_TRUE(Shown().at("parts").empty());
  ExpectNoPageProblems();
}

// The models of an answer are its checkboxes: one unchecked, the URL keeps the
// others and the next request asks for them alone; the last one checked stays.
TEST_F(DashboardBacktest, SendsTheModelsChecked) {
  const SentRequest first = Run("v=backtest");
  const json answer = json::parse(first.answer.raw);
  std::vector<std::string> models;
  for (const json& s : answer.at("strategies")) {
    if (s.at("kind") == "model") models.push_back(s.at("name"));
  }
  ASSERT_GE(models.size(), 2u) << first.body << "\n" << first.answer.raw.substr(0, 400);
  Click("#field-models input[data-choice=" + json(models[0]).dump() + "]");
  std::string kept;
  for (size_t i = 1; i < models.size(); ++i) kept += (kept.empty() ? "" : ",") + models[i];
  EXPECT_NE(EvaluateText("decodeURIComponent(location.hash)").find("backtest.models=" + kept), std::string::npos)
      << EvaluateText("location.hash");
  const std::vector<SentRequest> sent = ClickRun();
  ASSERT_EQ(sent.size(), 1u);
  const json request = json::parse(sent[0].body);
  EXPECT_EQ(request.value("models", json()), json(std::vector<std::string>(models.begin() + 1, models.end())));
  const json second = json::parse(sent[0].answer.raw);
  std::vector<std::string> names;
  for (const json& s : second.at("strategies")) {
    if (s.at("kind") == "model") names.push_back(s.at("name"));
  }
  EXPECT_EQ(names, std::vector<std::string>(models.begin() + 1, models.end()));
  // Unchecking all but one: that one cannot be unchecked.
  for (size_t i = 1; i + 1 < models.size(); ++i) Click("#field-models input[data-choice=" + json(models[i]).dump() + "]");
  EXPECT_EQ(page_->Evaluate("document.querySelector('#field-models input[data-choice=" + json(models.back()).dump() +
                            "]').disabled"),
            true);
  EXPECT_EQ(page_->Evaluate("[...document.querySelectorAll('#field-models input:checked')].length"), 1);
  ExpectNoPageProblems();
}

// A share the data set has no quote of: every date fails, its reason a missing
// quote of that share (in English too), and nothing is held.
TEST_F(DashboardBacktest, ShowsTheFailedDatesOfAShareWithoutQuotes) {
  const json& scheme = world_->reference.at("schemes").at(0);
  std::string stocks;
  for (const json& s : scheme.at("stocks")) {
    stocks += s.at("code").get<std::string>() + ":" + std::to_string(s.at("amount").get<long long>()) + ":1,";
  }
  stocks += "999999SS:1000:1";
  const SentRequest sent = Run("v=backtest&s=" + stocks);
  ASSERT_EQ(sent.status, 200) << sent.answer.raw.substr(0, 300);
  const json texts = JsonWithNumbersAsText(sent.answer.raw);
  const json shown = Shown();
  for (const json& d : texts.at("dates")) EXPECT_FALSE(d.at("failures").empty()) << d.dump();
  const std::vector<std::string> reasons = ExpectFailuresShown(shown, texts);
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "缺少证券行情"), reasons.end());
  EXPECT_EQ(page_->Evaluate("[...document.querySelectorAll('[data-table=backtest-failures] td[data-key=english]')]"
                            ".some((td) => td.textContent === 'Stock quotes are missing')"),
            true);
  EXPECT_EQ(EvaluateText("document.querySelector('#answer .status').getAttribute('role')"), "alert");
  ExpectNoPageProblems();
}

// Three days of one share gone from both quote tables inside the second date's
// holding days (the window's 23rd to 25th trading days): the first date is held and
// evaluated; the second is not evaluated (its portfolio yields lack the days), the
// later ones cannot be fitted (their lookback windows hold the gap); the figures and
// dates are still the answer's.
TEST_F(DashboardBacktest, ShowsTheFailedDatesOfAGapInTheQuotes) {
  const json& days = world_->reference.at("tradingDays");
  const json& scheme = world_->reference.at("schemes").at(0);
  const std::string code = scheme.at("stocks").at(0).at("code");
  const size_t first = days.size() - 120;
  const std::string where = "l_date >= " + std::to_string(days.at(first + 22).get<int>()) + " and l_date <= " +
                            std::to_string(days.at(first + 24).get<int>()) + " and vc_inter_code = '" + code + "'";
  Sql("create table bt_saved_quote as select * from tcl_quote where " + where + ";\n"
      "create table bt_saved_history as select * from thisstockinfo where " + where + ";\n"
      "delete from tcl_quote where " + where + ";\ndelete from thisstockinfo where " + where + ";\n");
  SentRequest sent;
  {
    // The quotes go back however the run ends: the world serves the later tests.
    struct PutBack {
      ~PutBack() {
        Sql("insert into tcl_quote select * from bt_saved_quote;\n"
            "insert into thisstockinfo select * from bt_saved_history;\n"
            "drop table bt_saved_quote;\ndrop table bt_saved_history;\n");
      }
    } put_back;
    sent = Run("v=backtest");
  }
  ASSERT_EQ(sent.status, 200) << sent.answer.raw.substr(0, 300);
  const json texts = JsonWithNumbersAsText(sent.answer.raw);
  const json numbers = json::parse(sent.answer.raw);
  const json& dates = texts.at("dates");
  ASSERT_EQ(dates.size(), 6u);
  EXPECT_TRUE(dates[0].at("failures").empty()) << dates[0].dump();
  EXPECT_EQ(dates[1].at("evaluated"), "false");
  for (size_t k = 1; k < dates.size(); ++k) EXPECT_FALSE(dates[k].at("failures").empty()) << k;
  const json shown = Shown();
  const std::vector<std::string> reasons = ExpectFailuresShown(shown, texts);
  const auto has = [&](const std::string& start) {
    return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& r) { return r.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(has("取组合收益率失败:")) << "the second date's holding days";
  EXPECT_TRUE(has("计算头寸失败:")) << "a window holding the gap";
  ExpectFigures(shown, texts, numbers);
  ExpectDates(shown, texts);
  ExpectCharts(numbers);
  ExpectNoPageProblems();
}

}  // namespace
