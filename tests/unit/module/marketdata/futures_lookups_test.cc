// Futures yield series, reference lookups and data-rights filters on the market-data
// fixture. Futures yields were computed from the fixture with Python: close to close
// from tcl_quote, and close to close of the history row (en_last_price against
// en_yesterday_close_price) for a day back-filled from the history, as the row written
// into tcl_quote gives it later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "db_env.h"
#include "entry/module_state.h"
#include "infra/result_set.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/reference_lookups.h"
#include "marketdata/rights_filter.h"

namespace {

class MarketDataTest : public testing::Test {
 protected:
  // In SetUp, not SetUpTestSuite: a broken database must fail the tests, not skip them.
  void SetUp() override {
    ASSERT_NO_THROW(DbEnv::Get());
    ASSERT_EQ(CQrySQL::Connect(CQrySQL::GetDefaultContext()), 0);
  }
  void TearDown() override { CBaseDataAnalysis::GetInstance()->Clear(); }
  static int Count(const std::string& sql) {
    ResultSet rs;
    std::string error;
    EXPECT_EQ(QueryRows(sql, {}, rs, error), 0) << error;
    return rs.FieldByIndex(0)->AsInteger();
  }
};

TEST_F(MarketDataTest, FuturesSeriesRollsAcrossSettlement) {
  // 20160120 down to 20160111; IF1602ZJ's 20160120 comes from the history tables:
  // (3739.7 - 3744.1) / 3744.1 (recomputed for the close-to-close back-fill; it was the
  // settlement yield -0.0012284684203498221 before).
  static const struct { int beforeDays; std::vector<double> yields; } cases[] = {
      {0, {-0.0011751822867979197, 0.02094183731900846, -0.001551864960522684,
           -0.023774557344343202, -0.0061138497975819503, -0.0026094599791243204,
           0.027199367981490915, 0.0065890372053393409}},
      // The first run wrote 20160120 into tcl_quote: read from there, the same yield.
      {3, {-0.0011751822867979197, 0.02094183731900846, -0.001551864960522684,
           0.027326378206024616, -0.021082605481477425, 0.022451779065535755,
           0.027199367981490915, 0.0065890372053393409}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beforeDays);
    std::string message;
    ASSERT_EQ(CBaseDataAnalysis::GetInstance()->SetSampleDays(20160111, 20160120, message), 0);
    std::vector<double> yields(8, 99.0);
    EXPECT_EQ(CBaseDataAnalysis::GetInstance()->GetFutureYieldData(0, "000300SS", yields.data(),
                                                                    c.beforeDays, message),
              0);
    EXPECT_EQ(message, "<stocks></stocks>");
    for (std::size_t i = 0; i < yields.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(yields[i], c.yields[i], 1e-15);
    }
  }
  // The back-filled day is in tcl_quote now, and nothing waits in the queue.
  EXPECT_EQ(Count("select count(*) from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160120"), 1);
  EXPECT_EQ(CQuoteImport::GetInstance()->QueuedRows(), 0u);
}

// A back-filled day answers the yield that tcl_quote gives once the row is written: a
// series read first with IF1602ZJ's 20160120 absent and then again from the written
// row is the same to the last bit. A stored row whose two prices are 0 (20160119) holds
// no quote: it is back-filled too, (3744.1 - 3667.3) / 3667.3 from the history, not 0.
TEST_F(MarketDataTest, FuturesSeriesAlikeBeforeAndAfterTheBackFill) {
  const std::string absent = "delete from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160120";
  const DatabaseChange cleanUp(absent, absent);
  const DatabaseChange zero(
      "update tcl_quote set en_yesterday_close_price = 0, en_close_price = 0 where "
      "vc_inter_code = 'IF1602ZJ' and l_date = 20160119",
      "update tcl_quote set en_yesterday_close_price = 3667.3, en_close_price = 3744.1 where "
      "vc_inter_code = 'IF1602ZJ' and l_date = 20160119");
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  std::vector<std::vector<double>> runs;
  for (const char* run : {"first", "again"}) {
    SCOPED_TRACE(run);
    std::string message;
    ASSERT_EQ(calendar->SetSampleDays(20160118, 20160122, message), 0);
    std::vector<double> yields(4, 99.0);
    EXPECT_EQ(calendar->GetFutureYieldData(0, "000300SS", yields.data(), 0, message), 0);
    EXPECT_EQ(message, "<stocks></stocks>");
    runs.push_back(yields);
    EXPECT_EQ(Count("select count(*) from tcl_quote where vc_inter_code = 'IF1602ZJ' and "
                    "l_date = 20160119 and en_close_price = 3744.1"),
              1);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NEAR(runs[0][2], (3739.7 - 3744.1) / 3744.1, 1e-15);
  EXPECT_NEAR(runs[0][3], (3744.1 - 3667.3) / 3667.3, 1e-15);
}

TEST_F(MarketDataTest, FuturesDayWithoutUsableHistoryIsMissing) {
  std::string message;
  ASSERT_EQ(CBaseDataAnalysis::GetInstance()->SetSampleDays(20160122, 20160126, message), 0);
  std::vector<double> yields(3, 99.0);
  EXPECT_EQ(CBaseDataAnalysis::GetInstance()->GetFutureYieldData(0, "000300SS", yields.data(), 0,
                                                                  message),
            100);
  EXPECT_EQ(message, "<stocks><stock c='IF1602ZJ' d='20160125'/></stocks>");
  EXPECT_EQ(yields[1], 99.0);  // left as it was
  EXPECT_EQ(Count("select count(*) from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160125"), 0);

  // An index without futures: every day is missing.
  EXPECT_EQ(CBaseDataAnalysis::GetInstance()->GetFutureYieldData(0, "600000SS", yields.data(), 0,
                                                                  message),
            100);
  EXPECT_EQ(message, "<stocks><stock c='' d='20160126'/><stock c='' d='20160125'/>"
                     "<stock c='' d='20160122'/></stocks>");
}

TEST_F(MarketDataTest, MarginRatioTieBreaks) {
  static const struct { const char* code; const char* account; const char* direction; double ratio; } cases[] = {
      {"IF1602ZJ", "A001", "1", 0.13},   // the account's own row, smallest broker
      {"IF1602ZJ", "A001", "2", 0.13},
      {"IF1602ZJ", "B002", "1", 0.12},   // the '-1' default
      {"IF1602ZJ", "B002", "2", 0.12},
      {"IF1602ZJ", "A001", "3", 0.0},    // no such direction
      {"IF1603ZJ", "A001", "1", 0.12},   // no rows: system parameter 60213, per cent
      {"IF1603ZJ", "A001", "2", 0.12},
      {"IF1602ZJ", "' or '1'='1", "1", 0.12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.account << " " << c.direction);
    EXPECT_DOUBLE_EQ(getDepositRatio(c.code, c.account, c.direction), c.ratio);
  }
  DbEnv::Get().Exec("delete from tsysparameter where l_serial_no = 60213");
  EXPECT_EQ(getDepositRatio("IF1603ZJ", "A001", "1"), 0);
}

TEST_F(MarketDataTest, ContractMultiples) {
  static const struct { const char* index; int multiple; } cases[] = {
      {"000300SS", 300}, {"000905SS", 200}, {"000016SS", 0}, {"", 0}, {"x' or 1=1 --", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(getMultipleByIndex(c.index), c.multiple);
  }
}

// A failed query is no figure of 0: the checked forms say so, with the query
// library's text, and set nothing; the plain forms answer their 0.
TEST_F(MarketDataTest, CheckedLookupsTellAFailedQueryFromNone) {
  corporationId = 1;
  departmentId = 1;
  GetFeeRatioTable() = FeeRatioTable();
  {
    const DatabaseChange away = TableAway("tfuturesinfo");
    int multiple = 99;
    std::string message;
    EXPECT_EQ(getMultipleByIndex("000300SS", multiple, message), -1);
    EXPECT_EQ(multiple, 0);
    EXPECT_EQ(message.rfind("查询合约乘数失败:", 0), 0u) << message;
    EXPECT_EQ(getMultipleByIndex("000300SS"), 0);
  }
  {
    const DatabaseChange away = TableAway("tfuturedepositratio");
    double ratio = 99;
    std::string message;
    EXPECT_EQ(getDepositRatio("IF1602ZJ", "A001", "1", ratio, message), -1);
    EXPECT_EQ(ratio, 0);
    EXPECT_EQ(message.rfind("查询保证金比例失败:", 0), 0u) << message;
  }
  {
    const DatabaseChange away = TableAway("tcombi");
    double ratio = 99;
    std::string message;
    EXPECT_EQ(getFeeRatio("1", "1", "1", "600000SS", ratio, message), -1);
    EXPECT_EQ(ratio, 0);
    EXPECT_EQ(message.rfind("查询交易费率失败:", 0), 0u) << message;
    EXPECT_EQ(GetFeeRatioTable().stamp, "");
  }
  // None found is a figure of 0, not a failure.
  static const struct { const char* index; int multiple; } none[] = {{"000016SS", 0}, {"", 0}};
  for (const auto& c : none) {
    SCOPED_TRACE(c.index);
    int multiple = 99;
    std::string message;
    EXPECT_EQ(getMultipleByIndex(c.index, multiple, message), 0);
    EXPECT_EQ(multiple, c.multiple);
    EXPECT_EQ(message, "");
  }
  double ratio = 99;
  std::string message;
  EXPECT_EQ(getDepositRatio("IF1602ZJ", "A001", "3", ratio, message), 0);
  EXPECT_EQ(ratio, 0);
  EXPECT_EQ(getDepositRatio("IF1602ZJ", "A001", "1", ratio, message), 0);
  EXPECT_DOUBLE_EQ(ratio, 0.13);
}

TEST_F(MarketDataTest, RightsFiltersPerLevel) {
  // Combinations 11 and 14 (fund 1: org 1, dept 1), 12 (fund 2: org 1, dept 2),
  // 13 (fund 3: org 2, dept 1), 15 (fund 4: no fund row).
  static const struct { int level, org, dept, combis, operators; } cases[] = {
      {1, 1, 1, 5, 3}, {5, 1, 1, 5, 3}, {2, 1, 1, 3, 2}, {3, 1, 1, 2, 1},
      {4, 1, 2, 1, 1}, {3, 2, 1, 1, 1}, {2, 0, 0, 0, 0}, {3, 1, 9, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " org " << c.org << " dept " << c.dept);
    corporationId = c.org;
    departmentId = c.dept;
    EXPECT_EQ(Count("select count(*) from tcombi t where " + GetFundRightsFilter(c.level, "t.l_fund_id")),
              c.combis);
    EXPECT_EQ(Count("select count(*) from toperator o where " +
                    GetOperatorRightsFilter(c.level, "o.l_operator_no")),
              c.operators);
  }
  EXPECT_EQ(GetFundRightsFilter(1, "t.l_fund_id"), "1 = 1");
}

TEST_F(MarketDataTest, FeeRatioWithoutVisibleCombination) {
  corporationId = 7;  // sees no fund
  departmentId = 7;
  GetFeeRatioTable() = FeeRatioTable();
  EXPECT_EQ(getFeeRatio("1", "1", "1", "600000SS"), 0);
  EXPECT_EQ(GetFeeRatioTable().rows.RowCount(), 0u);
  EXPECT_EQ(GetFeeRatioTable().stamp, "");
}

}  // namespace

namespace {

// Fee ratios from the fixture's tfeerate rows: traded value 10000 (10000 x 300 for
// futures) and 1000 units, fee = value x (commission + stamp + transfer) + units x per-unit fee.
TEST_F(MarketDataTest, FeeRatiosBuiltOncePerDay) {
  corporationId = 1;  // sees fund 1 first (combination 11)
  departmentId = 1;
  GetFeeRatioTable() = FeeRatioTable();
  static const struct { const char* market; const char* type; const char* direction; const char* code; double ratio; } cases[] = {
      {"1", "1", "1", "whatever", 0.00027},  // fund 1's own row
      {"1", "1", "2", "", 0.00132},          // the default selling row
      {"2", "1", "1", "", 0.00035},          // 3 + 1000 x 0.0005 on 10000
      {"7", "R", "1", "IF1602ZJ", 0.00005},  // the contract's own row
      {"7", "R", "1", "IF1603ZJ", 0.000023},
      {"7", "R", "2", "IF1606ZJ", 0.000345},
      {"7", "R", "1", "IF1601ZJ", 0.0},      // not listed any more
      {"1", "2", "1", "", 0.0},              // no security of that type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.market << c.type << c.direction << " " << c.code);
    EXPECT_NEAR(getFeeRatio(c.market, c.type, c.direction, c.code), c.ratio, 1e-15);
  }
  EXPECT_EQ(GetFeeRatioTable().stamp, GetTodayMonthDay());

  // Built once a day: a changed rate shows only once the day changes.
  DbEnv::Get().Exec("update tfeerate set en_commission_ratio = 0.0001 where l_fund_id = 1");
  EXPECT_NEAR(getFeeRatio("1", "1", "1", ""), 0.00027, 1e-15);
  GetFeeRatioTable().stamp = "0000";
  EXPECT_NEAR(getFeeRatio("1", "1", "1", ""), 0.00012, 1e-15);
}

}  // namespace
