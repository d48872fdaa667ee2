// Contract selection's market figures in process, on the market-data fixture and the
// IH contracts of 000016SS. Expected numbers were read from a SQLite copy of the
// fixtures with Python's sqlite3 module: the basis as settlement less index close,
// the trading days before a date, the volumes of the contract of a kind rolled by the
// contract calendar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/hedging_manager.h"
#include "db_env.h"
#include "manager_test.h"
#include "infra/last_error.h"
#include "marketdata/base_data_analysis.h"

namespace {

class ContractFigures : public ManagerTest {
 protected:
  void TearDown() override { CBaseDataAnalysis::GetInstance()->Clear(); }
};

// The window's matrix holds what GetBasis answers day by day: across rolls, on days
// that lack a contract's quote (IF1602 on 20160120 and 20160125, every IF contract in
// December), for a fifth position (the current month again) and for an index without
// futures.
TEST_F(ContractFigures, BasisMatrixIsTheDayByDayBasis) {
  // `quoted`: the cells with a basis (not a comparison of zeros only).
  static const struct {
    int from;
    int to;
    const char* index;
    int positions;
    int quoted;
  } cases[] = {
      {20151218, 20160129, "000016SS", 4, 120},
      // 45 cells; IF1602 lacks 20160120 and 20160125 in tcl_quote, the first back-filled
      // from the history, the second not (no previous settlement there).
      {20160111, 20160129, "000300SS", 3, 44},
      {20151201, 20151231, "000300SS", 5, 0},
      {20160118, 20160122, "600000SS", 2, 0},
  };
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.index);
    std::string message;
    ASSERT_EQ(calendar->SetSampleDays(c.from, c.to, message), 0) << message;
    const int n = calendar->GetSampleDayCount();
    std::vector<double> matrix;
    ASSERT_EQ(manager_->GetBasisMatrix(c.index, c.positions, matrix, message), 0) << message;
    ASSERT_EQ(matrix.size(), static_cast<std::size_t>(c.positions * n));
    int quoted = 0;
    for (int j = 0; j < c.positions; ++j) {
      for (int i = 0; i < n; ++i) {
        std::string date;
        ASSERT_EQ(calendar->GetDate(i, date), 0);
        const std::string code = calendar->GetContractCode(calendar->GetDateValue(i), c.index, j, 0);
        const double day = manager_->GetBasis(date, code, c.index);
        EXPECT_EQ(matrix[static_cast<std::size_t>(j * n + i)], day) << date << " " << code;
        quoted += day != 0;
      }
    }
    calendar->Clear();
    EXPECT_EQ(quoted, c.quoted);
  }
}

TEST_F(ContractFigures, BasisOfADay) {
  // IH1602 settled at 1943.9 on 20160129, 000016SS closed at 1958.70.
  EXPECT_NEAR(manager_->GetBasis("20160129", "IH1602ZJ", "000016SS"), -14.8, 1e-9);
  // IF1602 has no quote on 20160120; IF1603 settled at 4036.2, 000300SS closed at 4005.57.
  EXPECT_EQ(manager_->GetBasis("20160120", "IF1602ZJ", "000300SS"), 0);
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CHedgingManager::GetBasis]查询基差时无记录"), 1);
  EXPECT_NEAR(manager_->GetBasis("20160120", "IF1603ZJ", "000300SS"), 30.63, 1e-9);
}

TEST_F(ContractFigures, FirstTradeDate) {
  static const struct { int date; int n; int first; } cases[] = {
      {20160129, 10, 20160115},
      {20160129, 1, 20160128},
      {20160215, 1, 20160205},  // after the Spring Festival week
      {20151204, 10, 20151201},  // fewer than n earlier days: the earliest
      {20151201, 10, 0},         // none
      {20160129, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(manager_->GetFirstTradeDate(c.date, c.n), c.first);
  }
}

TEST_F(ContractFigures, LastDealAmount) {
  std::string message;
  int volume = -1;
  ASSERT_EQ(manager_->GetLastDealAmount(message, "IH1602ZJ", "20160129", volume), 0) << message;
  EXPECT_EQ(volume, 605);
  ASSERT_EQ(manager_->GetLastDealAmount(message, "IH1609ZJ", "20160129", volume), 0) << message;
  EXPECT_EQ(volume, 0);
  // No quote, and a history row without a previous settlement: missing.
  EXPECT_EQ(manager_->GetLastDealAmount(message, "IF1602ZJ", "20160125", volume), 100);
  EXPECT_EQ(message, "<stocks><stock c='IF1602ZJ' d='20160125'/></stocks>");
  EXPECT_EQ(manager_->GetLastDealAmount(message, "IH9999ZJ", "20160129", volume), 100);
  EXPECT_EQ(message, "<stocks><stock c='IH9999ZJ' d='20160129'/></stocks>");
}

// The volume of the contract's kind on todate, over the ten trading days before it
// (20160115 .. 20160128), divided by ten: IH1602 is the current month from 20160118
// on and IH1601 was on 20160115. IF1602's 20160120, which tcl_quote lacks, counts its
// history volume 50 (back-filled, and the same when read again): 450 / 10; its
// 20160125 has no usable history and stays uncounted.
TEST_F(ContractFigures, AverageDealAmount) {
  const std::string absent = "delete from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160120";
  const DatabaseChange cleanUp(absent, absent);
  static const struct { int todate; const char* index; const char* code; double average; } cases[] = {
      {20160129, "000016SS", "IH1602ZJ", 654.0},
      {20160129, "000016SS", "IH1609ZJ", 195.0},
      {20160129, "000300SS", "IF1603ZJ", 50.0},
      {20160129, "000300SS", "IF1602ZJ", 45.0},
      {20160129, "000300SS", "IF1602ZJ", 45.0},  // again, from the written row
      // No trading day before 20151201: no window, although IH1511 has a quote on 20151130.
      {20151201, "000016SS", "IH1602ZJ", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    double average = -1;
    std::string message;
    ASSERT_EQ(manager_->GetAvgDealAmount(c.todate, c.index, c.code, 10, average, message), 0)
        << message;
    EXPECT_DOUBLE_EQ(average, c.average);
  }
  EXPECT_GE(DbEnv::Get().host.CountLines(
                "[CHedgingManager::GetAvgDealAmount]合约IF1602ZJ在20160125没有成交量"),
            1);
  // A failed volume query is no average of 0.
  const DatabaseChange renamed(
      "alter table tcl_quote rename column l_market_deal_amount to l_volume_away",
      "alter table tcl_quote rename column l_volume_away to l_market_deal_amount");
  double average = -1;
  std::string message;
  EXPECT_EQ(manager_->GetAvgDealAmount(20160129, "000016SS", "IH1602ZJ", 10, average, message), -1);
  EXPECT_EQ(message.rfind("查询成交量失败:", 0), 0u) << message;
  EXPECT_EQ(average, 0);
}

// However the request ends, no calendar or quote series outlives it.
TEST_F(ContractFigures, NoStateOutlivesARequest) {
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const std::string stocks = "<stocks><stock code='600000SS' amount='1000000' price='8.54'/></stocks>";
  const std::string window = "fromdate='20160118' todate='20160129' index='000016SS' ";
  EXPECT_NE(manager_->select_contract(("<c " + window + "enddate='20160630' amount='10'>" + stocks +
                                       "</c>").c_str()).find("<contract type='1' name='IH1602ZJ'"),
            std::string::npos);
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  EXPECT_EQ(manager_->select_contract(("<c " + window + "enddate='20160630' amount='0'>" + stocks +
                                       "</c>").c_str()),
            "<contract-out><ErrorMsg code=\"-1\" msg=\"期货张数必须大于0!\"/></contract-out>");
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  EXPECT_NE(manager_->scenario_analysis(("<s " + window + "future='0' hedRatio='1'>" + stocks +
                                         "</s>").c_str()).find("<scenario rate='100'"),
            std::string::npos);
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  EXPECT_EQ(manager_->scenario_analysis(("<s " + window + "future='5' hedRatio='1'>" + stocks +
                                         "</s>").c_str()),
            "<scenario-out><ErrorMsg code=\"-1\" msg=\"合约类型应为0-3\"/></scenario-out>");
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
}

}  // namespace
