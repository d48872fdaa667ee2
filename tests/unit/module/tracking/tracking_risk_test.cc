// The futures risk rate in the hed element, through a real ifmargind: scheme 9 of the
// tracking fixture holds two IF2403ZJ lots on an asset unit whose balance is 721800;
// the service answers 2 x 4010 x 300 x 0.15 = 360900, the rate 0.5 (by hand). A
// process of its own: the middleware is configured by the first reading of
// if-config.xml, which MiddlewareEnv writes.
#include <gtest/gtest.h>

#include <string>

#include "analysis/hedging_manager.h"
#include "entry/module_state.h"
#include "infra/last_error.h"
#include "middleware_env.h"
#include "tracking_answer.h"

namespace {

constexpr char kMarginScheme[] = "<tracking-in fund='2' type='2' days='5' interest='3' op='-1'/>";

TEST(TrackingRiskRate, ComesFromTheMarginService) {
  MiddlewareEnv* env = nullptr;
  ASSERT_NO_THROW(env = &MiddlewareEnv::Get());
  env->RestoreServer();
  corporationId = 1;
  departmentId = 1;
  static_cast<void>(BuildErrorMsg());
  CHedgingManager* manager = CHedgingManager::GetInstance();

  TrackingAnswer answer = SplitTrackingAnswer(manager->hedging_tracking(kMarginScheme));
  for (const auto& l : env->db.host.lines) if (l.text.find("Deposit") != std::string::npos || l.text.find("Service") != std::string::npos) { fprintf(stderr, "DBG %s\n", l.text.c_str()); }
  fprintf(stderr, "DBG start %d\n", env->startResult);
  EXPECT_EQ(answer.errorMsg, "<ErrorMsg code=\"0\" msg=\"正常\"/>");
  EXPECT_EQ(SchemeIds(answer), (std::vector<int>{9}));
  EXPECT_EQ(AttrOf(SchemeElement(answer, 9), "DepositRisk"), "50.000000");

  // The service gone: the unit counts 0 and the answer says so.
  env->server.Kill();
  answer = SplitTrackingAnswer(manager->hedging_tracking(kMarginScheme));
  EXPECT_EQ(answer.errorMsg, "<ErrorMsg code=\"-1\" msg=\"查询期货保证金占用失败\"/>");
  EXPECT_EQ(AttrOf(SchemeElement(answer, 9), "DepositRisk"), "0.000000");
  EXPECT_EQ(AttrOf(SchemeElement(answer, 9), "status"), "1");
  env->RestoreServer();
}

}  // namespace
