// hedging_regression, time_varying and calc_position through the real host, query
// library and database (the market-data fixture). Expected answers were computed
// from the fixture's prices with Python (sample statistics, %.6f formatting): the
// portfolio valued at the latest close and walked back through the previous closes,
// the futures series rolled by the contract calendar, a day missing from tcl_quote
// taken from the history tables (close to close of the history row, as the row written
// into tcl_quote then gives it).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db_env.h"
#include "host_call.h"

namespace {

constexpr const char* kOk = "<ErrorMsg code=\"0\" msg=\"正常\"/>";
constexpr const char* kStocks =
    "<stocks><stock code='600000SS' amount='1000' price='10'/>"
    "<stock code='600036SS' amount='300' price='20'/></stocks>";

// Sets a tstockinfo latest price for the scope of a test and puts the old one back.
class PriceOf {
 public:
  PriceOf(const char* code, const char* price, const char* old) : code_(code), old_(old) {
    Set(price);
  }
  ~PriceOf() { Set(old_); }

 private:
  void Set(const char* price) {
    DbEnv::Get().Exec(std::string("update tstockinfo set en_last_price = ") + price +
                      " where vc_inter_code = '" + code_ + "'");
  }
  const char* code_;
  const char* old_;
};

// The regression of kStocks (and of any multiple of its amounts) from 20160104 to 20160115.
constexpr const char* kTwoStocksFirstHalfOfJanuary =
    "<regression alpha='-0.015017' beta='0.746396' corr='0.675198' se='0.011879'>"
    "<yield date='20160115' combi='-0.001135' index='0.009850' />"
    "<yield date='20160114' combi='-0.025035' index='-0.001554' />"
    "<yield date='20160113' combi='0.006894' index='0.026680' />"
    "<yield date='20160112' combi='-0.021130' index='0.020398' />"
    "<yield date='20160111' combi='-0.013648' index='-0.002628' />"
    "<yield date='20160108' combi='-0.006479' index='0.004795' />"
    "<yield date='20160107' combi='-0.020863' index='0.005662' />"
    "<yield date='20160106' combi='0.013724' index='0.011719' />"
    "<yield date='20160105' combi='-0.023312' index='-0.011175' />"
    "<yield date='20160104' combi='0.012921' index='0.032858' /></regression>";

class AnalysisTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_THROW(DbEnv::Get()); }

  static std::string Call(const char* function, const std::string& inParam) {
    return CallHost(function, inParam);
  }
};

TEST_F(AnalysisTest, RegressionOverWindows) {
  static const struct { const char* from; const char* to; const char* payload; } cases[] = {
      {"20160104", "20160115", kTwoStocksFirstHalfOfJanuary},
      // One trading day: alpha is the day's yield, the rest 0.
      {"20160109", "20160111",
       "<regression alpha='-0.013648' beta='0.000000' corr='0.000000' se='0.000000'>"
       "<yield date='20160111' combi='-0.013648' index='-0.002628' /></regression>"},
      // Two trading days: se needs a third.
      {"20160111", "20160112",
       "<regression alpha='-0.014502' beta='-0.324944' corr='-1.000000' se='0.000000'>"
       "<yield date='20160112' combi='-0.021130' index='0.020398' />"
       "<yield date='20160111' combi='-0.013648' index='-0.002628' /></regression>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(Call("hedging_regression", std::string("<regression-in fromdate='") + c.from +
                                             "' todate='" + c.to + "' index='000300SS'>" +
                                             kStocks + "</regression-in>"),
              std::string("<regression-out>") + kOk + c.payload + "</regression-out>");
  }
}

TEST_F(AnalysisTest, RegressionFailures) {
  static const struct { const char* request; const char* answer; } cases[] = {
      {"", "<ErrorMsg code=\"-1\" msg=\"传入参数有误!\"/>"},
      {"<r todate='20160115' index='000300SS'/>", "<ErrorMsg code=\"-1\" msg=\"未传入起始日期!\"/>"},
      {"<r fromdate='20160104' index='000300SS'/>", "<ErrorMsg code=\"-1\" msg=\"未传入截止日期!\"/>"},
      {"<r fromdate='20160115' todate='20160104' index='000300SS'/>",
       "<ErrorMsg code=\"-1\" msg=\"取抽样日期失败:查询返回0个交易日！\"/>"},
      {"<r fromdate='20160104' todate='20160115'/>", "<ErrorMsg code=\"-1\" msg=\"未传入跟踪指数!\"/>"},
      {"<r fromdate='20160104' todate='20160115' index='000300SS'/>",
       "<ErrorMsg code=\"-1\" msg=\"未传入套保证券列表!\"/>"},
      {"<r fromdate='20160104' todate='20160115' index=''><stocks/></r>",
       "<ErrorMsg code=\"-1\" msg=\"传入指数为空\"/>"},
      {"<r fromdate='20160106' todate='20160108' index='000300SS'><stocks>"
       "<stock code='000001SZ' amount='100'/></stocks></r>",
       "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks><stock c='000001SZ' d='20160107'/></stocks>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Call("hedging_regression", c.request),
              std::string("<regression-out>") + c.answer + "</regression-out>");
  }
}

// Numbers are read as what they are: 64-bit amounts (3,000,000,000 wraps through atoi),
// calendar dates; the yields of a net-short portfolio are its real changes.
TEST_F(AnalysisTest, RegressionReadsNumbersAsTheyAre) {
  // A failure answers its ErrorMsg alone; a success kOk and the payload.
  static const struct { const char* name; const char* request; const char* answer; } cases[] = {
      // Yields do not depend on the scale: the answer of amounts 1000 and 300.
      {"large amounts",
       "<r fromdate='20160104' todate='20160115' index='000300SS'><stocks>"
       "<stock code='600000SS' amount='3000000000'/><stock code='600036SS' amount='900000000'/>"
       "</stocks></r>",
       kTwoStocksFirstHalfOfJanuary},
      // One stock held short: its value is negative, its yields are the stock's own.
      {"net short",
       "<r fromdate='20160104' todate='20160115' index='000300SS'><stocks>"
       "<stock code='600000SS' amount='-10000'/></stocks></r>",
       "<regression alpha='-0.014179' beta='0.391787' corr='0.391244' se='0.013426'>"
       "<yield date='20160115' combi='-0.004469' index='0.009850' />"
       "<yield date='20160114' combi='-0.028230' index='-0.001554' />"
       "<yield date='20160113' combi='-0.000000' index='0.026680' />"
       "<yield date='20160112' combi='-0.026427' index='0.020398' />"
       "<yield date='20160111' combi='-0.008386' index='-0.002628' />"
       "<yield date='20160108' combi='0.002101' index='0.004795' />"
       "<yield date='20160107' combi='-0.025589' index='0.005662' />"
       "<yield date='20160106' combi='0.009298' index='0.011719' />"
       "<yield date='20160105' combi='-0.021234' index='-0.011175' />"
       "<yield date='20160104' combi='-0.001010' index='0.032858' /></regression>"},
      // 4294967296 reads as 0 through atoi, a window from the first day of history.
      {"date that overflows", "<r fromdate='4294967296' todate='20160115' index='000300SS'><stocks/></r>",
       "<ErrorMsg code=\"-1\" msg=\"未传入起始日期!\"/>"},
      {"not a date", "<r fromdate='2016-01-04' todate='20160115' index='000300SS'><stocks/></r>",
       "<ErrorMsg code=\"-1\" msg=\"未传入起始日期!\"/>"},
      {"no such day", "<r fromdate='20160104' todate='20160230' index='000300SS'><stocks/></r>",
       "<ErrorMsg code=\"-1\" msg=\"未传入截止日期!\"/>"},
      {"amount not a number",
       "<r fromdate='20160104' todate='20160115' index='000300SS'><stocks>"
       "<stock code='600000SS' amount='1e30'/></stocks></r>",
       "<ErrorMsg code=\"-1\" msg=\"证券600000SS的数量有误：1e30\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool failure = std::string(c.answer).rfind("<ErrorMsg", 0) == 0;
    EXPECT_EQ(Call("hedging_regression", c.request),
              std::string("<regression-out>") + (failure ? "" : kOk) + c.answer + "</regression-out>");
  }
}

TEST_F(AnalysisTest, TimeVaryingBeta) {
  static const struct { const char* request; const char* payload; } cases[] = {
      // vdays 20 over a trading week: each beta uses the 20 yields ending on its day.
      {"<t fromdate='20160125' todate='20160129' vdays='20' index='000300SS'>",
       "<timevarying><time date='20160129' beta='0.227371' corr='0.282699' />"
       "<time date='20160128' beta='0.231287' corr='0.301130' />"
       "<time date='20160127' beta='0.325428' corr='0.383186' />"
       "<time date='20160126' beta='0.269471' corr='0.327364' />"
       "<time date='20160125' beta='0.302505' corr='0.397687' /></timevarying>"},
      // From a Sunday: reporting starts on Monday.
      {"<t fromdate='20160124' todate='20160126' vdays='20' index='000300SS'>",
       "<timevarying><time date='20160126' beta='0.269471' corr='0.327364' />"
       "<time date='20160125' beta='0.302505' corr='0.397687' /></timevarying>"},
      {"<t fromdate='20160125' todate='20160126' vdays='1' index='000300SS'>",
       "<timevarying><time date='20160126' beta='0.000000' corr='0.000000' />"
       "<time date='20160125' beta='0.000000' corr='0.000000' /></timevarying>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Call("time_varying", std::string(c.request) + kStocks + "</t>"),
              std::string("<timevarying-out>") + kOk + c.payload + "</timevarying-out>");
  }
  EXPECT_EQ(Call("time_varying", "<t fromdate='20160125' todate='20160129' index='000300SS'/>"),
            "<timevarying-out><ErrorMsg code=\"-1\" msg=\"未传入计算天数!\"/></timevarying-out>");
}

// A window the calendar cannot extend by vdays days is refused: a 0 from the
// trading-day question would have made the window run from the first day of history.
TEST_F(AnalysisTest, TimeVaryingRefusesWindowsTheCalendarCannotGive) {
  static const struct { const char* attrs; const char* message; } cases[] = {
      // The fixture's calendar ends with December 2016 and starts on 20151201.
      {"fromdate='20170105' todate='20170131' vdays='20'",
       "取抽样日期失败:找不到日期20170105当天或之后的交易日"},
      {"fromdate='20151201' todate='20151231' vdays='5'", "取抽样日期失败:找不到日期20151201之前的交易日"},
      {"fromdate='20160125' todate='20160129' vdays='0'", "回溯天数必须大于0"},
      {"fromdate='20160125' todate='20160129' vdays='-3'", "回溯天数必须大于0"},
      {"fromdate='20160125' todate='20160129' vdays='abc'", "未传入计算天数!"},
      {"fromdate='20160125' todate='20160129' vdays='20.5'", "未传入计算天数!"},
      {"fromdate='20160125' todate='20160129' vdays='4294967316'", "未传入计算天数!"},
      {"fromdate='4294967296' todate='20160129' vdays='20'", "未传入计算天数!"},
      {"fromdate='20160125' todate='2016012' vdays='20'", "未传入截止日期!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    EXPECT_EQ(Call("time_varying", std::string("<t ") + c.attrs + " index='000300SS'>" + kStocks + "</t>"),
              std::string("<timevarying-out><ErrorMsg code=\"-1\" msg=\"") + c.message +
                  "\"/></timevarying-out>");
  }
}

std::string PositionRequest(const std::string& extra, const std::string& stocks) {
  return "<position-in fromdate='20160104' todate='20160115' index='000300SS' beta='0.5' A='3' "
         "alpha='0.95' beforedays='0' " + extra + ">" + stocks + "</position-in>";
}

TEST_F(AnalysisTest, PositionsPerActiveModel) {
  const std::string answer = Call("calc_position", PositionRequest("useFutureTrackFlag='0'", kStocks));
  const std::string head = std::string("<position-out>") + kOk + "<positionset>";
  ASSERT_EQ(answer.rfind(head, 0), 0u) << answer;
  const std::string tail = "</positionset></position-out>";
  ASSERT_GE(answer.size(), tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);

  // The first rows exactly: naive (h = 1), minimum variance (h = beta, so hei = corr²),
  // a missing library and an unknown category (h = 0), in row order.
  const std::string common = "stockvalue='16000.000000' beta='0.746396' corr='0.675198' ";
  const std::string first =
      "<position type='1' " + common + "algorithm='one to one' model='naive' algorithmid='1' "
      "modelid='1' hedratio='1.000000' futureamount='0.014414' roundamount='0' "
      "hei='0.403262' risk='11942.335563' />"
      "<position type='1' " + common + "algorithm='OLS' model='minimum variance' "
      "algorithmid='1' modelid='2' hedratio='0.746396' futureamount='0.010759' "
      "roundamount='0' hei='0.455893' risk='11942.335563' />"
      "<position type='1' " + common + "algorithm='none' model='missing' algorithmid='1' "
      "modelid='3' hedratio='0.000000' futureamount='0.000000' roundamount='0' "
      "hei='0.000000' risk='11942.335563' />"
      "<position type='1' " + common + "algorithm='none' model='bad category' "
      "algorithmid='1' modelid='4' hedratio='0.000000' futureamount='0.000000' "
      "roundamount='0' hei='0.000000' risk='11942.335563' />";
  EXPECT_EQ(answer.substr(head.size(), first.size()), first);

  // Every other model of the library is reached from its row; target beta 0.5, A 3,
  // confidence 0.95 (the VaR-limited one is only required to answer).
  static const struct { const char* model; const char* hedratio; } models[] = {
      {"modelid='6'", "hedratio='0.246396'"},   {"modelid='7'", "hedratio='0.169018'"},
      {"modelid='8'", "hedratio='-16.322124'"}, {"modelid='9'", "hedratio='0.360690'"},
      {"modelid='10'", "hedratio='0.450637'"},  {"modelid='11'", "hedratio='"},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    const std::size_t at = answer.find(m.model);
    ASSERT_NE(at, std::string::npos) << answer;
    EXPECT_EQ(answer.find(m.hedratio, at), answer.find("hedratio='", at));
    EXPECT_NE(answer.find("hedratio='0.000000'", at), answer.find("hedratio='", at));
  }
  EXPECT_EQ(answer.find("modelid='5'"), std::string::npos);  // switched off
}

// futureamount = stock value / 300 / 3700 with the naive ratio: 12.5 rounds up,
// 12.4999 down, -0.7 (a short stock position) to 0.
TEST_F(AnalysisTest, RoundsTheNumberOfContracts) {
  static const struct { const char* stocks; const char* amounts; } cases[] = {
      {"<stocks><stock code='600000SS' amount='1000000' price='13.875'/></stocks>",
       "futureamount='12.500000' roundamount='13'"},
      {"<stocks><stock code='600000SS' amount='1000000' price='13.874889'/></stocks>",
       "futureamount='12.499900' roundamount='12'"},
      {"<stocks><stock code='600000SS' amount='-100000' price='7.77'/></stocks>",
       "futureamount='-0.700000' roundamount='0'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amounts);
    const std::string answer = Call("calc_position", PositionRequest("useFutureTrackFlag='0'", c.stocks));
    const std::size_t naive = answer.find("model='naive'");
    ASSERT_NE(naive, std::string::npos) << answer;
    EXPECT_NE(answer.find(c.amounts, naive), std::string::npos) << answer;
  }
}

// Hedging against the futures contract: its own yield series (IF1601 up to its
// settlement on 20160115, IF1602 after it, 20160120 back-filled from the history
// tables) and its latest price 3777.4. Sent first with 20160120 absent from tcl_quote
// and again once it is written, the answers are the same; the figures were recomputed
// with Python for the close-to-close back-fill (beta -0.439135 and corr -0.652160 with
// the settlement yield before).
TEST_F(AnalysisTest, PositionTracksTheFutures) {
  const std::string absent = "delete from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160120";
  const DatabaseChange cleanUp(absent, absent);
  const std::string request =
      "<p fromdate='20160111' todate='20160122' index='000300SS' useFutureTrackFlag='1' future='0' "
      "futureInterCode='IF1602ZJ' beta='0.5' A='3' alpha='0.95' beforedays='0'><stocks>"
      "<stock code='600000SS' amount='1000000' price='10'/><stock code='600036SS' amount='300000' "
      "price='20'/></stocks></p>";
  const std::string answer = Call("calc_position", request);
  const std::string common = "stockvalue='16000000.000000' beta='-0.438993' corr='-0.651921' ";
  const std::string first =
      std::string("<position-out>") + kOk + "<positionset>" +
      "<position type='1' " + common + "algorithm='one to one' model='naive' algorithmid='1' "
      "modelid='1' hedratio='1.000000' futureamount='14.119059' roundamount='14' "
      "hei='-4.141600' risk='-22888961.591798' />"
      "<position type='1' " + common + "algorithm='OLS' model='minimum variance' "
      "algorithmid='1' modelid='2' hedratio='-0.438993' futureamount='-6.198162' "
      "roundamount='-5' hei='0.425001' risk='-1357781.591798' />";
  EXPECT_EQ(answer.substr(0, first.size()), first);
  EXPECT_NE(answer.find("</positionset></position-out>"), std::string::npos) << answer;
  EXPECT_EQ(Call("calc_position", request), answer);
}

TEST_F(AnalysisTest, PositionPriceFailures) {
  const std::string window = "fromdate='20160111' todate='20160122' index='000300SS' beta='0.5' A='3' "
                             "alpha='0.95' beforedays='0' ";
  static const struct { const char* flag; const char* zeroPrice; const char* old; const char* message; } cases[] = {
      {"useFutureTrackFlag='1' future='0' futureInterCode='IF1602ZJ'", "IF1602ZJ", "3777.4", "合约行情为0"},
      {"useFutureTrackFlag='1' future='0' futureInterCode='IF9999ZJ'", nullptr, nullptr, "获取合约行情失败"},
      {"useFutureTrackFlag='1' future='0'", nullptr, nullptr, "未传入期货内码！"},
      {"useFutureTrackFlag='0'", "000300SS", "3700.00", "指数行情为0"},
      // Any flag but 1 hedges against the index: its price must not be 0 either
      // (futureamount was 'inf' under code 0).
      {"useFutureTrackFlag='2'", "000300SS", "3700.00", "指数行情为0"},
      {"useFutureTrackFlag='yes'", nullptr, nullptr, "未传入期货跟踪标志"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::optional<PriceOf> zero;
    if (c.zeroPrice != nullptr) zero.emplace(c.zeroPrice, "0", c.old);
    EXPECT_EQ(Call("calc_position", "<p " + window + c.flag + ">" + kStocks + "</p>"),
              std::string("<position-out><ErrorMsg code=\"-1\" msg=\"") + c.message + "\"/></position-out>");
  }
}

// No answer holds nan or inf: a figure that cannot be computed fails the request
// and names it; a number of contracts beyond an int32 is no number either.
TEST_F(AnalysisTest, PositionFiguresThatCannotBeComputed) {
  static const struct { const char* attrs; const char* stocks; const char* message; } cases[] = {
      {"beta='0.5' A='3'", "<stock code='600000SS' amount='1000' price='1e308'/>",
       "计算结果不是有限数：stockvalue"},
      {"beta='1e308' A='3'", "<stock code='600000SS' amount='1000' price='10'/>",
       "计算结果不是有限数：futureamount"},
      {"beta='0.5' A='1e-300'", "<stock code='600000SS' amount='1000' price='10'/>",
       "模型mean variance的合约数量超出范围"},
      {"beta='0.5' A='3'", "<stock code='600000SS' amount='1000' price='nan'/>",
       "证券600000SS的价格有误：nan"},
      {"beta='0.5' A='3'", "<stock code='600000SS' amount='1000' price='inf'/>",
       "证券600000SS的价格有误：inf"},
      {"beta='nan' A='3'", "<stock code='600000SS' amount='1000' price='10'/>", "未传入目标beta！"},
      {"beta='0.5' A='1e999'", "<stock code='600000SS' amount='1000' price='10'/>", "未传入厌恶系数！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Call("calc_position", std::string("<p fromdate='20160104' todate='20160115' "
                                                "index='000300SS' useFutureTrackFlag='0' alpha='0.95' "
                                                "beforedays='0' ") +
                                        c.attrs + "><stocks>" + c.stocks + "</stocks></p>"),
              std::string("<position-out><ErrorMsg code=\"-1\" msg=\"") + c.message + "\"/></position-out>");
  }
}

// A contract worth no finite amount (1e306 x 300 is beyond a double) would size every
// hedge at 0 contracts under code 0: it fails and names the figure, whichever price the
// hedge takes. A multiple query that fails is no multiple of 0: its own text, with the
// backend's message.
TEST_F(AnalysisTest, PositionUnitValueAndMultipleFaults) {
  const std::string window = "fromdate='20160111' todate='20160122' index='000300SS' beta='0.5' A='3' "
                             "alpha='0.95' beforedays='0' ";
  static const struct { const char* flag; const char* code; const char* old; } cases[] = {
      {"useFutureTrackFlag='1' future='0' futureInterCode='IF1602ZJ'", "IF1602ZJ", "3777.4"},
      {"useFutureTrackFlag='0'", "000300SS", "3700.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const PriceOf huge(c.code, "1e306", c.old);
    EXPECT_EQ(Call("calc_position", "<p " + window + c.flag + ">" + kStocks + "</p>"),
              "<position-out><ErrorMsg code=\"-1\" msg=\"计算结果不是有限数：futureamount\"/>"
              "</position-out>");
  }
  const DatabaseChange renamed("alter table tfuturesinfo rename column l_multiple to l_multiple_away",
                               "alter table tfuturesinfo rename column l_multiple_away to l_multiple");
  const std::string answer = Call("calc_position", "<p " + window + "useFutureTrackFlag='0'>" + kStocks + "</p>");
  EXPECT_EQ(answer.rfind("<position-out><ErrorMsg code=\"-1\" msg=\"查询合约乘数失败:", 0), 0u) << answer;
  EXPECT_NE(answer.find("l_multiple"), std::string::npos) << answer;
}

// A portfolio without variance (no members: every yield 0) removes none: hei 0.
TEST_F(AnalysisTest, PositionOfAPortfolioWithoutVariance) {
  const std::string answer = Call("calc_position", PositionRequest("useFutureTrackFlag='0'", "<stocks/>"));
  ASSERT_EQ(answer.rfind(std::string("<position-out>") + kOk + "<positionset><position ", 0), 0u) << answer;
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = answer.find("<position ", at)) != std::string::npos; ++at) {
    ++rows;
    const std::size_t hei = answer.find(" hei='", at);
    ASSERT_NE(hei, std::string::npos);
    EXPECT_EQ(answer.substr(hei, 15), " hei='0.000000'") << answer.substr(at, 400);
  }
  EXPECT_EQ(rows, 10u);  // every model switched on
  EXPECT_EQ(answer.find("nan"), std::string::npos);
  EXPECT_EQ(answer.find("inf"), std::string::npos);
}

TEST_F(AnalysisTest, PositionFailures) {
  static const struct { const char* request; const char* answer; } cases[] = {
      {"<p fromdate='20160104' todate='20160115' beta='1' A='1' alpha='1' index='000300SS' beforedays='0'/>",
       "<ErrorMsg code=\"-1\" msg=\"未传入期货跟踪标志\"/>"},
      {"<p fromdate='20160104' todate='20160115' useFutureTrackFlag='1' beta='1' A='1' alpha='1' "
       "index='000300SS' beforedays='0'/>",
       "<ErrorMsg code=\"-1\" msg=\"未传入合约！\"/>"},
      {"<p fromdate='20160104' todate='20160115' useFutureTrackFlag='0' A='1' alpha='1' "
       "index='000300SS' beforedays='0'/>",
       "<ErrorMsg code=\"-1\" msg=\"未传入目标beta！\"/>"},
      {"<p fromdate='20160104' todate='20160115' useFutureTrackFlag='0' beta='1' A='1' alpha='1' "
       "index='000300SS' beforedays='0'/>",
       "<ErrorMsg code=\"-1\" msg=\"未传入套保证券列表！\"/>"},
      {"<p fromdate='20160104' todate='20160115' useFutureTrackFlag='0' beta='1' A='1' alpha='1' "
       "index='600000SS' beforedays='0'><stocks/></p>",
       "<ErrorMsg code=\"-1\" msg=\"指数对应的期货不存在或合约乘数为0!\"/>"},
      {"<p fromdate='20160106' todate='20160108' useFutureTrackFlag='0' beta='1' A='1' alpha='1' "
       "index='000300SS' beforedays='0'><stocks><stock code='000001SZ' amount='1'/></stocks></p>",
       "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks><stock c='000001SZ' d='20160107'/></stocks>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Call("calc_position", c.request),
              std::string("<position-out>") + c.answer + "</position-out>");
  }
}

}  // namespace
