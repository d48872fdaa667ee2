// Two hosts on one PostgreSQL database, as a deployment scales past one machine: two
// `ifhost serve` on two loopback ports, each with its own working folder and
// workers, answer the same requests alike; while clients keep sending to both (and,
// as a load balancer does, send a request that got no answer at all to the other
// host), one host is stopped with SIGTERM and started again. No request is lost and
// none is answered wrongly; the restarted host serves again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve_client.h"
#include "support/demo_requests.h"
#include "support/demo_service.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDbPassword = "serve-pg-pw";
constexpr int kClients = 6;
constexpr int kWorkersPerHost = 2;

// One host: its own working folder (if-config.xml naming the shared database) and
// its server.
struct Host {
  TempDir work;
  std::unique_ptr<ServeProcess> server;
  std::atomic<int> served{0};
};

class ServeScale : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_ = PgCluster::Get();
    ASSERT_NE(pg_, nullptr) << "no PostgreSQL cluster (IFHEDGE_PG_DIR)";
    // The demo's high-privilege user owns the database; a name of this process's own.
    user_ = "ifh_serve_" + std::to_string(getpid());
    db_ = MakePostgresDemoDatabase(IFDB_PATH, *pg_, user_, kDbPassword);
    const PgCluster* pg = pg_;
    const std::string db = db_;
    requests_ = MakeDemoRequests([pg, db](const std::string& sql) { return pg->Query(db, sql); });
  }

  // `user` logs in first (the module then logs in as the high-privilege user).
  void StartHost(Host& host, const std::string& user = "", const std::string& password = kDbPassword) {
    host.work.Write("if-config.xml",
                    "<if-config><db><dbname>" + pg_->Url(db_) + "</dbname><username>" +
                        (user.empty() ? user_ : user) + "</username><password>" + password +
                        "</password></db><log><loglevel>3</loglevel></log></if-config>");
    const fs::path config = host.work.Write(
        "ifhost.json", std::string("{\"default_key\": \"") + kDemoDefaultKey +
                           "\", \"serve\": {\"caller\": {\"corporationId\": 1, \"departmentId\": 1}}}");
    host.server = std::make_unique<ServeProcess>(
        IFHOST_PATH, std::vector<std::string>{"--config", config.string(), "--workdir",
                                              host.work.path().string(), "--log",
                                              (host.work.path() / "serve.log").string(),
                                              "--workers", std::to_string(kWorkersPerHost)});
    std::string error;
    ASSERT_TRUE(host.server->Start(0, &error)) << error;
  }

  const PgCluster* pg_ = nullptr;
  std::string user_;
  std::string db_;
  std::vector<DemoRequest> requests_;
};

TEST_F(ServeScale, TwoHostsOnOneDatabaseServeAlikeWhileOneStopsAndStartsAgain) {
  Host hosts[2];
  StartHost(hosts[0]);
  StartHost(hosts[1]);
  ASSERT_TRUE(hosts[0].server->running() && hosts[1].server->running());

  // The first requests back-fill the shared database's tcl_quote (and the first
  // select_contract counts the quotes still missing); the answers come after.
  for (const DemoRequest& request : requests_) {
    static_cast<void>(HttpPost(hosts[0].server->port(), "/v1/functions/" + request.function, request.Body()));
  }
  // The two functions another branch finishes are left out: their answers are theirs.
  std::vector<const DemoRequest*> mix;
  std::map<std::string, std::string> expected;
  for (const DemoRequest& request : requests_) {
    if (request.function == "hedging_tracking" || request.function == "trend_analysis") continue;
    SCOPED_TRACE(request.function);
    const HttpReply a = HttpPost(hosts[0].server->port(), "/v1/functions/" + request.function, request.Body());
    const HttpReply b = HttpPost(hosts[1].server->port(), "/v1/functions/" + request.function, request.Body());
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    ASSERT_EQ(a.body, b.body);
    expected[request.function] = a.body;
    mix.push_back(&request);
  }

  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> failovers{0};
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (size_t i = static_cast<size_t>(client); !done; ++i) {
        const DemoRequest& request = *mix[i % mix.size()];
        // Round robin; a request that gets no answer at all goes to the other host,
        // again and again while neither answers (bounded by the hosts' restart).
        size_t target = i % 2;
        std::string outcome;
        bool right = false;
        for (int attempt = 0; attempt < 2000 && !right; ++attempt) {
          HttpConnection http(hosts[target].server->port());
          const HttpResponse reply = http.Request("POST", "/v1/functions/" + request.function,
                                                  {{"Content-Type", "text/plain"}}, request.Body());
          if (!reply.answered) {
            ++failovers;
            target = 1 - target;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          right = reply.status == 200 && reply.body == expected[request.function];
          if (right) {
            ++hosts[target].served;
          } else {
            outcome = request.function + " from host " + std::to_string(target) + ": " +
                      std::to_string(reply.status) + " " + reply.body.substr(0, 200);
          }
          break;
        }
        ++answered;
        if (!right) {
          std::lock_guard<std::mutex> lock(mutex);
          wrong.push_back(outcome.empty() ? request.function + ": no host answered" : outcome);
        }
      }
    });
  }

  auto answers_now = [&] { return answered.load(); };
  auto let_some_pass = [&] {
    const int from = answers_now();
    EXPECT_TRUE(WaitUntil([&] { return answers_now() >= from + 10 * kClients; }));
  };
  let_some_pass();
  // Host 0 stops: what it is serving finishes, the rest goes to host 1.
  const int port = hosts[0].server->port();
  EXPECT_EQ(hosts[0].server->Stop(), 0);
  const int served_before = hosts[0].served.load();
  let_some_pass();
  std::string error;
  ASSERT_TRUE(hosts[0].server->Start(port, &error)) << error;
  EXPECT_TRUE(WaitUntil([&] { return hosts[0].served.load() > served_before; }));
  let_some_pass();
  done = true;
  for (std::thread& client : clients) client.join();

  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
  EXPECT_GT(hosts[1].served.load(), 0);
  EXPECT_GT(hosts[0].served.load(), served_before);
  // What host 0 took in before it stopped, it answered: its log has no failed call.
  std::istringstream log(ReadFile(hosts[0].work.path() / "serve.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.find(" POST /v1/functions/") == std::string::npos) continue;
    EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
  }
  for (Host& host : hosts) EXPECT_EQ(host.server->Stop(), 0);
  RecordProperty("failovers", failovers.load());
  RecordProperty("answered", answered.load());
}

// The dashboard's reference data on PostgreSQL, through the module's own login: a
// role that may read only the login table, then the high-privilege user it names.
TEST_F(ServeScale, ReferenceDataComesThroughTheModulesLogin) {
  const std::string app = user_ + "_app";
  pg_->CreateRole(app, "app-pw");
  pg_->Exec(db_, "grant select on kxuserpassword, v$instance to " + app);
  Host host;
  StartHost(host, app, "app-pw");
  const HttpReply reply = HttpGet(host.server->port(), "/v1/reference");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const nlohmann::json data = nlohmann::json::parse(reply.body);
  const auto today = pg_->Query(db_, "select l_init_date from tsysteminfo");
  EXPECT_EQ(data["systemDate"], std::stoll(today.at(0).at(0)));
  const auto days = pg_->Query(db_, "select count(*), max(l_date) from tmarkettradeday where "
                                    "vc_tradeday_type = '00' and c_trade_flag = '1' and l_date <= " +
                                        today[0][0]);
  EXPECT_EQ(data["tradingDays"].size(), std::stoull(days.at(0).at(0)));
  EXPECT_EQ(data["tradingDays"].back(), std::stoll(days[0][1]));
  // Numbers read as numbers, also where PostgreSQL answers a numeric.
  const auto first = pg_->Query(db_, "select vc_inter_code, en_price from tfuturesinfo "
                                     "order by vc_target_code, l_kind_no limit 1");
  ASSERT_FALSE(data["contracts"].empty());
  EXPECT_EQ(data["contracts"][0]["code"], first.at(0).at(0));
  EXPECT_DOUBLE_EQ(data["contracts"][0]["price"].get<double>(), std::stod(first[0][1]));
  const auto schemes = pg_->Query(
      db_, "select count(*) from tcl_hedgingscheme h join toperator o on o.l_operator_no = "
           "h.l_add_operator where o.l_org_id = 1 and h.c_scheme_status in ('4', '5')");
  ASSERT_EQ(data["schemes"].size(), std::stoull(schemes.at(0).at(0)));
  for (const auto& scheme : data["schemes"]) {
    ASSERT_FALSE(scheme["stocks"].empty()) << scheme.dump();
    EXPECT_TRUE(scheme["stocks"][0]["price"].is_number()) << scheme.dump();
    EXPECT_TRUE(scheme["stocks"][0]["amount"].is_number_integer()) << scheme.dump();
  }
  EXPECT_EQ(host.server->Stop(), 0);
}

}  // namespace
