// The trading calendar, the sample calendar and the contract calendar on the
// market-data fixture (December 2015 to February 2016, holidays 20160101,
// 20160208-12 and 20160219; November and December 2016; system date 20160201).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "db_env.h"
#include "marketdata/base_data_analysis.h"

namespace {

class CalendarTest : public testing::Test {
 protected:
  // In SetUp, not SetUpTestSuite: a broken database must fail the tests, not skip them.
  void SetUp() override {
    ASSERT_NO_THROW(DbEnv::Get());
    ASSERT_EQ(CQrySQL::Connect(CQrySQL::GetDefaultContext()), 0);
  }
  void TearDown() override { Calendar()->Clear(); }
  static CBaseDataAnalysis* Calendar() { return CBaseDataAnalysis::GetInstance(); }
  static std::string Date(int index) {
    std::string date = "(none)";
    static_cast<void>(Calendar()->GetDate(index, date));
    return date;
  }
};

TEST_F(CalendarTest, WindowForm) {
  static const struct { int begin, end, result, count; const char* first; const char* last; } cases[] = {
      {20160104, 20160115, 0, 10, "20160115", "20160104"},
      {20151231, 20160104, 0, 2, "20160104", "20151231"},   // over the New Year holiday
      {20160109, 20160110, -1, 0, "(none)", "(none)"},      // a weekend; the '01' row does not count
      {20160111, 20160111, 0, 1, "20160111", "20160111"},
      {20160205, 20160215, 0, 2, "20160215", "20160205"},   // Spring Festival week
      {20160115, 20160104, -1, 0, "(none)", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end);
    std::string message;
    EXPECT_EQ(Calendar()->SetSampleDays(c.begin, c.end, message), c.result);
    EXPECT_EQ(Calendar()->GetSampleDayCount(), c.count);
    EXPECT_EQ(Calendar()->GetSystemDate(), 0);
    EXPECT_EQ(Date(0), c.first);
    EXPECT_EQ(Date(c.count - 1), c.last);
    EXPECT_EQ(Date(c.count), "(none)");
    if (c.result != 0) {
      EXPECT_EQ(message, "查询返回0个交易日！");
    }
  }
}

TEST_F(CalendarTest, CountFormStopsBeforeTheSystemDate) {
  static const struct { int count; int stored; const char* first; const char* last; } cases[] = {
      {1, 1, "20160129", "20160129"},
      {5, 5, "20160129", "20160125"},
      {1000, 43, "20160129", "20151201"},  // fewer days than asked for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string message;
    ASSERT_EQ(Calendar()->SetSampleDays(c.count, message), 0) << message;
    EXPECT_EQ(Calendar()->GetSampleDayCount(), c.stored);
    EXPECT_EQ(Calendar()->GetSystemDate(), 20160201);
    EXPECT_EQ(Date(0), c.first);
    EXPECT_EQ(Date(c.stored - 1), c.last);
  }
  EXPECT_EQ(Calendar()->GetDateIndex("20160128"), 1);
  EXPECT_EQ(Calendar()->GetDateIndex("20160201"), -1);
  EXPECT_EQ(Calendar()->GetDateIndex("20160128 "), -1);
  EXPECT_EQ(Calendar()->GetDateIndex(""), -1);
  Calendar()->Clear();
  EXPECT_EQ(Calendar()->GetSampleDayCount(), 0);
  EXPECT_EQ(Calendar()->GetSystemDate(), 0);
  EXPECT_EQ(Calendar()->GetDateIndex("20160128"), -1);
}

TEST_F(CalendarTest, TradingDayQuestions) {
  static const struct { const char* name; int answer; int expected; } cases[] = {
      {"trading day stays", Calendar()->CheckIfTradeDate(20160104), 20160104},
      {"Saturday moves to Monday", Calendar()->CheckIfTradeDate(20160109), 20160111},
      {"holiday moves on", Calendar()->CheckIfTradeDate(20160101), 20160104},
      {"festival week", Calendar()->CheckIfTradeDate(20160208), 20160215},
      {"previous trading day", Calendar()->GetBeforeTradeDate(1, 20160111), 20160108},
      {"five days before a Monday", Calendar()->GetBeforeTradeDate(5, 20160118), 20160111},
      {"fewer days than asked", Calendar()->GetBeforeTradeDate(500, 20151203), 20151201},
      {"nothing before", Calendar()->GetBeforeTradeDate(1, 20151201), 0},
      {"next trading day", Calendar()->SettleDateToLater(20160129), 20160201},
      {"nothing after", Calendar()->SettleDateToLater(20161230), 0},
      {"window extended back", Calendar()->GetTradeDateBefore(20160109, 2), 20160107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, c.expected);
  }
}

TEST_F(CalendarTest, SettlementDayIsTheThirdFriday) {
  static const struct { int date, settle; } cases[] = {
      {20160104, 20160115},  // month starting on a Friday
      {20161001, 20161021},  // starting on a Saturday
      {20160501, 20160520},  // starting on a Sunday
      {20160201, 20160219}, {20161130, 20161118}, {20161201, 20161216}, {20000301, 20000317},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(CBaseDataAnalysis::GetSettleDate(c.date), c.settle);
  }
}

TEST_F(CalendarTest, ContractCodes) {
  static const struct { int date; const char* index; int kind; int n; const char* code; } cases[] = {
      {20160104, "000300SS", 0, 0, "IF1601ZJ"}, {20160104, "000300SS", 1, 0, "IF1602ZJ"},
      {20160104, "000300SS", 2, 0, "IF1603ZJ"}, {20160104, "000300SS", 3, 0, "IF1606ZJ"},
      {20160115, "000300SS", 0, 0, "IF1601ZJ"},  // the settlement day itself
      {20160118, "000300SS", 0, 0, "IF1602ZJ"}, {20160118, "000300SS", 2, 0, "IF1606ZJ"},
      {20161219, "000300SS", 0, 0, "IF1701ZJ"},  // December rolls into January
      {20161101, "000300SS", 2, 0, "IF1703ZJ"}, {20161101, "000300SS", 3, 0, "IF1706ZJ"},
      // Settlement on a holiday (20160219): the switch day is the next trading day.
      {20160222, "000300SS", 0, 0, "IF1602ZJ"}, {20160223, "000300SS", 0, 0, "IF1603ZJ"},
      // Five trading days in advance: 20160108 is the switch day.
      {20160108, "000300SS", 0, 5, "IF1601ZJ"}, {20160111, "000300SS", 0, 5, "IF1602ZJ"},
      {20160111, "000300SS", 1, 5, "IF1602ZJ"},  // n only moves kind 0
      {20160104, "000905SS", 0, 0, "IC1601ZJ"}, {20160104, "399905SZ", 0, 0, "IC1601ZJ"},
      {20160104, "000016SS", 1, 0, "IH1602ZJ"}, {20160104, "600000SS", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date << " " << c.index << " kind " << c.kind << " n " << c.n);
    EXPECT_EQ(Calendar()->GetContractCode(c.date, c.index, c.kind, c.n), c.code);
  }
}

// Several days at once, across months, switch days and a holiday settlement; a day
// whose month's settlement the calendar does not hold fails the whole list.
TEST_F(CalendarTest, ContractCodesOfSeveralDays) {
  std::vector<std::string> codes;
  std::string message;
  ASSERT_EQ(Calendar()->GetContractCodes({20160114, 20160115, 20160118, 20160222, 20160223,
                                          20161219},
                                         "000300SS", 0, 0, codes, message),
            0)
      << message;
  EXPECT_EQ(codes, (std::vector<std::string>{"IF1601ZJ", "IF1601ZJ", "IF1602ZJ", "IF1602ZJ",
                                             "IF1603ZJ", "IF1701ZJ"}));
  ASSERT_EQ(Calendar()->GetContractCodes({20160104, 20160104}, "000300SS", 3, 0, codes, message), 0);
  EXPECT_EQ(codes, (std::vector<std::string>{"IF1606ZJ", "IF1606ZJ"}));
  ASSERT_EQ(Calendar()->GetContractCodes({}, "000300SS", 0, 0, codes, message), 0);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(Calendar()->GetContractCodes({20160104, 20170301}, "000300SS", 0, 0, codes, message),
            -1);
  EXPECT_NE(message.find("20170301"), std::string::npos) << message;
}

TEST_F(CalendarTest, ContractKinds) {
  static const struct { int date; const char* index; const char* code; int kind; } cases[] = {
      {20160104, "000300SS", "IF1601ZJ", 0}, {20160104, "000300SS", "IF1603ZJ", 2},
      {20160104, "000300SS", "IF1606ZJ", 3}, {20160118, "000300SS", "IF1602ZJ", 0},
      {20160118, "000300SS", "IF1601ZJ", 0},  // expired: reads as the current month
      {20160104, "000300SS", "IC1601ZJ", 0},  // another index
      {20160104, "000905SS", "IC1602ZJ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Calendar()->GetContractType(c.date, c.index, c.code), c.kind);
  }
}

// The checked form answers the same kinds, one switch-day cache serving every day, and
// refuses a day whose settlement the calendar cannot move to a trading day.
TEST_F(CalendarTest, CheckedContractKinds) {
  static const struct { int date; const char* index; const char* code; int kind; } cases[] = {
      {20160104, "000300SS", "IF1603ZJ", 2}, {20160115, "000300SS", "IF1601ZJ", 0},
      {20160115, "000300SS", "IF1602ZJ", 1},  // on the switch day January is still current
      {20160116, "000300SS", "IF1602ZJ", 0},  // the day after: February is
      {20160116, "000300SS", "IF1601ZJ", 0},  // expired
      {20160116, "000300SS", "IH1602ZJ", 0},  // another index
      {20160104, "600000SS", "", 0},          // an index without futures has no code
  };
  CBaseDataAnalysis::SwitchDayCache switchDays;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.date) + " " + c.code);
    int kind = -1;
    std::string message;
    ASSERT_EQ(Calendar()->GetContractType(c.date, c.index, c.code, switchDays, kind, message), 0)
        << message;
    EXPECT_EQ(kind, c.kind);
  }
  int kind = -1;
  std::string message;
  EXPECT_EQ(Calendar()->GetContractType(20170301, "000300SS", "IF1703ZJ", switchDays, kind,
                                        message),
            -1);
  EXPECT_NE(message.find("20170301"), std::string::npos) << message;
}

}  // namespace
