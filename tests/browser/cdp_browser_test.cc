// The browser tests' DevTools driver on its own: what it says when the browser is
// missing, refuses a command, throws in the page, lets a wait run out, or dies.
#include "support/cdp_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace {

// The text of the CdpError `run` throws ("" when it throws none).
template <typename F>
std::string ErrorOf(F run) {
  try {
    run();
  } catch (const CdpError& e) {
    return e.what();
  }
  return "";
}

// RFC 4648's test vectors, and bytes of every value back through the decoder.
TEST(CdpBrowser, Base64OfTheProtocolsBinaryData) {
  const std::pair<std::string, std::string> kVectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : kVectors) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  EXPECT_EQ(DecodeBase64(EncodeBase64(every)), every);
}

TEST(CdpBrowser, AMissingBrowserSaysWhatInstallsIt) {
  const std::string error = ErrorOf([] { CdpBrowser browser("/nonexistent/chromium"); });
  EXPECT_NE(error.find("scripts/setup"), std::string::npos) << error;
}

TEST(CdpBrowser, RefusalsAndPageExceptionsAreErrorsWithTheirText) {
  CdpBrowser browser;
  EXPECT_THROW(browser.Command("No.suchMethod"), CdpRefused);
  auto page = browser.NewPage();
  EXPECT_EQ(page->Evaluate("6 * 7"), 42);
  EXPECT_EQ(page->Evaluate("Promise.resolve('later')"), "later");
  const std::string thrown = ErrorOf([&] { page->Evaluate("(() => { throw new Error('kaputt-17'); })()"); });
  EXPECT_NE(thrown.find("kaputt-17"), std::string::npos) << thrown;
  const std::string waited = ErrorOf([&] { page->WaitFor("false", "a condition that never holds", std::chrono::milliseconds(100)); });
  EXPECT_NE(waited.find("a condition that never holds"), std::string::npos) << waited;
}

TEST(CdpBrowser, ABrowserThatDiedIsAnErrorNotAHang) {
  CdpBrowser browser;
  auto page = browser.NewPage();
  static_cast<void>(ErrorOf([&] { browser.Command("Browser.crash"); }));  // it may answer before it dies
  const std::string error = ErrorOf([&] {
    for (;;) browser.Command("Browser.getVersion");
  });
  EXPECT_NE(error.find("chromium"), std::string::npos) << error;
  EXPECT_EQ(error.find("no answer"), std::string::npos) << error;
}

}  // namespace
