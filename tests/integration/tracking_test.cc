// hedging_tracking through the real host, query library and database (the fixture
// tests/fixtures/tracking.sql, caller of organisation 1 and department 1). Each request
// is a host process of its own and so meets an empty scheme cache. The expected
// elements (tracking_expected.h) were computed with Python's sqlite3 module on a
// SQLite copy of the fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_env.h"
#include "host_call.h"
#include "tracking_answer.h"
#include "tracking_expected.h"

namespace {

// Sends tracking requests to the host and checks the answers. Track wraps an attribute list in a
// complete request element; the refusal cases pass their own request text to CallHost. A full
// answer is split into error, stock lists and scheme elements before checking, while most refusals
// must equal the text Refused builds.
std::string Track(const std::string& attrs) {
  return CallHost("hedging_tracking", "<tracking-in " + attrs + "/>");
}

std::string Refused(const std::string& message) {
  return "<hedging-out><ErrorMsg code=\"-1\" msg=\"" + message + "\"/></hedging-out>";
}

class TrackingThroughTheHost : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so an unavailable database shows up as
  // such and not as wrong answers.
  void SetUp() override { ASSERT_NO_THROW(DbEnv::Get()); }
};

TEST_F(TrackingThroughTheHost, AnswersTheFixtureSchemes) {
  const TrackingAnswer answer = SplitTrackingAnswer(Track("fund='1' type='1,2,4' days='5' interest='3' op='-1'"));
  ASSERT_TRUE(answer.framed);
  EXPECT_EQ(answer.errorMsg, "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/>");
  // Error 100 does not end the answer: scheme 4 is listed with its missing quote and still has an
  // element below.
  EXPECT_EQ(answer.stockLists, "<stocks scheme='4'><stock c='600519SS' d='20240118'/></stocks>");
  // Fatal because the loop pairs elements with expected by position; an eighth element would index
  // past the seven entries.
  ASSERT_EQ(SchemeIds(answer), (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  const char* const expected[] = {kBaseScheme1, kBaseScheme2, kBaseScheme3, kBaseScheme4,
                                  kBaseScheme5, kBaseScheme6, kBaseScheme8};
  for (std::size_t i = 0; i < answer.elements.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameElement(answer.elements[i], expected[i]);
  }
}

// Scheme 12 rolled twice out of contracts today's tables no longer list.
TEST_F(TrackingThroughTheHost, CountsContractsNoLongerListed) {
  const TrackingAnswer answer = SplitTrackingAnswer(Track("fund='4' type='1' days='5' interest='3' op='-1'"));
  ASSERT_TRUE(answer.framed);
  EXPECT_EQ(answer.errorMsg, "<ErrorMsg code=\"0\" msg=\"正常\"/>");
  ASSERT_EQ(SchemeIds(answer), (std::vector<int>{12}));
  ExpectSameElement(answer.elements[0], kBaseScheme12);
}

// A price of 1e306 times a multiple is beyond a double: the request fails naming the
// figure, as the other functions do, rather than advise trading nothing (the index's
// price) or answer inf (a contract's price; the long scheme's history sums it in the
// database, where PostgreSQL refuses the overflow and SQLite answers inf).
TEST_F(TrackingThroughTheHost, FiguresBeyondADoubleFailTheRequest) {
  static const struct {
    const char* code;  // whose latest price is 1e306
    const char* type;
    const char* figure;
  } cases[] = {
      {"000300SS", "2", "AdjustFutureCount"},
      {"000300SS", "1", "Long_AdjustFutureCount"},
      {"IF2402ZJ", "2", "en_despoccupy"},
      {"IF2402ZJ", "1", "Long_FutureProfit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " type " << c.type);
    const DatabaseChange price(
        std::string("update tstockinfo set en_last_price = 1e306 where vc_inter_code = '") + c.code + "'",
        std::string("update tstockinfo set en_last_price = ") +
            (std::string(c.code) == "000300SS" ? "4000.6" : "3985.60") + " where vc_inter_code = '" +
            c.code + "'");
    EXPECT_EQ(Track(std::string("fund='1' type='") + c.type + "' days='5' interest='3' op='-1'"),
              Refused(std::string("计算结果不是有限数：") + c.figure));
  }
}

TEST_F(TrackingThroughTheHost, RefusesBadRequests) {
  // Each row spoils one attribute. For '3%' the number is not cut off at the sign but refused.
  static const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {"<tracking-in type='2' days='5' interest='3' op='-1'/>", "传入基金号为空!"},
      {"<tracking-in fund='1' type='' days='5' interest='3' op='-1'/>", "传入套保类型为空!"},
      {"<tracking-in fund='1' type='2' days='x' interest='3' op='-1'/>", "取抽样日期失败"},
      {"<tracking-in fund='1' type='2' days='5' interest='3%' op='-1'/>", "未传入无风险利率!"},
      {"<tracking-in fund='1' type='2' days='5' interest='3'/>", "未传入操作员!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(CallHost("hedging_tracking", c.request), Refused(c.message));
  }
  // rfind from position 0 matches only at the start, leaving the text after the colon open.
  EXPECT_EQ(CallHost("hedging_tracking", "<tracking-in fund='1'").rfind(
                "<hedging-out><ErrorMsg code=\"-1\" msg=\"传入参数不是合法的XML：", 0),
            0u);
}

TEST_F(TrackingThroughTheHost, WithoutSchemesTheListIsEmpty) {
  EXPECT_EQ(Track("fund='3' type='1,2' days='5' interest='3' op='-1'"),
            "<hedging-out><ErrorMsg code=\"0\" msg=\"正常\"/><hedging></hedging></hedging-out>");
}

TEST_F(TrackingThroughTheHost, SchemeQueryFailureSaysWhy) {
  // Named so that it lives through the request; an unnamed temporary would be destroyed before
  // Track runs.
  const DatabaseChange away = TableAway("tcl_hedgingscheme");
  const std::string answer = Track("fund='1' type='2' days='5' interest='3' op='-1'");
  EXPECT_EQ(answer.rfind("<hedging-out><ErrorMsg code=\"-1\" msg=\"查询套保方案失败：", 0), 0u) << answer;
  EXPECT_EQ(answer.find("<hedging>"), std::string::npos);
}

}  // namespace
