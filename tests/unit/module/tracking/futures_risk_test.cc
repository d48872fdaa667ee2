// The futures risk rate of a scheme, through the database and a real ifmargind, on
// the fixture tests/fixtures/futures_margin.sql (every figure there computed by hand).
#include <gtest/gtest.h>

#include <string>

#include "entry/module_state.h"
#include "infra/last_error.h"
#include "middleware_env.h"
#include "tracking/futures_risk.h"

namespace {

constexpr const char* kDepositFailure = "查询期货保证金占用失败";

// Each test begins with a default server, the caller in corporation 1 and department 1, a reset
// error record and an empty log, because the environment and these globals are shared by the whole
// process.
class FuturesRiskTest : public testing::Test {
 protected:
  void SetUp() override {
    // Get throws when the environment cannot be built; env_ then stays null, which TearDown checks
    // for.
    ASSERT_NO_THROW(env_ = &MiddlewareEnv::Get());
    env_->RestoreServer();
    corporationId = 1;
    departmentId = 1;
    static_cast<void>(BuildErrorMsg());  // the record back to (0, 正常)
    env_->db.host.lines.clear();
  }
  void TearDown() override {
    if (env_ != nullptr) env_->RestoreServer();
  }

  // Counts over the server's log, which may hold calls of earlier tests, so callers compare two
  // readings.
  int Calls() const { return env_->server.CountLogLines("call peer="); }

  MiddlewareEnv* env_ = nullptr;
};

TEST_F(FuturesRiskTest, RatesOfTheFixtureSchemes) {
  // The rate is margin over balance: scheme 1 gives 500 / 1000 = 0.5, scheme 4 gives 150 / -500 =
  // -0.3, its sign kept. No futures and an unknown scheme both give 0 without setting an error.
  static const struct {
    int32_t scheme;
    double rate;
    const char* why;
  } cases[] = {
      {1, 0.5, "300 + 200 against 600 + 400"},
      {3, 0.466667, "140 against 220 + 80 of floating profit: 0.4666..., six decimals"},
      {4, -0.3, "150 against a balance of -500"},
      {5, 0, "no index futures"},
      {99, 0, "no such scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_DOUBLE_EQ(GetFutureRiskRate(kShortSchemeClass, c.scheme), c.rate);
    EXPECT_EQ(GetLastErrorCode(), 0) << GetLastErrorText();
  }
}

TEST_F(FuturesRiskTest, UnitsBalanceAndMarginOfAScheme) {
  // The list starts with 0 even when the scheme has no unit, so it is never empty.
  EXPECT_EQ(GetFutureAssertIds(kShortSchemeClass, 1), "0,11,12");
  EXPECT_EQ(GetFutureAssertIds(kShortSchemeClass, 3), "0,31");
  EXPECT_EQ(GetFutureAssertIds(kShortSchemeClass, 5), "0");
  // The lists go straight to both functions, without a scheme lookup. In the last case unit 12
  // follows the empty field and is dropped, which leaves the 600 and 300 of unit 11 instead of
  // 1000 and 500.
  static const struct {
    const char* ids;
    double balance;
    double margin;
  } cases[] = {
      {"0,11,12", 1000, 500},
      {"0,11", 600, 300},  // yesterday's 99999 and yesterday's lots do not count
      {"0,31", 300, 140},
      {"0,52", 930, 135},  // 900 + 3 x (30 x 10 - 10 x 29): priced at the latest price
      {"0,53", 900, 0},
      {"0,11,,12", 600, 300},  // the list ends at its first empty field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    EXPECT_DOUBLE_EQ(GetFuturesBalance(kShortSchemeClass, c.ids), c.balance);
    EXPECT_DOUBLE_EQ(GetFuturesDeposit(kShortSchemeClass, c.ids), c.margin);
  }
  EXPECT_EQ(GetLastErrorCode(), 0) << GetLastErrorText();
}

TEST_F(FuturesRiskTest, SchemeWithoutFuturesAsksNothing) {
  const int calls = Calls();
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 5), 0);
  EXPECT_EQ(GetFuturesDeposit(kShortSchemeClass, "0"), 0);
  EXPECT_EQ(Calls(), calls);
  EXPECT_EQ(env_->db.host.CountLines("查询期货保证金余额"), 0);
  // Only the rate looks up the units, hence one line; the direct deposit call is given its list.
  EXPECT_EQ(env_->db.host.CountLines("[CHedgingScheme::GetFutureAssertIds]查询股指期货资产单元：SQL="), 1);
}

// The balance is 1000 whatever the department, and only the margin loses a unit. Department 1 gets
// 200 / 1000 = 0.2, department 2 gets 300 / 1000 = 0.3; both units together would give 0.5.
TEST_F(FuturesRiskTest, OneUnitCallFailingCountsZeroAndSaysSo) {
  // Scheme 2: unit 21 (300) belongs to department 2, unit 22 (200) to department 1.
  static const struct {
    int32_t department;
    double rate;
  } cases[] = {{1, 0.2}, {2, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.department);
    departmentId = c.department;
    // Without this the second pass would also count the lines of the first.
    env_->db.host.lines.clear();
    EXPECT_DOUBLE_EQ(GetFutureRiskRate(kShortSchemeClass, 2), c.rate);
    EXPECT_EQ(GetLastErrorCode(), -1);
    EXPECT_EQ(GetLastErrorText(), kDepositFailure);
    // One request for each unit: a refused call does not stop the other.
    EXPECT_EQ(env_->db.host.CountLines("[CHedgingScheme::GetFuturesDeposit]保证金可用服务传入报文="), 2);
    // CallService's line and the risk rate's own.
    EXPECT_EQ(env_->db.host.CountLines("tpErrNo=[11]"), 2);
    // Resets the error record, so that the next pass sees only its own failure.
    static_cast<void>(BuildErrorMsg());
  }
}

TEST_F(FuturesRiskTest, ServiceDownCountsEveryUnitZero) {
  // The server stays down for the rest of the test; TearDown starts it again.
  env_->server.Kill();
  EXPECT_DOUBLE_EQ(GetFutureRiskRate(kShortSchemeClass, 1), 0);
  EXPECT_EQ(GetLastErrorCode(), -1);
  EXPECT_EQ(GetLastErrorText(), kDepositFailure);
  // The database still answers: only the margin is missing.
  EXPECT_DOUBLE_EQ(GetFuturesBalance(kShortSchemeClass, "0,11,12"), 1000);
}

TEST_F(FuturesRiskTest, LogLinesCarryTheClassName) {
  EXPECT_DOUBLE_EQ(GetFutureRiskRate(kLongSchemeClass, 1), 0.5);
  for (const char* function :
       {"GetFutureAssertIds", "GetFuturesBalance", "GetFuturesDeposit", "GetFutureRiskRate"}) {
    SCOPED_TRACE(function);
    EXPECT_GE(env_->db.host.CountLines(std::string("[CLongHedgingScheme::") + function + "]"), 1);
  }
  // The opening bracket matters: it keeps the search from matching inside the long class's name.
  EXPECT_EQ(env_->db.host.CountLines("[CHedgingScheme::"), 0);
  EXPECT_EQ(env_->db.host.CountLines("[CLongHedgingScheme::GetFutureRiskRate]查询股指期货占用：enFuturesDeposit=500.000000,enRate=0.500000"), 1);
}

// Needs no fixture, as the answer text is passed in directly. An element nested in another does
// not count, nor does a value that is empty, not a number or left unclosed; blanks around a number
// and an exponent are accepted, so -3e2 reads as -300.
TEST(FuturesRiskAnswer, FirstTopLevelMarginElementCounts) {
  static const struct {
    const char* answer;
    bool ok;
    double margin;
  } cases[] = {
      {"<en_holding_margin>250.5</en_holding_margin>", true, 250.5},
      {"<l_asset_id>1</l_asset_id><en_holding_margin>2</en_holding_margin>", true, 2},
      {"<en_holding_margin>1</en_holding_margin><en_holding_margin>9</en_holding_margin>", true, 1},
      {"<en_holding_margin> -3e2 </en_holding_margin>", true, -300},
      {"<out><en_holding_margin>250.5</en_holding_margin></out>", false, 0},
      {"<en_holding_margin>abc</en_holding_margin>", false, 0},
      {"<en_holding_margin>nan</en_holding_margin>", false, 0},
      {"<en_holding_margin></en_holding_margin>", false, 0},
      {"<error>refused</error>", false, 0},
      {"<en_holding_margin>1", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    double margin = 0;
    EXPECT_EQ(ReadHoldingMargin(c.answer, &margin), c.ok);
    // The value is compared only on success; after a failed read just the false result is checked.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(margin, c.margin);
    }
  }
}

}  // namespace
