// How the dashboard shows figures and what it does before and around a request: every
// column head an English label with its unit and the attribute's name as tooltip,
// every figure with its kind's decimals and separators (the expected kinds and units
// are the function table's, formatted here by a rule of the test's own), implausible
// figures flagged, the checks before sending (nothing sent, the field marked), a
// narrow window (the view first, the answer scrolled to) and the skip link.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "dashboard_fixture.h"

namespace {

using nlohmann::json;

const char* const kViewFunctions[][2] = {
    {"regression", "hedging_regression"}, {"timevarying", "time_varying"}, {"position", "calc_position"},
    {"contracts", "select_contract"},     {"scenarios", "scenario_analysis"}, {"margin", "deposit_analysis"},
    {"replay", "history_reprodcut"},      {"tracking", "hedging_tracking"}, {"trend", "trend_analysis"},
};

// Every column head and figure name of the answer box, and every cell.
constexpr const char* kHeadsScript = R"JS((() => {
  const heads = [];
  const cells = [];
  for (const table of document.querySelectorAll('#answer table[data-table]')) {
    const source = table.tBodies[0].dataset.source;
    for (const th of table.tHead.rows[0].cells) heads.push({source, key: th.dataset.key, text: th.textContent, title: th.title});
    for (const td of table.tBodies[0].querySelectorAll('td[data-key]')) cells.push({source, key: td.dataset.key, text: td.textContent});
  }
  for (const dl of document.querySelectorAll('#answer dl[data-source]')) {
    const source = dl.dataset.source;
    for (const box of dl.querySelectorAll('.figure')) {
      const dd = box.querySelector('dd');
      heads.push({source, key: dd.dataset.key, text: box.querySelector('dt').textContent, title: box.querySelector('dt').title});
      cells.push({source, key: dd.dataset.key, text: dd.textContent});
    }
  }
  return {heads, cells};
})())JS";

bool HasCjk(const std::string& text) {
  // UTF-8 lead bytes of U+3000 to U+9FFF
  for (unsigned char c : text) {
    if (c >= 0xE3 && c <= 0xE9) return true;
  }
  return false;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The heads and cells of every view: a label in English, the unit of the function
// table's attribute in brackets (none for a ratio, an id or a text), the attribute's
// name as the tooltip; each figure grouped by threes with exactly its kind's decimals.
TEST_F(Dashboard, EveryColumnHeadHasItsLabelUnitAndAttributeAndEveryFigureItsDecimals) {
  // A few heads named in full: the units the issue found mixed, now one per quantity.
  const std::map<std::pair<std::string, std::string>, std::string> named = {
      {{"hed", "StockVaule"}, "Stock value (¥)"},  {{"hed", "FlucRatio"}, "Volatility (%)"},
      {{"hed", "HedRatio"}, "Hedge ratio held (%)"}, {{"position", "hedratio"}, "Hedge ratio (%)"},
      {{"yield", "combi"}, "Portfolio yield (%)"}, {{"regression", "beta"}, "Beta"},
      {{"hed", "StockYield"}, "Stock yield (%)"},  {{"contract", "maxbasis"}, "Max basis (pts)"},
  };
  int seen_named = 0;
  for (const auto& [view, function] : kViewFunctions) {
    SCOPED_TRACE(view);
    Open(std::string("v=") + view);
    const std::vector<SentRequest> sent = ClickRun();
    ASSERT_FALSE(sent.empty());
    ExpectShowsAnswers(Shown(), sent);
    const json shown = page_->Evaluate(kHeadsScript);
    ASSERT_FALSE(shown.at("heads").empty());
    for (const json& head : shown.at("heads")) {
      const std::string source = head.at("source");
      const std::string key = head.at("key");
      const std::string text = head.at("text");
      SCOPED_TRACE(source + "." + key + ": " + text);
      EXPECT_EQ(head.at("title"), key) << "the attribute's name is the tooltip";
      const FigureForm form = FormOf(function, source, key);
      std::string label = text;
      if (!form.unit.empty()) {
        ASSERT_TRUE(EndsWith(text, " (" + form.unit + ")")) << "no unit " << form.unit;
        label = text.substr(0, text.size() - form.unit.size() - 3);
      } else {
        EXPECT_FALSE(EndsWith(text, ")")) << "a unit where the attribute has none";
      }
      EXPECT_FALSE(label.empty());
      EXPECT_FALSE(HasCjk(label));
      if (const auto it = named.find({source, key}); it != named.end()) {
        ++seen_named;
        EXPECT_EQ(text, it->second);
      }
    }
    for (const json& cell : shown.at("cells")) {
      const std::string source = cell.at("source");
      const std::string key = cell.at("key");
      const std::string text = cell.at("text");
      const FigureForm form = FormOf(function, source, key);
      if (form.kind != FigureForm::kNumber || text.empty()) continue;
      const std::regex figure("-?\\d{1,3}(,\\d{3})*" + (form.decimals > 0 ? "\\.\\d{" + std::to_string(form.decimals) + "}" : std::string()));
      EXPECT_TRUE(std::regex_match(text, figure)) << source << "." << key << ": " << text;
    }
  }
  EXPECT_EQ(seen_named, static_cast<int>(named.size()));
  ExpectNoPageProblems();
}

// The test's own formatter against hand-rounded figures: the rule the page's cells
// are compared with above.
TEST(FigureFormat, RoundsTheDecimalTextHalfAwayFromZeroAndGroupsByThrees) {
  const struct {
    const char* text;
    int decimals, shift;
    const char* shown;
  } cases[] = {
      {"1012140.0000000001", 2, 0, "1,012,140.00"}, {"-468893.99999999854", 2, 0, "-468,894.00"},
      {"0.125", 2, 0, "0.13"},  // a tie of the text: away from zero
      {"-0.125", 2, 0, "-0.13"}, {"0.7615730000000001", 4, 0, "0.7616"}, {"0.025234", 2, 2, "2.52"},
      {"1.0", 2, 2, "100.00"},   {"6e18", 2, 0, "6,000,000,000,000,000,000.00"}, {"1e-05", 2, 2, "0.00"},
      {"-0.001", 2, 0, "0.00"},  {"999.995", 2, 0, "1,000.00"}, {"300", 0, 0, "300"}, {"1234567", 0, 0, "1,234,567"},
      {"96.08", 2, 0, "96.08"},  {"abc", 2, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDecimal(c.text, c.decimals, c.shift), c.shown);
  }
}

// The page's flag rule on figures made for it (the demo data set has none): a per
// cent beyond ±1,000 %, a ratio beyond ±1,000 and anything beyond 10^15 are shown,
// formatted, with a mark and a tooltip that says why; 999.99 % is not flagged.
TEST_F(Dashboard, FlagsImplausibleFiguresWithAMarkAndKeepsThemShown) {
  Open("v=regression");
  const json cells = page_->Evaluate(R"JS((async () => {
    const {Figure} = await import('/js/answers.js');
    const {table} = await import('/js/render.js');
    const fig = (t) => new Figure(Number(t), t);
    const values = {a: '6e18', b: '1000.01', c: '999.99', d: '1234.5', e: '12.5', f: '-2e15'};
    const kinds = {a: 'percent', b: 'percent', c: 'percent', d: 'ratio', e: 'fraction', f: 'money'};
    const row = Object.fromEntries(Object.entries(values).map(([k, t]) => [k, fig(t)]));
    const block = table({title: 'made', name: 'made', source: 'made', rows: [row],
      columns: Object.keys(values).map((key) => ({key, label: key.toUpperCase(), kind: kinds[key]}))});
    document.getElementById('answer').append(block);
    const out = [...block.querySelectorAll('td')].map((td) => ({key: td.dataset.key, text: td.textContent,
      flagged: td.classList.contains('implausible'), title: td.title,
      mark: getComputedStyle(td, '::after').content}));
    block.remove();
    return out;
  })())JS");
  ASSERT_EQ(cells.size(), 6u) << cells.dump();
  const struct {
    const char* text;
    int decimals, shift;
    bool flagged;
  } expected[] = {{"6e18", 2, 0, true},  {"1000.01", 2, 0, true}, {"999.99", 2, 0, false},
                  {"1234.5", 4, 0, true}, {"12.5", 2, 2, true},   {"-2e15", 2, 0, true}};
  for (size_t i = 0; i < cells.size(); ++i) {
    const json& cell = cells[i];
    SCOPED_TRACE(cell.dump());
    EXPECT_EQ(cell.at("text"), FormatDecimal(expected[i].text, expected[i].decimals, expected[i].shift));
    EXPECT_EQ(cell.at("flagged"), expected[i].flagged);
    const std::string title = cell.at("title");
    if (expected[i].flagged) {
      EXPECT_NE(title.find("Implausible"), std::string::npos);
      EXPECT_NE(title.find(expected[i].text), std::string::npos) << "the answer's own figure in the tooltip";
      EXPECT_NE(cell.at("mark").get<std::string>().find("⚠"), std::string::npos);
    } else {
      EXPECT_EQ(title, "");
      EXPECT_EQ(cell.at("mark"), "none");
    }
  }
  ExpectNoPageProblems();
}

// The tracking's table is wider than its box: scrolled to its far right, its first
// column (the scheme's name) is still where it was, and the second is not.
TEST_F(Dashboard, AWideTableKeepsItsFirstColumnInViewWhenScrolled) {
  Open("v=tracking");
  ASSERT_EQ(ClickRun().size(), 1u);
  const json where = page_->Evaluate(R"JS((() => {
    const box = document.querySelector('#answer table[data-table=tracking]').closest('.scroll');
    const first = () => box.querySelector('tbody tr td:first-child').getBoundingClientRect().left;
    const second = () => box.querySelector('tbody tr td:nth-child(2)').getBoundingClientRect().left;
    const before = {first: first(), second: second()};
    box.scrollLeft = box.scrollWidth;
    return {wider: box.scrollWidth > box.clientWidth, scrolled: box.scrollLeft, key: box.querySelector('th').dataset.key,
      box: box.getBoundingClientRect().left, before, after: {first: first(), second: second()}};
  })())JS");
  EXPECT_EQ(where.at("wider"), true) << where.dump();
  EXPECT_GT(where.at("scrolled").get<double>(), 0);
  EXPECT_EQ(where.at("key"), "name");
  EXPECT_NEAR(where["after"]["first"].get<double>(), where["before"]["first"].get<double>(), 1) << where.dump();
  EXPECT_LT(where["after"]["second"].get<double>(), where["before"]["second"].get<double>() - 50) << where.dump();
  ExpectNoPageProblems();
}

// ---- checks before sending -----------------------------------------------------------

struct CheckCase {
  const char* name;
  const char* fragment;  // {first}, {last}: the first and last of the default window's days
  const char* marked;    // the control marked
  const char* mend;      // JavaScript that mends it
};

// Sets a control's value as a person does (the change is taken when it is left).
#define SET(selector, value)                                                                       \
  "(() => { const n = document.querySelector('" selector "'); n.value = " value                    \
  "; n.dispatchEvent(new Event('change', {bubbles: true})); })()"

const CheckCase kChecks[] = {
    {"EmptyPortfolio", "v=regression&s=", "#portfolio-stocks", "document.querySelector('#portfolio-use-scheme').click()"},
    {"FromAfterTo", "v=timevarying&from={last}&to={first}", "#portfolio-to",
     "(() => { const f = document.querySelector('#portfolio-from'); const t = document.querySelector('#portfolio-to');"
     " [f.value, t.value] = [t.value, f.value]; f.dispatchEvent(new Event('change')); t.dispatchEvent(new Event('change')); })()"},
    {"NoCalendarDay", "v=position&from=20240230", "#portfolio-from", SET("#portfolio-from", "'{first}'")},
    {"LettersInAWholeNumber", "v=timevarying&timevarying.vdays=abc", "#field-vdays", SET("#field-vdays", "'20'")},
    {"LettersInANumber", "v=scenarios&scenarios.hedRatio=abc", "#field-hedRatio", SET("#field-hedRatio", "'1'")},
    {"LettersInAnAmount", "v=contracts&s=600000SS:abc:10",
     "#portfolio-stocks tbody tr:nth-child(1) input[data-stock=amount]",
     SET("#portfolio-stocks tbody tr:nth-child(1) input[data-stock=amount]", "'1000'")},
    {"ReplayEndsBeforeItBegins", "v=replay&replay.l_begin_date={last}&replay.l_end_date={first}", "#field-l_end_date",
     SET("#field-l_end_date", "document.querySelector('#field-l_begin_date').value")},
    {"IdsThatAreNoNumbers", "v=tracking&tracking.fund=1,x", "#field-fund", SET("#field-fund", "'-1'")},
    {"HoldingOfNoDays", "v=backtest&backtest.holding=0", "#field-holding", SET("#field-holding", "'20'")},
    {"LettersInTheLookback", "v=backtest&backtest.lookback=abc", "#field-lookback", SET("#field-lookback", "'120'")},
};

#undef SET

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class DashboardCheck : public Dashboard, public ::testing::WithParamInterface<CheckCase> {
 protected:
  std::string WithDays(std::string text) {
    const json& days = world_->reference.at("tradingDays");
    const auto put = [&](const std::string& name, const json& day) {
      for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), std::to_string(day.get<long long>()));
    };
    put("{first}", days.at(days.size() - 120));
    put("{last}", days.back());
    return text;
  }
};

TEST_P(DashboardCheck, MarksTheFieldAndSendsNothing) {
  const CheckCase& c = GetParam();
  Open(WithDays(c.fragment));
  Click("#run");
  page_->WaitFor("!!document.querySelector('#answer #status[data-outcome=invalid]')", "the checks' status");
  // Nothing sent: the page is not busy, and (below) the one request the mended form
  // sends is all the page ever sent.
  EXPECT_EQ(EvaluateText("document.body.dataset.busy ?? ''"), "");
  EXPECT_TRUE(page_->TakeHeldRequests().empty()) << "a request was sent";
  const json marked = page_->Evaluate(R"JS([...document.querySelectorAll('[aria-invalid=true]')].map((n) => {
      const ids = (n.getAttribute('aria-describedby') ?? '').split(' ');
      const note = document.getElementById(n.dataset.problem ?? '');
      return {same: n === document.querySelector()JS" + json(c.marked).dump() + R"JS(),
        note: note ? note.textContent : null, shown: !!note && note.offsetParent !== null,
        described: ids.includes(n.dataset.problem)};
    }))JS");
  ASSERT_EQ(marked.size(), 1u) << marked.dump();
  EXPECT_EQ(marked[0].at("same"), true) << "another control is marked";
  EXPECT_NE(marked[0].value("note", json("")), "") << "no message in the field";
  EXPECT_EQ(marked[0].at("shown"), true);
  EXPECT_EQ(marked[0].at("described"), true) << "the message is not the control's description";
  const std::string status = EvaluateText("document.querySelector('#answer #status').textContent");
  EXPECT_NE(status.find(marked[0].value("note", "")), std::string::npos) << status;
  EXPECT_EQ(EvaluateText("document.querySelector('#answer #status').getAttribute('role')"), "alert");
  Screenshot(std::string("check-") + c.name + "-1280");

  page_->Evaluate(WithDays(c.mend));
  // The view's own request, once (the time-varying view then asks for the window's
  // regression too).
  const std::vector<SentRequest> sent = OwnRequests(ClickRun());
  EXPECT_EQ(sent.size(), 1u) << "the page sent the request it refused";
  EXPECT_EQ(page_->Evaluate("document.querySelectorAll('[aria-invalid=true], .field-error').length"), 0);
  ExpectNoPageProblems();
}

INSTANTIATE_TEST_SUITE_P(BeforeSending, DashboardCheck, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// ---- small screens and the keyboard ------------------------------------------------------

// At 390 pixels the chosen view comes before the portfolio, and after Run the page
// has scrolled to the answer.
TEST_F(Dashboard, ANarrowWindowShowsTheViewFirstAndScrollsToTheAnswer) {
  page_->SetViewport(390, 800);
  Open("v=position");
  const json tops = page_->Evaluate(R"JS(({view: document.getElementById('view').getBoundingClientRect().top,
    portfolio: document.getElementById('portfolio').getBoundingClientRect().top}))JS");
  EXPECT_LT(tops.at("view").get<double>(), tops.at("portfolio").get<double>()) << tops.dump();
  const std::vector<SentRequest> sent = ClickRun();
  ASSERT_EQ(sent.size(), 1u);
  ExpectShowsAnswers(Shown(), sent);
  const json where = page_->Evaluate(R"JS(({top: document.getElementById('answer').getBoundingClientRect().top,
    height: window.innerHeight, scrolled: window.scrollY}))JS");
  EXPECT_GT(where.at("scrolled").get<double>(), 0) << where.dump();
  EXPECT_GE(where.at("top").get<double>(), -1) << where.dump();
  EXPECT_LT(where.at("top").get<double>(), where.at("height").get<double>() / 2) << where.dump();
  ExpectNoHorizontalOverflow();
  Screenshot("position-390-answer");
  ExpectNoPageProblems();
}

// The skip link is the first Tab stop; Enter moves the focus to the view, whose
// controls come next.
TEST_F(Dashboard, TheSkipLinkIsTheFirstTabStopAndReachesTheView) {
  Open("v=margin");
  page_->Press("Tab");
  EXPECT_EQ(EvaluateText("document.activeElement.id"), "skip-link");
  EXPECT_GE(page_->Evaluate("document.activeElement.getBoundingClientRect().top").get<double>(), 0)
      << "the focused skip link is out of sight";
  page_->Press("Enter");
  EXPECT_EQ(EvaluateText("document.activeElement.id"), "view");
  EXPECT_EQ(EvaluateText("location.hash").find("#view"), std::string::npos) << "the link changed the page's state";
  page_->Press("Tab");
  EXPECT_EQ(page_->Evaluate("document.getElementById('view').contains(document.activeElement)"), true)
      << EvaluateText("document.activeElement.outerHTML");
  ExpectNoPageProblems();
}

}  // namespace
