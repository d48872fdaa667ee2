// The error lines that quote a request, through the handlers in process on the
// market-data fixture: a request of a megabyte is quoted by its first 1,024 bytes and
// its length, whichever check refuses it; the answer's message stays whole.
#include <gtest/gtest.h>

#include <string>

#include "analysis/hedging_manager.h"
#include "db_env.h"
#include "infra/last_error.h"
#include "infra/xml_doc.h"
#include "manager_test.h"

namespace {

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

// What a line quoting `request` holds, written out from the rule: its first 1,024
// bytes (all ASCII here) and "…(共N字节)".
std::string Quoted(const std::string& request) {
  return request.substr(0, 1024) + "…(共" + std::to_string(request.size()) + "字节)";
}

// `<ROOT pad='xxx…'` padded with `x` to a megabyte, then `more` and "/>".
std::string Padded(const std::string& root, const std::string& more = "") {
  std::string head = "<" + root + " pad='";
  const std::string tail = "'" + more + "/>";
  return head + std::string(kMegabyte - head.size() - tail.size(), 'x') + tail;
}

class RequestLinesTest : public ManagerTest {
 protected:
  // Every line is short, whatever the request was.
  void ExpectNoLongLine() const {
    for (const LoggedLine& line : DbEnv::Get().host.lines) {
      EXPECT_LT(line.text.size(), 4096u) << line.text.substr(0, 200);
    }
  }
};

TEST_F(RequestLinesTest, ARequestOfAMegabyteIsQuotedByItsStartAndLength) {
  CHedgingManager& manager = *manager_;
  const std::string noElement = "<!--" + std::string(kMegabyte - 7, 'x') + "-->";
  ASSERT_EQ(noElement.size(), kMegabyte);
  const std::string timeIn = Padded("time-in");
  const std::string trackingIn = Padded("tracking-in");
  const std::string noDays = Padded("time-in", " fromdate='20240102' todate='20240110' vdays='0'");
  const struct {
    const char* label;
    std::string request;
    std::string (*call)(CHedgingManager&, const std::string&);
    std::string line;  // the line's start; the quoted request follows it
  } cases[] = {
      {"no document element", noElement,
       [](CHedgingManager& m, const std::string& r) { return m.time_varying(r.c_str()); },
       "[CHedgingManager::time_varying]传入参数有误! "},
      {"a required attribute missing", timeIn,
       [](CHedgingManager& m, const std::string& r) { return m.time_varying(r.c_str()); },
       "[CHedgingManager::time_varying]未传入计算天数! "},
      {"a value refused after reading", noDays,
       [](CHedgingManager& m, const std::string& r) { return m.time_varying(r.c_str()); },
       "[CHedgingManager::time_varying]回溯天数必须大于0! "},
      {"the tracking's own reader", trackingIn,
       [](CHedgingManager& m, const std::string& r) { return m.hedging_tracking(r.c_str()); },
       "[CHedgingManager::get_hedtrack_in_param]传入基金号为空! "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DbEnv::Get().host.lines.clear();
    const std::string answer = c.call(manager, c.request);
    EXPECT_NE(answer.find("<ErrorMsg code=\"-1\""), std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(DbEnv::Get().host.CountLines(c.line + Quoted(c.request)), 1);
    ExpectNoLongLine();
  }

  // The trend analysis logs every request it reads.
  DbEnv::Get().host.lines.clear();
  const std::string trendIn = "<in>" + Padded("p", " l_scheme_id='73'") + "</in>";
  InParam parameters;
  static_cast<void>(manager.get_in_param(trendIn.c_str(), parameters));
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CHedgingManager::get_in_param]传入参数 " + Quoted(trendIn)), 1);
  ExpectNoLongLine();
}

// An attribute's value quoted on its own is cut the same way; the answer's message
// keeps the whole value, as the caller sent it.
TEST_F(RequestLinesTest, AnAttributesValueOfAMegabyteIsQuotedByItsStartAndLength) {
  const std::string date = "2024" + std::string(kMegabyte - 4, '0');
  DbEnv::Get().host.lines.clear();
  static_cast<void>(manager_->time_varying(("<time-in fromdate='" + date + "'/>").c_str()));
  EXPECT_EQ(DbEnv::Get().host.CountLines("[RequestAttrs::Number]fromdate='" + Quoted(date) +
                                         "'不是yyyymmdd格式的日期"),
            1);
  ExpectNoLongLine();

  const std::string amount(kMegabyte, '9');
  XmlDocument doc;
  doc.Parse("<r><stocks><stock code='A' amount='" + amount + "'/></stocks></r>");
  DbEnv::Get().host.lines.clear();
  EXPECT_EQ(manager_->GetStockList(doc.Root()), "");
  const std::string message = "证券A的数量有误：" + amount;
  EXPECT_EQ(GetLastErrorText(), message);
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CHedgingManager::GetStockList]" + Quoted(message)), 1);
  ExpectNoLongLine();
}

}  // namespace
