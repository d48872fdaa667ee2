// deposit_analysis through the real host, query library and database (the fixture
// deposit_analysis.sql). The expected figures are the margin analysis's formulas worked by
// hand: for price P, multiple M, amount A, ratio r, custom move x and s = +1 long,
// -1 short, the rise record holds 1.1·PMAr, s·0.1·PMA, s·0.1·PMA·(1 − s·r), 100x,
// (1 + x)·PMAr, s·x·PMA, s·x·PMA·(1 − s·r) and the fall record the mirror images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "analysis/deposit_analysis.h"
#include "db_env.h"
#include "host/message.h"
#include "host/services.h"
#include "message_call.h"

namespace {

const std::vector<std::string> kColumns = {
    "vc_inter_code",     "c_position_flag",          "c_up_down",       "l_multiple",
    "en_last_price",     "en_extreme_range",         "en_extreme_deposit",
    "en_extreme_profit", "en_extreme_capital_change", "en_custom_range", "en_custom_deposit",
    "en_custom_profit",  "en_custom_capital_change"};

// One expected record: the three texts, the multiple and the nine reals.
struct Expected {
  const char* code;
  const char* flag;
  const char* upDown;
  int multiple;
  double reals[9];
};

std::vector<std::string> Request(const char* range, const char* amount, const char* ratio,
                                 const char* target, const char* flag) {
  return {std::string("indexRange=") + range, std::string("futureAmount=") + amount,
          std::string("depositRatio=") + ratio, std::string("targetCode=") + target,
          std::string("positionFlag=") + flag};
}

void ExpectRecords(const HostAnswer& answer, const std::vector<Expected>& expected) {
  ASSERT_EQ(answer.status, 0);
  ASSERT_EQ(answer.sets.size(), 1u);
  const nlohmann::json& set = answer.sets[0];
  EXPECT_EQ(FieldNames(set), kColumns);
  const nlohmann::json& records = set.at("records");
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const nlohmann::json& row = records[i];
    ASSERT_EQ(row.size(), kColumns.size());
    EXPECT_EQ(row[0].get<std::string>(), expected[i].code);
    EXPECT_EQ(row[1].get<std::string>(), expected[i].flag);
    EXPECT_EQ(row[2].get<std::string>(), expected[i].upDown);
    EXPECT_EQ(row[3].get<int>(), expected[i].multiple);
    for (int k = 0; k < 9; ++k) {
      SCOPED_TRACE(kColumns[static_cast<std::size_t>(4 + k)]);
      const double want = expected[i].reals[k];
      EXPECT_NEAR(row[static_cast<std::size_t>(4 + k)].get<double>(), want,
                  1e-9 * std::max(1.0, std::fabs(want)));
    }
  }
}

class DepositAnalysisTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_THROW(DbEnv::Get()); }
};

// The worked example: P 10, M 10, A 1, r 0.1, x 0.05.
TEST_F(DepositAnalysisTest, WorkedExampleLongAndShort) {
  static const struct { const char* flag; Expected rise; Expected fall; } cases[] = {
      {"1",
       {"IH1603ZJ", "1", "涨", 10, {10, 10, 11, 10, 9, 5, 10.5, 5, 4.5}},
       {"IH1603ZJ", "1", "跌", 10, {10, -10, 9, -10, -9, -5, 9.5, -5, -4.5}}},
      // Short: the same margins, the profits change sign, the capital changes use 1.1.
      {"2",
       {"IH1603ZJ", "2", "涨", 10, {10, 10, 11, -10, -11, 5, 10.5, -5, -5.5}},
       {"IH1603ZJ", "2", "跌", 10, {10, -10, 9, 10, 11, -5, 9.5, 5, 5.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    ExpectRecords(CallMessageFunction("deposit_analysis",
                                      Request("0.05", "1", "0.1", "000016SS", c.flag)),
                  {c.rise, c.fall});
  }
}

// Two active contracts, in code order, each rise then fall; the settled contract and
// the one without a quote row are left out. Short, A 3, r 0.12, x -0.03:
// IF1602ZJ PMA = 2998.4·300·3 = 2,698,560, IF1603ZJ 3010.2·300·3 = 2,709,180.
TEST_F(DepositAnalysisTest, TwoContractsGiveFourRecords) {
  ExpectRecords(
      CallMessageFunction("deposit_analysis", Request("-0.03", "3", "0.12", "000300SS", "2")),
      {{"IF1602ZJ", "2", "涨", 300,
        {2998.4, 10, 356209.92, -269856, -302238.72, -3, 314112.384, 80956.8, 90671.616}},
       {"IF1602ZJ", "2", "跌", 300,
        {2998.4, -10, 291444.48, 269856, 302238.72, 3, 333542.016, -80956.8, -90671.616}},
       {"IF1603ZJ", "2", "涨", 300,
        {3010.2, 10, 357611.76, -270918, -303428.16, -3, 315348.552, 81275.4, 91028.448}},
       {"IF1603ZJ", "2", "跌", 300,
        {3010.2, -10, 292591.44, 270918, 303428.16, 3, 334854.648, -81275.4, -91028.448}}});
}

// A refused or failed request answers one record set errCode / errMsg: -1 and the
// reason, declared as history_reprodcut declares it, and nothing else.
void ExpectFailure(const HostAnswer& answer, const std::string& reason) {
  ASSERT_EQ(answer.status, 0);
  ASSERT_EQ(answer.sets.size(), 1u) << answer.sets.dump();
  const nlohmann::json& set = answer.sets[0];
  EXPECT_EQ(set.at("name"), "");
  EXPECT_EQ(FieldNames(set), (std::vector<std::string>{"errCode", "errMsg"}));
  ASSERT_EQ(set.at("records").size(), 1u);
  EXPECT_EQ(set.at("records")[0][0].get<int>(), -1);
  EXPECT_EQ(set.at("records")[0][1].get<std::string>(), reason);
}

// Each check in its order; a refused request answers its reason and logs it. A move
// the caller did not give is no move of 0, and one of 100 % or more (its fall record
// would take the index to 0 or below) is refused with the same text as one beyond ±100.
TEST_F(DepositAnalysisTest, RequestChecks) {
  static const struct {
    const char* label;
    std::vector<std::string> fields;
    const char* failure;  // null: accepted
  } cases[] = {
      {"range 0.9999", Request("0.9999", "1", "0.1", "000016SS", "1"), nullptr},
      {"range -0.9999", Request("-0.9999", "1", "0.1", "000016SS", "1"), nullptr},
      {"range 0", Request("0", "1", "0.1", "000016SS", "1"), nullptr},
      {"range 1", Request("1", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range -1", Request("-1", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range 1.5", Request("1.5", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range 100", Request("100", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range -100", Request("-100", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range blank", Request(" ", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range empty", Request("", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range missing", {"futureAmount=1", "depositRatio=0.1", "targetCode=000016SS",
                         "positionFlag=1"}, "指数涨跌不符合要求!"},
      {"range 100.5", Request("100.5", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range -100.5", Request("-100.5", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range not a number", Request("abc", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      {"range nan", Request("nan", "1", "0.1", "000016SS", "1"), "指数涨跌不符合要求!"},
      // The range is checked first.
      {"range and amount wrong", Request("101", "0", "0.1", "000016SS", "1"),
       "指数涨跌不符合要求!"},
      {"amount 0", Request("0.05", "0", "0.1", "000016SS", "1"), "期货份数不能小于等于0!"},
      {"amount -1", Request("0.05", "-1", "0.1", "000016SS", "1"), "期货份数不能小于等于0!"},
      {"amount not a number", Request("0.05", "abc", "0.1", "000016SS", "1"),
       "期货份数不能小于等于0!"},
      {"amount beyond 32 bits", Request("0.05", "4294967297", "0.1", "000016SS", "1"),
       "期货份数不能小于等于0!"},
      {"amount missing", {"indexRange=0.05", "depositRatio=0.1", "targetCode=000016SS",
                          "positionFlag=1"}, "期货份数不能小于等于0!"},
      {"ratio 100", Request("0.05", "1", "100", "000016SS", "1"), nullptr},
      {"ratio 0", Request("0.05", "1", "0", "000016SS", "1"), "保证金比例不符合要求!"},
      {"ratio 100.01", Request("0.05", "1", "100.01", "000016SS", "1"), "保证金比例不符合要求!"},
      {"ratio inf", Request("0.05", "1", "inf", "000016SS", "1"), "保证金比例不符合要求!"},
      {"no target", Request("0.05", "1", "0.1", "", "1"), "跟踪指数不能为空!"},
      {"flag 3", Request("0.05", "1", "0.1", "000016SS", "3"), "多空标志不符合要求!"},
      {"flag empty", Request("0.05", "1", "0.1", "000016SS", ""), "多空标志不符合要求!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HostAnswer answer = CallMessageFunction("deposit_analysis", c.fields);
    ASSERT_EQ(answer.status, 0);
    if (c.failure == nullptr) {
      ASSERT_EQ(answer.sets.size(), 1u);
      EXPECT_EQ(answer.sets[0].at("records").size(), 2u);
      EXPECT_NE(answer.log.find("[CHedgingManager::getDepositAnalysisData]exit!"),
                std::string::npos);
    } else {
      ExpectFailure(answer, c.failure);
      EXPECT_NE(answer.log.find(std::string("[CHedgingManager::getDepositAnalysisData]") +
                                c.failure),
                std::string::npos)
          << answer.log;
      EXPECT_EQ(answer.log.find("[CHedgingManager::getFuturesInfo]"), std::string::npos);
    }
  }
}

// An index without contracts answers the 13 columns without records, as a success
// does; a failed contract query and a figure that overflows (1.1 × 1e306 × 300 is
// beyond a double) answer their reason instead, which a caller can tell from it.
TEST_F(DepositAnalysisTest, ColumnsWithoutRecordsAndFailures) {
  static const struct {
    const char* label;
    const char* target;
    const char* table;
    const char* line;
    const char* failure;  // null: the columns without records
  } cases[] = {
      {"no contract", "000905SS", nullptr, "[CHedgingManager::calcDeposit]enter!", nullptr},
      {"contract query fails", "000300SS", "tfuturesinfo",
       "[CHedgingManager::getFuturesInfo]查询期货合约信息失败，SQL：", "查询期货合约信息失败"},
      {"figure beyond a double", "399001SZ", nullptr,
       "[CHedgingManager::calcDeposit]计算结果不是有限数：SZ1603ZJ en_extreme_deposit",
       "计算结果不是有限数：SZ1603ZJ en_extreme_deposit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto call = [&] {
      return CallMessageFunction("deposit_analysis", Request("0.05", "1", "0.1", c.target, "1"));
    };
    HostAnswer answer;
    if (c.table != nullptr) {
      const DatabaseChange away = TableAway(c.table);
      answer = call();
    } else {
      answer = call();
    }
    EXPECT_NE(answer.log.find(c.line), std::string::npos) << answer.log;
    if (c.failure != nullptr) {
      ExpectFailure(answer, c.failure);
      continue;
    }
    ASSERT_EQ(answer.status, 0);
    ASSERT_EQ(answer.sets.size(), 1u);
    EXPECT_EQ(answer.sets[0].at("name"), "");
    EXPECT_EQ(FieldNames(answer.sets[0]), kColumns);
    EXPECT_EQ(answer.sets[0].at("records").size(), 0u);
  }
}

TEST_F(DepositAnalysisTest, LogsEntryAndElapsedTime) {
  const HostAnswer answer =
      CallMessageFunction("deposit_analysis", Request("0.05", "1", "0.1", "000016SS", "1"));
  for (const char* line :
       {"[fbase_main::deposit_analysis]God like enter!", "[CHedgingManager::getFuturesInfo]enter!",
        "[CHedgingManager::getFuturesInfo]查询期货合约信息SQL：select",
        "[CHedgingManager::getFuturesInfo]exit!", "[CHedgingManager::calcDeposit]exit!",
        "[fbase_main::deposit_analysis]exit, tEnd - tStart = "}) {
    EXPECT_NE(answer.log.find(line), std::string::npos) << line << "\n" << answer.log;
  }
}

// Without a context or a request the entry answers -1 and writes nothing.
TEST_F(DepositAnalysisTest, MissingPacketIsRefused) {
  ifhost::HostContext context;
  ifhost::MessageReader* request = ifhost::MessageReader::Create(ifhost::Message{});
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  DbEnv& env = DbEnv::Get();
  const int before = env.host.CountLines("[fbase_main::deposit_analysis]传入的数据包为空！");
  EXPECT_EQ(DepositAnalysisEntry(nullptr, request, response), -1);
  EXPECT_EQ(DepositAnalysisEntry(&context, nullptr, response), -1);
  EXPECT_EQ(env.host.CountLines("[fbase_main::deposit_analysis]传入的数据包为空！"), before + 2);
  EXPECT_TRUE(response->message().sets.empty());
  request->Release();
  response->Release();
}

}  // namespace
