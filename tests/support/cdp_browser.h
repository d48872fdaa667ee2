// A headless Chromium driven over the DevTools protocol, for the browser tests of
// the dashboard. The browser runs in a process group of its own with a fresh
// profile in a temporary folder and reaches nothing but loopback; commands and
// their answers travel as NUL-terminated JSON over two pipes
// (--remote-debugging-pipe: it reads fd 3 and writes fd 4). Every wait has a limit:
// a command the browser refuses, a browser that ended and a wait that ran out throw
// CdpError saying what happened, which GoogleTest reports as the test's failure.
// The destructor closes the browser (killing what is left of its group) and removes
// the profile. One object per browser; not thread-safe.
#ifndef IFHEDGE_TESTS_SUPPORT_CDP_BROWSER_H_
#define IFHEDGE_TESTS_SUPPORT_CDP_BROWSER_H_

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class CdpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The browser answered a command with an error.
class CdpRefused : public CdpError {
 public:
  using CdpError::CdpError;
};

// Debian's launcher, which scripts/setup installs with the package chromium.
inline constexpr const char* kChromium = "/usr/bin/chromium";
// Long enough for any honest answer on a loaded two-core machine; a wait that runs
// out is a failure, never a measurement.
inline constexpr std::chrono::seconds kCdpLimit{60};

class CdpPage;

class CdpBrowser {
 public:
  // Starts `binary` headless; throws CdpError when it cannot be started.
  explicit CdpBrowser(const std::string& binary = kChromium);
  ~CdpBrowser();
  CdpBrowser(const CdpBrowser&) = delete;
  CdpBrowser& operator=(const CdpBrowser&) = delete;

  // One command of `session` ("": the browser's own) and its result; throws on an
  // error answer, a browser that ended, or no answer within `limit`.
  nlohmann::json Command(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                         const std::string& session = "",
                         std::chrono::milliseconds limit = kCdpLimit);
  // The first event `method` of `session` collected so far or arriving within
  // `limit` (and, when given, for which `match` holds); it is taken out of the
  // collected events.
  nlohmann::json WaitForEvent(const std::string& method, const std::string& session,
                              std::chrono::milliseconds limit = kCdpLimit,
                              const std::function<bool(const nlohmann::json&)>& match = nullptr);
  // Takes out the events `method` of `session` collected so far (their params).
  std::vector<nlohmann::json> TakeEvents(const std::string& method, const std::string& session);

  // A new tab, attached; closed by the page's destructor, which must run before
  // the browser's.
  std::unique_ptr<CdpPage> NewPage();

  // Downloads are saved into `folder` under their guid (Browser.setDownloadBehavior).
  void SaveDownloadsIn(const std::filesystem::path& folder);
  // The content of the next download that completes within `limit`; *name gets the
  // file name the page gave it.
  std::string WaitForDownload(std::string* name = nullptr, std::chrono::milliseconds limit = kCdpLimit);

  // What the browser wrote on its standard output and error.
  std::string Log() const;

 private:
  void Write(const std::string& text);
  // Reads what arrived until `deadline`; false when nothing came by then.
  bool Pump(std::chrono::steady_clock::time_point deadline);
  [[noreturn]] void Ended();
  void Close();
  void DropEvents(const std::string& session);
  friend class CdpPage;

  TempDir profile_;
  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string buffer_;
  long next_id_ = 0;
  std::map<long, nlohmann::json> replies_;
  std::deque<nlohmann::json> events_;
  std::filesystem::path downloads_;
};

// One tab: its target and the flat session commands go through.
class CdpPage {
 public:
  CdpPage(CdpBrowser& browser, std::string target, std::string session);
  ~CdpPage();
  CdpPage(const CdpPage&) = delete;
  CdpPage& operator=(const CdpPage&) = delete;

  nlohmann::json Command(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                         std::chrono::milliseconds limit = kCdpLimit);

  // Loads `url` and waits for its load event (a URL that changes only the fragment
  // stays in the document: there is no load to wait for).
  void Navigate(const std::string& url);
  void Reload();
  // The value of `expression` (a promise is awaited), as JSON; an exception thrown
  // by it is a CdpError with its text.
  nlohmann::json Evaluate(const std::string& expression);
  // Polls `condition` (an expression) until it is truthy; CdpError naming `what`
  // when it is not within `limit`.
  void WaitFor(const std::string& condition, const std::string& what,
               std::chrono::milliseconds limit = kCdpLimit);
  // The window's size in CSS pixels (Emulation.setDeviceMetricsOverride).
  void SetViewport(int width, int height);
  // The whole page as a PNG file.
  void Screenshot(const std::filesystem::path& file);
  // A key pressed and released on the focused element: "Tab", "Enter", "Escape",
  // "Space"; `shift` held for Shift+Tab.
  void Press(const std::string& key, bool shift = false);
  // Text typed into the focused element.
  void Type(const std::string& text);

  // Requests whose URL matches `pattern` (Fetch's wildcards) are held before they
  // are sent, until Release(). Sure from the next document on: the document loaded
  // now may send a request or two before its loaders are intercepted.
  void HoldRequests(const std::string& pattern);
  // The next held request (Fetch.requestPaused's params).
  nlohmann::json WaitForHeldRequest(std::chrono::milliseconds limit = kCdpLimit);
  // The requests held so far and not yet taken.
  std::vector<nlohmann::json> TakeHeldRequests();
  // Lets a held request go on; false when the page had given it up (cancelled).
  bool Release(const nlohmann::json& held);
  // Lets it go on with `body` in place of the one the page wrote (a page that sends
  // what it should not, for the answer it then shows).
  bool Release(const nlohmann::json& held, const std::string& body);

  // The page's uncaught exceptions, console errors and policy violations so far.
  std::vector<std::string> Problems();

 private:
  CdpBrowser& browser_;
  std::string target_;
  std::string session_;
  std::vector<std::string> problems_;
};

// The body of a held request as the page sent it.
std::string HeldRequestBody(const nlohmann::json& held);

// Decodes standard base64 (the protocol's binary data); throws CdpError on a
// character outside the alphabet.
std::string DecodeBase64(const std::string& text);
std::string EncodeBase64(const std::string& bytes);

#endif  // IFHEDGE_TESTS_SUPPORT_CDP_BROWSER_H_
