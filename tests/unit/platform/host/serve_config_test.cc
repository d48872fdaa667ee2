// The settings of `ifhost serve`: the "serve" object of ifhost.json, the command
// line over it, and the addresses it may listen on.
#include "host/serve_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ifhost {
namespace {

using nlohmann::json;

// The tests write this hash into the JSON and look the identity up with the clear text "a-token",
// so both sides must start from the same string.
const std::string kHash = HexOf(Sha256("a-token"));

json Parse(const std::string& text) { return json::parse(text); }

TEST(ServeConfig, WithoutAServeObjectHoldsTheDefaults) {
  std::string error;
  std::optional<ServeConfig> config = ParseServeConfig(Parse(R"({"default_key": "k"})"), "/etc", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->listen, "127.0.0.1:8601");
  EXPECT_EQ(config->workers, 4);
  EXPECT_EQ(config->max_body_bytes, 1u << 20);
  EXPECT_EQ(config->queue_limit, 64u);
  // Without "http_threads" the count is derived: 4 workers, 64 places in the queue and 16 more
  // make 84.
  EXPECT_EQ(config->HttpThreads(), 4 + 64 + 16);
  EXPECT_TRUE(config->tokens.empty());
  EXPECT_EQ(config->caller.corporation_id, 0);
  // An empty string means success. Even with nothing to override the checks still run, and the
  // default loopback address passes them without tokens.
  EXPECT_EQ(ApplyServeOverrides({}, &*config), "");
}

TEST(ServeConfig, ReadsEveryKeyAndTakesRelativePathsFromTheFilesFolder) {
  // The raw string is cut where a hash is spliced in, because the hashes are computed at run time.
  // The second token leaves out "name" and "expires" to show their defaults, and its ids include
  // 2147483647, the largest 32-bit value.
  const std::string text = R"({"serve": {
      "listen": "0.0.0.0:9000", "workers": 8, "max_body_bytes": 4096, "queue_limit": 3,
      "queue_timeout_seconds": 7, "request_timeout_seconds": 9, "http_threads": 40,
      "workdir": "work", "module": "/opt/ifhedge/lib/libifhedge.so", "log": "../log/ifhost.log",
      "caller": {"corporationId": 5, "departmentId": 6},
      "tokens": [{"name": "desk", "sha256": ")" + kHash + R"(", "corporationId": 1, "departmentId": 2,
                  "expires": "2027-06-30"},
                 {"sha256": ")" + HexOf(Sha256("b")) + R"(", "corporationId": -1, "departmentId": 2147483647}]}})";
  std::string error;
  std::optional<ServeConfig> config = ParseServeConfig(Parse(text), "/srv/ifhedge/etc", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->listen, "0.0.0.0:9000");
  EXPECT_EQ(config->workers, 8);
  EXPECT_EQ(config->max_body_bytes, 4096u);
  EXPECT_EQ(config->queue_limit, 3u);
  EXPECT_EQ(config->queue_timeout.count(), 7);
  EXPECT_EQ(config->request_timeout.count(), 9);
  // A count given in the file replaces the derived one: the sum used for the defaults would give 8
  // + 3 + 16 = 27 here.
  EXPECT_EQ(config->HttpThreads(), 40);
  EXPECT_EQ(config->workdir, "/srv/ifhedge/etc/work");
  EXPECT_EQ(config->module, "/opt/ifhedge/lib/libifhedge.so");
  // The path is joined to the file's folder and then normalised: ".." takes away "etc", so no ".."
  // is left in the result.
  EXPECT_EQ(config->log, "/srv/ifhedge/log/ifhost.log");
  EXPECT_EQ(config->caller.corporation_id, 5);
  EXPECT_EQ(config->caller.department_id, 6);
  ASSERT_EQ(config->tokens.identities().size(), 2u);
  // Before 2027-07-01 00:00:00 UTC, 1814400000 s after the epoch (Python's datetime).
  const auto before_the_end = std::chrono::system_clock::time_point(std::chrono::seconds(1814400000 - 1));
  // The expiry day itself still counts. One second before the following midnight UTC the token is
  // found.
  const ApiIdentity* desk = config->tokens.Find("a-token", before_the_end);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(desk->name, "desk");
  EXPECT_EQ(desk->caller.department_id, 2);
  ASSERT_TRUE(desk->expires.has_value());
  // 20999 days of 86400 s are 1814313600 s, the start of the last valid day. One day more gives
  // the 1814400000 used above.
  EXPECT_EQ(desk->expires->time_since_epoch().count(), 20999);  // 2027-06-30, Python's count
  // No time is passed here. This token has no expiry, so the result does not depend on the day the
  // test runs.
  const ApiIdentity* unnamed = config->tokens.Find("b");
  ASSERT_NE(unnamed, nullptr);
  // A token without a name is called after its place in the list, counted from 1: the second entry
  // becomes "token2".
  EXPECT_EQ(unnamed->name, "token2");
  EXPECT_EQ(unnamed->caller.corporation_id, -1);
  EXPECT_FALSE(unnamed->expires.has_value());
  // With tokens, any address may be listened on.
  EXPECT_EQ(ApplyServeOverrides({}, &*config), "");
}

TEST(ServeConfig, RefusesWhatIsNotValid) {
  // A complete, valid entry. Used twice below, it can fail only for being a duplicate.
  const std::string token = R"({"sha256": ")" + kHash + R"(", "corporationId": 1, "departmentId": 1})";
  // The value goes into the JSON as it stands, so the caller brings the quotes. That is what lets
  // the cases below also pass a bare number and null.
  const auto expiring = [](const std::string& value) {
    return R"({"tokens": [{"sha256": ")" + kHash +
           R"(", "corporationId": 1, "departmentId": 1, "expires": )" + value + "}]}";
  };
  // The index counts from 0 and names the offending entry. Wrong form, impossible day and wrong
  // JSON type all give this one message.
  const std::string kExpiresForm = "serve.tokens[0]: \"expires\" must be a date YYYY-MM-DD";
  // The messages are fragments looked up in the error, so the wording around them may change. Some
  // values sit just past a limit: 2147483648 is one more than a 32-bit id holds, and 2027 is not a
  // leap year, so it has no 29 February.
  const struct {
    const char* label;
    std::string serve;  // the value of "serve"
    std::string message;  // part of the error
  } cases[] = {
      {"not an object", "[]", "must be an object"},
      {"unknown key", R"({"token": []})", "unknown key \"token\""},
      {"workers 0", R"({"workers": 0})", "\"workers\" must be within 1"},
      {"workers as text", R"({"workers": "4"})", "\"workers\" must be an integer"},
      {"workers as a real", R"({"workers": 2.5})", "\"workers\" must be an integer"},
      {"no body at all", R"({"max_body_bytes": 0})", "\"max_body_bytes\""},
      {"listen as a number", R"({"listen": 8601})", "\"listen\" must be a string"},
      {"tokens not a list", R"({"tokens": {}})", "\"tokens\" must be an array"},
      {"token not an object", R"({"tokens": ["abc"]})", "must be an object"},
      {"token in the clear", R"({"tokens": [{"token": "abc", "corporationId": 1, "departmentId": 1}]})",
       "unknown key \"token\""},
      {"no hash", R"({"tokens": [{"corporationId": 1, "departmentId": 1}]})", "64 hex digits"},
      {"short hash", R"({"tokens": [{"sha256": "abc", "corporationId": 1, "departmentId": 1}]})",
       "64 hex digits"},
      {"no department", R"({"tokens": [{"sha256": ")" + kHash + R"(", "corporationId": 1}]})",
       "\"departmentId\" is missing"},
      {"id beyond 32 bits",
       R"({"tokens": [{"sha256": ")" + kHash + R"(", "corporationId": 2147483648, "departmentId": 1}]})",
       "\"corporationId\" must be within"},
      {"same token twice", R"({"tokens": [)" + token + "," + token + "]}", "configured twice"},
      {"expires without its zeros", expiring("\"2027-6-30\""), kExpiresForm},
      {"expires with a time", expiring("\"2027-06-30T23:59:59Z\""), kExpiresForm},
      {"expires on a day that is not", expiring("\"2027-02-29\""), kExpiresForm},
      {"expires as a number", expiring("20270630"), kExpiresForm},
      {"expires empty", expiring("\"\""), kExpiresForm},
      {"expires null", expiring("null"), kExpiresForm},
      {"same name twice",
       R"({"tokens": [{"name": "x", "sha256": ")" + kHash + R"(", "corporationId": 1, "departmentId": 1},
                      {"name": "x", "sha256": ")" + HexOf(Sha256("y")) + R"(", "corporationId": 1, "departmentId": 1}]})",
       "given twice"},
      {"caller without a department", R"({"caller": {"corporationId": 1}})", "\"departmentId\" is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared inside the loop so that a message left by one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(ParseServeConfig(Parse(R"({"serve": )" + c.serve + "}"), "/etc", &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(ServeConfig, CommandLineWinsAndTheWholeIsChecked) {
  ServeConfig config;
  ServeOverrides overrides;
  overrides.listen = "127.0.0.2:0";
  overrides.workers = 2;
  overrides.corporation_id = 7;
  // The override is normalised like the paths of the file: ".." cancels "tmp", which leaves
  // "/srv/work".
  overrides.workdir = "/tmp/../srv/work";
  EXPECT_EQ(ApplyServeOverrides(overrides, &config), "");
  EXPECT_EQ(config.listen, "127.0.0.2:0");
  EXPECT_EQ(config.workers, 2);
  EXPECT_EQ(config.caller.corporation_id, 7);
  // The two ids are overridden separately: giving only the corporation leaves the department at
  // its default.
  EXPECT_EQ(config.caller.department_id, 0);
  EXPECT_EQ(config.workdir, "/srv/work");

  // Sets the address alone, so a refusal can only come from it.
  auto listen = [](const char* address) {
    ServeOverrides o;
    o.listen = address;
    return o;
  };
  auto workers = [](int n) {
    ServeOverrides o;
    o.workers = n;
    return o;
  };
  ServeOverrides no_time;
  // Zero counts as a given value, not as "no override": it has to reach the check and be refused
  // there.
  no_time.request_timeout_seconds = 0;
  // 65536 is one above the highest port, and kMaxWorkers + 1 is one above the highest worker
  // count. A named host other than localhost counts as not loopback, so it needs tokens.
  const struct {
    const char* label;
    ServeOverrides overrides;
    std::string message;
  } cases[] = {
      {"any address without tokens", listen("0.0.0.0:8601"), "loopback"},
      {"a named host without tokens", listen("example.org:8601"), "loopback"},
      {"no port", listen("127.0.0.1"), "HOST:PORT"},
      {"port beyond 16 bits", listen("127.0.0.1:65536"), "HOST:PORT"},
      {"no workers", workers(0), "workers"},
      {"too many workers", workers(kMaxWorkers + 1), "workers"},
      {"no request time", no_time, "request timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // ApplyServeOverrides writes into the config it is given, so each case starts from the
    // defaults.
    ServeConfig fresh;
    EXPECT_NE(ApplyServeOverrides(c.overrides, &fresh).find(c.message), std::string::npos);
  }
}

TEST(ListenAddress, ReadsHostAndPort) {
  // Host and port of the invalid rows are fillers that are not compared. An IPv6 address needs its
  // brackets, since in "::1:8601" the port's colon looks like those of the address.
  const struct {
    const char* text;
    bool valid;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8601", true, "127.0.0.1", 8601},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:8601", true, "::1", 8601},
      {"[::]:1", true, "::", 1},
      {"::1:8601", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8601", false, "", 0},
      {"127.0.0.1:86o1", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"[::1]8601", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ListenAddress> address = ParseListenAddress(c.text);
    // A mismatch must end the test here, because the lines below dereference the optional.
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(ListenAddress, KnowsTheLoopbackAddresses) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true}, {"127.255.0.9", true}, {"::1", true},       {"::ffff:127.0.0.1", true},
      {"localhost", true}, {"0.0.0.0", false},    {"::", false},       {"10.0.0.1", false},
      {"128.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"example.org", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
  }
}

}  // namespace
}  // namespace ifhost
