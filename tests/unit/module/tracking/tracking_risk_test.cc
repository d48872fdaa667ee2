// The futures risk rate in the hed element, through a real ifmargind: scheme 9 of the
// tracking fixture holds two IF2403ZJ lots on an asset unit whose balance is 721800;
// the service answers 2 x 4010 x 300 x 0.15 = 360900, the rate 0.5 (by hand). A
// process of its own: the middleware is configured by the first reading of
// if-config.xml, which MiddlewareEnv writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/hedging_manager.h"
#include "db_env.h"
#include "entry/module_state.h"
#include "infra/last_error.h"
#include "middleware_env.h"
#include "tracking/futures_risk.h"
#include "tracking_answer.h"
#include "tracking_expected.h"

namespace {

constexpr char kMarginScheme[] = "<tracking-in fund='2' type='2' days='5' interest='3' op='-1'/>";
constexpr char kEveryFund[] = "<tracking-in fund='-1' type='1,2,4' days='5' interest='3' op='-1'/>";
constexpr char kOk[] = "<ErrorMsg code=\"0\" msg=\"正常\"/>";
constexpr char kMissing[] = "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/>";
constexpr char kMarginFailed[] = "<ErrorMsg code=\"-1\" msg=\"查询期货保证金占用失败\"/>";

class TrackingRiskRate : public MiddlewareTest {
 protected:
  static TrackingAnswer Track(const char* request) {
    return SplitTrackingAnswer(CHedgingManager::GetInstance()->hedging_tracking(request));
  }
  // The unit calls the module made, answered or not, by either scheme class.
  int UnitCalls() const { return env_->db.host.CountLines("GetFuturesDeposit]保证金可用服务传入报文="); }
};

// `element` as a scheme whose margin could not be had answers it.
std::string MarginFailed(const std::string& element, const char* depositRisk) {
  return WithAttr(WithAttr(WithAttr(element, depositRisk, "0.000000"), "status", "0"), "remark",
                  kDepositFailure);
}

TEST_F(TrackingRiskRate, ComesFromTheMarginService) {
  TrackingAnswer answer = Track(kMarginScheme);
  EXPECT_EQ(answer.errorMsg, kOk);
  EXPECT_EQ(SchemeIds(answer), (std::vector<int>{9}));
  const std::string served = SchemeElement(answer, 9);
  EXPECT_EQ(AttrOf(served, "DepositRisk"), "50.000000");
  EXPECT_EQ(AttrOf(served, "status"), "1");

  // The service gone: no rate is made up from what is left; the scheme says why.
  env_->server.Kill();
  answer = Track(kMarginScheme);
  EXPECT_EQ(answer.errorMsg, kMarginFailed);
  EXPECT_EQ(SchemeElement(answer, 9), MarginFailed(served, "DepositRisk"));
}

TEST_F(TrackingRiskRate, EveryDepartmentOfTheOrganisationGetsItsSchemesMargin) {
  // Fund 2, whose asset unit 91 scheme 9 holds, moved to department 2: the list shows
  // the scheme to the whole organisation, and the service now gives its margin too.
  const DatabaseChange department2("update tfundinfo set l_dept_id = 2 where l_fund_id = 2",
                                   "update tfundinfo set l_dept_id = 1 where l_fund_id = 2");
  for (const int32_t department : {1, 2}) {
    SCOPED_TRACE(department);
    departmentId = department;
    const TrackingAnswer answer = Track(kMarginScheme);
    EXPECT_EQ(answer.errorMsg, kOk);
    EXPECT_EQ(AttrOf(SchemeElement(answer, 9), "DepositRisk"), "50.000000");
    EXPECT_EQ(AttrOf(SchemeElement(answer, 9), "status"), "1");
  }
}

TEST_F(TrackingRiskRate, AHungServiceCostsTheRequestOneCall) {
  // Balances for the units of schemes 1, 2 and 8 (which hold no lots today: margin 0,
  // rate 0), so that four schemes of the request ask the service, scheme 1 first.
  const DatabaseChange balances(
      "insert into tassetday (l_date, l_asset_id, en_current_cash, en_futures_balance, "
      "en_stock_asset) values (20240124, 11, 0, 500000, 0), (20240124, 21, 0, 500000, 0), "
      "(20240124, 81, 0, 500000, 0)",
      "delete from tassetday where l_asset_id in (11, 21, 81)");
  const ReplyLimit limit("2");
  ASSERT_TRUE(limit.joined());

  const TrackingAnswer served = Track(kEveryFund);
  // Scheme 4's missing quote sets the record; the margins of the others come back.
  EXPECT_EQ(served.errorMsg, kMissing);
  // Scheme 12's unit 121 has no balance today: its rate is 0 without a call.
  ASSERT_EQ(SchemeIds(served), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 12}));
  ExpectSameElement(SchemeElement(served, 1), kBaseScheme1);
  ExpectSameElement(SchemeElement(served, 2), kBaseScheme2);
  ExpectSameElement(SchemeElement(served, 8), kBaseScheme8);
  EXPECT_EQ(AttrOf(SchemeElement(served, 9), "DepositRisk"), "50.000000");
  EXPECT_EQ(UnitCalls(), 4);

  env_->server.Pause();
  env_->db.host.lines.clear();
  const TrackingAnswer hung = Track(kEveryFund);
  env_->server.Resume();
  EXPECT_EQ(hung.errorMsg, kMarginFailed);
  // Unit 11's call timed out; the three later schemes with units are marked uncalled.
  EXPECT_EQ(UnitCalls(), 1);
  EXPECT_EQ(env_->db.host.CountLines("tpErrNo=[13]"), 2);  // CallService's line and the unit's
  EXPECT_EQ(env_->db.host.CountLines("保证金服务本次请求未应答，不再调用"), 3);
  ASSERT_EQ(SchemeIds(hung), SchemeIds(served));
  for (const int id : SchemeIds(served)) {
    SCOPED_TRACE(id);
    const std::string before = SchemeElement(served, id);
    const char* depositRisk = id == 2 || id == 8 ? "Long_DepositRisk" : "DepositRisk";
    const bool asked = id == 1 || id == 2 || id == 8 || id == 9;
    EXPECT_EQ(SchemeElement(hung, id), asked ? MarginFailed(before, depositRisk) : before);
  }

  // The next request asks again, and is answered as the first one was.
  env_->db.host.lines.clear();
  const TrackingAnswer again = Track(kEveryFund);
  EXPECT_EQ(again.errorMsg, kMissing);
  EXPECT_EQ(again.elements, served.elements);
  EXPECT_EQ(UnitCalls(), 4);
}

}  // namespace
