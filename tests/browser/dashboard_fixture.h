// The world and fixture of the dashboard's browser tests: the demo data set with a
// real ifmargind and `ifhost serve` on it (serving the dashboard of the source
// tree) and a headless Chromium, made once per test process and stopped at its end,
// also after a failed test; each test gets a tab of its own. The helpers run a view
// while the page's requests are held (to read the bodies it sent and send them from
// here as well), read what the page shows, and compare that with the API's answer
// as read here: the expected figures are the API's, never the page's.
#ifndef IFHEDGE_TESTS_BROWSER_DASHBOARD_FIXTURE_H_
#define IFHEDGE_TESTS_BROWSER_DASHBOARD_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "integration/serve_client.h"
#include "support/cdp_browser.h"
#include "support/margin_server.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using Row = std::map<std::string, std::string>;

// A typed answer of the API ({function, outcome, missing, result}) read here, every
// value as the answer's JSON wrote it (the digits of a number as they stand in its
// text, an integer in its decimal form).
struct ApiAnswer {
  std::string raw;
  std::string function;  // the answer's "function"
  // The code the page's status line names: the outcome's, "refused" for an answer
  // without one.
  std::string code;
  std::string msg;
  // The rows of every object in `result` by its member's name, in document order:
  // "regression", "yield", "position", "records", … (each with its scalar members).
  std::map<std::string, std::vector<Row>> elements;
  std::vector<Row> missing;  // {code, date[, scheme]}
  // The members of each source whose numbers are reals (a fraction or an exponent
  // in their text), which the page shows with six decimals.
  std::map<std::string, std::set<std::string>> reals;

  bool IsReal(const std::string& source, const std::string& key) const;

  // The rows a table or figure of the page with data-source `source` shows: a
  // member of the result, or "missing".
  const std::vector<Row>& RowsOf(const std::string& source) const;
};

// The typed answer `body`; throws when it is not JSON (`content_type` says what came).
ApiAnswer ReadAnswer(const std::string& content_type, const std::string& body);

// A JSON text with its numbers as the text they were written in (an integer's
// decimal form), so that a value can be compared with the digits the API sent.
nlohmann::json JsonWithNumbersAsText(const std::string& text);

// The value of `key` in a row of `source` as the answer has it ("" when it has
// none): a long scheme's tracking figure carries the prefix Long_ (its margin is
// l_en_despoccupy) and shares the short scheme's column.
std::string AnswerValue(const std::string& source, const Row& row, const std::string& key);
// How the page shows an attribute of a function's answer, from the function table's
// type and unit (docs/dashboard.md, "Figures"): a number with its decimals and unit,
// a date, 涨/跌 in English, or the text as it is.
struct FigureForm {
  enum Kind { kAsIs, kDate, kUpDown, kNumber };
  Kind kind = kAsIs;
  int decimals = 0;
  int shift = 0;     // the power of ten the answer's figure is multiplied by (a fraction in per cent)
  std::string unit;  // as the column head shows it ("" for none)
};
FigureForm FormOf(const std::string& function, const std::string& source, const std::string& key);

// The decimal text `text` (a JSON number) × 10^shift, rounded half away from zero
// to `decimals`, with a comma between each three integer digits; "" when it is no
// number.
std::string FormatDecimal(const std::string& text, int decimals, int shift);

// A value of attribute `key` of `source` in `function`'s answer as the page shows it.
std::string ShownValue(const std::string& function, const std::string& source, const std::string& key,
                       const std::string& value);

// A request the page sent, and the API's answer to the same request sent from here.
struct SentRequest {
  std::string path;  // /v1/functions/NAME
  std::string body;
  std::string content_type;
  int status = 0;
  ApiAnswer answer;
};

// The requests of the view's own function (the first one's): a view's companion
// requests (another function its charts read, sent after its own) have no part.
std::vector<SentRequest> OwnRequests(const std::vector<SentRequest>& sent);

// The request a part of the answer box (its data-part label) shows the answer of.
const SentRequest* RequestOfPart(const std::string& label, const std::vector<SentRequest>& sent);

// RFC 4180 rows of a CSV download (its byte order mark dropped).
std::vector<std::vector<std::string>> ReadCsv(std::string text);

class DashboardWorld {
 public:
  // Made on first use; lives to the end of the process.
  static DashboardWorld& Get();

  TempDir dir;
  std::filesystem::path db;
  std::unique_ptr<MarginServer> margin;
  std::unique_ptr<ServeProcess> server;  // no tokens: acts for company 1, department 1
  std::unique_ptr<CdpBrowser> browser;
  nlohmann::json reference;              // GET /v1/reference

  // Another server on the same folder and database; `tokens`: {token, …} it
  // accepts, each acting for company 1, department 1.
  std::unique_ptr<ServeProcess> StartServer(const std::vector<std::string>& tokens) const;

 private:
  DashboardWorld();
};

class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the dashboard of `server` (the world's when null) at `fragment` and waits
  // until it has booted.
  void Open(const std::string& fragment, const ServeProcess* server = nullptr);
  // Runs `start` (a click, a key, a reload). The page's /v1/functions requests are
  // held (from SetUp on): each is sent from here first (a fresh data set back-fills
  // quotes on its first requests, which may change their answer), then released.
  // When the page is idle again each is sent once more and its answer kept.
  std::vector<SentRequest> Capture(const std::function<void()>& start, const std::string& authorization = "");
  std::vector<SentRequest> ClickRun(const std::string& authorization = "");

  void Click(const std::string& selector);
  // What the answer box shows: {parts: [{label, code, msg, status, tables, figures,
  // charts}], status} (the JavaScript in the .cc says how each is read).
  nlohmann::json Shown();
  // Every part shown against the answer of its request: the status, every table
  // (its rows, their cells, no column the answer leaves empty) and every figure.
  void ExpectShowsAnswers(const nlohmann::json& shown, const std::vector<SentRequest>& sent);
  // A text function's figures as the page shows them are the module's printed text:
  // its XML answer to the same JSON request (Accept: application/xml).
  void ExpectFiguresAsPrinted(const nlohmann::json& shown, const std::vector<SentRequest>& sent);
  // No uncaught exception, console error or refused resource on the page so far.
  void ExpectNoPageProblems();
  // document.scrollingElement.scrollWidth <= innerWidth at this window width.
  void ExpectNoHorizontalOverflow();
  // build/screenshots/NAME.png
  void Screenshot(const std::string& name);
  std::string EvaluateText(const std::string& expression);

  DashboardWorld* world_ = nullptr;
  std::unique_ptr<CdpPage> page_;
  int port_ = 0;  // the server of the page opened last
};

#endif  // IFHEDGE_TESTS_BROWSER_DASHBOARD_FIXTURE_H_
