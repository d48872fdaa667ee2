// hedging_tracking in process on tests/fixtures/tracking.sql: the answer of every scheme
// the caller may see, the scheme cache across requests and days, the checks of the
// request, the failures a scheme can meet, and the faults a literal reading of the
// definitions has. The expected elements (tracking_expected.h) and the other figures
// were computed with Python's sqlite3 module on a SQLite copy of the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "entry/module_state.h"
#include "infra/last_error.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "manager_test.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/quote_sql.h"
#include "tracking/hedging_scheme.h"
#include "tracking/long_hedging_scheme.h"
#include "tracking_answer.h"
#include "tracking_expected.h"

namespace {

constexpr int kToday = 20240124;
constexpr int kTomorrow = 20240125;
// Fund 1, every type the fixture uses, five sample days, a risk-free rate of 3 %.
constexpr char kBase[] = "fund='1' type='1,2,4' days='5' interest='3' op='-1'";
constexpr char kEveryScheme[] = "fund='-1' type='1,2,3,4,5' days='5' interest='3' op='-1'";
constexpr char kOk[] = "<ErrorMsg code=\"0\" msg=\"正常\"/>";
constexpr char kMissing[] = "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/>";
constexpr char kScheme4Missing[] = "<stocks scheme='4'><stock c='600519SS' d='20240118'/></stocks>";
constexpr const char* kHistoryQueryLine = "[CHedgingScheme::CalcSchemeIndex]查询套保方案历史收益SQL：";
constexpr const char* kNoMultipleLine =
    "[CHedgingManager::InitHisFutureDayProfitRatios]期货历史和当前期货信息中都没有合约乘数，按1计算：";

std::string Track(const std::string& attrs) {
  return CHedgingManager::GetInstance()->hedging_tracking(("<tracking-in " + attrs + "/>").c_str());
}

TrackingAnswer Answer(const std::string& attrs) { return SplitTrackingAnswer(Track(attrs)); }

void SetSystemDate(int date) {
  DbEnv::Get().Exec("update tsysteminfo set l_init_date = " + std::to_string(date));
}

// For a test that changes the database or the system date. On the way out (after
// the test's own changes are undone: declare it first) the system date is 20240124
// again and every cached scheme has read the database afresh, asked for once under
// another date and once under 20240124, so that no later test meets what this one
// left in the cache.
class CacheRenewed {
 public:
  explicit CacheRenewed(int date = kToday) {
    if (date != kToday) SetSystemDate(date);
  }
  ~CacheRenewed() {
    SetSystemDate(kTomorrow);
    static_cast<void>(Track(kEveryScheme));
    SetSystemDate(kToday);
    static_cast<void>(Track(kEveryScheme));
  }
  CacheRenewed(const CacheRenewed&) = delete;
  CacheRenewed& operator=(const CacheRenewed&) = delete;
};

// Scheme 1's holdings of today written into its history, as the end of the day does.
DatabaseChange TodayIntoHistory() {
  return DatabaseChange(
      "insert into thisinstancestock select * from tinstancestock where l_batch_serial_no = 1001",
      "delete from thisinstancestock where l_batch_serial_no = 1001 and l_date = 20240124");
}

void ExpectSchemes(const TrackingAnswer& answer, const std::vector<std::pair<int, const char*>>& expected) {
  for (const auto& [id, element] : expected) {
    SCOPED_TRACE(testing::Message() << "scheme " << id);
    ExpectSameElement(SchemeElement(answer, id), element);
  }
}

class SchemeTrackingTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    corporationId = 1;
    departmentId = 1;
    static_cast<void>(BuildErrorMsg());
  }
  static int Lines(const std::string& text) { return DbEnv::Get().host.CountLines(text); }
};

TEST_F(SchemeTrackingTest, AnswersEverySchemeTheCallerMaySee) {
  const std::string text = Track(kBase);
  const TrackingAnswer answer = SplitTrackingAnswer(text);
  ASSERT_TRUE(answer.framed) << text;
  // Scheme 4's missing quote sets the record; the later schemes set nothing.
  EXPECT_EQ(answer.errorMsg, kMissing);
  EXPECT_EQ(answer.stockLists, kScheme4Missing);
  EXPECT_TRUE(answer.listed);
  EXPECT_EQ(SchemeIds(answer), (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  ExpectSchemes(answer, {{1, kBaseScheme1}, {2, kBaseScheme2}, {3, kBaseScheme3}, {4, kBaseScheme4},
                         {5, kBaseScheme5}, {6, kBaseScheme6}, {8, kBaseScheme8}});
  EXPECT_EQ(Lines("[CHedgingManager::calShortHedgTrack]计算方案【4】指标出错！历史数据缺失："
                  "<stocks><stock c='600519SS' d='20240118'/></stocks>"),
            1);
  EXPECT_EQ(Lines("[CHedgingManager::QrySchemeList]查询套保方案SQL:"), 1);
  EXPECT_EQ(Lines("[CHedgingManager::calLongHedgTrack]方案结果集：<hed id='2'"), 1);
  EXPECT_EQ(Lines("[CHedgingManager::hedging_tracking]返回XML结果串：<hedging-out>"), 1);
}

TEST_F(SchemeTrackingTest, SecondRequestReusesTheCachedObjects) {
  const std::string first = Track(kBase);
  DbEnv::Get().host.lines.clear();
  const std::string second = Track(kBase);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Lines("[CHedgingManager::calShortHedgTrack]find in map "), 5);
  EXPECT_EQ(Lines("[CHedgingManager::calShortHedgTrack]create new "), 0);
  // The short schemes' history stays; the long ones read their day rows of today only.
  EXPECT_EQ(Lines(kHistoryQueryLine), 0);
  EXPECT_EQ(Lines("[CHedgingManager::InitHisFutureDayProfitRatios]查询套保方案期货历史收益率序列SQL:"), 2);
}

// A literal reading never reloads: scheme 1 would take 20240123 for its previous day
// on 20240125 and answer the profit of two days as the day's.
TEST_F(SchemeTrackingTest, ReloadsAShortSchemeWhenTheDayMovesOn) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  const DatabaseChange history = TodayIntoHistory();
  SetSystemDate(kTomorrow);
  DbEnv::Get().host.lines.clear();
  const TrackingAnswer answer = Answer("fund='1' type='1,2' days='5' interest='3' op='-1'");
  // Schemes 1 and 6: 3 holds nothing, 4 stops at its missing quote.
  EXPECT_EQ(Lines(kHistoryQueryLine), 2);
  EXPECT_EQ(Lines("[CHedgingManager::calShortHedgTrack]find in map "), 4);
  ExpectSchemes(answer, {{1, kMovedScheme1}, {2, kMovedScheme2}});
}

// Within a day a long scheme's series keep the values of the day's first request while
// its side figures follow the database; the next day they are filled afresh.
TEST_F(SchemeTrackingTest, LongSchemeKeepsTheDaysFirstValuesUntilTheDayMovesOn) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  const DatabaseChange price(
      "update tstockinfo set en_last_price = 20.40 where vc_inter_code = '000001SZ'",
      "update tstockinfo set en_last_price = 19.98 where vc_inter_code = '000001SZ'");
  const std::string longOnly = "fund='1' type='1' days='5' interest='3' op='-1'";
  ExpectSchemes(Answer(longOnly), {{2, kPriceChangedScheme2}});
  // Its futures sums start from nothing each time: a second request reads the same.
  ExpectSchemes(Answer(longOnly), {{2, kPriceChangedScheme2}});
  SetSystemDate(kTomorrow);
  ExpectSchemes(Answer(longOnly), {{2, kPriceChangedMovedScheme2}});
}

// A history whose day count cannot be read is not kept: the next evaluation reads it
// again (a literal reading keeps the series and marks them loaded for good).
TEST_F(SchemeTrackingTest, FailedDayCountLeavesTheHistoryUnloaded) {
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  std::string message;
  ASSERT_EQ(calendar->SetSampleDays(5, message), 0) << message;
  ResultSet row;
  std::string error;
  ASSERT_EQ(QueryRows(SchemeQuerySql() + " where a.l_scheme_id = 6", {}, row, error), 0) << error;
  CHedgingScheme scheme;
  std::string failure;
  ASSERT_EQ(ReadSchemeSettings(row, scheme.Settings(), failure), 0) << failure;
  TrackingLookups lookups;
  {
    const DatabaseChange away = TableAway("tmarkettradeday");
    EXPECT_EQ(scheme.InitSchemeHistory(lookups, failure), -1);
    EXPECT_EQ(failure, "");  // the history's own query, no lookup
    EXPECT_FALSE(scheme.HistoryLoaded());
    EXPECT_TRUE(scheme.History().totalValue.empty());
  }
  EXPECT_EQ(scheme.InitSchemeHistory(lookups, failure), 0);
  EXPECT_TRUE(scheme.HistoryLoaded());
  EXPECT_EQ(scheme.HistoryDate(), kToday);
  // 20240119, 20240122, 20240123 and 20240124; 10 x 601318SS at 10, 8 and 9.
  EXPECT_EQ(scheme.HistoryDayCount(), 4);
  EXPECT_EQ(scheme.History().totalValue, (std::vector<double>{100, 80, 90}));
  calendar->Clear();
}

// Days beyond the calendar's: the portfolios are as long as the calendar (16 trading
// days before 20240124), not as the request (a literal reading answers 100 for every
// scheme, with days d='', and allocates the request's length).
TEST_F(SchemeTrackingTest, MeasuresOverTheDaysTheCalendarHas) {
  for (const char* days : {"16", "300", "2000000000"}) {
    SCOPED_TRACE(days);
    const TrackingAnswer answer =
        Answer(std::string("fund='1' type='1,2,4' days='") + days + "' interest='3' op='-1'");
    EXPECT_EQ(answer.errorMsg, kMissing);
    EXPECT_EQ(answer.stockLists, kScheme4Missing);
    ExpectSchemes(answer, {{1, kSixteenDaysScheme1}, {2, kSixteenDaysScheme2}, {4, kSixteenDaysScheme4}});
  }
}

// Whatever way the request ends once the calendar is set, the calendar and the quote
// series are gone: a later analysis whose window lies inside the tracking's reads its
// own prices (a cached series would be read under the new calendar with the old one's
// indexes). The regression's figures: Python on the fixture's quotes of 600000SS,
// 600036SS and 000300SS.
TEST_F(SchemeTrackingTest, ClearsTheCalendarAndQuotesOnEveryWayOut) {
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const auto regression = [this] {
    return manager_->hedging_regression(
        "<r fromdate='20240118' todate='20240122' index='000300SS'><stocks>"
        "<stock code='600000SS' amount='1000'/><stock code='600036SS' amount='500'/></stocks></r>");
  };
  const std::string expected =
      "<regression-out><ErrorMsg code=\"0\" msg=\"正常\"/>"
      "<regression alpha='-0.000036' beta='1.943654' corr='0.999449' se='0.000230'>"
      "<yield date='20240122' combi='-0.002590' index='-0.001393' />"
      "<yield date='20240119' combi='0.006189' index='0.003193' />"
      "<yield date='20240118' combi='-0.001951' index='-0.000897' /></regression></regression-out>";
  EXPECT_EQ(Answer(kBase).errorMsg, kMissing);
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  EXPECT_EQ(regression(), expected);

  EXPECT_EQ(Track("fund='1' type='2' days='5' op='-1'"),
            "<hedging-out><ErrorMsg code=\"-1\" msg=\"未传入无风险利率!\"/></hedging-out>");
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  {
    const DatabaseChange away = TableAway("tcl_hedgingscheme");
    EXPECT_EQ(Answer(kBase).errorMsg.rfind("<ErrorMsg code=\"-1\" msg=\"查询套保方案失败：", 0), 0u);
    EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  }
  EXPECT_EQ(regression(), expected);
}

TEST_F(SchemeTrackingTest, ChecksTheRequestInOrder) {
  static const struct {
    const char* request;
    const char* message;
    const char* line;  // the error line's start; the request text follows it
  } cases[] = {
      {"<?xml version='1.0'?>", "传入参数有误!", "[CHedgingManager::get_hedtrack_in_param]传入参数有误! "},
      {"<in type='2' days='5' interest='3' op='-1'/>", "传入基金号为空!",
       "[CHedgingManager::get_hedtrack_in_param]传入基金号为空! "},
      {"<in fund='' type='' days='5' interest='3' op='-1'/>", "传入基金号为空!",
       "[CHedgingManager::get_hedtrack_in_param]传入基金号为空! "},
      // A fund id that is no number names no fund.
      {"<in fund='1,x' type='2' days='5' interest='3' op='-1'/>", "传入基金号为空!",
       "[CHedgingManager::get_hedtrack_in_param]传入基金号为空! "},
      {"<in fund='1' days='5' interest='3' op='-1'/>", "传入套保类型为空!",
       "[CHedgingManager::get_hedtrack_in_param]传入套保类型为空! "},
      {"<in fund='1' type='' days='5' interest='3' op='-1'/>", "传入套保类型为空!",
       "[CHedgingManager::get_hedtrack_in_param]传入套保类型为空! "},
      // Missing, unreadable, 0 or negative days: no trading day in the window.
      {"<in fund='1' type='2' interest='3' op='-1'/>", "取抽样日期失败",
       "[CHedgingManager::get_hedtrack_in_param]取日期失败:查询返回0个交易日！"},
      {"<in fund='1' type='2' days='five' interest='3' op='-1'/>", "取抽样日期失败",
       "[CHedgingManager::get_hedtrack_in_param]取日期失败:查询返回0个交易日！"},
      {"<in fund='1' type='2' days='0' interest='3' op='-1'/>", "取抽样日期失败",
       "[CHedgingManager::get_hedtrack_in_param]取日期失败:查询返回0个交易日！"},
      {"<in fund='1' type='2' days='-5' interest='3' op='-1'/>", "取抽样日期失败",
       "[CHedgingManager::get_hedtrack_in_param]取日期失败:查询返回0个交易日！"},
      {"<in fund='1' type='2' days='5' op='-1'/>", "未传入无风险利率!",
       "[CHedgingManager::hedging_tracking]未传入无风险利率! "},
      {"<in fund='1' type='2' days='5' interest='' op='-1'/>", "未传入无风险利率!",
       "[CHedgingManager::hedging_tracking]未传入无风险利率! "},
      {"<in fund='1' type='2' days='5' interest='nan' op='-1'/>", "未传入无风险利率!",
       "[CHedgingManager::hedging_tracking]未传入无风险利率! "},
      {"<in fund='1' type='2' days='5' interest='3'/>", "未传入操作员!",
       "[CHedgingManager::hedging_tracking]未传入操作员! "},
      // An empty operator list names no operator.
      {"<in fund='1' type='2' days='5' interest='3' op=''/>", "未传入操作员!",
       "[CHedgingManager::hedging_tracking]未传入操作员! "},
      {"<in fund='1' type='2' days='5' interest='3' op='1,,2'/>", "未传入操作员!",
       "[CHedgingManager::hedging_tracking]未传入操作员! "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    DbEnv::Get().host.lines.clear();
    EXPECT_EQ(manager_->hedging_tracking(c.request),
              std::string("<hedging-out><ErrorMsg code=\"-1\" msg=\"") + c.message +
                  "\"/></hedging-out>");
    const bool calendarLine = std::string(c.line).find("取日期失败") != std::string::npos;
    EXPECT_EQ(Lines(calendarLine ? std::string(c.line) : c.line + std::string(c.request)), 1);
    EXPECT_EQ(CBaseDataAnalysis::GetInstance()->GetSampleDayCount(), 0);
  }
  EXPECT_THROW(manager_->hedging_tracking("<in fund='1'"), rapidxml::parse_error);
}

TEST_F(SchemeTrackingTest, SelectsSchemesByTypeFundAndOperator) {
  static const struct {
    const char* request;
    std::vector<int> ids;
  } cases[] = {
      {"fund='1' type='2' days='5' interest='3' op='-1'", {1, 3, 4, 6}},
      {"fund='1' type='1' days='5' interest='3' op='-1'", {2, 8}},
      {"fund='1' type='4,1' days='5' interest='3' op='-1'", {2, 5, 8}},
      {"fund=' 2 , 1' type='2' days='5' interest='3' op='-1'", {1, 3, 4, 6, 9}},
      // Operator 2 is of another department of the caller's organisation: it counts.
      {"fund='-1' type='1,2,4' days='5' interest='3' op='2'", {5}},
      {"fund='-1' type='2' days='5' interest='3' op='1,2'", {1, 3, 4, 6, 9}},
      // Scheme 10's operator belongs to organisation 2: never listed.
      {"fund='-1' type='2' days='5' interest='3' op='3'", {}},
      {"fund='3' type='2' days='5' interest='3' op='-1'", {}},
      {"fund='1' type='3' days='5' interest='3' op='-1'", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const TrackingAnswer answer = Answer(c.request);
    EXPECT_TRUE(answer.listed);
    EXPECT_EQ(SchemeIds(answer), c.ids);
  }
  EXPECT_EQ(Track("fund='3' type='2' days='5' interest='3' op='-1'"),
            std::string("<hedging-out>") + kOk + "<hedging></hedging></hedging-out>");
}

// A list of `count` elements: `first` and then `filler`s.
std::string List(const std::string& first, const std::string& filler, int count) {
  std::string list = first;
  for (int i = 1; i < count; ++i) {
    list += ',';
    list += filler;
  }
  return list;
}

// The fund, type and operator lists take up to 1,000 elements each: at the limit the
// schemes are those of the short lists they repeat (as SelectsSchemesByTypeFundAndOperator
// lists them; operators 4 .. 999 have no scheme), one element more is refused before
// any query, the calendar's too: the days of 0 would have refused the request there.
TEST_F(SchemeTrackingTest, ListsUpToAThousandElements) {
  std::string operators = "1,2,3";
  for (int op = 4; op <= 1000; ++op) {
    operators += ',';  // not "," + to_string(): g++ 12 at -O3 reports a false -Wrestrict
    operators += std::to_string(op);
  }
  static const struct {
    const char* name;
    std::string fund;
    std::string type;
    std::string op;
    std::vector<int> ids;
  } accepted[] = {
      {"funds", List("1", "1", 1000), "2", "-1", {1, 3, 4, 6}},
      {"types", "1", List("2", "2", 1000), "-1", {1, 3, 4, 6}},
      {"operators", "-1", "2", operators, {1, 3, 4, 6, 9}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    const TrackingAnswer answer = Answer("fund='" + c.fund + "' type='" + c.type +
                                         "' days='5' interest='3' op='" + c.op + "'");
    EXPECT_TRUE(answer.listed);
    EXPECT_EQ(SchemeIds(answer), c.ids);
  }

  static const struct {
    const char* name;
    std::string fund;
    std::string type;
    std::string op;
    const char* message;
    const char* line;
  } refused[] = {
      {"funds", List("1", "1", 1001), "2", "-1", "传入基金号超过1000个!", "fund共1001个"},
      {"types", "1", List("2", "2", 1001), "-1", "传入套保类型超过1000个!", "type共1001个"},
      {"operators", "-1", "2", operators + ",1001", "传入操作员超过1000个!", "op共1001个"},
      {"operators, not numbers", "-1", "2", List("x", "x", 1001), "传入操作员超过1000个!",
       "op共1001个"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    DbEnv::Get().host.lines.clear();
    EXPECT_EQ(Track("fund='" + c.fund + "' type='" + c.type + "' days='0' interest='3' op='" + c.op + "'"),
              std::string("<hedging-out><ErrorMsg code=\"-1\" msg=\"") + c.message +
                  "\"/></hedging-out>");
    EXPECT_EQ(Lines(std::string("[CHedgingManager::get_hedtrack_in_param]") + c.message + " " + c.line), 1);
    EXPECT_EQ(Lines("取日期失败"), 0);
  }
}

TEST_F(SchemeTrackingTest, TypesOneThreeAndFiveAreLongSchemes) {
  const CacheRenewed renewed;
  for (const char* type : {"3", "5"}) {
    SCOPED_TRACE(type);
    const DatabaseChange change(
        std::string("update tcl_hedgingscheme set c_scheme_type = '") + type + "' where l_scheme_id = 2",
        "update tcl_hedgingscheme set c_scheme_type = '1' where l_scheme_id = 2");
    const std::string element =
        SchemeElement(Answer(std::string("fund='1' type='") + type + "' days='5' interest='3' op='-1'"), 2);
    EXPECT_EQ(AttrOf(element, "type"), type);
    EXPECT_EQ(AttrOf(element, "Long_StockVaule"), "19980.000000");
  }
  // Another type is a short scheme's, whatever its holdings: here futures only (one
  // IF2402ZJ at 3985.60 x 300), so no stock value, no stock profit, no portfolio.
  const DatabaseChange change("update tcl_hedgingscheme set c_scheme_type = '6' where l_scheme_id = 2",
                              "update tcl_hedgingscheme set c_scheme_type = '1' where l_scheme_id = 2");
  const std::string element = SchemeElement(Answer("fund='1' type='6' days='5' interest='3' op='-1'"), 2);
  EXPECT_EQ(AttrOf(element, "Long_StockVaule"), "");
  EXPECT_EQ(AttrOf(element, "FutureVaule"), "1195680.000000");
  EXPECT_EQ(AttrOf(element, "StockVaule"), "0.000000");
  EXPECT_EQ(AttrOf(element, "HedRatio"), "0.000000");
  EXPECT_EQ(AttrOf(element, "EffectiveRatio"), "0.000000");
  EXPECT_EQ(AttrOf(element, "Beta"), "0.000000");
  EXPECT_EQ(AttrOf(element, "status"), "1");
}

// Each short scheme that lacks quotes puts its list ahead of <hedging>, in scheme
// order; 600000SS without its quote of 20240118 takes schemes 1, 4 and 5 down.
TEST_F(SchemeTrackingTest, ListsMissingQuotesPerSchemeInSchemeOrder) {
  const CacheRenewed renewed(kTomorrow);
  const DatabaseChange quote = RowsAway("tcl_quote", "vc_inter_code = '600000SS' and l_date = 20240118");
  const TrackingAnswer answer = Answer(kBase);
  EXPECT_EQ(answer.errorMsg, kMissing);
  EXPECT_EQ(answer.stockLists,
            "<stocks scheme='1'><stock c='600000SS' d='20240118'/></stocks>"
            "<stocks scheme='4'><stock c='600000SS' d='20240118'/><stock c='600519SS' d='20240118'/></stocks>"
            "<stocks scheme='5'><stock c='600000SS' d='20240118'/></stocks>");
  for (int id : {1, 4, 5}) {
    SCOPED_TRACE(id);
    const std::string element = SchemeElement(answer, id);
    EXPECT_EQ(AttrOf(element, "status"), "100");
    EXPECT_EQ(AttrOf(element, "remark"), "历史行情不足导致Beta无法计算");
    EXPECT_EQ(AttrOf(element, "Beta"), "0.000000");
  }
}

// A long scheme whose portfolio lacks quotes: status 100, its model asked all the same
// (scheme 8's naive model: 1), no list of its own in the answer; the short scheme 1,
// which holds 600036SS too, lists it.
TEST_F(SchemeTrackingTest, LongSchemeWithMissingQuotesSaysSoInItsElement) {
  const CacheRenewed renewed(kTomorrow);
  const DatabaseChange quote = RowsAway("tcl_quote", "vc_inter_code = '600036SS' and l_date = 20240118");
  const TrackingAnswer answer = Answer("fund='1' type='1,2' days='5' interest='3' op='-1'");
  EXPECT_EQ(answer.errorMsg, kMissing);
  EXPECT_EQ(answer.stockLists,
            "<stocks scheme='1'><stock c='600036SS' d='20240118'/></stocks>"
            "<stocks scheme='4'><stock c='600519SS' d='20240118'/></stocks>");
  const std::string element = SchemeElement(answer, 8);
  EXPECT_EQ(AttrOf(element, "status"), "100");
  EXPECT_EQ(AttrOf(element, "remark"), "历史行情不足导致Beta无法计算");
  EXPECT_EQ(AttrOf(element, "Long_Beta"), "0.000000");
  EXPECT_EQ(AttrOf(element, "Long_BestHedRatio"), "100.000000");
  EXPECT_EQ(AttrOf(element, "Long_RiskExposure"), "200000.000000");
}

TEST_F(SchemeTrackingTest, SchemeQueryFailureAnswersTheLibrarysMessage) {
  const DatabaseChange away = TableAway("tcl_hedgingscheme");
  const TrackingAnswer answer = Answer(kBase);
  EXPECT_TRUE(answer.framed);
  EXPECT_EQ(answer.errorMsg.rfind("<ErrorMsg code=\"-1\" msg=\"查询套保方案失败：", 0), 0u) << answer.errorMsg;
  EXPECT_NE(answer.errorMsg.find("tcl_hedgingscheme"), std::string::npos) << answer.errorMsg;
  EXPECT_FALSE(answer.listed);
  EXPECT_EQ(answer.stockLists, "");
  EXPECT_EQ(Lines("[CHedgingManager::hedging_tracking]查询套保方案失败： "), 1);
}

// Holdings that cannot be read: the short schemes answer their last figures with
// status 0, the long ones their last futures side; the risk rate's unit query fails.
TEST_F(SchemeTrackingTest, HoldingsThatCannotBeReadKeepTheLastFigures) {
  const CacheRenewed renewed;
  EXPECT_EQ(Answer(kBase).errorMsg, kMissing);
  const DatabaseChange away = TableAway("tinstancestock");
  const TrackingAnswer answer = Answer(kBase);
  EXPECT_EQ(answer.errorMsg, "<ErrorMsg code=\"-1\" msg=\"查询股指期货资产单元失败\"/>");
  EXPECT_EQ(answer.stockLists, "");
  ExpectSchemes(answer, {{1, kNoHoldingsScheme1}, {2, kNoHoldingsScheme2}});
  EXPECT_EQ(AttrOf(SchemeElement(answer, 1), "remark"), "查询保套方案明细失败");
  EXPECT_EQ(AttrOf(SchemeElement(answer, 2), "remark"), "查询套保期货基本信息失败");
}

TEST_F(SchemeTrackingTest, HistoryThatCannotBeReadIsReadAgainNextTime) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  SetSystemDate(kTomorrow);
  const std::string schemes = "fund='1' type='1,2' days='5' interest='3' op='-1'";
  {
    const DatabaseChange away = TableAway("thisinstancestock");
    const TrackingAnswer answer = Answer(schemes);
    ExpectSchemes(answer, {{1, kNoHistoryScheme1}, {2, kNoHistoryScheme2}});
    EXPECT_EQ(AttrOf(SchemeElement(answer, 1), "remark"), "查询套保实例历史收益失败");
    EXPECT_EQ(AttrOf(SchemeElement(answer, 2), "remark"), "查询套保期货历史收益失败");
  }
  DbEnv::Get().host.lines.clear();
  ExpectSchemes(Answer(schemes), {{1, kRetriedScheme1}, {2, kRetriedScheme2}});
  EXPECT_EQ(Lines(kHistoryQueryLine), 2);  // schemes 1 and 6, as before
}

// The index of the historical contracts cannot be read (the query fails): no margin
// ratio of a made-up contract counts (a literal reading takes the parameter 60213's
// 10 %). The scheme fails, says so, keeps its last figures (those of 20240124, as in
// kNoHistoryScheme1) and reads its history again next time (scheme 4, whose missing
// quote would set the record last, out of force meanwhile).
TEST_F(SchemeTrackingTest, IndexOfHistoricalContractsThatCannotBeReadFailsTheScheme) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  SetSystemDate(kTomorrow);
  const DatabaseChange fourOut("update tcl_hedgingscheme set c_scheme_status = '1' where l_scheme_id = 4",
                               "update tcl_hedgingscheme set c_scheme_status = '4' where l_scheme_id = 4");
  const std::string schemes = "fund='1' type='2' days='5' interest='3' op='-1'";
  {
    const DatabaseChange away = TableAway("thisfuturesinfo");
    const TrackingAnswer answer = Answer(schemes);
    EXPECT_EQ(answer.errorMsg, "<ErrorMsg code=\"-1\" msg=\"查询指数代码出错\"/>");
    ExpectSchemes(answer, {{1, WithAttr(kNoHistoryScheme1, "remark", "查询指数代码出错").c_str()}});
    EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询指数SQL出错：SQL="), 1);
  }
  ExpectSchemes(Answer(schemes), {{1, kRetriedScheme1}});
}

// A lookup whose failure would change what is computed fails the scheme instead: the
// index's multiple (its column unreadable), the margin ratios (their table). The
// element keeps the last figures (the base request's) with status 0 and the lookup's
// message, which the answer's record carries too; the schemes the lookup does not
// concern answer as before.
TEST_F(SchemeTrackingTest, FailedLookupsFailTheSchemesThatNeedThem) {
  static const struct {
    const char* change;
    const char* undo;
    const char* message;  // the start of the lookup's message
    std::vector<int> failed;
  } cases[] = {
      {"alter table tfuturesinfo rename column vc_target_code to vc_target_code_away",
       "alter table tfuturesinfo rename column vc_target_code_away to vc_target_code",
       "查询合约乘数失败:", {1, 2, 3, 4, 5, 6, 8}},
      // Scheme 1's futures today, the long schemes' futures; 4, 5 and 6 hold none.
      {"alter table tfuturedepositratio rename to tfuturedepositratio_away",
       "alter table tfuturedepositratio_away rename to tfuturedepositratio",
       "查询保证金比例失败:", {1, 2, 8}},
  };
  const std::vector<std::pair<int, const char*>> base = {
      {1, kBaseScheme1}, {2, kBaseScheme2}, {3, kBaseScheme3}, {4, kBaseScheme4},
      {5, kBaseScheme5}, {6, kBaseScheme6}, {8, kBaseScheme8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const CacheRenewed renewed;
    static_cast<void>(Track(kBase));
    const DatabaseChange change(c.change, c.undo);
    const TrackingAnswer answer = Answer(kBase);
    EXPECT_EQ(answer.errorMsg.rfind(std::string("<ErrorMsg code=\"-1\" msg=\"") + c.message, 0), 0u)
        << answer.errorMsg;
    for (const auto& [id, element] : base) {
      SCOPED_TRACE(id);
      const std::string actual = SchemeElement(answer, id);
      if (std::find(c.failed.begin(), c.failed.end(), id) == c.failed.end()) {
        ExpectSameElement(actual, element);
        continue;
      }
      const std::string remark = AttrOf(actual, "remark");
      EXPECT_EQ(remark.rfind(c.message, 0), 0u) << remark;
      EXPECT_GT(remark.size(), std::string(c.message).size()) << "the query library's text";
      ExpectSameElement(actual, WithAttr(WithAttr(element, "status", "0"), "remark", remark));
    }
  }
}

TEST_F(SchemeTrackingTest, PurchaseListThatCannotBeReadKeepsTheStockSide) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  const DatabaseChange away = TableAway("tcl_longhedgestock");
  const TrackingAnswer answer = Answer(kBase);
  ExpectSchemes(answer, {{2, kNoPurchaseListScheme2}, {8, kNoPurchaseListScheme8}});
  EXPECT_EQ(AttrOf(SchemeElement(answer, 8), "remark"), "查询套保证券基本信息失败");
}

TEST_F(SchemeTrackingTest, PurchaseHistoryThatCannotBeReadSaysSo) {
  const CacheRenewed renewed(kTomorrow);
  const DatabaseChange away = TableAway("thiscl_longhedgestock");
  const TrackingAnswer answer = Answer("fund='1' type='1' days='5' interest='3' op='-1'");
  for (int id : {2, 8}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(AttrOf(SchemeElement(answer, id), "status"), "0");
    EXPECT_EQ(AttrOf(SchemeElement(answer, id), "remark"), "查询套保证券历史收益失败");
  }
}

// An index price beyond what a contract's value can hold (1e306 x 300) is no reason to
// advise trading nothing: the request fails naming the figure (the host's adapter
// answers it as "计算结果不是有限数：AdjustFutureCount").
TEST_F(SchemeTrackingTest, IndexPriceBeyondADoubleIsNoFigure) {
  const CacheRenewed renewed;
  const DatabaseChange price("update tstockinfo set en_last_price = 1e306 where vc_inter_code = '000300SS'",
                             "update tstockinfo set en_last_price = 4000.6 where vc_inter_code = '000300SS'");
  try {
    static_cast<void>(Track(kBase));
    ADD_FAILURE() << "no NonFiniteFigure";
  } catch (const NonFiniteFigure& e) {
    EXPECT_EQ(e.figure(), "AdjustFutureCount");
  }
  static_cast<void>(BuildErrorMsg());  // the adapter would have consumed the record
}

// Without the index's latest price no number of contracts can be told: 0 to adjust,
// not all the contracts held.
TEST_F(SchemeTrackingTest, NoIndexPriceNoContractsToAdjust) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  const DatabaseChange price = RowsAway("tstockinfo", "vc_inter_code = '000300SS'");
  ExpectSchemes(Answer(kBase), {{1, kNoIndexPriceScheme1}, {2, kNoIndexPriceScheme2}});
}

TEST_F(SchemeTrackingTest, PortfolioWithoutIndexFailsTheScheme) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  const DatabaseChange target(
      "update tcl_hedgingscheme set vc_target_code = '' where l_scheme_id in (6, 8)",
      "update tcl_hedgingscheme set vc_target_code = '000300SS' where l_scheme_id = 6; "
      "update tcl_hedgingscheme set vc_target_code = '000905SS' where l_scheme_id = 8");
  const TrackingAnswer answer = Answer(kBase);
  ExpectSchemes(answer, {{6, kNoTargetScheme6}, {8, kNoTargetScheme8}});
}

// An evaluation of an empty scheme after a successful one: its last figures, status 0.
TEST_F(SchemeTrackingTest, EmptySchemeKeepsItsLastFigures) {
  const CacheRenewed renewed;
  static_cast<void>(Track(kBase));
  const DatabaseChange empty = RowsAway("tinstancestock", "l_batch_serial_no = 1006");
  DbEnv::Get().host.lines.clear();
  ExpectSchemes(Answer(kBase), {{6, kEmptiedScheme6}});
  EXPECT_EQ(Lines("[CHedgingScheme::CalcSchemeIndex]套保方案为空，不用分析!"), 2);  // 3 and 6
}

TEST_F(SchemeTrackingTest, SchemeNamesAndTextsAreEscaped) {
  const std::string text = Track(kBase);
  XmlDocument doc;
  ASSERT_NO_THROW(doc.Parse(text));
  const XmlNode* hedging = XmlChild(doc.Root(), "hedging");
  ASSERT_NE(hedging, nullptr);
  std::vector<std::string> names;
  for (const XmlNode* e = hedging->first_node("hed"); e != nullptr; e = e->next_sibling("hed")) {
    names.push_back(XmlAttrText(e, "name"));
  }
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[2], "empty <&> 'scheme'");
  EXPECT_NE(text.find("name='empty &lt;&amp;&gt; &apos;scheme&apos;'"), std::string::npos);
}

// The two sides' day series are matched by date. Here the first request of 20240125
// cannot read the futures history, so only the stock side's series hold the day; then
// 20240117 stops being a trading day: the futures side's series never get it, and by
// place every later day would take the futures figures of the day after.
TEST_F(SchemeTrackingTest, DaySeriesOfBothSidesMatchedByDate) {
  const CacheRenewed renewed(kTomorrow);
  const std::string longOnly = "fund='1' type='1' days='5' interest='3' op='-1'";
  {
    const DatabaseChange away = TableAway("thisinstancestock");
    EXPECT_EQ(AttrOf(SchemeElement(Answer(longOnly), 2), "remark"), "查询套保期货历史收益失败");
  }
  const DatabaseChange holiday(
      "update tmarkettradeday set c_trade_flag = '0' where l_date = 20240117",
      "update tmarkettradeday set c_trade_flag = '1' where l_date = 20240117");
  ExpectSchemes(Answer(longOnly), {{2, kCalendarCorrectedScheme2}});
}

// A long scheme that rolled twice out of contracts today's tables no longer list, and
// bought a share that is gone too: their days count with the contracts' own multiples of
// those days. Scheme 12's figures: Python on the fixture (tracking_expected.h).
TEST_F(SchemeTrackingTest, LongSchemeCountsContractsNoLongerListed) {
  DbEnv::Get().host.lines.clear();
  const TrackingAnswer answer = Answer("fund='4' type='1' days='5' interest='3' op='-1'");
  EXPECT_EQ(answer.errorMsg, kOk);
  EXPECT_EQ(SchemeIds(answer), (std::vector<int>{12}));
  ExpectSchemes(answer, {{12, kBaseScheme12}});
  EXPECT_EQ(Lines(kNoMultipleLine), 0);
}

// A long scheme's purchase list of a past day names each share by its code of that day
// (600018SS is no longer in tstockinfo), today's code when the day has no history row,
// and leaves out a share neither table names; so do the history days the quote table
// lacks. Scheme 12 of the fixture, by hand.
TEST_F(SchemeTrackingTest, PastPurchaseListNamesSharesByTheirCodeOfThatDay) {
  // The elements of a list, in the database's order: compared as a set.
  const auto elements = [](const std::string& list) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = list.find("<stock ", at)) != std::string::npos; ++at) {
      out.push_back(list.substr(at, list.find("/>", at) + 2 - at));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  static const struct {
    const char* date;
    const char* away;  // the thisstockinfo rows taken away ("1 = 0": none)
    std::vector<std::string> stocks;
  } cases[] = {
      {"20240109", "1 = 0",
       {"<stock code='000002SZ' amount='3000' />", "<stock code='600018SS' amount='3000' />"}},
      {"20240122", "1 = 0", {"<stock code='000002SZ' amount='1000' />"}},
      // 000002SZ has no history row at all: today's code.
      {"20240109", "vc_inter_code = '600018SS' and l_date = 20240109",
       {"<stock code='000002SZ' amount='3000' />"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date << " " << c.away);
    const DatabaseChange away = RowsAway("thisstockinfo", c.away);
    const std::string list = manager_->GetStockList(12, '0', c.date);
    EXPECT_EQ(elements(list), c.stocks) << list;
  }

  const DatabaseChange quote = RowsAway("tcl_quote", "vc_inter_code = '600018SS' and l_date = 20240109");
  const auto gaps = [] {
    ResultSet rows;
    std::string error;
    EXPECT_EQ(QueryRows(SchemeQuoteGapsSql(12), {"20240105", "20240105", "20240105", "20240105"}, rows,
                        error),
              0)
        << error;
    std::vector<std::string> found;
    for (; !rows.IsEof(); rows.Next()) {
      found.push_back(rows.TextOf("vc_inter_code") + " " + rows.TextOf("c_market_no") + " " +
                      rows.TextOf("l_date"));
    }
    return found;
  };
  EXPECT_EQ(gaps(), (std::vector<std::string>{"600018SS 1 20240109"}));
  const DatabaseChange history = RowsAway("thisstockinfo", "vc_inter_code = '600018SS' and l_date = 20240109");
  EXPECT_EQ(gaps(), std::vector<std::string>());
}

// Requests from several threads are served one after another: each answer is the one
// a request alone gets.
TEST_F(SchemeTrackingTest, ServesOneRequestAtATime) {
  std::vector<std::string> answers(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = Track(kBase); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& text : answers) {
    const TrackingAnswer answer = SplitTrackingAnswer(text);
    EXPECT_EQ(answer.errorMsg, kMissing);
    EXPECT_EQ(answer.stockLists, kScheme4Missing);
    ExpectSchemes(answer, {{1, kBaseScheme1}, {2, kBaseScheme2}, {8, kBaseScheme8}});
  }
}

// The objects of schemes 1 and 2 read as the driver reads them, the calendar set to
// five sample days before 20240124.
class SchemeObjectTest : public SchemeTrackingTest {
 protected:
  void SetUp() override {
    SchemeTrackingTest::SetUp();
    std::string message;
    ASSERT_EQ(CBaseDataAnalysis::GetInstance()->SetSampleDays(5, message), 0) << message;
  }
  void TearDown() override { CBaseDataAnalysis::GetInstance()->Clear(); }
  static void Read(int id, SchemeSettings& settings) {
    ResultSet row;
    std::string error;
    ASSERT_EQ(QueryRows(SchemeQuerySql() + " where a.l_scheme_id = " + std::to_string(id), {}, row,
                        error),
              0)
        << error;
    ASSERT_EQ(ReadSchemeSettings(row, settings, error), 0) << error;
    settings.riskFreeRate = 0.03;
  }
};

// 000300SS's latest price 4000.6 is taken as the single-precision value next to it.
TEST_F(SchemeObjectTest, IndexPriceIsSinglePrecision) {
  CHedgingScheme shortScheme;
  Read(1, shortScheme.Settings());
  EXPECT_EQ(shortScheme.GetIndexPrice(), 4000.60009765625);
  CLongHedgingScheme longScheme(2, 0.03, 5);
  Read(2, longScheme.Settings());
  EXPECT_EQ(longScheme.GetIndexPrice(), 4000.60009765625);
}

// Scheme 2's series: from its first trading day 20240116 to the system date, the stock
// side's day yields as the database rounds 000001SZ's day profit over its cost (0.005
// is 0.01, 0.004 is 0.00), the futures side's figures as single-precision values.
TEST_F(SchemeObjectTest, LongSchemeDaySeries) {
  CLongHedgingScheme scheme(2, 0.03, 5);
  Read(2, scheme.Settings());
  TrackingLookups lookups;
  EXPECT_EQ(scheme.InitScheme(lookups), 0);
  EXPECT_EQ(scheme.Status(), 1) << scheme.Remark();
  const DateSeries& dayYields = scheme.StockSide().dayYields;
  static const struct {
    int date;
    double yield;
    const char* why;
  } days[] = {
      {20240116, -0.01, "-2000 / 198000"},     {20240117, 0.01, "1000 / 200000 = 0.005"},
      {20240118, 0, "640 / 160000 = 0.004"},   {20240119, 0, "-750 / 161800"},
      {20240122, 0, "290 / 60750"},            {20240123, 0.01, "260 / 40360"},
      {20240124, 0.01, "220 / 40100, today's rows"},
  };
  ASSERT_EQ(dayYields.size(), std::size(days));
  for (const auto& d : days) {
    SCOPED_TRACE(d.why);
    ASSERT_EQ(dayYields.count(d.date), 1u) << d.date;
    EXPECT_NEAR(dayYields.at(d.date), d.yield, 1e-12);
  }
  // (1 - 0.01) x 1.01 x 1.01 x 1.01 - 1.
  EXPECT_NEAR(scheme.StockSide().stockYield, 0.01999799, 1e-12);
  // The first day's base is that day's margin on the money invested: 3591262.60 x 0.12
  // = 430951.512, taken as the single-precision 430951.5.
  EXPECT_EQ(scheme.FuturesSide().bases.at(20240116), 430951.5);
  EXPECT_EQ(scheme.FuturesSide().marketValues.size(), 7u);
  EXPECT_EQ(scheme.DayCount(), 7);
}

// 20240117 no trading day any more: its rows (history, with quotes) belong to no day of
// the walk and are passed over; the later days read their own rows (a cursor left on
// the row of 20240117 would read every later day as one without rows: 0).
TEST_F(SchemeObjectTest, LongSchemeWalkPassesRowsOfOtherDays) {
  const DatabaseChange holiday("update tmarkettradeday set c_trade_flag = '0' where l_date = 20240117",
                               "update tmarkettradeday set c_trade_flag = '1' where l_date = 20240117");
  CLongHedgingScheme scheme(2, 0.03, 5);
  Read(2, scheme.Settings());
  TrackingLookups lookups;
  EXPECT_EQ(scheme.InitScheme(lookups), 0);
  const DateSeries& dayYields = scheme.StockSide().dayYields;
  EXPECT_EQ(dayYields.count(20240117), 0u);
  EXPECT_EQ(dayYields.size(), 6u);
  EXPECT_NEAR(dayYields.at(20240123), 0.01, 1e-12);
  EXPECT_NEAR(dayYields.at(20240124), 0.01, 1e-12);
  // The futures side's 20240119 reads its own row: 14559.76 - 3067.40 = 11492.36, as
  // the single-precision value next to it (a multiple of 2^-10: 11492.3603515625).
  EXPECT_EQ(scheme.FuturesSide().todayProfits.at(20240119), 11492.3603515625);
  // (1 - 0.01) x 1.01 x 1.01 - 1: the day of 20240117 (0.01) is no day of the scheme.
  EXPECT_NEAR(scheme.StockSide().stockYield, 0.009899, 1e-12);
}

// Each history day of a long scheme's futures counts its contract with that day's
// multiple (thisfuturesinfo), else today's (tfuturesinfo: IC2402ZJ has no history row),
// else 1, which the log says on every evaluation. Today's multiple of IC2402ZJ made 100
// here; the values by hand: amount x settlement x multiple, single precision.
TEST_F(SchemeObjectTest, LongSchemeHistoryTakesEachDaysMultiple) {
  const DatabaseChange today("update tfuturesinfo set l_multiple = 100 where vc_inter_code = 'IC2402ZJ'",
                             "update tfuturesinfo set l_multiple = 200 where vc_inter_code = 'IC2402ZJ'");
  static const struct {
    int date;
    double value;
    const char* why;
  } days[] = {
      {20240110, 2424420, "3 IC2401ZJ x 4040.70 x 200, its multiple of that day"},
      {20240115, 2418120, "3 IC2403ZJ x 4030.20 x 200"},
      {20240122, 809040, "2 IC2402ZJ x 4045.20 x 100: no row of that day, today's multiple"},
      {20240124, 400000, "today's row: 1 IC2402ZJ x 4000 x 100"},
  };
  {
    CLongHedgingScheme scheme(12, 0.03, 5);
    Read(12, scheme.Settings());
    TrackingLookups lookups;
    EXPECT_EQ(scheme.InitScheme(lookups), 0);
    EXPECT_EQ(scheme.Status(), 1) << scheme.Remark();
    for (const auto& d : days) {
      SCOPED_TRACE(d.why);
      EXPECT_EQ(scheme.FuturesSide().marketValues.at(d.date), d.value);
    }
    EXPECT_EQ(Lines(kNoMultipleLine), 0);
  }
  // IC2401ZJ's row of 20240110 gone as well: neither table has its multiple that day.
  const DatabaseChange away = RowsAway("thisfuturesinfo", "vc_inter_code = 'IC2401ZJ' and l_date = 20240110");
  CLongHedgingScheme scheme(12, 0.03, 5);
  Read(12, scheme.Settings());
  TrackingLookups lookups;
  EXPECT_EQ(scheme.InitScheme(lookups), 0);
  // 3 x 4040.70 x 1 = 12122.1, as the single-precision value next to it.
  EXPECT_EQ(scheme.FuturesSide().marketValues.at(20240110), 12122.099609375);
  EXPECT_EQ(scheme.FuturesSide().marketValues.at(20240109), 2419320);  // 3 x 4032.20 x 200
  EXPECT_EQ(Lines(std::string(kNoMultipleLine) + "IC2401ZJ"), 1);
  // The history is read once a day; the line comes with every evaluation.
  EXPECT_EQ(scheme.InitScheme(lookups), 0);
  EXPECT_EQ(Lines(std::string(kNoMultipleLine) + "IC2401ZJ"), 2);
}

// A short scheme's history values a futures row with its contract's multiple of that
// day, and with the index's multiple of today only when the day has no row of it.
// Today's IF multiples made 100 here; the history's rows are 300: 1 x settlement x 300
// (by hand; 20240118 holds IF2402ZJ only, IF2401ZJ sold).
TEST_F(SchemeObjectTest, ShortSchemeHistoryTakesEachDaysMultiple) {
  const DatabaseChange today(
      "update tfuturesinfo set l_multiple = 100 where vc_target_code = '000300SS'",
      "update tfuturesinfo set l_multiple = 300 where vc_target_code = '000300SS'");
  CHedgingScheme scheme;
  Read(1, scheme.Settings());
  ASSERT_EQ(scheme.Settings().multiple, 100);
  TrackingLookups lookups;
  std::string failure;
  ASSERT_EQ(scheme.InitSchemeHistory(lookups, failure), 0) << failure;
  EXPECT_EQ(scheme.History().futureValue,
            (std::vector<double>{3997.20 * 300, 3990.60 * 300, 4004.30 * 300, 3993.70 * 300,
                                 4006.50 * 300, 4000.90 * 300, 3988.40 * 300}));
  const DatabaseChange away = RowsAway("thisfuturesinfo", "vc_inter_code = 'IF2402ZJ' and l_date = 20240123");
  CHedgingScheme again;
  Read(1, again.Settings());
  ASSERT_EQ(again.InitSchemeHistory(lookups, failure), 0) << failure;
  EXPECT_EQ(again.History().futureValue.back(), 3988.40 * 100);
}

// A short scheme's history whose margin ratio of a past day cannot be told (the
// calendar cannot place the contract, the ratio's query fails) is not loaded: the
// lookup's message says why.
TEST_F(SchemeObjectTest, HistoryWhoseMarginRatioCannotBeToldIsNotLoaded) {
  static const struct {
    const char* table;
    const char* message;
  } cases[] = {
      {"tmarkettradeday", "无法确定日期20240115的合约："},
      {"tfuturedepositratio", "查询保证金比例失败:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    CHedgingScheme scheme;
    Read(1, scheme.Settings());
    TrackingLookups lookups;
    const DatabaseChange away = TableAway(c.table);
    std::string failure;
    EXPECT_EQ(scheme.InitSchemeHistory(lookups, failure), -1);
    EXPECT_EQ(failure.rfind(c.message, 0), 0u) << failure;
    EXPECT_FALSE(scheme.HistoryLoaded());
    EXPECT_TRUE(scheme.History().totalValue.empty());
  }
}

// Without its trading days a long scheme computes nothing (a literal reading takes a
// failed calendar for a scheme without days): status 0, the lookup's message in the
// remark and the record.
TEST_F(SchemeObjectTest, LongSchemeWithoutItsTradingDaysComputesNothing) {
  CLongHedgingScheme scheme(2, 0.03, 5);
  Read(2, scheme.Settings());
  TrackingLookups lookups;
  const DatabaseChange away = TableAway("tmarkettradeday");
  EXPECT_EQ(scheme.InitScheme(lookups), 0);
  EXPECT_EQ(scheme.Status(), 0);
  EXPECT_EQ(scheme.Remark().rfind("查询方案日期序列失败:", 0), 0u) << scheme.Remark();
  EXPECT_EQ(BuildErrorMsg().rfind("<ErrorMsg code=\"-1\" msg=\"查询方案日期序列失败:", 0), 0u);
  EXPECT_EQ(scheme.StockSide().stockValue, 0);
  EXPECT_EQ(scheme.FuturesSide().futureValue, 0);
  EXPECT_EQ(scheme.DayCount(), 0);
}

TEST_F(SchemeObjectTest, SchemeTradeDatesFromTheAddDateToTheSystemDate) {
  std::vector<int32_t> dates;
  EXPECT_EQ(manager_->GetSchemeTradeDates(2, dates), 7);
  EXPECT_EQ(dates, (std::vector<int32_t>{20240116, 20240117, 20240118, 20240119, 20240122,
                                         20240123, 20240124}));
  EXPECT_EQ(manager_->GetSchemeTradeDates(8, dates), 1);
  EXPECT_EQ(manager_->GetSchemeTradeDates(42, dates), 0);
  const DatabaseChange away = TableAway("tmarkettradeday");
  EXPECT_EQ(manager_->GetSchemeTradeDates(2, dates), 0);
  EXPECT_TRUE(dates.empty());
  EXPECT_EQ(Lines("[CHedgingManager::InitHisFutureDayProfitRatios]查询方案日期序列SQL:"), 1);
}

}  // namespace
