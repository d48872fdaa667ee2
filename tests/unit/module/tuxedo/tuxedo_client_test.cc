// The module's middleware client against a real ifmargind: the start, a call, the
// organisation and department it appends, a server restarted between two calls, a
// wrong password, an unknown service and a server that is down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "entry/module_state.h"
#include "middleware_env.h"
#include "support/hang_guard.h"
#include "tuxedo/tuxedo_client.h"

namespace {

constexpr const char* kUnit11 = "<l_asset_id>11</l_asset_id>";
constexpr const char* kMargin11 = "<en_holding_margin>300</en_holding_margin>";

std::string Failure(int number, const char* text) {
  return "调用服务 svc_if_balance 失败, tpErrNo=[" + std::to_string(number) + "], tpErrMsg=[" +
         text + "]\n";
}

class TuxedoClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(env_ = &MiddlewareEnv::Get());
    env_->RestoreServer();
    corporationId = 1;
    departmentId = 1;
    env_->db.host.lines.clear();
  }
  void TearDown() override {
    if (env_ != nullptr) env_->RestoreServer();
  }

  int Joins() const { return env_->server.CountLogLines("join peer="); }

  MiddlewareEnv* env_ = nullptr;
};

TEST_F(TuxedoClientTest, OnStartJoinsWithThePasswordCutAndMasked) {
  // The server knows only the first 31 bytes of the configured password.
  EXPECT_EQ(env_->startResult, 0);
  int startLines = 0;
  for (const LoggedLine& line : env_->startLines) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(line.text.find("0123456789"), std::string::npos);
    if (line.text.rfind("[TuxedoInit]Enter:", 0) == 0) {
      ++startLines;
      // A mask of fixed length: the password's length is not shown either.
      EXPECT_EQ(line.text, "[TuxedoInit]Enter: ip=" + env_->server.Address() + ",pwd=******");
    }
  }
  EXPECT_EQ(startLines, 1);
  EXPECT_EQ(env_->server.Log().find(kServerPassword), std::string::npos);
}

TEST_F(TuxedoClientTest, CallAnswersTheServiceText) {
  std::string answer;
  EXPECT_EQ(CallService(kUnit11, answer), 0) << answer;
  EXPECT_EQ(answer, kMargin11);
}

TEST(TuxedoMessage, OrganisationAndDepartmentFollowTheBody) {
  static const struct {
    int32_t organisation;
    int32_t department;
    const char* message;
  } cases[] = {
      {1, 2, "<b/><l_org_id>1</l_org_id><l_dept_id>2</l_dept_id>"},
      {-1, 3, "<b/><l_dept_id>3</l_dept_id>"},
      {0, -1, "<b/><l_org_id>0</l_org_id>"},
      {-1, -1, "<b/>"},
      {-2147483647 - 1, 2147483647, "<b/><l_dept_id>2147483647</l_dept_id>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(BuildServiceMessage("<b/>", c.organisation, c.department), c.message);
  }
}

TEST_F(TuxedoClientTest, TheCallersOrganisationAndDepartmentDecide) {
  // Unit 11 belongs to organisation 1, department 1: the ids CallService appends
  // reach the server, which refuses any other caller.
  static const struct {
    int32_t organisation;
    int32_t department;
    bool served;
  } cases[] = {{1, 1, true}, {1, 2, false}, {2, 1, false}, {-1, 1, false}, {1, -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.organisation) + "/" + std::to_string(c.department));
    corporationId = c.organisation;
    departmentId = c.department;
    std::string answer;
    const int32_t result = CallService(kUnit11, answer);
    if (c.served) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(answer, kMargin11);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(answer, Failure(11, "TPESVCFAIL - application level service failure"));
    }
  }
}

TEST_F(TuxedoClientTest, ServiceRestartedBetweenCallsIsJoinedAgain) {
  std::string answer;
  ASSERT_EQ(CallService(kUnit11, answer), 0) << answer;
  env_->Restart(env_->server.options());
  const int joins = Joins();
  // The first attempt finds the connection gone (TPESYSTEM); the client joins the
  // restarted server and the second attempt answers.
  EXPECT_EQ(CallService(kUnit11, answer), 0) << answer;
  EXPECT_EQ(answer, kMargin11);
  EXPECT_EQ(Joins(), joins + 1);
  EXPECT_EQ(env_->db.host.CountLines("调用服务"), 0);
}

TEST_F(TuxedoClientTest, UnknownServiceIsTriedTwiceWithoutJoiningAgain) {
  env_->Restart(env_->ServerOptions({"--services", "svc_ping"}));
  std::string answer;
  // The restart dropped the connection: joined again, then the service is unknown.
  EXPECT_EQ(CallService(kUnit11, answer), -1);
  const int joins = Joins();
  const int unknown = env_->server.CountLogLines("service=svc_if_balance asset=- status=TPENOENT");
  EXPECT_EQ(CallService(kUnit11, answer), -1);
  EXPECT_EQ(answer, Failure(6, "TPENOENT - no entry found"));
  EXPECT_EQ(env_->db.host.CountLines(Failure(6, "TPENOENT - no entry found")), 2);
  EXPECT_EQ(Joins(), joins);
  EXPECT_EQ(env_->server.CountLogLines("service=svc_if_balance asset=- status=TPENOENT"),
            unknown + 2);
}

TEST_F(TuxedoClientTest, WrongPasswordEndsTheRejoin) {
  env_->Restart(env_->ServerOptions({}, "another-password"));
  const int refused = env_->server.CountLogLines("status=TPEPERM");
  const int calls = env_->server.CountLogLines("call peer=");
  std::string answer;
  EXPECT_EQ(CallService(kUnit11, answer), -1);
  EXPECT_EQ(answer, Failure(8, "TPEPERM - bad permissions"));
  EXPECT_EQ(env_->db.host.CountLines("Tuxedo初始化失败！错误号:8=TPEPERM - bad permissions"), 1);
  // Ten attempts to join, then the call gives up at once.
  EXPECT_EQ(env_->server.CountLogLines("status=TPEPERM"), refused + 10);
  EXPECT_EQ(env_->server.CountLogLines("call peer="), calls);
  // Back with the right password, the next call joins on its own.
  env_->RestoreServer();
  EXPECT_EQ(CallService(kUnit11, answer), 0) << answer;
}

TEST_F(TuxedoClientTest, ServiceDownAnswersAFailureText) {
  env_->server.Kill();
  std::string answer;
  EXPECT_EQ(CallService(kUnit11, answer), -1);
  EXPECT_EQ(answer, Failure(12, "TPESYSTEM - internal system error"));
  EXPECT_EQ(env_->db.host.CountLines("Tuxedo初始化失败！错误号:12="), 1);
}

// In a process of its own (threadsafe style), where OnStart never ran: the client
// was never loaded, and CallService answers without calling anything.
TEST(TuxedoClientNeverLoaded, CallServiceAnswersAFailureText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ArmHangGuard();
        std::string answer;
        const bool ok = CallService(kUnit11, answer) == -1 &&
                        answer.find("svc_if_balance") != std::string::npos &&
                        answer.find("未就绪") != std::string::npos && TuxedoInit() == -1;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
