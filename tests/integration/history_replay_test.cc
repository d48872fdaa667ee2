// history_reprodcut through the real host, query library and database (the fixture
// history_replay.sql). The expected records were computed with Python's sqlite3 module
// on a SQLite copy of the fixture, from the replay's definitions: the securities are
// the current holdings, else the amount on the last day of the history (no futures
// rows); values walk from close × amount by close / previous close; the futures
// profit adds each day's (settlement − previous settlement) × A × M of the contract the
// calendar names for the day, M that contract's multiple of that day (its history row,
// today's row for the system date, else the other); the margin counts above its peak
// only. A quote tcl_quote lacks, or holds with both prices 0, is the history tables'
// (previous close and close; previous settlement and settlement), unless both are 0
// there too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db_env.h"
#include "entry/module_state.h"
#include "host/message.h"
#include "host/services.h"
#include "message_call.h"
#include "replay/his_reproduct.h"

namespace {

const std::vector<std::string> kResultColumns = {"errCode", "errMsg"};
const std::vector<std::string> kRecordColumns = {"l_date", "en_stock_yield", "en_future_yield",
                                                 "en_float_profit", "en_addition_margin"};
const std::vector<std::string> kLostColumns = {"l_date", "vc_inter_code"};

struct Day {
  int date;
  double stockYield;
  double futureYield;
  double floatProfit;
  double additionMargin;
};

struct LostQuote {
  int date;
  const char* code;
};

// A request: scheme, type, index, contract position, lots, margin rate, period.
std::vector<std::string> Request(const char* scheme, const char* type, const char* index,
                                 const char* position, const char* amount, const char* rate,
                                 const char* begin, const char* end) {
  return {std::string("l_scheme_id=") + scheme,     std::string("c_scheme_type=") + type,
          std::string("vc_index_code=") + index,    std::string("l_future_index=") + position,
          std::string("l_future_amount=") + amount, std::string("en_margin_rate=") + rate,
          std::string("l_begin_date=") + begin,     std::string("l_end_date=") + end};
}

// Scheme 11 (short) with two lots of the current month at a margin rate of 0.1.
std::vector<std::string> ShortRequest(const char* begin, const char* end,
                                      const char* index = "000300SS") {
  return Request("11", "2", index, "1", "2", "0.1", begin, end);
}

HostAnswer Replay(const std::vector<std::string>& fields) {
  return CallMessageFunction("history_reprodcut", fields);
}

// The first record set: (errCode, errMsg).
void ExpectResult(const HostAnswer& answer, int code, const std::string& message) {
  ASSERT_EQ(answer.status, 0);
  ASSERT_GE(answer.sets.size(), 1u);
  const nlohmann::json& set = answer.sets[0];
  EXPECT_EQ(FieldNames(set), kResultColumns);
  ASSERT_EQ(set.at("records").size(), 1u);
  EXPECT_EQ(set["records"][0][0].get<int>(), code);
  EXPECT_EQ(set["records"][0][1].get<std::string>(), message);
}

void ExpectNear(double actual, double expected) {
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
}

void ExpectDays(const HostAnswer& answer, const std::vector<Day>& days) {
  ExpectResult(answer, 0, "服务调用成功");
  ASSERT_EQ(answer.sets.size(), 2u);
  const nlohmann::json& set = answer.sets[1];
  EXPECT_EQ(set.at("name").get<std::string>(), "records");
  EXPECT_EQ(FieldNames(set), kRecordColumns);
  ASSERT_EQ(set.at("records").size(), days.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    SCOPED_TRACE(days[i].date);
    const nlohmann::json& row = set["records"][i];
    EXPECT_EQ(row[0].get<int>(), days[i].date);
    ExpectNear(row[1].get<double>(), days[i].stockYield);
    ExpectNear(row[2].get<double>(), days[i].futureYield);
    ExpectNear(row[3].get<double>(), days[i].floatProfit);
    ExpectNear(row[4].get<double>(), days[i].additionMargin);
  }
}

void ExpectLost(const HostAnswer& answer, const std::vector<LostQuote>& lost) {
  ExpectResult(answer, 100, "行情数据缺失");
  ASSERT_EQ(answer.sets.size(), 2u);
  const nlohmann::json& set = answer.sets[1];
  EXPECT_EQ(set.at("name").get<std::string>(), "lostHqinfo");
  EXPECT_EQ(FieldNames(set), kLostColumns);
  ASSERT_EQ(set.at("records").size(), lost.size());
  for (std::size_t i = 0; i < lost.size(); ++i) {
    EXPECT_EQ(set["records"][i][0].get<int>(), lost[i].date);
    EXPECT_EQ(set["records"][i][1].get<std::string>(), lost[i].code);
  }
}

// The request sent twice: the first answer is the one of the second, which reads what
// the first wrote into tcl_quote.
HostAnswer ReplayTwice(const std::vector<std::string>& fields) {
  const HostAnswer first = Replay(fields);
  const HostAnswer second = Replay(fields);
  EXPECT_EQ(first.sets, second.sets);
  return first;
}

class HistoryReplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(DbEnv::Get());
    // The caller of the replays this process serves itself, as the adapter would set.
    corporationId = 1;
    departmentId = 1;
  }
};

// Scheme 11 over 20160315..20160323: IF1603ZJ until its settlement day 20160318, then
// IF1604ZJ. The futures profit is 10, 30, -20, 30 points on IF1603ZJ and 20, -10, 30 on
// IF1604ZJ, times 2 × 300, against FB = 3000 × 600: after the roll -70 × 600 / 1.8e6.
// Taken from the first day's contract, 20160321 would show 3005 - 3000 = 5 points.
// IF1603ZJ is listed no more: its 300 is that of its history rows (counted as 1, every
// figure of the futures would be a 300th). On 20160322 tcl_quote holds 600002SS and
// IF1604ZJ without prices: the history tables give 5.20/5.12 and 3005/2995.
TEST_F(HistoryReplayTest, ContractSwitchAccumulatesEachDaysSettlement) {
  ExpectDays(ReplayTwice(ShortRequest("20160315", "20160323")),
             {{20160315, -0.010822012433801542, -0.0033333333333333335, -6235.0, 600.0},
              {20160316, -0.030347685931383928, -0.013333333333333334, -24659.0, 1800.0},
              {20160317, -0.01570343080819725, -0.006666666666666667, -12341.0, 0.0},
              {20160318, -0.003223578171770769, -0.016666666666666666, -30070.0, 600.0},
              {20160321, 0.011644181586063063, -0.023333333333333334, -41747.14659685864, 0.0},
              {20160322, -0.0035174855608050004, -0.02, -36076.38219895288, 0.0},
              {20160323, 0.011488427547247548, -0.03, -53750.52879581152, 0.0}});
}

// Margin 0.1 × settlement × 600 against its peak, which starts at 0.1 × 3000 × 600:
// 3010 and 3040 raise it (600, 1800); 3020 is below; 3050 passes 3040 by 10 (600, not
// the 30 over the day before); 3025 on 20160323 rises from 2995 but stays under 3050.
TEST_F(HistoryReplayTest, AdditionalMarginWaitsForANewPeak) {
  const HostAnswer answer = Replay(ShortRequest("20160315", "20160323"));
  ExpectResult(answer, 0, "服务调用成功");
  ASSERT_EQ(answer.sets.size(), 2u);
  const double expected[] = {600, 1800, 0, 600, 0, 0, 0};
  const nlohmann::json& records = answer.sets[1].at("records");
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectNear(records[i][4].get<double>(), expected[i]);
  }
}

// One day, worked by hand. Scheme 11 holds 000002SZ 500 and 600001SS 600 + 400 now and
// 600002SS only in the history, 300 on its last day (100, 200, 300 over three days);
// its futures rows and 600003SS (held on a day the scheme has no history row for)
// are no securities. On 20160315: SC - S0 = 500 × (19.90 - 20.20) + 1000 × (10.00 -
// 10.10) + 300 × (5.10 - 5.05) = -235 over SP = 10100 + 10100 + 1515 = 21715; the
// futures lose 10 × 600. Scheme 12 (long) holds 600001SS 2000 now and 000002SZ 900 on
// its last day: SC - S0 = -470, the futures gain 6000, and both signs turn.
TEST_F(HistoryReplayTest, HoldingsTakeTheCurrentOrTheLastHistoricalAmount) {
  static const struct { const char* scheme; const char* type; Day day; } cases[] = {
      {"11", "2", {20160315, -235.0 / 21715, -6000.0 / 1.8e6, -6000 - 235, 600}},
      {"12", "1", {20160315, 470.0 / 38380, 6000.0 / 1.8e6, 6000 + 470, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    ExpectDays(Replay(Request(c.scheme, c.type, "000300SS", "1", "2", "0.1", "20160315",
                              "20160315")),
               {c.day});
  }
}

// The long scheme over two falling days of its stocks and rising futures: both
// yields are positive (sS = -1, sF = +1).
TEST_F(HistoryReplayTest, LongSchemeGainsFromFallingStocksAndRisingFutures) {
  ExpectDays(
      Replay(Request("12", "1", "000300SS", "1", "2", "0.1", "20160315", "20160316")),
      {{20160315, 0.012245961438249076, 0.0033333333333333335, 6470.0, 600.0},
       {20160316, 0.0325389429917462, 0.013333333333333334, 25230.0, 1800.0}});
}

TEST_F(HistoryReplayTest, MissingQuotes) {
  static const struct { const char* label; std::vector<std::string> request; std::vector<LostQuote> lost; }
      cases[] = {
          // Securities in code order, days in order; IC1604ZJ also lacks 20160322, but
          // the futures are not looked at once a security misses a day. 600003SS's
          // 20160316 is a row without prices, its 20160317 a history row without them.
          {"securities", Request("13", "2", "000905SS", "1", "2", "0.1", "20160315", "20160323"),
           {{20160321, "000003SZ"}, {20160316, "600003SS"}, {20160317, "600003SS"}}},
          // Reported under the contract the position holds that day (a row without
          // prices, none in the history).
          {"futures", ShortRequest("20160315", "20160323", "000905SS"), {{20160322, "IC1604ZJ"}}},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectLost(ReplayTwice(c.request), c.lost);
  }
}

// Scheme 11 over 20160323..20160325: tcl_quote holds 20160323 only (600001SS's
// 20160324 without prices), the history tables the two days after, which the first
// request writes into tcl_quote. Worked by hand: on 20160323 SC - SP = 500 × 0.30 +
// 1000 × 0.15 + 300 × 0.06 = 318 over 21136, IF1604ZJ gains 30 points (-18000 for the
// short side, margin 0.1 × 30 × 600); on 20160324 the values walk to 10250 + 9900 +
// 1575 = 21725 and IF1604ZJ gains 15 more: -27000 + 589, margin 0.1 × 15 × 600. The
// Python computation of the file's head gives the same.
TEST_F(HistoryReplayTest, DaysTheQuoteTableLacksComeFromTheHistoryTables) {
  const std::vector<std::string> request = ShortRequest("20160323", "20160325");
  const std::vector<Day> days = {
      {20160323, 0.015045420136260423, -0.01001669449081803, -17682.0, 1800.0},
      {20160324, 0.027867146101438367, -0.015025041736227046, -26411.0, 900.0},
      {20160325, 0.02389288417865254, -0.011686143572621035, -20495.0, 0.0}};
  // tcl_quote's last two days as the fixture has them, before and after.
  const std::string asLoaded =
      "delete from tcl_quote where l_date >= 20160324; insert into tcl_quote (l_date, "
      "c_market_no, vc_report_code, vc_inter_code, c_stop_flag, en_yesterday_close_price, "
      "en_presettle_price, en_settle_price, en_open_price, en_close_price, en_high_price, "
      "en_low_price, l_market_deal_amount, en_market_deal_balance, l_total_amount, "
      "l_turnover_amount, c_stock_type) values (20160324, '1', '600001', '600001SS', '0', 0, 0, "
      "0, 0, 0, 0, 0, 0, 0, 0, 0, '1')";
  const DatabaseChange fresh(asLoaded, asLoaded);
  {
    SCOPED_TRACE("without the history");
    const DatabaseChange away = TableAway("thisstockinfo");
    ExpectLost(Replay(request), {{20160324, "000002SZ"}, {20160325, "000002SZ"},
                                 {20160324, "600001SS"}, {20160325, "600001SS"},
                                 {20160324, "600002SS"}, {20160325, "600002SS"}});
  }
  {
    SCOPED_TRACE("first");
    ExpectDays(Replay(request), days);
  }
  {
    // Now every day is in tcl_quote, the futures' too.
    SCOPED_TRACE("again, without the history");
    const DatabaseChange away = TableAway("thisstockinfo");
    ExpectDays(Replay(request), days);
  }
}

// The multiple of each day is that of the contract held that day on that day. One day
// of scheme 11 with 2 lots at 0.1: the futures part of the floating profit is -(K - Q)
// × 2 × M and the additional margin 0.1 × (K - Q) × 2 × M, so 600 on 20160315 (IF1603ZJ,
// 10 points) and 1200 on 20160321 (IF1604ZJ, 20 points) are M = 300, 400 is M = 100.
// Over 20160318..20160321 FB is 3020 × 2 × 300 and the roll adds 30 × 600 + 20 × 200.
// Figures from the Python computation of the file's head on the changed database.
TEST_F(HistoryReplayTest, MultipleOfTheContractHeldThatDay) {
  const std::string historyRow =
      "insert into thisfuturesinfo (l_date, vc_inter_code, vc_target_code, l_kind_no, "
      "l_multiple, c_status, en_price, en_pre_price, en_position_amount_pre, "
      "l_last_settlement_date) values (20160321, 'IF1604ZJ', '000300SS', 0, 100, '1', 3005, "
      "2985, 1000, 20160415)";
  const std::string noHistoryRow =
      "delete from thisfuturesinfo where vc_inter_code = 'IF1604ZJ' and l_date = 20160321";
  const Day day15 = {20160315, -0.010822012433801542, -0.0033333333333333335, -6235.0, 600.0};
  const Day day21 = {20160321, 0.014897138803499743, -0.006700167504187605, -11685.0, 1200.0};
  const struct {
    const char* label;
    std::string change;
    std::string undo;
    const char* begin;
    const char* end;
    std::vector<Day> days;
  } cases[] = {
      {"a contract no longer listed: its history row", "", "", "20160315", "20160315", {day15}},
      {"a day the history lacks: today's row", "", "", "20160321", "20160321", {day21}},
      {"the day's history row before today's", historyRow, noHistoryRow, "20160321", "20160321",
       {{20160321, 0.014897138803499743, -0.006700167504187605, -3685.0, 400.0}}},
      {"today's row on the system date", historyRow + "; update tsysteminfo set l_init_date = 20160321",
       noHistoryRow + "; update tsysteminfo set l_init_date = 20160401", "20160321", "20160321",
       {day21}},
      {"the system date's history row when not listed today",
       "update tsysteminfo set l_init_date = 20160315",
       "update tsysteminfo set l_init_date = 20160401", "20160315", "20160315", {day15}},
      {"each day its own", historyRow, noHistoryRow, "20160318", "20160321",
       {{20160318, 0.012678955740619502, -0.009933774834437087, -17729.0, 1800.0},
        {20160321, 0.027783915183931862, -0.012141280353200883, -21406.14659685864, 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<DatabaseChange> change;
    if (!c.change.empty()) change.emplace(c.change, c.undo);
    ExpectDays(Replay(ShortRequest(c.begin, c.end)), c.days);
  }
}

// Scheme 11 is replayed for a caller of its operator's organisation, of any department,
// also when the scheme is no longer in force; any other caller (one of organisation 2,
// one without ids) gets the answer of an unknown scheme, before anything else about
// the scheme is told (not even that the type is wrong). It is the operator's
// organisation that counts: moved to organisation 2, the operator takes the scheme
// along. The day's figures are the hand-worked ones of
// HoldingsTakeTheCurrentOrTheLastHistoricalAmount.
TEST_F(HistoryReplayTest, ReplaysOnlyForTheOperatorsOrganisation) {
  const Day day = {20160315, -235.0 / 21715, -6000.0 / 1.8e6, -6000 - 235, 600};
  static const struct {
    const char* label;
    int corporation;
    int department;
    const char* type;
    const char* change;
    const char* undo;
    bool admitted;
  } cases[] = {
      {"the operator's department", 1, 1, "2", nullptr, nullptr, true},
      {"another department", 1, 2, "2", nullptr, nullptr, true},
      {"a department without operators", 1, 9, "2", nullptr, nullptr, true},
      {"another organisation", 2, 1, "2", nullptr, nullptr, false},
      {"another organisation, the wrong type", 2, 1, "1", nullptr, nullptr, false},
      {"no ids", 0, 0, "2", nullptr, nullptr, false},
      {"no longer in force", 1, 2, "2",
       "update tcl_hedgingscheme set c_scheme_status = '1' where l_scheme_id = 11",
       "update tcl_hedgingscheme set c_scheme_status = '4' where l_scheme_id = 11", true},
      {"the operator moved, its old organisation", 1, 1, "2",
       "update toperator set l_org_id = 2 where l_operator_no = 101",
       "update toperator set l_org_id = 1 where l_operator_no = 101", false},
      {"the operator moved, its new organisation", 2, 1, "2",
       "update toperator set l_org_id = 2 where l_operator_no = 101",
       "update toperator set l_org_id = 1 where l_operator_no = 101", true},
      {"an operator without a row", 1, 1, "2",
       "update tcl_hedgingscheme set l_add_operator = 109 where l_scheme_id = 11",
       "update tcl_hedgingscheme set l_add_operator = 101 where l_scheme_id = 11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<DatabaseChange> change;
    if (c.change != nullptr) change.emplace(c.change, c.undo);
    const HostAnswer answer = CallMessageFunction(
        "history_reprodcut", Request("11", c.type, "000300SS", "1", "2", "0.1", "20160315", "20160315"),
        c.corporation, c.department);
    if (c.admitted) {
      ExpectDays(answer, {day});
    } else {
      ExpectResult(answer, -1, "套保方案不存在或无权查看");
      EXPECT_EQ(answer.sets.size(), 1u);
      EXPECT_NE(answer.log.find("[CHisReproduct::history_reproduct]方案11：套保方案不存在或无权查看! "),
                std::string::npos)
          << answer.log;
    }
  }
}

// A contract with no multiple in its history rows nor today is no multiple of 1.
TEST_F(HistoryReplayTest, ContractWithoutAMultipleFails) {
  const DatabaseChange away = RowsAway("thisfuturesinfo", "vc_inter_code = 'IF1603ZJ'");
  const HostAnswer answer = Replay(ShortRequest("20160315", "20160323"));
  ExpectResult(answer, -1, "合约乘数不存在：合约IF1603ZJ，日期20160315");
  EXPECT_EQ(answer.sets.size(), 1u);
}

// The scheme is looked up first: one that does not exist, or of the other type, would
// be replayed as the futures alone or with both signs turned. Any type but "1" is short.
// An unknown scheme answers as one the caller may not see (below).
TEST_F(HistoryReplayTest, SchemeMustExistAndBeOfTheRequestedType) {
  static const struct { const char* scheme; const char* type; int code; const char* message; }
      cases[] = {
          {"99", "2", -1, "套保方案不存在或无权查看"},
          {"99", "1", -1, "套保方案不存在或无权查看"},
          {"11", "1", -1, "传入的套保方案类别与方案不符"},
          {"12", "2", -1, "传入的套保方案类别与方案不符"},
          {"12", "x", -1, "传入的套保方案类别与方案不符"},
          {"11", "4", 0, "服务调用成功"},
          {"12", "1", 0, "服务调用成功"},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + "/" + c.type);
    const HostAnswer answer =
        Replay(Request(c.scheme, c.type, "000300SS", "1", "2", "0.1", "20160315", "20160315"));
    ExpectResult(answer, c.code, c.message);
    EXPECT_EQ(answer.sets.size(), c.code == 0 ? 2u : 1u);
  }
  // A scheme stored as type 5 is a long one, as the scheme tracking lists it: the
  // replay's long type "1" replays it, its own "5" (a short one to the replay) does not.
  const DatabaseChange five("update tcl_hedgingscheme set c_scheme_type = '5' where l_scheme_id = 12",
                            "update tcl_hedgingscheme set c_scheme_type = '1' where l_scheme_id = 12");
  static const struct { const char* type; int code; const char* message; } stored[] = {
      {"1", 0, "服务调用成功"},
      {"5", -1, "传入的套保方案类别与方案不符"},
  };
  for (const auto& c : stored) {
    SCOPED_TRACE(std::string("stored 5/") + c.type);
    ExpectResult(Replay(Request("12", c.type, "000300SS", "1", "2", "0.1", "20160315", "20160315")),
                 c.code, c.message);
  }
}

TEST_F(HistoryReplayTest, PeriodWithoutTradingDaysAnswersNoRecords) {
  ExpectDays(Replay(ShortRequest("20160319", "20160320")), {});
}

TEST_F(HistoryReplayTest, RequestChecks) {
  const std::vector<std::string> good = ShortRequest("20160315", "20160323");
  // The request with one field replaced (or left out when the value is null).
  auto with = [&](const char* name, const char* value) {
    std::vector<std::string> fields;
    for (const std::string& field : good) {
      if (field.rfind(std::string(name) + "=", 0) != 0) {
        fields.push_back(field);
      } else if (value != nullptr) {
        fields.push_back(std::string(name) + "=" + value);
      }
    }
    return fields;
  };
  const char* const kScheme = "传入的套保方案号不能为空！";
  const char* const kPosition =
      "传入的合约类型不能为空（应传入1-4之间的值，1-当月，2-下月，3-近季，4-远季）";
  static const struct { const char* name; const char* value; const char* message; } cases[] = {
      {"l_scheme_id", nullptr, kScheme},
      {"l_scheme_id", "0", kScheme},
      {"l_scheme_id", "abc", kScheme},
      {"l_scheme_id", "4294967307", kScheme},
      {"c_scheme_type", "", "传入的套保方案类别不能为空！"},
      {"l_future_index", nullptr, kPosition},
      {"l_future_index", "-1", kPosition},
      {"l_future_index", "1.5", kPosition},
      {"l_future_index", "5", kPosition},
      {"l_future_index", "100", kPosition},
      {"l_future_amount", "0", "传入的合约数量不能为0"},
      {"l_future_amount", "two", "传入的合约数量不能为0"},
      {"en_margin_rate", "0", "传入的保证金比例不能小于等于"},
      {"en_margin_rate", "-0.1", "传入的保证金比例不能小于等于"},
      {"en_margin_rate", "nan", "传入的保证金比例不能小于等于"},
      {"l_begin_date", nullptr, "开始日期不能为空"},
      {"l_begin_date", "20160230", "开始日期不能为空"},
      {"l_begin_date", "2016-03-15", "开始日期不能为空"},
      {"l_end_date", "0", "结束日期不能为空"},
      {"l_end_date", "201603231", "结束日期不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value != nullptr ? c.value : "(none)"));
    const HostAnswer answer = Replay(with(c.name, c.value));
    ExpectResult(answer, -1, c.message);
    EXPECT_EQ(answer.sets.size(), 1u);
    EXPECT_NE(answer.log.find(std::string("[CHisReproduct::history_reproduct]校验数据格式错误，错误原因：") +
                              c.message),
              std::string::npos)
        << answer.log;
  }
  // The first failing check wins.
  ExpectResult(Replay(Request("0", "2", "000300SS", "1", "0", "0", "20160315", "0")), -1, kScheme);
}

// A failed query is an error, never a replay on what happens to be there: no
// calendar is no empty period, no multiple no futures scaled by 1.
TEST_F(HistoryReplayTest, FailedQueries) {
  static const struct {
    const char* label;
    const char* change;
    const char* undo;
    const char* message;
    const char* line;
    const char* end = "20160323";  // of the period from 20160315
  } cases[] = {
          {"securities", "alter table tinstancestock rename to tinstancestock_away",
           "alter table tinstancestock_away rename to tinstancestock", "SQL执行错误",
           "[CHisReproduct::history_reproduct]获取证券基本信息错误! "},
          {"quote table", "alter table tcl_quote rename to tcl_quote_away",
           "alter table tcl_quote_away rename to tcl_quote", "tcl_quote表不存在",
           "[CHisReproduct::history_reproduct]tcl_quote表不存在! "},
          {"calendar", "alter table tmarkettradeday rename to tmarkettradeday_away",
           "alter table tmarkettradeday_away rename to tmarkettradeday", "SQL执行错误",
           "[CHisReproduct::getDateLength]SQL执行错误，错误SQL :"},
          {"multiple", "alter table tfuturesinfo rename to tfuturesinfo_away",
           "alter table tfuturesinfo_away rename to tfuturesinfo", "SQL执行错误",
           "[CHisReproduct::getMultple]SQL执行错误，错误SQL :"},
          {"quotes", "alter table tcl_quote rename column en_close_price to en_close_away",
           "alter table tcl_quote rename column en_close_away to en_close_price", "SQL执行错误",
           "[CHisReproduct::getStockHishq]SQL执行错误，错误SQL :"},
          {"scheme", "alter table tcl_hedgingscheme rename to tcl_hedgingscheme_away",
           "alter table tcl_hedgingscheme_away rename to tcl_hedgingscheme", "SQL执行错误",
           "[CHisReproduct::checkScheme]SQL执行错误，错误SQL :"},
          // Whether the caller may see the scheme cannot be told: no replay.
          {"rights", "alter table toperator rename to toperator_away",
           "alter table toperator_away rename to toperator", "SQL执行错误",
           "[CHisReproduct::checkScheme]SQL执行错误，错误SQL :"},
          // Days that need no back-fill, which reads the futures history too.
          {"history multiples", "alter table thisfuturesinfo rename to thisfuturesinfo_away",
           "alter table thisfuturesinfo_away rename to thisfuturesinfo", "SQL执行错误",
           "[CHisReproduct::getMultple]SQL执行错误，错误SQL :", "20160318"},
          {"system date", "alter table tsysteminfo rename to tsysteminfo_away",
           "alter table tsysteminfo_away rename to tsysteminfo", "SQL执行错误",
           "[CHisReproduct::getMultple]SQL执行错误，错误SQL :"},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DatabaseChange change(c.change, c.undo);
    const HostAnswer answer = Replay(ShortRequest("20160315", c.end));
    ExpectResult(answer, -1, c.message);
    EXPECT_EQ(answer.sets.size(), 1u);
    EXPECT_NE(answer.log.find(c.line), std::string::npos) << answer.log;
  }
}

// April's settlement day is not in the calendar: the contract of 20160401 cannot be
// told, and the request fails instead of looking for a contract without a code.
TEST_F(HistoryReplayTest, ContractTheCalendarCannotTellFails) {
  const HostAnswer answer = Replay(ShortRequest("20160401", "20160405"));
  ASSERT_EQ(answer.sets.size(), 1u);
  ASSERT_EQ(answer.sets[0].at("records").size(), 1u);
  EXPECT_EQ(answer.sets[0]["records"][0][0].get<int>(), -1);
  EXPECT_EQ(answer.sets[0]["records"][0][1].get<std::string>().rfind("取合约代码失败:", 0), 0u);
}

// A finite margin rate whose margin is not, a finite price whose value at 2 × 300 is
// not: the request fails instead of answering inf.
TEST_F(HistoryReplayTest, FigureBeyondADoubleFails) {
  static const struct { const char* label; const char* rate; const char* change; const char* undo; const char* message; }
      cases[] = {
          {"margin rate", "1e308", nullptr, nullptr, "计算结果不是有限数：en_addition_margin"},
          {"price", "0.1",
           "update tcl_quote set en_settle_price = 1e306 where vc_inter_code = 'IF1603ZJ' and "
           "l_date = 20160316",
           "update tcl_quote set en_settle_price = 3040 where vc_inter_code = 'IF1603ZJ' and "
           "l_date = 20160316",
           "计算结果不是有限数：en_future_yield"},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<DatabaseChange> change;
    if (c.change != nullptr) change.emplace(c.change, c.undo);
    const HostAnswer answer =
        Replay(Request("11", "2", "000300SS", "1", "2", c.rate, "20160315", "20160316"));
    ExpectResult(answer, -1, c.message);
    EXPECT_EQ(answer.sets.size(), 1u);
  }
}

// A request message with one record of the given text fields.
ifhost::MessageReader* RequestMessage(const std::vector<std::string>& fields) {
  ifhost::Message m;
  ifhost::RecordSet& set = m.sets.emplace_back();
  std::vector<ifhost::Value>& record = set.records.emplace_back();
  for (const std::string& field : fields) {
    const std::size_t equals = field.find('=');
    set.fields.push_back({field.substr(0, equals), 'S', 255, 0});
    record.emplace_back(field.substr(equals + 1));
  }
  return ifhost::MessageReader::Create(std::move(m));
}

// The (errCode, errMsg) and the size of the second set of an answer built in-process.
struct Outcome {
  int code = 0;
  std::string message;
  std::size_t sets = 0;
  std::size_t records = 0;
};

Outcome ReplayInProcess(ifhost::MessageReader* request) {
  ifhost::HostContext context;
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  HistoryReproductEntry(&context, request, response);
  Outcome outcome;
  const ifhost::Message& m = response->message();
  outcome.sets = m.sets.size();
  if (!m.sets.empty() && !m.sets[0].records.empty() && m.sets[0].records[0].size() == 2) {
    outcome.code = std::get<int32_t>(m.sets[0].records[0][0]);
    outcome.message = std::get<std::string>(m.sets[0].records[0][1]);
  }
  if (m.sets.size() > 1) outcome.records = m.sets[1].records.size();
  response->Release();
  return outcome;
}

TEST_F(HistoryReplayTest, EmptyPacketIsRefused) {
  ifhost::MessageReader* empty = ifhost::MessageReader::Create(ifhost::Message{});
  for (ifhost::MessageReader* request : {empty, static_cast<ifhost::MessageReader*>(nullptr)}) {
    const Outcome outcome = ReplayInProcess(request);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.message, "传入的数据包为空，无法解析！");
    EXPECT_EQ(outcome.sets, 1u);
  }
  empty->Release();
}

// Replays of different requests at once each answer their own: the instance's request
// state is held by one request at a time.
TEST_F(HistoryReplayTest, ConcurrentReplaysAnswerTheirOwnRequests) {
  const std::vector<std::string> success = ShortRequest("20160315", "20160323");
  const std::vector<std::string> missing =
      Request("13", "2", "000905SS", "1", "2", "0.1", "20160315", "20160323");
  static_cast<void>(ReplayInProcess(nullptr));  // connects once, before the threads start
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        ifhost::MessageReader* request = RequestMessage((t + round) % 2 == 0 ? success : missing);
        outcomes[static_cast<std::size_t>(t)].push_back(ReplayInProcess(request));
        request->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(round));
      const Outcome& o = outcomes[static_cast<std::size_t>(t)][static_cast<std::size_t>(round)];
      const bool ok = (t + round) % 2 == 0;
      EXPECT_EQ(o.code, ok ? 0 : 100);
      EXPECT_EQ(o.message, ok ? "服务调用成功" : "行情数据缺失");
      EXPECT_EQ(o.records, ok ? 7u : 3u);
    }
  }
}

}  // namespace
