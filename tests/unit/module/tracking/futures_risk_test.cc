// The futures risk rate of a scheme, through the database and a real ifmargind, on
// the fixture tests/fixtures/futures_margin.sql (every figure there computed by hand).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "entry/module_state.h"
#include "infra/last_error.h"
#include "middleware_env.h"
#include "tracking/futures_risk.h"
#include "tuxedo/tuxedo_client.h"

namespace {

class FuturesRiskTest : public MiddlewareTest {
 protected:
  int Calls() const { return env_->server.CountLogLines("call peer="); }
  // The unit calls the module made, answered or not.
  int UnitCalls() const {
    return env_->db.host.CountLines("[CHedgingScheme::GetFuturesDeposit]保证金可用服务传入报文=");
  }
};

TEST_F(FuturesRiskTest, RatesOfTheFixtureSchemes) {
  static const struct {
    int32_t scheme;
    double rate;
    const char* why;
  } cases[] = {
      {1, 0.5, "300 + 200 against 600 + 400"},
      {2, 0.5, "unit 21 of department 2's fund (300) and unit 22 (200) against 600 + 400"},
      {3, 0.466667, "140 against 220 + 80 of floating profit: 0.4666..., six decimals"},
      {4, -0.3, "150 against a balance of -500"},
      {5, 0, "no index futures"},
      {6, 0.145161, "added in department 2: 135 against 930, 0.1451612..."},
      {99, 0, "no such scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MarginCalls calls;
    const std::optional<double> rate = GetFutureRiskRate(kShortSchemeClass, c.scheme, calls);
    ASSERT_TRUE(rate.has_value());
    EXPECT_DOUBLE_EQ(*rate, c.rate);
    EXPECT_EQ(GetLastErrorCode(), 0) << GetLastErrorText();
  }
}

TEST_F(FuturesRiskTest, UnitsBalanceAndMarginOfAScheme) {
  EXPECT_EQ(GetFutureAssertIds(kShortSchemeClass, 1), "0,11,12");
  EXPECT_EQ(GetFutureAssertIds(kShortSchemeClass, 3), "0,31");
  EXPECT_EQ(GetFutureAssertIds(kShortSchemeClass, 5), "0");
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
    MarginCalls calls;
    EXPECT_DOUBLE_EQ(GetFuturesBalance(kShortSchemeClass, c.ids), c.balance);
    const std::optional<double> margin = GetFuturesDeposit(kShortSchemeClass, c.ids, calls);
    ASSERT_TRUE(margin.has_value());
    EXPECT_DOUBLE_EQ(*margin, c.margin);
  }
  EXPECT_EQ(GetLastErrorCode(), 0) << GetLastErrorText();
}

TEST_F(FuturesRiskTest, SchemeWithoutFuturesAsksNothing) {
  const int calls = Calls();
  MarginCalls margin;
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 5, margin), std::optional<double>(0));
  EXPECT_EQ(GetFuturesDeposit(kShortSchemeClass, "0", margin), std::optional<double>(0));
  EXPECT_EQ(Calls(), calls);
  EXPECT_EQ(env_->db.host.CountLines("查询期货保证金余额"), 0);
  EXPECT_EQ(env_->db.host.CountLines("[CHedgingScheme::GetFutureAssertIds]查询股指期货资产单元：SQL="), 1);
}

TEST_F(FuturesRiskTest, EveryDepartmentOfTheOrganisationGetsTheMargin) {
  // Scheme 2: unit 21 (300) belongs to a fund of department 2, unit 22 (200) to one of
  // department 1; the scheme's operator is of organisation 1.
  for (const int32_t department : {1, 2, 7}) {
    SCOPED_TRACE(department);
    departmentId = department;
    MarginCalls calls;
    EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 2, calls), std::optional<double>(0.5));
    EXPECT_EQ(GetLastErrorCode(), 0) << GetLastErrorText();
  }
}

TEST_F(FuturesRiskTest, ARefusedUnitMakesTheMarginUnknownAndTheOthersAreStillAsked) {
  static const struct {
    const char* ids;
    int units;
  } cases[] = {
      // Unit 11 answers 300; unit 99 does not exist. No 300 passes for the margin.
      {"0,11,99", 2},
      {"0,99,11", 2},
      {"0,99", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    env_->db.host.lines.clear();
    MarginCalls calls;
    EXPECT_EQ(GetFuturesDeposit(kShortSchemeClass, c.ids, calls), std::nullopt);
    EXPECT_EQ(UnitCalls(), c.units);
    // CallService's line and the unit's own.
    EXPECT_EQ(env_->db.host.CountLines("tpErrNo=[11]"), 2);
    EXPECT_FALSE(calls.unanswered);  // a refusal is no reason to stop asking
    EXPECT_EQ(GetLastErrorCode(), -1);
    EXPECT_EQ(GetLastErrorText(), kDepositFailure);
    static_cast<void>(BuildErrorMsg());
  }
}

TEST_F(FuturesRiskTest, AnotherOrganisationIsRefusedEveryUnitOfTheScheme) {
  // Organisation 2 sees scheme 7 only (unit 51: 60 against 900 + 2 x (25 x 10 - 10 x 25)).
  corporationId = 2;
  MarginCalls calls;
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 1, calls), std::nullopt);
  EXPECT_EQ(UnitCalls(), 2);
  EXPECT_EQ(env_->db.host.CountLines(
                "[CHedgingScheme::GetFutureRiskRate]期货保证金占用未知，风险度无法计算：sAssertIds=0,11,12"),
            1);
  EXPECT_EQ(GetLastErrorText(), kDepositFailure);
  // The same request goes on asking for the next scheme.
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 7, calls), std::optional<double>(0.066667));
  EXPECT_EQ(UnitCalls(), 3);
}

TEST_F(FuturesRiskTest, AServiceThatIsGoneIsAskedOncePerRequest) {
  env_->server.Kill();
  MarginCalls calls;
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 1, calls), std::nullopt);
  EXPECT_TRUE(calls.unanswered);
  EXPECT_EQ(GetLastErrorCode(), -1);
  EXPECT_EQ(GetLastErrorText(), kDepositFailure);
  // Unit 11's call found no server and no join; unit 12 and scheme 3's unit are not called.
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 3, calls), std::nullopt);
  EXPECT_EQ(UnitCalls(), 1);
  EXPECT_EQ(env_->db.host.CountLines("Tuxedo初始化失败！"), 1);
  EXPECT_EQ(env_->db.host.CountLines("[CHedgingScheme::GetFuturesDeposit]保证金服务本次请求未应答，不再调用：sAssertIds=0,31"), 1);
  // The database still answers: only the margin is missing.
  EXPECT_DOUBLE_EQ(GetFuturesBalance(kShortSchemeClass, "0,11,12"), 1000);
  // The next request asks again.
  env_->RestoreServer();
  MarginCalls next;
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 1, next), std::optional<double>(0.5));
}

TEST_F(FuturesRiskTest, AHungServiceCostsARequestOneTimeout) {
  const ReplyLimit limit("2");
  ASSERT_TRUE(limit.joined());
  env_->server.Pause();
  MarginCalls calls;
  // Four schemes with index futures and a balance, five units: only the first unit is
  // called, and its call ends at the reply limit (TPETIME, not tried again).
  for (const int32_t scheme : {1, 2, 3, 4}) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, scheme, calls), std::nullopt);
  }
  EXPECT_TRUE(calls.unanswered);
  EXPECT_EQ(UnitCalls(), 1);
  EXPECT_EQ(env_->db.host.CountLines("保证金可用服务传入报文=<l_asset_id>11</l_asset_id>;返回报文=调用服务 svc_if_balance 失败, tpErrNo=[13]"), 1);
  EXPECT_EQ(env_->db.host.CountLines("保证金服务本次请求未应答，不再调用"), 3);
  EXPECT_EQ(GetLastErrorText(), kDepositFailure);
  // The next request, the service back: the client joins again and every unit answers.
  env_->server.Resume();
  MarginCalls next;
  EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, 1, next), std::optional<double>(0.5));
  EXPECT_FALSE(next.unanswered);
}

TEST_F(FuturesRiskTest, LogLinesCarryTheClassName) {
  MarginCalls calls;
  EXPECT_EQ(GetFutureRiskRate(kLongSchemeClass, 1, calls), std::optional<double>(0.5));
  for (const char* function :
       {"GetFutureAssertIds", "GetFuturesBalance", "GetFuturesDeposit", "GetFutureRiskRate"}) {
    SCOPED_TRACE(function);
    EXPECT_GE(env_->db.host.CountLines(std::string("[CLongHedgingScheme::") + function + "]"), 1);
  }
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
