// ifmargind as a server: clients that send garbage, too long frames or stall are
// dropped without stopping it or holding up other clients; the limits, the log,
// SIGTERM, and what it refuses at start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "atmi_calls.h"
#include "margin_env.h"

namespace {

// Long after any honest answer: a guard against a test that would wait for ever, not
// a timing check.
constexpr int kGuardSeconds = 60;

// Each value is narrowed to one byte, so 0xFF and 0 both arrive as given. Zero bytes are kept
// because the string is built byte by byte and never read as a C string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A frame header written out by hand: "IM", version 1, kind, descriptor, length.
std::string Header(int kind, uint32_t length) {
  // The length goes out with its highest byte first: 70000 is 0x00011170 and becomes 00 01 11 70.
  // With the fixed descriptor 0 0 0 1 the header is 12 bytes long. The length is whatever the
  // caller says, so a test can announce more payload than it sends.
  return Bytes({'I', 'M', 1, kind, 0, 0, 0, 1, static_cast<int>(length >> 24),
                static_cast<int>((length >> 16) & 0xFF), static_cast<int>((length >> 8) & 0xFF),
                static_cast<int>(length & 0xFF)});
}

// The payload is two zero bytes, the password's length in one byte, the password and a closing
// zero byte. A two-byte password gives a payload of 6 bytes and a frame of 18. The length has a
// single byte, so the password must be shorter than 256 bytes.
std::string JoinFrame(const std::string& password) {
  std::string payload = Bytes({0, 0, static_cast<int>(password.size())}) + password + Bytes({0});
  return Header(1, static_cast<uint32_t>(payload.size())) + payload;
}

// A client that speaks whatever a test makes it speak, over a plain socket.
class RawClient {
 public:
  // Connects to the loopback address. The outcome is kept for connected() because a fatal gtest
  // assertion cannot be used in a constructor.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // With this receive timeout a recv on a connection that stays open fails after 60 seconds, so
    // WaitClosed returns false instead of blocking the test run.
    timeval guard{kGuardSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  // Closing the socket is how a raw client leaves the server, so the scope of the object decides
  // how long it takes up a connection.
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
  // end the whole test process. A partial send counts as failure. True means only that the kernel
  // took the bytes, not that the server has read them.
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until the server closes the connection: true when it did (within the guard).
  bool WaitClosed() {
    // Whatever the server sent before closing, such as an answer to a join, is read and thrown
    // away; only the end of the stream matters.
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      // A server that closes while bytes from the client are still unread can cause a reset
      // instead of an orderly end, so a reset counts as closed too. Other errors, the receive
      // timeout among them, give false.
      if (n < 0) return errno == ECONNRESET;
    }
  }
  // True when the server has closed the connection already, seen without waiting.
  bool ClosedNow() {
    // The timeout of 0 makes poll return at once. No event means the connection is still open with
    // nothing to read.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    // Being readable is not enough, since an unread answer also makes the socket readable. The
    // peek returns 0 only at the end of the stream and leaves a waiting byte in place for a later
    // read.
    return (p.revents & (POLLRDHUP | POLLHUP)) != 0 ||
           ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Waits until the server's log has a line with `needle`: true when it came.
bool AwaitLogLine(const MarginServer& server, const std::string& needle) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
  while (std::chrono::steady_clock::now() < limit) {
    // The whole log is searched each time, so a line written before the call satisfies the wait at
    // once.
    if (server.CountLogLines(needle) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A well-behaved client's call through libwtuxws32.so.
bool GoodClientIsServed(const MarginServer& server) {
  // Joins with the password held in the server's own options, so the helper works for servers with
  // different passwords. When Join fails it returns without tpterm, as there is no session to end.
  if (SetAddress(server.Address()) != 0 || Join(server.options().password) != 0) return false;
  std::string answer;
  int error = 0;
  // Both the return code and the exact text must match. Asset 11 has a holding margin of 300 in
  // the test database.
  const bool ok = CallText("svc_if_balance",
                           "<l_asset_id>11</l_asset_id><l_org_id>1</l_org_id><l_dept_id>1</l_dept_id>",
                           &answer, &error) == 0 &&
                  answer == "<en_holding_margin>300</en_holding_margin>";
  // The session is ended whether or not the call succeeded, so the next Join in this process
  // starts afresh.
  tpterm();
  return ok;
}

// All cases run one after another against the shared server, so damage done by one bad client
// would show in the cases and tests that follow.
TEST(MarginServer, BadClientsAreDroppedAndOthersServed) {
  MarginServer& server = MarginEnv::Get().server();
  const std::string join = JoinFrame(server.options().password);
  // Cases with an empty `before` break the rules on the first frame; the others join properly
  // first and then break the rules for calls. The two cases over the limit send a header alone,
  // 1048576 and 70000 bytes announced, so the server has to refuse on the length without waiting
  // for the payload.
  static const struct {
    const char* name;
    std::string before;  // sent first (a join, or nothing)
    std::string bytes;   // then this
    const char* logged;
  } cases[] = {
      {"another protocol", "", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "not a frame of this protocol"},
      {"a call before joining", "", Header(3, 2) + Bytes({0, 0}), "the first frame is not a join"},
      {"a join that cannot be read", "", Header(1, 3) + "abc", "the first frame is not a join"},
      {"a join longer than the limit", "", Header(1, 1u << 20), "frame longer than the limit"},
      {"a call longer than the limit", join, Header(3, 70000), "frame longer than the limit"},
      {"a call that cannot be read", join, Header(3, 1) + Bytes({9}), "a call frame that cannot be read"},
      {"a second join", join, join, "a frame that is not a call"},
      {"version 2", join, Bytes({'I', 'M', 2, 3, 0, 0, 0, 1, 0, 0, 0, 0}), "not a frame of this protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log of the shared server keeps growing, and several cases expect the same text, so the
    // count is taken before the client connects and compared afterwards.
    const int before = server.CountLogLines(c.logged);
    RawClient bad(server.port());
    ASSERT_TRUE(bad.connected());
    if (!c.before.empty()) {
      ASSERT_TRUE(bad.Send(c.before));
    }
    ASSERT_TRUE(bad.Send(c.bytes));
    EXPECT_TRUE(bad.WaitClosed());
    EXPECT_TRUE(AwaitLogLine(server, c.logged));
    EXPECT_GT(server.CountLogLines(c.logged), before);
    // Dropping one connection must leave the process alive and still able to answer a proper
    // client.
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(GoodClientIsServed(server));
  }
}

TEST(MarginServer, AStalledClientHoldsUpNoOne) {
  // A long timeout: the stalled client is still connected while the others are served.
  std::unique_ptr<MarginServer> server =
      MarginEnv::Get().StartServer({"--io-timeout", "600", "--handshake-timeout", "600"});
  RawClient half(server->port());
  // Five of the header's 12 bytes: the server cannot know the kind of frame or its length yet.
  ASSERT_TRUE(half.Send(Header(1, 40).substr(0, 5)));
  RawClient silent(server->port());
  RawClient joinedHalf(server->port());
  ASSERT_TRUE(joinedHalf.Send(JoinFrame(server->options().password)));
  // This client has joined and then announces 40 bytes of payload but sends 3, so it stalls in the
  // middle of a call and not in the handshake.
  ASSERT_TRUE(joinedHalf.Send(Header(3, 40) + "svc"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(GoodClientIsServed(*server));
  // The stalled clients must still be connected here. Had they been dropped earlier, the calls
  // above would prove nothing about being served beside them. ClosedNow is used because WaitClosed
  // would block.
  EXPECT_FALSE(half.ClosedNow());
  EXPECT_FALSE(silent.ClosedNow());
  EXPECT_FALSE(joinedHalf.ClosedNow());
}

// The stalls cover both sides of the join: three clients never complete one, the fourth stops
// inside a call. The timeouts are fractions of a second, so each drop comes long before the
// 60-second guard.
TEST(MarginServer, StalledClientsAreDroppedAfterTheTimeout) {
  std::unique_ptr<MarginServer> server =
      MarginEnv::Get().StartServer({"--io-timeout", "0.2", "--handshake-timeout", "0.5"});
  static const struct {
    const char* name;
    bool join;
    std::string bytes;
  } cases[] = {
      {"silent after connecting", false, ""},
      {"half a join header", false, Header(1, 40).substr(0, 5)},
      {"a join without its payload", false, Header(1, 40) + "abc"},
      {"half a call after joining", true, Header(3, 40) + "svc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient stalled(server->port());
    if (c.join) {
      ASSERT_TRUE(stalled.Send(JoinFrame(server->options().password)));
    }
    if (!c.bytes.empty()) {
      ASSERT_TRUE(stalled.Send(c.bytes));
    }
    EXPECT_TRUE(stalled.WaitClosed());
  }
  // One line for each of the four stalled clients.
  EXPECT_GE(server->CountLogLines("timed out"), 4);
  EXPECT_TRUE(GoodClientIsServed(*server));
}

// Here the idle client is the client library itself, joined but making no call. Waiting for the
// log line instead of sleeping for a fixed time makes sure that the connection is gone before the
// next call, which must then fail with TPESYSTEM.
TEST(MarginServer, IdleClientsAreDroppedWhenAskedTo) {
  std::unique_ptr<MarginServer> server = MarginEnv::Get().StartServer({"--idle-timeout", "0.2"});
  ASSERT_EQ(SetAddress(server->Address()), 0);
  ASSERT_EQ(Join(server->options().password), 0);
  ASSERT_TRUE(AwaitLogLine(*server, "reason=timed out"));
  std::string answer;
  int error = 0;
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPESYSTEM);
  // Needed although the server has already dropped the connection: the library's side of the
  // session is ended for the tests that follow.
  tpterm();
}

TEST(MarginServer, ClientsBeyondTheLimitAreRefused) {
  std::unique_ptr<MarginServer> server = MarginEnv::Get().StartServer({"--max-clients", "2"});
  {
    // Two raw clients fill both places. They are closed at the end of this block, which frees the
    // places for the second half of the test.
    RawClient first(server->port());
    RawClient second(server->port());
    ASSERT_TRUE(first.Send(JoinFrame(server->options().password)));
    ASSERT_TRUE(second.Send(JoinFrame(server->options().password)));
    ASSERT_TRUE(AwaitLogLine(*server, "join peer"));
    ASSERT_EQ(SetAddress(server->Address()), 0);
    // The third client is turned away while joining and sees TPESYSTEM, not the TPEPERM that a
    // wrong password gives.
    EXPECT_EQ(Join(server->options().password), -1);
    EXPECT_EQ(gettperrno(), TPESYSTEM);
    EXPECT_EQ(server->CountLogLines("refuse peer"), 1);
  }
  // Once they have gone, a client is served again.
  ASSERT_TRUE(AwaitLogLine(*server, "leave peer"));
  // The server notices the two departures in its own time, so an attempt may still be refused. A
  // failed Join leaves no session behind, and the attempt can simply be repeated.
  bool served = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
  while (!served && std::chrono::steady_clock::now() < limit) {
    served = GoodClientIsServed(*server);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
}

// Three calls with three outcomes: asset 12 is answered, asset 51 fails in the service, and
// svc_other does not exist. Each must leave exactly one line with its own status.
TEST(MarginServer, OneLinePerCallWithoutThePassword) {
  std::unique_ptr<MarginServer> server = MarginEnv::Get().StartServer();
  ASSERT_EQ(SetAddress(server->Address()), 0);
  ASSERT_EQ(Join(server->options().password), 0);
  std::string answer;
  int error = 0;
  ASSERT_EQ(CallText("svc_if_balance",
                     "<l_asset_id>12</l_asset_id><l_org_id>1</l_org_id><l_dept_id>1</l_dept_id>",
                     &answer, &error), 0);
  EXPECT_EQ(CallText("svc_if_balance",
                     "<l_asset_id>51</l_asset_id><l_org_id>1</l_org_id><l_dept_id>1</l_dept_id>",
                     &answer, &error), -1);
  EXPECT_EQ(CallText("svc_other", "<l_asset_id>12</l_asset_id>\n<x>1</x>", &answer, &error), -1);
  tpterm();
  EXPECT_EQ(server->CountLogLines("call peer="), 3);
  EXPECT_EQ(server->CountLogLines("service=svc_if_balance asset=12 status=ok ms="), 1);
  EXPECT_EQ(server->CountLogLines("service=svc_if_balance asset=51 status=TPESVCFAIL ms="), 1);
  // The asset is logged as "-" for the unknown service even though the request names asset 12.
  EXPECT_EQ(server->CountLogLines("service=svc_other asset=- status=TPENOENT ms="), 1);
  // The whole log is searched, so lines written at start and at the join are covered as well as
  // those of the calls.
  EXPECT_EQ(server->Log().find(server->options().password), std::string::npos);
}

// Two kinds of client are connected at the stop: one joined and idle, one three bytes into its
// header. Neither may delay the exit, and both must find their connection closed.
TEST(MarginServer, SigtermStopsItWithClientsConnected) {
  std::unique_ptr<MarginServer> server = MarginEnv::Get().StartServer();
  ASSERT_EQ(SetAddress(server->Address()), 0);
  ASSERT_EQ(Join(server->options().password), 0);
  RawClient stalled(server->port());
  ASSERT_TRUE(stalled.Send(Header(1, 40).substr(0, 3)));
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_EQ(server->CountLogLines("stopped"), 1);
  EXPECT_TRUE(stalled.WaitClosed());
  std::string answer;
  int error = 0;
  EXPECT_EQ(CallText("svc_ping", "", &answer, &error), -1);
  EXPECT_EQ(error, TPESYSTEM);
  tpterm();
}

// The server is built directly because StartServer takes only extra command-line options, while
// these settings are fields of the options. GoodClientIsServed joins with the same password, so
// being served shows that the server took it from the environment.
TEST(MarginServer, PasswordFromTheEnvironment) {
  MarginServerOptions options = MarginEnv::Get().ServerOptions();
  options.passwordInEnvironment = true;
  options.password = "from-the-environment";
  MarginServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  EXPECT_TRUE(GoodClientIsServed(server));
}

// Runs ifmargind with `args` and the environment assignments `env` in front: its exit
// status and what it wrote on standard output and standard error.
std::pair<int, std::string> RunServer(const std::string& env, const std::string& args) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  // A password inherited from the caller's environment is removed first, otherwise the cases
  // without one would depend on where the tests run. An assignment in `env` comes after the
  // removal and so takes effect.
  const std::string command = "env -u IFMARGIND_PASSWORD " + env + " " + IFMARGIND_PATH + " " +
                              args + " >" + ShellQuote(out) + " 2>&1";
  // std::system waits for the command to end, so this suits only runs in which the server exits by
  // itself. The wait status is decoded below, with -1 for anything but a normal exit.
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out)};
}

TEST(MarginServerStart, RefusesWhatCannotBeServedSafely) {
  SchemaDb& schema = MarginEnv::Get().db();
  TempDir dir;
  // Options for a database that works, shared by the cases that are about something else, so that
  // the refusal comes from the option being tested.
  std::string db = "--db " + ShellQuote(schema.SqlgateName());
  if (!schema.User().empty()) db += " --db-user " + ShellQuote(schema.User());
  if (!schema.Password().empty()) {
    db += " --db-password-file " + dir.Write("db", schema.Password() + "\n").string();
  }
  // 32 bytes, one more than the longest password accepted. The line end after it is not part of
  // the password, and for the same reason the file holding just a line end counts as no password.
  const std::string longPassword = dir.Write("long", std::string(32, 'p') + "\n").string();
  const std::string emptyPassword = dir.Write("empty", "\n").string();
  // Status 2 is expected for missing or unusable options and passwords, 1 for an address that is
  // not loopback and for a database that cannot be opened.
  const struct {
    const char* name;
    std::string env;
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"no password", "", db + " --listen 127.0.0.1:0", 2, "no application password"},
      {"an empty password", "", db + " --listen 127.0.0.1:0 --password-file " + emptyPassword, 2,
       "no application password"},
      {"a password no client can send", "", db + " --listen 127.0.0.1:0 --password-file " + longPassword,
       2, "longer than 31 bytes"},
      {"an unreadable password file", "", db + " --password-file /nonexistent/pw", 2,
       "cannot read a password"},
      {"not loopback", "IFMARGIND_PASSWORD=pw", db + " --listen 0.0.0.0:0", 1, "not a loopback address"},
      {"not HOST:PORT", "IFMARGIND_PASSWORD=pw", db + " --listen 127.0.0.1", 2, "HOST:PORT"},
      {"an unknown service", "IFMARGIND_PASSWORD=pw", db + " --services svc_x", 2, "no service svc_x"},
      {"no database", "IFMARGIND_PASSWORD=pw", "--db sqlite:/nonexistent/x.db --listen 127.0.0.1:0", 1,
       "cannot start"},
      {"no --db", "IFMARGIND_PASSWORD=pw", "--listen 127.0.0.1:0", 2, "--db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, err] = RunServer(c.env, c.args);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

TEST(MarginServerStart, HelpSaysEveryOption) {
  const auto [status, out] = RunServer("", "--help");
  EXPECT_EQ(status, 0);
  // The blank after "--db " matters: without it the text of --db-user or --db-password-file would
  // satisfy the search. "--password-file" needs no such care, as --db-password-file has only one
  // hyphen before "password".
  for (const char* option :
       {"--db ", "--db-user", "--db-password-file", "--listen", "--port-file", "--password-file",
        "--services", "--db-sessions", "--max-clients", "--max-frame-bytes", "--handshake-timeout",
        "--io-timeout", "--idle-timeout", "--log", "IFMARGIND_PASSWORD"}) {
    SCOPED_TRACE(option);
    EXPECT_NE(out.find(option), std::string::npos);
  }
}

}  // namespace

namespace {

// Runs the command-line client against the shared server and checks its exit status together with
// the text that it prints.
TEST(MarginCommand, OneCallFromTheCommandLine) {
  MarginServer& server = MarginEnv::Get().server();
  TempDir dir;
  const std::string right = dir.Write("right", server.options().password + "\n").string();
  const std::string wrong = dir.Write("wrong", "not-it\n").string();
  // The single quotes are for the shell that std::system starts, which would take the angle
  // brackets as redirections.
  const std::string unit21 =
      "'<l_asset_id>21</l_asset_id><l_org_id>1</l_org_id><l_dept_id>2</l_dept_id>'";
  // Status 0 means an answer was printed, 1 that the join or the call was refused, and 2 that
  // there was no password to join with.
  const struct {
    const char* name;
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"ping", "--password-file " + right + " svc_ping", 0, "<pong/>"},
      {"margin", "--password-file " + right + " svc_if_balance " + unit21, 0,
       "<en_holding_margin>300</en_holding_margin>"},
      {"refused", "--password-file " + right + " svc_if_balance '<l_asset_id>21</l_asset_id>'", 1,
       "TPESVCFAIL - application level service failure"},
      {"unknown service", "--password-file " + right + " svc_x", 1, "TPENOENT - no entry found"},
      {"wrong password", "--password-file " + wrong + " svc_ping", 1, "TPEPERM - bad permissions"},
      {"no password", "svc_ping", 2, "no application password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (dir.path() / "out").string();
    const std::string command = "env -u IFMARGIND_PASSWORD " + std::string(IFMARGIN_PATH) +
                                " --address " + server.Address() + " " + c.args + " >" + out +
                                " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
    EXPECT_NE(ReadFile(out).find(c.says), std::string::npos) << ReadFile(out);
  }
}

}  // namespace
