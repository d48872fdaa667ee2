// The analyst's charts against the real service: each chart's datasets, read from
// its Chart.js instance, against the test's own computation from the typed answer
// of the same request (cumulative yields compounded here, drawdowns, the band of the
// rolling beta from beta, correlation and the window, R² and the t-statistic from
// the yields, each contract's five basis points, the top N schemes), the controls
// (the range of days, N and the figure), the derived series' functions called in
// the page with inputs worked out by hand, and a screenshot of every view at a
// desktop and a phone's width.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dashboard_fixture.h"

namespace {

// A day of the answer (yyyymmdd) as the page shows it.
std::string ShownDate(const std::string& day) {
  return day.size() == 8 ? day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6) : day;
}

using nlohmann::json;
using Series = std::vector<std::optional<double>>;

double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

double ValueOf(const Row& row, const std::string& key) {
  const auto it = row.find(key);
  if (it == row.end()) throw std::runtime_error("no " + key + " in the answer's row");
  return Number(it->second);
}

// The rows of `source`, oldest first (the module answers the most recent first).
std::vector<Row> Ascending(const ApiAnswer& answer, const std::string& source) {
  std::vector<Row> rows = answer.RowsOf(source);
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// Equal within a relative 1e-9: the page's arithmetic in another order may differ in
// the last bits.
void ExpectSeries(const json& shown, const Series& expected, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(shown.is_array()) << shown.dump().substr(0, 200);
  ASSERT_EQ(shown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!expected[i]) {
      EXPECT_TRUE(shown[i].is_null()) << "point " << i << ": " << shown[i].dump();
      continue;
    }
    ASSERT_TRUE(shown[i].is_number()) << "point " << i << ": " << shown[i].dump();
    const double e = *expected[i];
    EXPECT_NEAR(shown[i].get<double>(), e, 1e-9 * std::max(1.0, std::fabs(e))) << "point " << i;
  }
}

class DashboardCharts : public Dashboard {
 protected:
  // {labels, datasets: [{key, label, data}], xmin, xmax} of the chart marked
  // data-chart=NAME in the answer.
  json ChartData(const std::string& name) {
    return page_->Evaluate(R"JS((() => {
      const box = document.querySelector('#answer [data-chart=)JS" + json(name).dump() + R"JS(]');
      if (!box) throw new Error('no chart )JS" + name + R"JS(');
      const chart = Chart.getChart(box.querySelector('canvas'));
      if (!chart) throw new Error('chart )JS" + name + R"JS( is not drawn');
      return {labels: chart.data.labels, xmin: chart.scales.x.min, xmax: chart.scales.x.max,
        datasets: chart.data.datasets.map((d) => ({key: d.key ?? null, label: d.label, data: d.data}))};
    })())JS");
  }

  static json Dataset(const json& chart, const std::string& key) {
    for (const json& d : chart.at("datasets")) {
      if (d.at("key") == key) return d;
    }
    ADD_FAILURE() << "no dataset " << key << " in " << chart.dump().substr(0, 300);
    return json::object({{"data", json::array()}});
  }

  // A figure of the answer's figure list as shown.
  std::string FigureShown(const std::string& key) {
    return EvaluateText("document.querySelector('#answer dl[data-source] dd[data-key=" + key + "]')?.textContent ?? ''");
  }

  // Sets a control's value and fires the event the page listens for.
  void SetControl(const std::string& selector, const std::string& value, const std::string& event) {
    page_->Evaluate("(() => { const n = document.querySelector(" + json(selector).dump() +
                    "); if (!n) throw new Error('no control'); n.value = " + json(value).dump() +
                    "; n.dispatchEvent(new Event(" + json(event).dump() + ", {bubbles: true})); })()");
  }

  std::vector<SentRequest> Run(const std::string& fragment) {
    Open(fragment);
    std::vector<SentRequest> sent = ClickRun();
    EXPECT_FALSE(sent.empty());
    for (const SentRequest& request : sent) EXPECT_EQ(request.answer.code, "0") << request.answer.msg;
    return sent;
  }
};

// Compounded here: Π(1 + r) − 1 day by day, oldest first.
Series Compounded(const std::vector<double>& yields) {
  Series out;
  double level = 1;
  for (double r : yields) {
    level *= 1 + r;
    out.push_back(level - 1);
  }
  return out;
}

// Underwater: (1 + y) / the highest 1 + y so far (1 before the first day) − 1.
Series Underwater(const std::vector<double>& yields) {
  Series out;
  double high = 1;
  for (double y : yields) {
    high = std::max(high, 1 + y);
    out.push_back((1 + y) / high - 1);
  }
  return out;
}

// A ratio as the page shows one: four decimals, rounded half away from zero, with
// thousands separators (the fixture's formatter, written apart from the page's).
std::string RatioShown(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.12f", value);
  return FormatDecimal(text, 4, 0);
}

// ---- the derived series, called in the page --------------------------------------------

// Each function of js/charts.js with a small input whose answer was worked out by hand.
struct DerivedCase {
  const char* name;
  const char* call;      // an expression over the module `m`
  const char* expected;  // JSON; numbers within 1e-6
};

const DerivedCase kDerived[] = {
    // 1.1 → 1.1·0.8 = 0.88 → (a missing day) → 0.88·1.05 = 0.924
    {"Cumulative", "m.cumulative([0.1, -0.2, null, 0.05])", "[0.1, -0.12, null, -0.076]"},
    // 0.02 − 1.5·0.01, −0.01 − 1.5·0.03, a missing side
    {"Hedged", "m.hedgedYields([0.02, -0.01, 0.01], [0.01, 0.03, null], 1.5)", "[0.005, -0.055, null]"},
    // highs 1, 1.2, 1.2, 1.5, 1.5: 0, 0, 0.9/1.2 − 1, 0, 1.2/1.5 − 1
    {"Drawdown", "m.drawdown([1, 1.2, 0.9, 1.5, 1.2])", "[0, 0, -0.25, 0, -0.2]"},
    // from a start of 1: a first day's loss is a drawdown; a wiped-out level has none
    {"DrawdownFromStart", "m.drawdown([0.95, 1.1, 0, 0.99], 1)", "[-0.05, 0, null, -0.1]"},
    // 1.2·sqrt((1 − 0.36) / (20 · 0.36)) = 1.2·sqrt(0.0888…) = 0.357771
    {"BetaSe", "m.betaSe(1.2, 0.6, 22)", "0.357771"},
    {"BetaSeNegativeBeta", "m.betaSe(-1.2, -0.6, 22)", "0.357771"},
    // ρ = 0: 0/0, no band; two days: no degrees of freedom; |ρ| = 1: no error
    {"BetaSeNoCorrelation", "m.betaSe(0.4, 0, 22)", "null"},
    {"BetaSeTwoDays", "m.betaSe(1, 0.5, 2)", "null"},
    {"BetaSePerfect", "m.betaSe(0.8, 1, 10)", "0"},
    // 1.2 ± 2·0.357771; the second day ρ = 0
    {"Band", "m.betaBand([1.2, 0.4], [0.6, 0], 22)", R"({"lower": [0.484458, null], "upper": [1.915542, null]})"},
    // y = 2, 3, 5, 6 on x = 1…4: Sxx 5, Sxy 7, slope 1.4, intercept 0.5, residuals
    // .1 −.3 .3 −.1, SSE .2, s = sqrt(.2/2) = 0.316228, SE = s/sqrt(5) = 0.141421,
    // t = 1.4/0.141421 = 9.899495, R² = 0.98² = 0.9604
    {"RegressionStats", "m.regressionStats([1, 2, 3, 4], [2, 3, 5, 6], 1.4, 0.98)",
     R"({"n": 4, "r2": 0.9604, "s": 0.316228, "seBeta": 0.141421, "t": 9.899495})"},
    {"RegressionStatsTooFew", "m.regressionStats([1, 2], [2, 3], 1, 1)",
     R"({"n": 2, "r2": 1, "s": null, "seBeta": null, "t": null})"},
    // the largest first, ties in order, a missing value last
    {"TopN", "m.topN([3, null, 5, 5, 1], 3)", "[2, 3, 0]"},
    {"TopNAll", "m.topN([null, 1, 2], 5)", "[2, 1, 0]"},
};

void PrintTo(const DerivedCase& c, std::ostream* out) { *out << c.name; }

void ExpectJsonNear(const json& shown, const json& expected, const std::string& path) {
  if (expected.is_number()) {
    ASSERT_TRUE(shown.is_number()) << path << ": " << shown.dump();
    EXPECT_NEAR(shown.get<double>(), expected.get<double>(), 1e-6) << path;
  } else if (expected.is_array()) {
    ASSERT_TRUE(shown.is_array()) << path << ": " << shown.dump();
    ASSERT_EQ(shown.size(), expected.size()) << path << ": " << shown.dump();
    for (size_t i = 0; i < expected.size(); ++i) ExpectJsonNear(shown[i], expected[i], path + "[" + std::to_string(i) + "]");
  } else if (expected.is_object()) {
    ASSERT_TRUE(shown.is_object()) << path << ": " << shown.dump();
    for (const auto& [key, value] : expected.items()) {
      ASSERT_TRUE(shown.contains(key)) << path << ": no " << key << " in " << shown.dump();
      ExpectJsonNear(shown.at(key), value, path + "." + key);
    }
  } else {
    EXPECT_EQ(shown, expected) << path;
  }
}

class DashboardDerived : public DashboardCharts, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(DashboardDerived, IsTheHandCalculation) {
  const DerivedCase& c = GetParam();
  Open("v=regression");
  const json shown = page_->Evaluate(std::string("import('/js/charts.js').then((m) => ") + c.call + ")");
  ExpectJsonNear(shown, json::parse(c.expected), c.call);
}

INSTANTIATE_TEST_SUITE_P(Functions, DashboardDerived, ::testing::ValuesIn(kDerived),
                         [](const ::testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

// ---- the views' charts ------------------------------------------------------------------------

// Cumulative yields of the portfolio, the index and the portfolio hedged at the
// answer's beta (r_p − β·r_i compounded), and n, R² = corr² and t = β / SE(β) with
// SE(β) = s / sqrt(Σ(x − x̄)²), s the residual standard error of the least-squares
// line through the answer's yields, computed here; s is the answer's own se.
TEST_F(DashboardCharts, RegressionShowsCumulativeYieldsAndTheBetasStatistics) {
  const std::vector<SentRequest> sent = Run("v=regression");
  ASSERT_EQ(sent.size(), 1u);
  const ApiAnswer& answer = sent[0].answer;
  const Row& summary = answer.RowsOf("regression").at(0);
  const double beta = ValueOf(summary, "beta");
  const double corr = ValueOf(summary, "corr");
  std::vector<double> p, x, hedged;
  for (const Row& day : Ascending(answer, "yield")) {
    p.push_back(ValueOf(day, "combi"));
    x.push_back(ValueOf(day, "index"));
    hedged.push_back(p.back() - beta * x.back());
  }
  ASSERT_GT(p.size(), 10u);
  const json chart = ChartData("cumulative");
  EXPECT_EQ(chart.at("labels").size(), p.size());
  EXPECT_EQ(chart.at("labels").front(), ShownDate(Ascending(answer, "yield").front().at("date")));
  ExpectSeries(Dataset(chart, "portfolio").at("data"), Compounded(p), "portfolio");
  ExpectSeries(Dataset(chart, "index").at("data"), Compounded(x), "index");
  ExpectSeries(Dataset(chart, "hedged").at("data"), Compounded(hedged), "hedged");

  const double n = static_cast<double>(p.size());
  double mx = 0, my = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    mx += x[i] / n;
    my += p[i] / n;
  }
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (p[i] - my);
  }
  const double slope = sxy / sxx;
  const double intercept = my - slope * mx;
  double sse = 0;
  for (size_t i = 0; i < p.size(); ++i) sse += std::pow(p[i] - intercept - slope * x[i], 2);
  const double s = std::sqrt(sse / (n - 2));
  // The module prints se with six decimals: s agrees to half a millionth and a hair.
  EXPECT_NEAR(s, ValueOf(summary, "se"), 6e-7);
  const double t = beta / (s / std::sqrt(sxx));
  EXPECT_EQ(FigureShown("n"), std::to_string(p.size()));
  EXPECT_EQ(FigureShown("r2"), RatioShown(corr * corr));
  EXPECT_EQ(FigureShown("tstat"), RatioShown(t));
  ExpectNoPageProblems();
}

// The rolling beta ± 2·SE with SE = |β|·sqrt((1 − ρ²) / ((n − 2)·ρ²)), n the window
// (vdays); the whole window's beta is the companion regression's; the correlation
// has a chart of its own; the range control sets both charts' first and last day.
TEST_F(DashboardCharts, TimeVaryingShowsTheBandTheWholeWindowsBetaAndTheRange) {
  const std::vector<SentRequest> sent = Run("v=timevarying&timevarying.vdays=30");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].body).at("vdays"), 30);
  const std::vector<Row> days = Ascending(sent[0].answer, "time");
  ASSERT_GT(days.size(), 20u);
  Series beta, corr, lower, upper, whole;
  const double wholeBeta = ValueOf(sent[1].answer.RowsOf("regression").at(0), "beta");
  for (const Row& day : days) {
    const double b = ValueOf(day, "beta");
    const double r = ValueOf(day, "corr");
    beta.push_back(b);
    corr.push_back(r);
    const double se = std::fabs(b) * std::sqrt((1 - r * r) / ((30 - 2) * r * r));
    lower.push_back(b - 2 * se);
    upper.push_back(b + 2 * se);
    whole.push_back(wholeBeta);
  }
  const json band = ChartData("beta-band");
  ExpectSeries(Dataset(band, "estimate").at("data"), beta, "beta");
  ExpectSeries(Dataset(band, "lower").at("data"), lower, "lower");
  ExpectSeries(Dataset(band, "upper").at("data"), upper, "upper");
  ExpectSeries(Dataset(band, "whole").at("data"), whole, "whole window");
  EXPECT_EQ(band.at("datasets").size(), 4u) << "no correlation on the beta's chart";
  const json correlation = ChartData("correlation");
  ASSERT_EQ(correlation.at("datasets").size(), 1u);
  ExpectSeries(Dataset(correlation, "corr").at("data"), corr, "correlation");

  const int last = static_cast<int>(days.size()) - 1;
  EXPECT_EQ(band.at("xmin"), 0);
  EXPECT_EQ(band.at("xmax"), last);
  SetControl("#answer [data-range=from]", "5", "input");
  SetControl("#answer [data-range=to]", "15", "input");
  for (const char* name : {"beta-band", "correlation"}) {
    SCOPED_TRACE(name);
    const json chart = ChartData(name);
    EXPECT_EQ(chart.at("xmin"), 5);
    EXPECT_EQ(chart.at("xmax"), 15);
  }
  EXPECT_NE(EvaluateText("document.querySelector('#answer [data-control=range] output').textContent")
                .find(ShownDate(days[5].at("date"))),
            std::string::npos);
  // The first day moved past the last: the last follows it.
  SetControl("#answer [data-range=from]", "20", "input");
  EXPECT_EQ(ChartData("beta-band").at("xmin"), 20);
  EXPECT_EQ(ChartData("beta-band").at("xmax"), 20);
  Screenshot("chart-timevarying-range-1280");
  ExpectNoPageProblems();
}

// Underwater curves: 1 + the compounded yield (trend) or each side's yield since the
// first day (replay), against its highest level so far, 1 before the first day.
struct DrawdownCase {
  const char* view;
  const char* chart;
  const char* source;
  std::vector<std::pair<const char*, const char*>> series;  // dataset key, the answer's yield
};

const DrawdownCase kDrawdowns[] = {
    {"trend", "trend-drawdown", "time", {{"scheme", "totalyield"}}},
    {"replay", "replay-drawdown", "records", {{"stock", "en_stock_yield"}, {"future", "en_future_yield"}}},
};

void PrintTo(const DrawdownCase& c, std::ostream* out) { *out << c.view; }

class DashboardDrawdown : public DashboardCharts, public ::testing::WithParamInterface<DrawdownCase> {};

TEST_P(DashboardDrawdown, IsTheCurvesFallFromItsHigh) {
  const DrawdownCase& c = GetParam();
  const std::vector<SentRequest> sent = Run(std::string("v=") + c.view);
  ASSERT_EQ(sent.size(), 1u);
  // The trend answers the most recent day first, the replay the oldest.
  std::vector<Row> days = std::string(c.view) == "trend" ? Ascending(sent[0].answer, c.source)
                                                          : sent[0].answer.RowsOf(c.source);
  ASSERT_GT(days.size(), 5u);
  const json chart = ChartData(c.chart);
  for (const auto& [key, attribute] : c.series) {
    std::vector<double> yields;
    for (const Row& day : days) yields.push_back(ValueOf(day, attribute));
    const Series expected = Underwater(yields);
    ExpectSeries(Dataset(chart, key).at("data"), expected, attribute);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const auto& v) { return *v < 0; }))
        << attribute << " never falls: a weak case";
  }
  ExpectNoPageProblems();
}

INSTANTIATE_TEST_SUITE_P(Views, DashboardDrawdown, ::testing::ValuesIn(kDrawdowns),
                         [](const ::testing::TestParamInfo<DrawdownCase>& info) { return std::string(info.param.view); });

// Each contract's basis as a range: min to max, 5 % to 95 %, the median; each
// contract's own last settlement (the reference data's) beside the planned end.
TEST_F(DashboardCharts, ContractsShowTheBasisAsARangeAndTheirSettlement) {
  const std::vector<SentRequest> sent = Run("v=contracts");
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<Row>& contracts = sent[0].answer.RowsOf("contract");
  ASSERT_GT(contracts.size(), 1u);
  const json chart = ChartData("basis");
  ASSERT_EQ(chart.at("labels").size(), contracts.size());
  const json extremes = Dataset(chart, "extremes").at("data");
  const json quantiles = Dataset(chart, "quantiles").at("data");
  const json median = Dataset(chart, "median").at("data");
  const json settlements = page_->Evaluate(
      "[...document.querySelectorAll('#answer .settlements li')].map((li) => ({...li.dataset}))");
  ASSERT_EQ(settlements.size(), contracts.size());
  int settles_first = 0;
  for (size_t i = 0; i < contracts.size(); ++i) {
    const Row& c = contracts[i];
    SCOPED_TRACE(c.at("name"));
    ExpectSeries(extremes.at(i), {ValueOf(c, "minbasis"), ValueOf(c, "maxbasis")}, "min to max");
    ExpectSeries(quantiles.at(i), {ValueOf(c, "vardbasis"), ValueOf(c, "varubasis")}, "5 % to 95 %");
    ExpectSeries(json::array({median.at(i)}), {ValueOf(c, "midbasis")}, "median");
    const json& shown = settlements.at(i);
    EXPECT_EQ(shown.at("contract"), c.at("name"));
    EXPECT_EQ(shown.at("end"), c.at("enddate"));
    std::string own;
    for (const json& listed : world_->reference.at("contracts")) {
      if (listed.at("code") == c.at("name")) own = std::to_string(listed.at("lastSettlementDate").get<long long>());
    }
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(shown.at("settles"), own);
    EXPECT_EQ(chart.at("labels").at(i), json::array({c.at("name"), "settles " + ShownDate(own)}));
    settles_first += own < c.at("enddate");
  }
  EXPECT_GT(settles_first, 0) << "no contract settles before the planned end: a weak case";
  ExpectNoPageProblems();
}

// The tracking's bars: the N schemes with the highest chosen figure, ranked here
// from the answer; the table keeps every scheme.
TEST_F(DashboardCharts, TrackingBarsShowTheTopNByTheChosenFigure) {
  const std::vector<SentRequest> all = Run("v=tracking");
  const std::vector<Row>& schemes = all.at(0).answer.RowsOf("hed");
  ASSERT_GT(schemes.size(), 3u);
  const auto label = [](const Row& s) { return AnswerValue("hed", s, "id") + " " + AnswerValue("hed", s, "name"); };
  // Everything fits under the default N.
  EXPECT_EQ(ChartData("tracking-top").at("labels").size(), schemes.size());
  for (const std::string figure : {"Profit", "HEI"}) {
    SCOPED_TRACE(figure);
    SetControl("#answer [data-control=top-by]", figure, "change");
    SetControl("#answer [data-control=top-n]", "3", "change");
    std::vector<size_t> order(schemes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return Number(AnswerValue("hed", schemes[a], figure)) > Number(AnswerValue("hed", schemes[b], figure));
    });
    const json chart = ChartData("tracking-top");
    ASSERT_EQ(chart.at("labels").size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const Row& s = schemes[order[k]];
      EXPECT_EQ(chart.at("labels").at(k), label(s)) << "rank " << k;
      ExpectSeries(json::array({Dataset(chart, "Yield").at("data").at(k), Dataset(chart, "StockYield").at("data").at(k)}),
                   {Number(AnswerValue("hed", s, "Yield")), Number(AnswerValue("hed", s, "StockYield"))}, "yields");
    }
  }
  EXPECT_EQ(page_->Evaluate("document.querySelectorAll('#answer tbody[data-source=hed] tr').length"),
            static_cast<int>(schemes.size()));
  ExpectNoPageProblems();
}

// ---- screenshots ------------------------------------------------------------------------------

const char* const kViewIds[] = {"regression", "timevarying", "position", "contracts", "scenarios",
                                "margin",     "replay",      "tracking", "trend",     "backtest"};

class DashboardScreenshot : public DashboardCharts, public ::testing::WithParamInterface<const char*> {};

// Every view, run, at 1400 and at 390 pixels: build/screenshots/VIEW-WIDTH.png is a
// PNG of the page that wide. Nothing is judged of its looks.
TEST_P(DashboardScreenshot, IsWrittenAtBothWidths) {
  const std::string view = GetParam();
  Open("v=" + view);
  ClickRun();
  for (const int width : {1400, 390}) {
    SCOPED_TRACE(width);
    page_->SetViewport(width, 900);
    page_->WaitFor("[...document.querySelectorAll('#answer canvas')].every("
                   "(c) => Math.abs(c.width - c.parentElement.clientWidth) <= 1)",
                   "the charts to follow the window", std::chrono::seconds(15));
    const std::filesystem::path file = std::filesystem::path(SCREENSHOT_DIR) / (view + "-" + std::to_string(width) + ".png");
    std::filesystem::remove(file);
    Screenshot(view + "-" + std::to_string(width));
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const auto be32 = [&](size_t at) {
      return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
             (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
             (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
             static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    // The page's width (a scroll bar may take a little), and at least a window's height.
    EXPECT_LE(be32(16), static_cast<unsigned>(width));
    EXPECT_GE(be32(16), static_cast<unsigned>(width - 30));
    EXPECT_GE(be32(20), 600u);
    EXPECT_GT(png.size(), 20000u) << "hardly an image of a page";
  }
  ExpectNoPageProblems();
}

INSTANTIATE_TEST_SUITE_P(Views, DashboardScreenshot, ::testing::ValuesIn(kViewIds),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
