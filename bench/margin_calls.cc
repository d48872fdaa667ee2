// The middleware on the small demo data set: tpcall round trips per second to an
// ifmargind on loopback from 1 and from 8 clients (threads, each with a context of
// its own), for svc_ping (the frames alone) and svc_if_balance (with its query),
// beside the limit: a plain TCP echo of the same size between two threads; and the
// module's risk rate of a demo scheme whose index futures sit in 1 and in 10 asset
// units (one service call per unit).
//
//   margin_calls [sqlite|postgres]     default: both
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atmi/atmi_link.h"
#include "demo_env.h"
#include "entry/module_state.h"
#include "infra/last_error.h"
#include "margin_service.h"
#include "tracking/futures_risk.h"

extern "C" int32_t OnStart();

namespace {

constexpr int kWideScheme = 1;    // gets nine more asset units
constexpr int kNarrowScheme = 2;  // keeps its one
constexpr const char* kBalanceBody =
    "<l_asset_id>11</l_asset_id><l_org_id>1</l_org_id><l_dept_id>1</l_dept_id>";

// Nine more units for the first scheme: copies of its unit 11 (lots, balance,
// holding rows) as units 901-909.
constexpr const char* kMoreUnits =
    "with k(n) as (values (1),(2),(3),(4),(5),(6),(7),(8),(9)) "
    "insert into tasset (l_asset_id, l_fund_id, vc_asset_name) "
    "select 900 + k.n, a.l_fund_id, 'bench unit' from tasset a cross join k where a.l_asset_id = 11;\n"
    "with k(n) as (values (1),(2),(3),(4),(5),(6),(7),(8),(9)) "
    "insert into tassetday (l_date, l_asset_id, en_current_cash, en_futures_balance, en_stock_asset) "
    "select d.l_date, 900 + k.n, d.en_current_cash, d.en_futures_balance, d.en_stock_asset "
    "from tassetday d cross join k where d.l_asset_id = 11;\n"
    "with k(n) as (values (1),(2),(3),(4),(5),(6),(7),(8),(9)) "
    "insert into tholdingdetail (l_date, l_serial_no, l_fund_id, l_asset_id, l_basecombi_id, "
    "vc_inter_code, vc_stockholder_id, c_position_flag, c_invest_type, l_open_date, en_open_price, "
    "l_holding_amount) "
    "select h.l_date, 1000000 + 1000 * k.n + h.l_serial_no, h.l_fund_id, 900 + k.n, h.l_basecombi_id, "
    "h.vc_inter_code, h.vc_stockholder_id, h.c_position_flag, h.c_invest_type, h.l_open_date, "
    "h.en_open_price, h.l_holding_amount from tholdingdetail h cross join k where h.l_asset_id = 11;\n"
    "with k(n) as (values (1),(2),(3),(4),(5),(6),(7),(8),(9)) "
    "insert into tinstancestock (l_date, l_batch_serial_no, l_fund_id, l_basecombi_id, l_asset_id, "
    "vc_inter_code, c_market_no, vc_stockholder_id, c_position_flag, c_invest_type, l_current_amount) "
    "select s.l_date, s.l_batch_serial_no, s.l_fund_id, s.l_basecombi_id, 900 + k.n, s.vc_inter_code, "
    "s.c_market_no, s.vc_stockholder_id || '-' || k.n, s.c_position_flag, s.c_invest_type, "
    "s.l_current_amount from tinstancestock s cross join k "
    "where s.l_asset_id = 11 and s.c_market_no = '7';\n";

std::string Prepare(const DemoEnv& env) {
  const std::string script = env.dir + "/more_units.sql";
  std::ofstream(script) << kMoreUnits;
  TimeCommand(env.client + " <" + script + " >/dev/null");
  return StartMarginService(env);
}

struct Throughput {
  double callsPerSecond = 0;
  double microsPerCall = 0;
};

// `clients` threads, each joined on its own, make `calls` calls each, started together.
Throughput RoundTrips(const char* service, const char* body, int clients, int calls) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      char type[] = "TPINIT";
      char* init = tpalloc(type, nullptr, 0);
      std::string(kBenchMarginPassword).copy(reinterpret_cast<TPINIT*>(init)->passwd, kTpIdentSize - 1);
      reinterpret_cast<TPINIT*>(init)->flags = TPMULTICONTEXTS;
      const bool joined = tpinit(reinterpret_cast<TPINIT*>(init)) == 0;
      tpfree(init);
      char stringType[] = "STRING";
      char* request = tpalloc(stringType, nullptr, 0);
      char* reply = tpalloc(stringType, nullptr, 0);
      std::snprintf(request, 512, "%s", body);
      std::string name = service;
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < calls && joined; ++i) {
        long length = 0;
        if (tpcall(name.data(), request, 0, &reply, &length, 0) < 0) ++failures;
      }
      if (!joined) ++failures;
      tpfree(request);
      tpfree(reply);
      tpterm();
    });
  }
  while (ready < clients) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failures > 0) Fail(std::string(service) + ": calls failed");
  const double total = static_cast<double>(clients) * calls;
  return {total / seconds, seconds * 1e6 / calls};
}

// Microseconds per round trip of `bytes` bytes echoed by a thread over loopback TCP
// (plain blocking sockets, no protocol): what one call cannot beat.
double EchoMicros(std::size_t bytes, int rounds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("echo: cannot listen");
  }
  const int one = 1;
  std::thread echo([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(bytes);
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
      if (::send(fd, buffer.data(), static_cast<std::size_t>(n), 0) != n) break;
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("echo: cannot connect");
  }
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buffer(bytes, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (::send(fd, buffer.data(), bytes, 0) != static_cast<ssize_t>(bytes)) Fail("echo: send");
    for (std::size_t got = 0; got < bytes;) {
      const ssize_t n = ::recv(fd, buffer.data() + got, bytes - got, 0);
      if (n <= 0) Fail("echo: recv");
      got += static_cast<std::size_t>(n);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  echo.join();
  ::close(listener);
  return seconds * 1e6 / rounds;
}

// Median and best of `runs` risk rates of `scheme`, in milliseconds.
std::pair<double, double> RiskRateMs(int scheme, int runs, double* rate) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    MarginCalls calls;  // each a request of its own
    *rate = GetFutureRiskRate(kShortSchemeClass, scheme, calls).value_or(0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

int Run(const DemoEnv& /*env*/) {
  if (OnStart() != 0) Fail("OnStart did not join the margin service");
  corporationId = 1;  // the demo's schemes belong to organisation 1, department 1
  departmentId = 1;
  static const struct {
    const char* service;
    const char* body;
    int clients;
    int calls;
  } loads[] = {
      {"svc_ping", "", 1, 20000},
      {"svc_ping", "", 8, 5000},
      {"svc_if_balance", kBalanceBody, 1, 5000},
      {"svc_if_balance", kBalanceBody, 8, 1000},
  };
  // A call frame of svc_if_balance and its reply: about 100 bytes each way.
  static_cast<void>(EchoMicros(100, 1000));
  const double echo = EchoMicros(100, 20000);
  std::printf("  limit: TCP echo of 100 bytes on loopback  %7.1f us per round trip (%.0f/s)\n", echo,
              1e6 / echo);
  for (const auto& l : loads) {
    // A short warm-up, not counted.
    static_cast<void>(RoundTrips(l.service, l.body, l.clients, 100));
    const Throughput t = RoundTrips(l.service, l.body, l.clients, l.calls);
    std::printf("  tpcall %-15s %d client%s  %9.0f calls/s  %7.1f us per call and client\n",
                l.service, l.clients, l.clients == 1 ? " " : "s", t.callsPerSecond, t.microsPerCall);
  }
  for (const int scheme : {kNarrowScheme, kWideScheme}) {
    const std::string units = GetFutureAssertIds(kShortSchemeClass, scheme);
    const long count = std::count(units.begin(), units.end(), ',');
    double rate = 0;
    static_cast<void>(BuildErrorMsg());
    const auto [median, best] = RiskRateMs(scheme, 200, &rate);
    if (GetLastErrorCode() != 0 || rate == 0) Fail("risk rate failed: " + GetLastErrorText());
    std::printf("  risk rate, %2ld asset unit%s  %7.3f ms (best %.3f), rate %.6f\n", count,
                count == 1 ? " " : "s", median, best, rate);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool sqlite = false;
  bool postgres = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "sqlite") {
      sqlite = true;
    } else if (word == "postgres") {
      postgres = true;
    } else {
      std::fprintf(stderr, "usage: margin_calls [sqlite|postgres]\n");
      return 2;
    }
  }
  if (!sqlite && !postgres) sqlite = postgres = true;
  std::vector<Configuration> configurations;
  if (sqlite) configurations.push_back({BenchBackend::kSqlite, kSmallScale});
  if (postgres) configurations.push_back({BenchBackend::kPostgres, kSmallScale});
  return RunConfigurations(configurations, Run, Prepare);
}
