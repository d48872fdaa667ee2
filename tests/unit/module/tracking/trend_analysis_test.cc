// trend_analysis in process, on the schemes of trend_analysis.sql over the market-data
// fixture: what it leaves behind for the next request, and what it logs. Its answers
// are checked through the host (tests/integration/trend_analysis_test.cc).
#include <gtest/gtest.h>

#include <string>

#include "analysis/hedging_manager.h"
#include "db_env.h"
#include "entry/module_state.h"
#include "manager_test.h"
#include "marketdata/base_data_analysis.h"

namespace {

class TrendAnalysisRun : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // The schemes' operator 101 is of organisation 1, as the adapter would set it.
    corporationId = 1;
    departmentId = 1;
  }
  void TearDown() override { CBaseDataAnalysis::GetInstance()->Clear(); }

  std::string Trend(int scheme, const std::string& attrs) {
    return manager_->trend_analysis(("<in><p l_scheme_id='" + std::to_string(scheme) +
                                     "' targetcode='000300SS' " + attrs + "/></in>")
                                        .c_str());
  }
  static int Lines(const std::string& text) { return DbEnv::Get().host.CountLines(text); }

};

// The calendar of the 14 days up to 20160129 and the quotes cached for it do not
// outlive the request, however it ends: a regression over 20160112 .. 20160122, whose
// window lies inside, answers as it does on its own instead of reading the prices of
// later days at its indexes.
TEST_F(TrendAnalysisRun, LeavesNoCalendarBehind) {
  const char* regression =
      "<regression-in fromdate='20160112' todate='20160122' index='000300SS'><stocks>"
      "<stock code='600000SS' amount='10000' price='8.5'/>"
      "<stock code='600036SS' amount='5000' price='16'/></stocks></regression-in>";
  const std::string alone = manager_->hedging_regression(regression);
  ASSERT_NE(alone.find("<ErrorMsg code=\"0\""), std::string::npos) << alone;
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  static const struct {
    const char* name;
    int scheme;
    const char* attrs;
    const char* answerStart;
  } cases[] = {
      {"answered", 71, "vdays='5' sampledays='10'", "<out><ErrorMsg code=\"0\""},
      {"no holdings on a day", 71, "c_beta_type='0' vdays='12' sampledays='2'",
       "<out><ErrorMsg code=\"-1\""},
      {"no start date", 71, "vdays='5' sampledays='1'", "<out><ErrorMsg code=\"-1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Trend(c.scheme, c.attrs);
    EXPECT_EQ(answer.rfind(c.answerStart, 0), 0U) << answer;
    EXPECT_EQ(calendar->GetSampleDayCount(), 0);
    EXPECT_EQ(calendar->GetSystemDate(), 0);
    EXPECT_EQ(manager_->hedging_regression(regression), alone);
  }
}

TEST_F(TrendAnalysisRun, LogsItsQueriesAndItsAnswer) {
  const std::string answer = Trend(73, "vdays='5' sampledays='10'");
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询累计收益率SQL=select "), 1);
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询多头现货收益率序列SQL=select "), 1);
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]返回串 " + answer), 1);
  EXPECT_EQ(Lines("[CHedgingManager::get_in_param]传入参数 <in><p l_scheme_id='73'"), 1);

  DbEnv::Get().host.lines.clear();
  {
    const DatabaseChange away = TableAway("thisinstancestock");
    EXPECT_EQ(Trend(71, "vdays='5' sampledays='10'"),
              "<out><ErrorMsg code=\"-1\" msg=\"查询方案收益出错\"/></out>");
  }
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询方案收益率出错SQL出错：SQL=select "), 1);
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询方案收益率出错SQL出错：错误信息="), 1);

  DbEnv::Get().host.lines.clear();
  {
    const DatabaseChange away = TableAway("thiscl_longhedgestock");
    EXPECT_EQ(Trend(73, "vdays='5' sampledays='10'"),
              "<out><ErrorMsg code=\"-1\" msg=\"查询多头套保方案收益出错\"/></out>");
  }
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询多头方案收益率出错SQL出错：SQL=select "), 1);
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询多头方案收益率出错SQL出错：错误信息="), 1);

  // The model: its failure is logged and ends the request; a scheme without one logs
  // nothing about it and goes on.
  DbEnv::Get().host.lines.clear();
  {
    const DatabaseChange away = TableAway("tcl_hedgingmodel");
    EXPECT_EQ(Trend(71, "vdays='5' sampledays='10'")
                  .rfind("<out><ErrorMsg code=\"-1\" msg=\"查询方案模型出错:", 0),
              0U);
  }
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询方案模型出错：SQL=select "), 1);
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询方案模型出错：返回="), 1);
  DbEnv::Get().host.lines.clear();
  EXPECT_EQ(Trend(74, "vdays='5' sampledays='10'").rfind("<out><ErrorMsg code=\"0\"", 0), 0U);
  EXPECT_EQ(Lines("查询方案模型出错"), 0);

  // The scheme's type: a failed query is no type 0 or short scheme, for the analysis
  // and for the holdings it reads each day; no row is type 0.
  {
    const DatabaseChange away(
        "alter table tcl_hedgingscheme rename column c_scheme_type to c_scheme_type_away",
        "alter table tcl_hedgingscheme rename column c_scheme_type_away to c_scheme_type");
    EXPECT_EQ(Trend(73, "vdays='5' sampledays='10'")
                  .rfind("<out><ErrorMsg code=\"-1\" msg=\"查询方案类型失败:", 0),
              0U);
    int type = 7;
    std::string message;
    EXPECT_EQ(manager_->GetSchemeType(73, type, message), -1);
    EXPECT_EQ(message.rfind("查询方案类型失败:", 0), 0U) << message;
    EXPECT_EQ(manager_->GetSchemeType(73), -1);
    std::string list = "unchanged";
    EXPECT_EQ(manager_->GetStockList(73, '1', "", list, message), -1);
    EXPECT_EQ(list, "");
    EXPECT_EQ(message.rfind("查询方案类型失败:", 0), 0U) << message;
    EXPECT_EQ(manager_->GetStockList(73, '1', ""), "");
  }
  int type = 7;
  std::string message;
  EXPECT_EQ(manager_->GetSchemeType(73, type, message), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(manager_->GetSchemeType(99999, type, message), 0);
  EXPECT_EQ(type, 0);

  DbEnv::Get().host.lines.clear();
  EXPECT_EQ(Trend(71, "vdays='5' sampledays='40'"),
            "<out><ErrorMsg code=\"-1\" msg=\"取方案起始日期失败\"/></out>");
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]取方案起始日期失败！"), 1);
  {
    const DatabaseChange early("update tsysteminfo set l_init_date = 20151201",
                               "update tsysteminfo set l_init_date = 20160201");
    EXPECT_EQ(Trend(71, "vdays='5' sampledays='10'"),
              "<out><ErrorMsg code=\"-1\" msg=\"取抽样日期失败:查询返回0个交易日！\"/></out>");
  }
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]取日期失败:查询返回0个交易日！"), 1);
  EXPECT_EQ(Trend(71, "vdays='-1' sampledays='10'"),
            "<out><ErrorMsg code=\"-1\" msg=\"回测天数不能小于0\"/></out>");
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]回测天数不能小于0! <in><p l_scheme_id='71'"), 1);
}

// Whether the caller may see the scheme is the first query about it: a refusal asks
// nothing more, and a rights query that fails admits no one (the answer carries the
// backend's message) and is logged.
TEST_F(TrendAnalysisRun, AsksTheCallersRightFirst) {
  corporationId = 2;
  EXPECT_EQ(Trend(71, "vdays='5' sampledays='10'"),
            "<out><ErrorMsg code=\"-1\" msg=\"套保方案不存在或无权查看\"/></out>");
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]方案71：套保方案不存在或无权查看! "), 1);
  EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询累计收益率SQL="), 0);
  EXPECT_EQ(CBaseDataAnalysis::GetInstance()->GetSampleDayCount(), 0);

  for (const int organisation : {1, 2}) {
    SCOPED_TRACE(organisation);
    corporationId = organisation;
    DbEnv::Get().host.lines.clear();
    const DatabaseChange away = TableAway("toperator");
    const std::string answer = Trend(71, "vdays='5' sampledays='10'");
    EXPECT_EQ(answer.rfind("<out><ErrorMsg code=\"-1\" msg=\"查询方案权限失败:", 0), 0U) << answer;
    EXPECT_NE(answer.find("toperator"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<time "), std::string::npos) << answer;
    EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询方案权限出错：SQL=select "), 1);
    EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询方案权限出错：错误信息="), 1);
    EXPECT_EQ(Lines("[CHedgingManager::trend_analysis]查询累计收益率SQL="), 0);
  }
}

}  // namespace
