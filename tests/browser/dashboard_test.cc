// What the dashboard does around the views' answers, in the browser against the
// real service: the answers that fail (missing quotes as a table, a refusal's
// message), requests the service refuses (its message shown), answer texts that are
// never taken for markup, a view reloaded from its
// URL, the API token's dialog, a slow answer's progress and its cancellation, and
// the keyboard and labels. Expected texts are the API's answers to the requests the
// page sent, sent again from here.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "dashboard_fixture.h"

namespace {

using nlohmann::json;

// encodeURIComponent: the fragment's values as the page writes them.
std::string EncodeUriComponent(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string("-_.!~*'()").find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " → ") + item;
  return text;
}

// ---- answers that fail ------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* fragment;  // {stock}: the code of a share the data set has quotes of
  const char* code;      // what the data set answers to it
  bool missing;          // the answer lists missing quotes
  const char* reason = nullptr;  // the message every part shows, when the test names it
  const char* gloss = nullptr;   // … and its English beside it
};

const FailureCase kFailures[] = {
    // A share with quotes and one the data set has never heard of.
    {"MissingQuotes", "v=regression&s={stock}:1000:10,NOQUOTE9SS:1000:10", "100", true},
    {"RefusedWindow", "v=timevarying&timevarying.vdays=0", "-1", false},
    // An index without futures: every day's contract quote is missing.
    {"ReplayWithoutFutures", "v=replay&replay.vc_index_code=399999SZ", "100", true},
    // Refused, with the reason in errCode/errMsg (long and short alike).
    {"RefusedMargin", "v=margin&margin.futureAmount=0", "-1", false, "期货份数不能小于等于0!",
     "The number of contracts must be above 0"},
    {"RefusedReplay", "v=replay&replay.l_future_amount=0", "-1", false, "传入的合约数量不能为0",
     "The number of contracts must not be 0"},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.fragment; }

class DashboardFailure : public Dashboard, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DashboardFailure, ShowsWhatTheAnswerSays) {
  const FailureCase& c = GetParam();
  std::string fragment = c.fragment;
  const std::string stock = world_->reference.at("schemes").at(0).at("stocks").at(0).at("code");
  if (const size_t at = fragment.find("{stock}"); at != std::string::npos) fragment.replace(at, 7, stock);
  Open(fragment);
  const std::vector<SentRequest> sent = ClickRun();
  ASSERT_FALSE(sent.empty());
  for (const SentRequest& request : sent) {
    EXPECT_EQ(request.answer.code, c.code) << request.answer.raw.substr(0, 300);
    EXPECT_EQ(request.answer.missing.empty(), !c.missing);
    for (const Row& missing : request.answer.missing) EXPECT_NE(missing.at("code"), stock);
  }
  const json shown = Shown();
  ExpectShowsAnswers(shown, sent);
  for (const json& part : shown.at("parts")) {
    EXPECT_NE(part.value("status", json("")).get<std::string>(), "");
    if (c.reason != nullptr) {
      EXPECT_EQ(part.value("msg", json("no message")), c.reason);
      EXPECT_EQ(part.at("tables").size(), 0u) << "a refusal shows no table";
    }
    if (c.gloss != nullptr) {
      // The module's words kept, its English beside them.
      EXPECT_NE(part.value("status", "").find(c.reason + std::string(" (") + c.gloss + ")"), std::string::npos)
          << part.value("status", "");
    }
    int missing_tables = 0;
    for (const json& table : part.at("tables")) missing_tables += table.at("source") == "missing";
    EXPECT_EQ(missing_tables, c.missing ? 1 : 0);
  }
  EXPECT_EQ(page_->Evaluate("[...document.querySelectorAll('#answer .status')].every("
                            "(s) => s.classList.contains('error') && s.getAttribute('role') === 'alert')"),
            true)
      << "a failure is shown as an alert";
  ExpectNoHorizontalOverflow();
  page_->SetViewport(400, 800);
  ExpectNoHorizontalOverflow();
  Screenshot(std::string("error-") + c.name + "-400");
  ExpectNoPageProblems();
}

INSTANTIATE_TEST_SUITE_P(Answers, DashboardFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A stock code that is markup, with the quotes and ampersand an XML attribute must
// escape: the request carries it intact (the answer echoes it as a missing quote)
// and the page shows it as text.
TEST_F(Dashboard, AnswerTextsAreShownAsTextNeverAsMarkup) {
  const std::string code = "<img src=x onerror=window.__pwned=1>\"'&";
  Open("v=regression&s=" + EncodeUriComponent(code) + ":100:10");
  const std::vector<SentRequest> sent = ClickRun();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].answer.code, "100");
  ASSERT_FALSE(sent[0].answer.missing.empty()) << sent[0].answer.raw.substr(0, 300);
  EXPECT_EQ(sent[0].answer.missing[0].at("code"), code);
  ExpectShowsAnswers(Shown(), sent);
  EXPECT_EQ(page_->Evaluate("document.querySelectorAll('img').length"), 0);
  EXPECT_EQ(page_->Evaluate("window.__pwned === undefined"), true);
  EXPECT_EQ(EvaluateText("document.querySelector('#portfolio-stocks input[data-stock=code]').value"), code);
  EXPECT_EQ(EvaluateText("document.querySelector('#answer td[data-key=code]').textContent"), code);
  ExpectNoPageProblems();
}

// ---- requests the service refuses ---------------------------------------------------------

// A field the function does not take (a page that misspelled its name: the test
// renames it in the request on its way), one missing, and a value of the wrong type
// (the page checks what a person types before it sends it, so the test puts the
// text in the request on its way): the service's 400 and its own message are what
// the page shows, compared with the service's answer to the same body sent from here.
struct RefusalCase {
  const char* name;
  const char* fragment;
  const char* field;     // renamed, dropped or retyped in the page's request; null: sent as it is
  const char* renamed;   // its new name; null: dropped (unless retyped)
  const char* error;     // the error code the service answers
  const char* retyped = nullptr;  // the JSON value the field gets on the way
};

const RefusalCase kRefusals[] = {
    {"MisspelledField", "v=timevarying", "vdays", "vday", "unknown_field"},
    {"MisspelledMessageField", "v=margin&margin.positionFlag=1", "indexRange", "indexrange", "unknown_field"},
    {"MissingField", "v=regression", "index", nullptr, "missing_field"},
    {"MistypedField", "v=timevarying", "vdays", nullptr, "bad_field", R"("twenty")"},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class DashboardRefusal : public Dashboard, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DashboardRefusal, ShowsTheServicesMessage) {
  const RefusalCase& c = GetParam();
  Open(c.fragment);
  Click("#run");
  const json held = page_->WaitForHeldRequest();
  const json headers = held.at("request").value("headers", json::object());
  for (const auto& [name, value] : headers.items()) {
    if (name == "Content-Type" || name == "content-type") {
      EXPECT_EQ(value, "application/json");
    }
  }
  json body = json::parse(HeldRequestBody(held));
  if (c.field != nullptr) {
    ASSERT_TRUE(body.contains(c.field)) << body.dump();
    if (c.retyped != nullptr) {
      body[c.field] = json::parse(c.retyped);
    } else {
      if (c.renamed != nullptr) body[c.renamed] = body[c.field];
      body.erase(c.field);
    }
  }
  const std::string url = held.at("request").at("url");
  const std::string function_path = url.substr(url.find("/v1/"));
  const HttpReply expected = HttpPost(port_, function_path, body.dump(), "", "application/json");
  ASSERT_EQ(expected.status, 400) << expected.body;
  const json error = json::parse(expected.body).at("error");
  EXPECT_EQ(error.at("code"), c.error) << expected.body;
  ASSERT_TRUE(page_->Release(held, body.dump()));
  page_->WaitFor("document.querySelector('#answer #status[data-outcome=failed]') && !document.body.dataset.busy",
                 "the refusal");
  const std::string status = EvaluateText("document.querySelector('#answer #status').textContent");
  EXPECT_NE(status.find(error.at("message").get<std::string>()), std::string::npos) << status;
  EXPECT_NE(status.find(c.error), std::string::npos) << status;
  EXPECT_EQ(EvaluateText("document.querySelector('#answer #status').dataset.error"), c.error);
  EXPECT_EQ(EvaluateText("document.querySelector('#answer #status').getAttribute('role')"), "alert");
  EXPECT_TRUE(Shown().at("parts").empty()) << "a refused request shows no answer";
  Screenshot(std::string("refused-") + c.name + "-1280");
  // The browser notes the 400 itself; nothing else may have gone wrong.
  for (const std::string& problem : page_->Problems()) {
    EXPECT_TRUE(problem.rfind("network: ", 0) == 0 && problem.find(" 400 ") != std::string::npos &&
                problem.find(function_path) != std::string::npos)
        << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, DashboardRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---- the URL --------------------------------------------------------------------------

class DashboardState : public Dashboard {
 protected:
  // Focuses `selector`, types `text` over its value and leaves it with Tab, as a
  // person does (the change is taken when the control loses focus).
  void TypeInto(const std::string& selector, const std::string& text) {
    page_->Evaluate("(() => { const n = document.querySelector(" + json(selector).dump() +
                    "); n.focus(); n.select(); })()");
    page_->Type(text);
    page_->Press("Tab");
  }

  // Every control of the portfolio and the view's form, by its id or label.
  json Inputs() {
    return page_->Evaluate(R"JS(Object.fromEntries(
      [...document.querySelectorAll('#portfolio input, #portfolio select, #portfolio textarea, #view-form input, #view-form select')]
        .map((n, i) => [n.id || n.getAttribute('aria-label') || 'control ' + i, n.value])))JS");
  }

  // What a part shows, less the charts' pixels (drawn afresh after a reload).
  static json Texts(json shown) {
    for (json& part : shown.at("parts")) part.erase("charts");
    return shown;
  }
};

TEST_F(DashboardState, AViewReloadedFromItsUrlHasTheSameInputsAndAnswer) {
  Open("v=scenarios");
  TypeInto("#portfolio-stocks tbody tr:nth-child(2) input[data-stock=amount]", "123400");
  TypeInto("#field-hedRatio", "0.8");
  const std::string edited = EvaluateText("location.hash");
  EXPECT_NE(edited.find("s="), std::string::npos) << edited;
  EXPECT_NE(edited.find(":123400:"), std::string::npos) << edited;
  EXPECT_NE(edited.find("scenarios.hedRatio=0.8"), std::string::npos) << edited;

  const std::vector<SentRequest> sent = ClickRun();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body.at("stocks").at(1).at("amount"), 123400) << sent[0].body;
  EXPECT_EQ(body.at("hedRatio"), 0.8) << sent[0].body;
  EXPECT_EQ(sent[0].answer.code, "0");
  const json shown = Shown();
  ExpectShowsAnswers(shown, sent);
  ExpectFiguresAsPrinted(shown, sent);
  const json inputs = Inputs();
  const std::string url = EvaluateText("location.href");

  // run=1 in the URL: the reloaded page sends the request again by itself.
  const std::vector<SentRequest> again = Capture([&] { page_->Reload(); });
  EXPECT_EQ(EvaluateText("location.href"), url);
  EXPECT_EQ(Inputs(), inputs);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].body, sent[0].body);
  const json reloaded = Shown();
  EXPECT_EQ(Texts(reloaded), Texts(shown));
  ExpectShowsAnswers(reloaded, again);
  ExpectNoPageProblems();
}

// Each tracked scheme links to its trend: the trend view of that scheme (on its own
// index) runs at once, and Back returns to the tracking.
TEST_F(DashboardState, TheTrackingLinksToEachSchemesTrend) {
  Open("v=tracking");
  ASSERT_EQ(ClickRun().size(), 1u);
  const json& scheme = world_->reference.at("schemes").at(1);
  const std::string id = std::to_string(scheme.at("id").get<long long>());
  const std::vector<SentRequest> sent = Capture([&] { Click("#answer a[data-scheme=\"" + id + "\"]"); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/functions/trend_analysis");
  const json request = json::parse(sent[0].body);
  EXPECT_EQ(request.value("l_scheme_id", json()), scheme.at("id")) << sent[0].body;
  EXPECT_EQ(request.value("targetcode", json()), scheme.at("index")) << sent[0].body;
  EXPECT_EQ(EvaluateText("document.body.dataset.view"), "trend");
  ExpectShowsAnswers(Shown(), sent);

  // The tracking's URL says run=1: it is asked again.
  const std::vector<SentRequest> back = Capture([&] { page_->Evaluate("history.back()"); });
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, "/v1/functions/hedging_tracking");
  EXPECT_EQ(EvaluateText("document.body.dataset.view"), "tracking");
  ExpectShowsAnswers(Shown(), back);
  ExpectNoPageProblems();
}

// ---- tokens -------------------------------------------------------------------------------

TEST_F(Dashboard, AsksForTheTokenRefusesAWrongOneAndKeepsTheRightOne) {
  const std::string token = "dashboard-test-token-4d1e7a-52c8f0b913";  // 32 or more
  const std::unique_ptr<ServeProcess> server = world_->StartServer({token});
  port_ = server->port();
  page_->SetViewport(400, 800);
  page_->Navigate(server->Url() + "/#v=regression");
  const std::string dialog = "document.getElementById('token-dialog').open";
  const std::string problem = "document.getElementById('token-problem').textContent";
  page_->WaitFor(dialog, "the token dialog");
  EXPECT_EQ(EvaluateText("document.activeElement.id"), "token-input");
  EXPECT_EQ(EvaluateText(problem), "");
  Screenshot("token-dialog-400");

  // Dismissed, the dialog can be had again without a reload.
  Click("#token-cancel");
  page_->WaitFor("!!document.getElementById('boot-sign-in')", "the sign-in button");
  EXPECT_EQ(page_->Evaluate(dialog), false);
  Click("#boot-sign-in");
  page_->WaitFor(dialog, "the token dialog again");
  EXPECT_EQ(EvaluateText("document.activeElement.id"), "token-input");

  page_->Type("not-the-token");
  page_->Press("Enter");
  page_->WaitFor(dialog + " && " + problem + " !== ''", "the wrong token's refusal");
  EXPECT_EQ(EvaluateText("document.body.dataset.ready ?? ''"), "");
  EXPECT_EQ(page_->Evaluate("sessionStorage.getItem('ifhedge.token')"), json());

  page_->Type(token);
  page_->Press("Enter");
  page_->WaitFor("document.body.dataset.ready === '1'", "the dashboard to boot with the token");
  EXPECT_EQ(page_->Evaluate(dialog), false);
  EXPECT_EQ(EvaluateText("sessionStorage.getItem('ifhedge.token')"), token);
  EXPECT_EQ(EvaluateText("location.href").find(token), std::string::npos);

  // The tab keeps it: a reload asks no more, and the requests carry it.
  page_->Reload();
  page_->WaitFor("document.body.dataset.ready === '1' || " + dialog, "the reloaded dashboard");
  EXPECT_EQ(page_->Evaluate(dialog), false);
  const std::vector<SentRequest> sent = ClickRun(Bearer(token));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].answer.code, "0");
  ExpectShowsAnswers(Shown(), sent);
  EXPECT_EQ(server->Stop(), 0) << server->HowItEnded();
}

// ---- a slow answer --------------------------------------------------------------------------

TEST_F(Dashboard, ASlowAnswerShowsProgressAndCanBeCancelled) {
  Open("v=regression");
  Click("#run");
  const json held = page_->WaitForHeldRequest();
  const json running = page_->Evaluate(R"JS(({
    progress: !document.getElementById('progress').hidden,
    bar: document.querySelector('#progress progress') !== null,
    text: document.getElementById('progress').textContent,
    cancel: !document.getElementById('cancel').hidden,
    runDisabled: document.getElementById('run').disabled,
    busy: document.body.dataset.busy === '1'}))JS");
  EXPECT_EQ(running, (json{{"progress", true}, {"bar", true}, {"text", running.at("text")},
                           {"cancel", true}, {"runDisabled", true}, {"busy", true}}));
  EXPECT_NE(running.at("text").get<std::string>().find("Running hedging_regression"), std::string::npos);
  Screenshot("progress-1280");

  Click("#cancel");
  page_->WaitFor("document.querySelector('#answer #status[data-outcome=cancelled]')", "the cancelled status");
  // The page gave the request up: the browser may have dropped it already.
  static_cast<void>(page_->Release(held));
  const json after = page_->Evaluate(R"JS(({
    status: document.getElementById('status').textContent,
    progress: !document.getElementById('progress').hidden,
    cancel: !document.getElementById('cancel').hidden,
    runDisabled: document.getElementById('run').disabled,
    busy: document.body.dataset.busy ?? ''}))JS");
  EXPECT_EQ(after.at("status").get<std::string>().rfind("Cancelled", 0), 0u) << after.dump();
  EXPECT_EQ(after, (json{{"status", after.at("status")}, {"progress", false}, {"cancel", false},
                         {"runDisabled", false}, {"busy", ""}}));
  EXPECT_TRUE(Shown().at("parts").empty());

  // Run again: this time it is answered.
  const std::vector<SentRequest> sent = ClickRun();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].answer.code, "0");
  ExpectShowsAnswers(Shown(), sent);
}

// ---- keyboard and labels -------------------------------------------------------------------------

TEST_F(Dashboard, RunsFromTheKeyboardAndLabelsEveryControl) {
  Open("v=timevarying");
  const std::string focused =
      "(() => { const n = document.activeElement; return n ? (n.id || n.getAttribute('aria-label') || "
      "n.textContent.trim().slice(0, 30) || n.tagName) : ''; })()";
  std::vector<std::string> path;
  for (int i = 0; i < 100 && EvaluateText("document.activeElement.id") != "run"; ++i) {
    page_->Press("Tab");
    path.push_back(EvaluateText(focused));
  }
  ASSERT_EQ(EvaluateText("document.activeElement.id"), "run") << Joined(path);
  EXPECT_NE(EvaluateText("getComputedStyle(document.activeElement).outlineStyle"), "none")
      << "the focus is not visible";
  const std::vector<SentRequest> sent = Capture([&] { page_->Press("Enter"); });
  // The time-varying request, then its companion: the regression of the same window.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path, "/v1/functions/hedging_regression");
  EXPECT_EQ(sent[0].answer.code, "0");
  ExpectShowsAnswers(Shown(), sent);

  // Every control has a label (or an aria-label) and every button a name, in every
  // view and with an answer on the page.
  const std::string unnamed = R"JS([...document.querySelectorAll('input, select, textarea, button')]
    .filter((n) => {
      const labelled = n.labels && n.labels.length > 0 ? [...n.labels].map((l) => l.textContent).join('') : '';
      const by = n.getAttribute('aria-labelledby');
      const name = labelled || n.getAttribute('aria-label') || (by ? document.getElementById(by)?.textContent : '') ||
        (n.tagName === 'BUTTON' ? n.textContent : '');
      return !name || name.trim() === '';
    })
    .map((n) => n.outerHTML.slice(0, 160)))JS";
  EXPECT_EQ(page_->Evaluate(unnamed), json::array());
  for (const char* view : {"regression", "timevarying", "position", "contracts", "scenarios", "margin",
                           "replay", "tracking", "trend"}) {
    SCOPED_TRACE(view);
    Click(std::string("#nav-") + view);
    ASSERT_EQ(EvaluateText("document.body.dataset.view"), view);
    EXPECT_EQ(page_->Evaluate(unnamed), json::array());
  }
  ExpectNoPageProblems();
}

}  // namespace
