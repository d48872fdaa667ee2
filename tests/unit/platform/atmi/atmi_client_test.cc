// libwtuxws32.so against a real ifmargind on a loopback port: joining, the margin
// service's answers, the buffer rules of tpcall, asynchronous calls, contexts per
// thread and a connection that drops between calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "atmi_calls.h"
#include "margin_env.h"

namespace {

constexpr const char* kBalance = "svc_if_balance";

// The values go in as they are, with no check or escaping, so a test can also pass a bad one:
// Body("11.0", "1", "1") puts 11.0 into l_asset_id.
std::string Body(const std::string& asset, const std::string& org, const std::string& dept) {
  return "<l_asset_id>" + asset + "</l_asset_id><l_org_id>" + org + "</l_org_id><l_dept_id>" +
         dept + "</l_dept_id>";
}

// The fixture's tests share one running server, and with it one log, so checks on the log have to
// allow for lines that earlier tests left there.
class AtmiClientTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = &MarginEnv::Get().server();
    // WSNADDR belongs to the whole process, and JoinFailures ends with it removed, so each test
    // sets it anew instead of relying on what the one before left.
    ASSERT_EQ(SetAddress(server_->Address()), 0);
  }
  // Runs after a failed ASSERT too, so a joined context does not leak into the next test. Tests
  // that never joined may come here as well, since tpterm without a context answers 0.
  void TearDown() override { tpterm(); }

  // Join's default flag is TPMULTICONTEXTS, so the context made here belongs to the calling thread
  // alone.
  void JoinOrFail() { ASSERT_EQ(Join(server_->options().password), 0) << gettperrno(); }

  // Borrowed from MarginEnv, which keeps the server; the fixture must not delete it.
  MarginServer* server_ = nullptr;
};

TEST_F(AtmiClientTest, MarginsOfTheFixtureUnits) {
  JoinOrFail();
  // Each figure computed by hand in tests/fixtures/futures_margin.sql. Every unit is
  // held by a scheme that an operator of organisation 1 added: the caller's department
  // does not matter, nor the department of the unit's fund (21: department 2) or of
  // the scheme's operator (52: department 2).
  static const struct {
    const char* asset;
    const char* margin;
  } cases[] = {
      {"11", "300"}, {"12", "200"}, {"21", "300"}, {"22", "200"}, {"31", "140"},
      {"41", "150"}, {"52", "135"}, {"53", "0"},
  };
  for (const auto& c : cases) {
    for (const char* department : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.asset) + " for department " + department);
      std::string answer;
      int error = -1;
      ASSERT_EQ(CallText(kBalance, Body(c.asset, "1", department), &answer, &error), 0)
          << error << answer;
      EXPECT_EQ(answer, std::string("<en_holding_margin>") + c.margin + "</en_holding_margin>");
      EXPECT_EQ(gettpurcode(), 0);
    }
  }
}

TEST_F(AtmiClientTest, UnitsOfNoSchemeTheCallerMaySeeAreRefused) {
  JoinOrFail();
  const char* const noScheme = "reason=no scheme of organisation 1 holds the unit";
  const int refusedBefore = server_->CountLogLines(noScheme);
  static const struct {
    const char* name;
    std::string body;
    const char* answerPart;
  } cases[] = {
      {"another organisation's scheme", Body("51", "1", "1"),
       "is not one of organisation 1, department 1"},
      {"a scheme not in force", Body("54", "1", "1"), "is not one of organisation 1, department 1"},
      {"a scheme of commodity futures", Body("55", "1", "1"),
       "is not one of organisation 1, department 1"},
      // An unknown unit answers as a foreign one does: nothing tells them apart.
      {"unknown unit", Body("99", "1", "1"), "is not one of organisation 1, department 1"},
      {"another organisation asks", Body("11", "2", "1"), "organisation 2"},
      {"another organisation asks for department 2's unit", Body("21", "2", "2"),
       "is not one of organisation 2, department 2"},
      {"no organisation", "<l_asset_id>11</l_asset_id><l_dept_id>1</l_dept_id>", "l_org_id"},
      {"no department", "<l_asset_id>11</l_asset_id><l_org_id>1</l_org_id>", "l_dept_id"},
      {"no unit", "<l_org_id>1</l_org_id><l_dept_id>1</l_dept_id>", "l_asset_id"},
      {"not an integer", Body("11.0", "1", "1"), "l_asset_id"},
      {"malformed", "<l_asset_id>11", "malformed"},
      {"garbage", "\x01\x02 not xml", "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    int error = 0;
    EXPECT_EQ(CallText(kBalance, c.body, &answer, &error), -1);
    EXPECT_EQ(error, TPESVCFAIL);
    // The failure's text travels back in the output buffer.
    EXPECT_NE(answer.find(c.answerPart), std::string::npos) << answer;
    EXPECT_EQ(answer.find("en_holding_margin"), std::string::npos);
  }
  // The unit of the other organisation's scheme answers for its own caller.
  std::string answer;
  int error = 0;
  EXPECT_EQ(CallText(kBalance, Body("51", "2", "1"), &answer, &error), 0) << answer;
  EXPECT_EQ(answer, "<en_holding_margin>60</en_holding_margin>");
  // Units 51, 54 and 55 exist: the log says why they were refused, the caller is not told.
  EXPECT_EQ(server_->CountLogLines(noScheme), refusedBefore + 3);
}

TEST_F(AtmiClientTest, UnknownServiceAndWrongBufferType) {
  JoinOrFail();
  std::string answer;
  int error = 0;
  EXPECT_EQ(CallText("svc_nothing", "<a>1</a>", &answer, &error), -1);
  EXPECT_EQ(error, TPENOENT);
  EXPECT_STREQ(tpstrerror(error), "TPENOENT - no entry found");

  // A CARRAY has no terminator, so its length, 16, is passed to tpcall explicitly.
  char* bytes = Alloc("CARRAY", 16);
  char* reply = Alloc("STRING", 0);
  long length = 0;
  std::string service = kBalance;
  EXPECT_EQ(tpcall(service.data(), bytes, 16, &reply, &length, 0), -1);
  EXPECT_EQ(gettperrno(), TPEITYPE);
  tpfree(bytes);
  tpfree(reply);
  // The connection is still good.
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), 0);
  EXPECT_EQ(answer, "<pong/>");
}

TEST_F(AtmiClientTest, StringLengthIsTheStringsOwnEnd) {
  JoinOrFail();
  char* request = StringBuffer(Body("11", "1", "1"));
  char* reply = Alloc("STRING", 0);
  long length = 0;
  std::string service = kBalance;
  // ilen says 3: a STRING buffer is sent up to its NUL all the same.
  ASSERT_EQ(tpcall(service.data(), request, 3, &reply, &length, 0), 0) << gettperrno();
  const std::string expected = "<en_holding_margin>300</en_holding_margin>";
  EXPECT_STREQ(reply, expected.c_str());
  // The expected text has 42 characters (19 for the opening tag, 3 for the number, 20 for the
  // closing tag), so length has to be 43.
  EXPECT_EQ(length, static_cast<long>(expected.size() + 1));  // the NUL counts
  tpfree(request);

  // A STRING buffer without a NUL inside is no string.
  char* unterminated = Alloc("STRING", 0);
  // A STRING buffer asked for with size 0 has 512 bytes, so this fills it to its last byte and
  // leaves no NUL to find. The two sizes have to stay in step: a longer fill would write past the
  // buffer.
  std::memset(unterminated, 'x', 512);
  EXPECT_EQ(tpcall(service.data(), unterminated, 0, &reply, &length, 0), -1);
  EXPECT_EQ(gettperrno(), TPEINVAL);
  tpfree(unterminated);
  tpfree(reply);
}

TEST_F(AtmiClientTest, ReplyLargerThanTheBufferReplacesIt) {
  JoinOrFail();
  // The failure text names the element, so a long name makes a long reply.
  const std::string name(700, 'n');
  // The element is never closed, so the request is refused as unreadable, and the refusal repeats
  // the 700-character name. That alone is more than the 512 bytes of the reply buffer.
  char* request = StringBuffer("<" + name + ">1");
  char* reply = Alloc("STRING", 0);  // 512 bytes
  char* const before = reply;
  long length = 0;
  std::string service = kBalance;
  EXPECT_EQ(tpcall(service.data(), request, 0, &reply, &length, 0), -1);
  EXPECT_EQ(gettperrno(), TPESVCFAIL);
  // tpcall has written a new pointer into reply. From here on only reply may be read or freed;
  // before serves for this comparison and nothing else.
  EXPECT_NE(reply, before);
  EXPECT_GT(length, 700);
  // The reported length and the text have to agree: the characters up to the NUL, plus one for the
  // NUL itself.
  EXPECT_EQ(static_cast<long>(std::strlen(reply)) + 1, length);
  EXPECT_NE(std::string(reply).find(name), std::string::npos);
  tpfree(request);
  tpfree(reply);
}

TEST_F(AtmiClientTest, ReplyTypeReplacesOrRefusesTheBuffer) {
  JoinOrFail();
  char* request = StringBuffer("");
  std::string service = "svc_ping";
  char* bytes = Alloc("CARRAY", 1024);
  char* const before = bytes;
  long length = 0;
  // The CARRAY has 1024 bytes, far more than the answer needs, so it is the type of the reply and
  // not its size that makes tpcall replace the buffer.
  ASSERT_EQ(tpcall(service.data(), request, 0, &bytes, &length, 0), 0);
  EXPECT_NE(bytes, before);  // now a STRING buffer
  EXPECT_STREQ(bytes, "<pong/>");
  tpfree(bytes);

  char* kept = Alloc("CARRAY", 1024);
  // TPNOCHANGE forbids the replacement seen above, so the same STRING reply is now an error. The
  // caller still owns kept and frees it.
  EXPECT_EQ(tpcall(service.data(), request, 0, &kept, &length, TPNOCHANGE), -1);
  EXPECT_EQ(gettperrno(), TPEOTYPE);
  tpfree(kept);
  tpfree(request);
}

// Each row spoils one argument of an otherwise valid call, so TPEINVAL can only come from that
// argument. The refused calls leave request and reply alone, which lets the rows share them and
// free them once at the end.
TEST_F(AtmiClientTest, ArgumentsThatAreNotOursAreRefused) {
  JoinOrFail();
  char* request = StringBuffer("");
  char* reply = Alloc("STRING", 0);
  long length = 0;
  std::string service = "svc_ping";
  char foreign[64] = "not from tpalloc";
  // tpcall takes the address of the output pointer, so the array needs a pointer variable of its
  // own to stand in for an output buffer.
  char* foreignPointer = foreign;
  std::string longName(128, 's');
  std::string empty;
  static const struct {
    const char* name;
    // Selects the call in the switch below; the rows differ in which argument is bad, so one
    // common call would not do.
    int which;
  } cases[] = {
      {"input not from tpalloc", 0}, {"output not from tpalloc", 1}, {"no output", 2},
      {"no length", 3},              {"no service", 4},              {"empty service", 5},
      {"service name too long", 6},  {"unknown flag", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 0;
    switch (c.which) {
      case 0: result = tpcall(service.data(), foreign, 0, &reply, &length, 0); break;
      case 1: result = tpcall(service.data(), request, 0, &foreignPointer, &length, 0); break;
      case 2: result = tpcall(service.data(), request, 0, nullptr, &length, 0); break;
      case 3: result = tpcall(service.data(), request, 0, &reply, nullptr, 0); break;
      case 4: result = tpcall(nullptr, request, 0, &reply, &length, 0); break;
      case 5: result = tpcall(empty.data(), request, 0, &reply, &length, 0); break;
      case 6: result = tpcall(longName.data(), request, 0, &reply, &length, 0); break;
      case 7: result = tpcall(service.data(), request, 0, &reply, &length, 0x40000000); break;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(gettperrno(), TPEINVAL);
  }
  // The array was offered both as input and as output, and its text must have survived both.
  EXPECT_STREQ(foreign, "not from tpalloc");
  tpfree(foreign);  // not ours: left alone
  tpfree(nullptr);
  tpfree(request);
  tpfree(reply);
}

TEST_F(AtmiClientTest, CallsWithoutJoiningAreProtocolErrors) {
  std::string answer;
  int error = 0;
  // CallText can still allocate its buffers here, so tpalloc needs no context; the call itself is
  // what fails.
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPEPROTO);
  EXPECT_STREQ(tpstrerror(error), "TPEPROTO - protocol error");
  EXPECT_EQ(tpterm(), 0);  // leaving without a context is no error
}

TEST_F(AtmiClientTest, JoinFailures) {
  // The row with one byte more appends to this copy. A server that compared only as many bytes as
  // its own password has would let that row in.
  const std::string right = server_->options().password;
  const struct {
    const char* name;
    std::string address;  // empty: the server's
    std::string password;
    int error;
  } cases[] = {
      {"wrong password", "", "wrong-password", TPEPERM},
      {"empty password", "", "", TPEPERM},
      {"password with one byte more", "", right + "x", TPEPERM},
      {"no port", "127.0.0.1", right, TPEINVAL},
      {"nothing listens", "127.0.0.1:1", right, TPESYSTEM},
      {"not loopback", "192.0.2.1:8610", right, TPESYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetAddress puts "//" in front, so the row without a port becomes WSNADDR=//127.0.0.1. It has
    // to fail while the address is read, with TPEINVAL, whereas an address that cannot be joined
    // gives TPESYSTEM.
    ASSERT_EQ(SetAddress(c.address.empty() ? server_->Address() : c.address), 0);
    EXPECT_EQ(Join(c.password), -1);
    EXPECT_EQ(gettperrno(), c.error);
  }
  std::string kept = "WSNADDR=127.0.0.1:8610";  // without "//"
  ASSERT_EQ(tuxputenv(kept.data()), 0);
  EXPECT_EQ(Join(server_->options().password), -1);
  EXPECT_EQ(gettperrno(), TPEINVAL);
  // A name without "=" asks for the variable's removal, and unsetenv makes sure that it is gone.
  // The strings are locals whose pointer tuxputenv may keep, so the variable should not outlive
  // this test.
  std::string removed = "WSNADDR";
  ASSERT_EQ(tuxputenv(removed.data()), 0);
  ::unsetenv("WSNADDR");
  EXPECT_EQ(Join(server_->options().password), -1);
  EXPECT_EQ(gettperrno(), TPEINVAL);
  EXPECT_EQ(tuxputenv(nullptr), -1);
  // The guesses never reach the log; the server's password neither.
  EXPECT_EQ(server_->Log().find("wrong-password"), std::string::npos);
  EXPECT_EQ(server_->Log().find(server_->options().password), std::string::npos);
  // At least, not exactly: the log is shared with other tests, which may add lines of their own.
  EXPECT_GE(server_->CountLogLines("status=TPEPERM"), 2);
  EXPECT_EQ(tpchkauth(), TPSYSAUTH);
}

TEST_F(AtmiClientTest, AsynchronousCallsAreCollectedByDescriptor) {
  JoinOrFail();
  std::string service = kBalance;
  // The request buffers stay allocated until the end because the first one is sent a second time,
  // with TPNOREPLY.
  char* requests[3] = {StringBuffer(Body("11", "1", "1")), StringBuffer(Body("12", "1", "1")),
                       StringBuffer(Body("31", "1", "1"))};
  int descriptors[3];
  for (int i = 0; i < 3; ++i) {
    descriptors[i] = tpacall(service.data(), requests[i], 0, 0);
    // A descriptor that expects a reply is above 0; 0 is what a call with TPNOREPLY answers, and
    // -1 is failure.
    ASSERT_GT(descriptors[i], 0) << gettperrno();
  }
  char* reply = Alloc("STRING", 0);
  long length = 0;
  // Last first: the earlier replies wait until they are asked for.
  int cd = descriptors[2];
  ASSERT_EQ(tpgetrply(&cd, &reply, &length, 0), 0) << gettperrno();
  EXPECT_STREQ(reply, "<en_holding_margin>140</en_holding_margin>");
  cd = descriptors[0];
  ASSERT_EQ(tpgetrply(&cd, &reply, &length, 0), 0);
  EXPECT_STREQ(reply, "<en_holding_margin>300</en_holding_margin>");
  cd = 0;
  // With TPGETANY the 0 in cd selects nothing; tpgetrply writes the descriptor it collected there.
  // Two of the three replies are taken already, so it can only be that of descriptors[1], unit 12
  // with 200.
  ASSERT_EQ(tpgetrply(&cd, &reply, &length, TPGETANY), 0);
  EXPECT_EQ(cd, descriptors[1]);
  EXPECT_STREQ(reply, "<en_holding_margin>200</en_holding_margin>");
  // Nothing is outstanding any more, and a descriptor of a collected call is no longer one.
  cd = descriptors[1];
  EXPECT_EQ(tpgetrply(&cd, &reply, &length, 0), -1);
  EXPECT_EQ(gettperrno(), TPEBADDESC);
  // TPGETANY with nothing outstanding fails at once instead of waiting for a reply that cannot
  // come.
  EXPECT_EQ(tpgetrply(&cd, &reply, &length, TPGETANY), -1);
  EXPECT_EQ(gettperrno(), TPEBADDESC);
  // A call without reply answers descriptor 0, and the next call still gets its own reply.
  EXPECT_EQ(tpacall(service.data(), requests[0], 0, TPNOREPLY), 0);
  std::string answer;
  int error = 0;
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), 0);
  EXPECT_EQ(answer, "<pong/>");
  for (char* r : requests) tpfree(r);
  tpfree(reply);
}

TEST_F(AtmiClientTest, EveryThreadHasItsOwnContext) {
  JoinOrFail();  // this thread's
  constexpr int kThreads = 8;
  constexpr int kCalls = 25;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The counts are read after every thread has been joined.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  const std::string password = server_->options().password;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run. The rest is taken by
    // reference and stays valid, since the threads are joined before this function returns.
    threads.emplace_back([&, t] {
      std::string answer;
      int error = 0;
      // Without a join of its own a thread has no context.
      if (CallText("svc_ping", "", &answer, &error) != -1 || error != TPEPROTO) ++failures[t];
      if (Join(password) != 0) {
        ++failures[t];
        return;
      }
      // 8 threads with 25 calls each make 200 calls over separate contexts; a reply delivered to
      // the wrong thread would show up as a wrong answer or an error.
      for (int i = 0; i < kCalls; ++i) {
        if (CallText(kBalance, Body("12", "1", "1"), &answer, &error) != 0 ||
            answer != "<en_holding_margin>200</en_holding_margin>") {
          ++failures[t];
        }
      }
      // The context ends with the thread, without tpterm.
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(AtmiClientTest, SingleAndMultiContextModesDoNotMix) {
  // Flags 0 ask for the single-context mode, unlike Join's default. JoinOrFail would not do here.
  ASSERT_EQ(Join(server_->options().password, 0), 0);
  EXPECT_EQ(Join(server_->options().password, 0), 0);  // joined already
  std::thread other([&] {
    // A single-context process's one association serves every thread.
    std::string answer;
    int error = 0;
    // This thread never joined, yet it is served. In multi-context mode the same call ends in
    // TPEPROTO.
    EXPECT_EQ(CallText("svc_ping", "", &answer, &error), 0);
    EXPECT_EQ(Join(server_->options().password, TPMULTICONTEXTS), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);
  });
  // The thread has to finish before tpterm, because it works on the association that tpterm ends.
  other.join();
  // One tpterm is enough although Join succeeded twice: the second join added nothing to undo.
  EXPECT_EQ(tpterm(), 0);
  JoinOrFail();  // free again once the single context has ended
}

TEST(AtmiReplyLimit, ACallWaitsTheLimitTheJoinFound) {
  std::unique_ptr<MarginServer> server = MarginEnv::Get().StartServer();
  ASSERT_EQ(SetAddress(server->Address()), 0);
  static const struct {
    const char* setting;
    bool joins;
  } settings[] = {
      {"ATMI_REPLY_TIMEOUT=abc", false}, {"ATMI_REPLY_TIMEOUT=0", false},
      {"ATMI_REPLY_TIMEOUT=-1", false},  {"ATMI_REPLY_TIMEOUT=1e9", false},
      {"ATMI_REPLY_TIMEOUT=2s", false},  {"ATMI_REPLY_TIMEOUT=", true},
      {"ATMI_REPLY_TIMEOUT=0.5", true},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.setting);
    static std::vector<std::string> kept;  // the library may keep the text
    kept.emplace_back(s.setting);
    ASSERT_EQ(tuxputenv(kept.back().data()), 0);
    EXPECT_EQ(Join(server->options().password), s.joins ? 0 : -1);
    if (!s.joins) {
      EXPECT_EQ(gettperrno(), TPEINVAL);
    }
  }
  // Joined with half a second: a server that takes no step answers no call in time.
  server->Pause();
  std::string answer;
  int error = 0;
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPETIME);
  EXPECT_STREQ(tpstrerror(error), "TPETIME - timeout occurred");
  // The late reply could be taken for the next one's: the context is broken.
  server->Resume();
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPESYSTEM);
  std::string removed = "ATMI_REPLY_TIMEOUT";
  ASSERT_EQ(tuxputenv(removed.data()), 0);
  ASSERT_EQ(Join(server->options().password), 0);
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), 0);
  tpterm();
}

// Uses a server of its own, since restarting the shared one would break the connections of other
// tests.
TEST(AtmiDroppedConnection, NextCallFailsWithSystemErrorUntilJoinedAgain) {
  std::unique_ptr<MarginServer> server = MarginEnv::Get().StartServer();
  ASSERT_EQ(SetAddress(server->Address()), 0);
  ASSERT_EQ(Join(server->options().password), 0);
  std::string answer;
  int error = 0;
  ASSERT_EQ(CallText("svc_ping", "", &answer, &error), 0);

  std::string restartError;
  ASSERT_TRUE(server->Restart(server->options(), &restartError)) << restartError;
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPESYSTEM);
  EXPECT_STREQ(tpstrerror(error), "TPESYSTEM - internal system error");
  // The context stays broken: the server being back changes nothing until a new join.
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPESYSTEM);
  // WSNADDR is not set again, so the restarted server has to be reachable at its old address. No
  // tpterm is needed either: a new join replaces the broken context.
  ASSERT_EQ(Join(server->options().password), 0);
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), 0);
  EXPECT_EQ(answer, "<pong/>");
  tpterm();
}

}  // namespace
