// The module's middleware client against a real ifmargind: the start, a call, the
// organisation and department it appends, a server restarted between two calls, a
// wrong password, an unknown service, a server that is down, one that never answers a
// call and a listener that never answers a join.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

class TuxedoClientTest : public MiddlewareTest {
 protected:
  int Joins() const { return env_->server.CountLogLines("join peer="); }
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

TEST_F(TuxedoClientTest, TheCallersOrganisationDecides) {
  // Unit 11 is held by scheme 1, added by an operator of organisation 1: the ids
  // CallService appends reach the server, which serves every department of that
  // organisation and refuses any other caller, or a message without one of the ids.
  static const struct {
    int32_t organisation;
    int32_t department;
    bool served;
  } cases[] = {{1, 1, true}, {1, 2, true}, {2, 1, false}, {-1, 1, false}, {1, -1, false}};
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

TEST_F(TuxedoClientTest, HowACallEndedTellsARefusalFromNoAnswer) {
  const struct {
    const char* name;
    int32_t organisation;
    std::vector<std::string> server;  // the server's options; {"kill"}: no server
    ServiceCallEnd end;
  } cases[] = {
      {"answered", 1, {}, ServiceCallEnd::kAnswered},
      {"refused by the service", 2, {}, ServiceCallEnd::kRefused},
      {"a service not offered", 1, {"--services", "svc_ping"}, ServiceCallEnd::kRefused},
      {"no server", 1, {"kill"}, ServiceCallEnd::kNoAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server == std::vector<std::string>{"kill"}) {
      env_->server.Kill();
    } else if (c.server != env_->server.options().extra) {
      env_->Restart(env_->ServerOptions(c.server));
    }
    corporationId = c.organisation;
    std::string answer;
    ServiceCallEnd end = ServiceCallEnd::kAnswered;
    EXPECT_EQ(CallService(kUnit11, answer, end), c.end == ServiceCallEnd::kAnswered ? 0 : -1);
    EXPECT_EQ(end, c.end) << answer;
  }
}

TEST_F(TuxedoClientTest, ATimedOutCallIsNotTriedAgain) {
  const ReplyLimit limit("1");
  ASSERT_TRUE(limit.joined());
  const int joins = Joins();
  env_->server.Pause();
  std::string answer;
  ServiceCallEnd end = ServiceCallEnd::kAnswered;
  EXPECT_EQ(CallService(kUnit11, answer, end), -1);
  EXPECT_EQ(end, ServiceCallEnd::kNoAnswer);
  EXPECT_EQ(answer, Failure(13, "TPETIME - timeout occurred"));
  env_->server.Resume();
  // No second attempt joined the server again after the timeout; the next call does.
  EXPECT_EQ(Joins(), joins);
  EXPECT_EQ(CallService(kUnit11, answer, end), 0) << answer;
  EXPECT_EQ(end, ServiceCallEnd::kAnswered);
  EXPECT_EQ(Joins(), joins + 1);
}

// A loopback listener on a port that takes every connection and never answers
// (nothing is read or written): a margin service that hangs before the join.
class SilentListener {
 public:
  explicit SilentListener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { Accept(); });
  }
  ~SilentListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return listening_; }
  int connections() const { return connections_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_.push_back(fd);  // held open, never read
      ++connections_;
    }
  }

  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> accepted_;  // the accepting thread's until it is joined
  std::thread thread_;
};

TEST_F(TuxedoClientTest, AListenerThatNeverAnswersIsAskedToJoinOnce) {
  env_->server.Kill();
  int connections = 0;
  {
    SilentListener silent(env_->server.port());
    ASSERT_TRUE(silent.listening());
    std::string answer;
    ServiceCallEnd end = ServiceCallEnd::kAnswered;
    // The connection is gone (TPESYSTEM); the join waits for its answer once, not ten times.
    EXPECT_EQ(CallService(kUnit11, answer, end), -1);
    EXPECT_EQ(end, ServiceCallEnd::kNoAnswer);
    EXPECT_EQ(answer, Failure(13, "TPETIME - timeout occurred"));
    connections = silent.connections();
  }
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(env_->db.host.CountLines("Tuxedo初始化失败！错误号:13=TPETIME - timeout occurred"), 1);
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
