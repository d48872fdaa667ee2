// `ifhost serve` under load on the demo data set (SQLite, the options of
// scripts/demo unless given), from a load generator of ours on loopback: clients on
// keep-alive connections, each sending its next request as soon as the last one is
// answered, every answer checked against the one the same request got alone.
//
//   serve_load [throughput] [overhead] [soak [SECONDS]] [--stocks N --years N ...]
//
//   throughput  hedging_regression and GET /v1/functions with 1, 4 and 8 workers
//               (two connections per worker): requests per second, p50 and p99
//   overhead    one HTTP request over the same request through the module's entry
//               routine, as `ifhost call` makes it, both measured in this process
//               (medians of many; the difference is what HTTP and the worker add)
//   soak        16 clients sending the mixed requests for SECONDS (default 60) to
//               4 workers; fails (status 1) on any wrong answer or a worker that
//               held two requests at once
// Without a mode it runs throughput and overhead.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/exchange.h"
#include "host/module_loader.h"
#include "host/services.h"
#include "support/demo_requests.h"
#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "textcode/gbk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultKey = "GrEeNlAnTeRn";
constexpr double kThroughputSeconds = 5;
constexpr int kOverheadRuns = 400;

// [[noreturn]] lets Bench::Request end in this call without returning a value.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "serve_load: %s\n", what.c_str());
  std::exit(1);
}

// What the modes share. main fills it before the first mode starts; from then on nothing changes
// requests or alone, which is why the client threads of RunLoad may read them without a lock and
// why pointers into requests stay valid. The answers are keyed by function name, so there is one
// per function.
struct Bench {
  TempDir dir;
  fs::path db;
  fs::path work;
  std::vector<DemoRequest> requests;
  std::map<std::string, std::string> alone;  // the answer of each request sent alone

  const DemoRequest& Request(const std::string& function) const {
    for (const DemoRequest& request : requests) {
      if (request.function == function) return request;
    }
    Fail("no demo request of " + function);
  }
};

// Starts a server on the bench's working folder. The caller's corporation and department are both
// 1, the same pair Overhead passes to BuildCallRequest, so that answers over HTTP and through the
// entry routine can be compared byte for byte. The server is handed over only after Start has
// succeeded, so its port can be used at once.
std::unique_ptr<ServeProcess> StartServer(const Bench& bench, int workers) {
  auto server = std::make_unique<ServeProcess>(
      IFHOST_PATH, std::vector<std::string>{"--workdir", bench.work.string(), "--log",
                                            (bench.work / "serve.log").string(), "--workers",
                                            std::to_string(workers), "--corporation-id", "1",
                                            "--department-id", "1"});
  std::string error;
  if (!server->Start(0, &error)) Fail(error);
  return server;
}

std::string Path(const DemoRequest& request) { return "/v1/functions/" + request.function; }

// The content type follows the form of the request, JSON for a message and XML otherwise, and has
// to agree with what Body() yields.
HttpResponse Send(HttpConnection& http, const DemoRequest* request) {
  if (request == nullptr) return http.Request("GET", "/v1/functions");
  return http.Request("POST", Path(*request),
                      {{"Content-Type", request->message ? "application/json" : "application/xml"}},
                      request->Body());
}

// An answer's status, or why there is none.
std::string Outcome(const HttpResponse& reply) {
  return reply.answered ? std::to_string(reply.status) : reply.error;
}

// RunLoad leaves the latencies sorted, which Percentile relies on. They include the requests
// answered wrongly or not at all, so wrong is a part of their number and not an addition to it.
struct Load {
  std::vector<double> latencies;  // seconds
  double seconds = 0;
  long wrong = 0;
  std::string first_wrong;
};

// `clients` connections sending `pick(client, i)` for `seconds`; a null request is
// GET /v1/functions, whose answer is `list`.
template <typename Pick>
Load RunLoad(const Bench& bench, int port, int clients, double seconds, Pick pick,
             const std::string& list = "") {
  // Each client gathers its figures in locals and merges them once at its end, so waiting for the
  // mutex is not part of a latency. The threads use this function's variables by reference, which
  // holds because all of them are joined before it returns.
  Load load;
  std::mutex mutex;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) {
    // client is captured by value, since the loop changes it while the threads are starting.
    threads.emplace_back([&, client] {
      HttpConnection http(port, std::chrono::seconds(300));  // kept alive
      std::vector<double> mine;
      long wrong = 0;
      std::string first_wrong;
      // The deadline is tested only between requests: one sent just before it is still waited for,
      // checked and counted.
      for (size_t i = 0; Clock::now() < end; ++i) {
        const DemoRequest* request = pick(client, i);
        const auto sent = Clock::now();
        const HttpResponse reply = Send(http, request);
        // The clock is read before the answer is compared, so the cost of the check stays out of
        // the latency.
        mine.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
        // at() throws for an unknown function, so each request that pick returns must have been
        // answered in main's warm-up.
        const std::string& expected = request != nullptr ? bench.alone.at(request->function) : list;
        if (!reply.answered || reply.status != 200 || reply.body != expected) {
          if (wrong++ == 0) {
            first_wrong = (request != nullptr ? request->function : "list") + ": " + Outcome(reply);
          }
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      load.latencies.insert(load.latencies.end(), mine.begin(), mine.end());
      // Must come before the addition below, because a zero load.wrong marks that no earlier
      // thread brought an error. The text kept is that of the first thread to merge with one, not
      // necessarily the earliest error in time.
      if (load.wrong == 0 && wrong > 0) load.first_wrong = first_wrong;
      load.wrong += wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The time really taken, including the requests that ran past the deadline. If a 5 s load ends
  // after 5.2 s, the rate is divided by 5.2.
  load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(load.latencies.begin(), load.latencies.end());
  return load;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // The position is cut down to a whole index: of 200 values, p = 0.50 takes index 100. The bound
  // keeps p = 1 on the last value instead of one past the end.
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
  return sorted[at];
}

void PrintLoad(const char* what, int workers, int clients, const Load& load) {
  // The rate counts wrong answers as well. The temporary string behind the last c_str() lives
  // until the end of the whole printf call.
  std::printf("  %-20s %d worker%s, %2d clients: %8.0f req/s   p50 %7.3f ms   p99 %7.3f ms%s\n",
              what, workers, workers == 1 ? " " : "s", clients,
              static_cast<double>(load.latencies.size()) / load.seconds,
              Percentile(load.latencies, 0.50) * 1e3, Percentile(load.latencies, 0.99) * 1e3,
              load.wrong > 0 ? ("   WRONG: " + std::to_string(load.wrong) + ", " + load.first_wrong).c_str() : "");
}

std::string Metrics(int port) {
  HttpConnection http(port);
  return http.Request("GET", "/metrics").body;
}

// Every sample of the family `name` with its value, e.g. ifhost_worker_requests_total.
std::vector<std::pair<std::string, double>> Samples(const std::string& metrics, const std::string& name) {
  std::vector<std::pair<std::string, double>> samples;
  std::istringstream in(metrics);
  for (std::string line; std::getline(in, line);) {
    // A longer name that merely starts with this one is dropped by the next test, which wants a
    // label block or a space right after the name. The size test here makes reading that character
    // valid.
    if (line.rfind(name, 0) != 0 || line.size() <= name.size()) continue;
    if (line[name.size()] != '{' && line[name.size()] != ' ') continue;
    // The value follows the last space, because label values may contain spaces themselves:
    // name{a="b c"} 12 gives the series name{a="b c"} and 12.
    const size_t space = line.rfind(' ');
    samples.emplace_back(line.substr(0, space), std::stod(line.substr(space + 1)));
  }
  return samples;
}

void Throughput(Bench& bench) {
  std::printf("== throughput and latency, %.0f s per figure\n", kThroughputSeconds);
  const DemoRequest* regression = &bench.Request("hedging_regression");
  // Each worker count gets a fresh server, so no figure depends on the load before it.
  for (int workers : {1, 4, 8}) {
    auto server = StartServer(bench, workers);
    HttpConnection http(server->port());
    // Fetched from the same server that the list load below runs against, and used there as the
    // expected answer.
    const std::string list = http.Request("GET", "/v1/functions").body;
    // With two connections per worker, a second request can already be waiting when a worker
    // finishes one.
    const int clients = 2 * workers;
    PrintLoad("hedging_regression", workers, clients,
              RunLoad(bench, server->port(), clients, kThroughputSeconds,
                      [&](int, size_t) { return regression; }));
    PrintLoad("GET /v1/functions", workers, clients,
              RunLoad(bench, server->port(), clients, kThroughputSeconds,
                      [](int, size_t) -> const DemoRequest* { return nullptr; }, list));
    server->Stop();
  }
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; for an
// even number the upper of the two middle values is taken, index 200 of 400.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times the same request twice, first by calling the module loaded into this process and then over
// HTTP to a server with one worker, and reports the difference of the medians. Both halves use the
// data main has already back-filled, so neither pays for that work.
void Overhead(Bench& bench) {
  std::printf("== one HTTP request over the same request through the entry routine (%d runs each)\n",
              kOverheadRuns);
  const DemoRequest& request = bench.Request("hedging_regression");
  // The module in this process, as `ifhost call` starts it, in the same working folder.
  static ifhost::LogService* log = nullptr;
  std::string error;
  // release() gives up ownership on purpose: the log and the locator below stay alive to the end
  // of the process, beyond the module that is given them.
  log = ifhost::LogService::OpenFile((bench.work / "direct.log").string(), &error).release();
  if (log == nullptr) Fail(error);
  const fs::path here = fs::current_path();
  fs::current_path(bench.work);
  static ifhost::ServiceLocator* locator = new ifhost::ServiceLocator(log);
  std::unique_ptr<ifhost::ModuleLoader> module = ifhost::ModuleLoader::Load(IFHEDGE_MODULE, locator, &error);
  if (!module) Fail(error);
  // Converted once, ahead of the loop, so the direct time does not include this step, while
  // turning the answer back into UTF-8 is included.
  const std::string in_gbk = *textcode::Utf8ToGbk(request.xml);
  std::vector<double> direct;
  std::string direct_answer;
  for (int run = 0; run < kOverheadRuns; ++run) {
    const auto start = Clock::now();
    ifhost::MessageReader* in = ifhost::MessageReader::Create(
        ifhost::BuildCallRequest({1, 1}, in_gbk, {}, /*packed=*/false));
    ifhost::MessageBuilder* out = ifhost::MessageBuilder::Create();
    if (!module->Call(request.function, in, out)) Fail("the entry routine threw");
    // Overwritten by each run; the last answer is the one the HTTP replies are compared with.
    direct_answer = ifhost::OutParamUtf8(out->message());
    out->Release();
    in->Release();
    direct.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The module has run from the bench's folder up to here; the server below gets that folder
  // through its --workdir option instead.
  fs::current_path(here);

  auto server = StartServer(bench, 1);
  HttpConnection http(server->port());
  std::vector<double> over_http;
  for (int run = 0; run < kOverheadRuns; ++run) {
    const auto start = Clock::now();
    const HttpResponse reply = Send(http, &request);
    over_http.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // The body has to match the direct answer exactly, as a difference in time means little if the
    // two paths did different work.
    if (!reply.answered || reply.status != 200 || reply.body != direct_answer) Fail("the HTTP answer differs");
  }
  std::vector<double> list;
  for (int run = 0; run < kOverheadRuns; ++run) {
    const auto start = Clock::now();
    const HttpResponse reply = http.Request("GET", "/v1/functions");
    list.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!reply.answered || reply.status != 200) Fail("GET /v1/functions failed");
  }
  server->Stop();
  // Medians keep a few slow runs, such as the first call into a new module, from shifting the
  // result: 4.1 ms direct and 4.6 ms over HTTP give an overhead of 0.5 ms.
  const double d = Median(direct), h = Median(over_http);
  std::printf("  hedging_regression through the entry routine   %8.3f ms (median)\n", d * 1e3);
  std::printf("  hedging_regression over HTTP, 1 worker          %8.3f ms (median)\n", h * 1e3);
  std::printf("  HTTP overhead                                    %8.3f ms (target: under 1 ms)\n",
              (h - d) * 1e3);
  std::printf("  GET /v1/functions (no worker involved)           %8.3f ms (median)\n",
              Median(list) * 1e3);
}

// Runs the mixed load, then checks the server's own counters against what the clients saw. Any
// failed check sets the result to 1, which main returns as the exit status.
int Soak(Bench& bench, double seconds) {
  constexpr int kClients = 16;
  constexpr int kWorkers = 4;
  std::printf("== soak: %d clients, mixed requests, %d workers, %.0f s\n", kClients, kWorkers, seconds);
  // Another branch finishes hedging_tracking and trend_analysis: their answers are theirs.
  std::vector<const DemoRequest*> mix;
  for (const DemoRequest& request : bench.requests) {
    if (request.function != "hedging_tracking" && request.function != "trend_analysis") {
      mix.push_back(&request);
    }
  }
  auto server = StartServer(bench, kWorkers);
  // The client number shifts the start and each client then moves on by three: with 10 requests,
  // client 2 sends numbers 2, 5, 8, 1 and so on. If the size is a multiple of three, one client
  // meets only a third of the mix, but the clients together still reach all of it, given enough
  // rounds.
  const Load load = RunLoad(bench, server->port(), kClients, seconds,
                            [&](int client, size_t i) { return mix[(static_cast<size_t>(client) + 3 * i) % mix.size()]; });
  PrintLoad("mixed", kWorkers, kClients, load);
  // Read after the clients have been joined, so that no request of theirs is still under way, and
  // before Stop, while the server can still answer.
  const std::string metrics = Metrics(server->port());
  int failures = load.wrong > 0 ? 1 : 0;
  double served = 0;
  for (const auto& [series, value] : Samples(metrics, "ifhost_worker_requests_total")) {
    std::printf("  %s %.0f\n", series.c_str(), value);
    served += value;
  }
  for (const auto& [series, value] : Samples(metrics, "ifhost_worker_max_concurrent_requests")) {
    std::printf("  %s %.0f\n", series.c_str(), value);
    // The highest number of requests a worker held at one time; above 1, two of them overlapped in
    // it.
    if (value > 1) failures = 1;
  }
  // A healthy soak leaves all of these at zero, so a single restart, rejection or lost request
  // fails it even if the clients saw only right answers.
  for (const char* name : {"ifhost_worker_restarts_total", "ifhost_queue_rejected_total",
                           "ifhost_worker_lost_requests_total"}) {
    for (const auto& [series, value] : Samples(metrics, name)) {
      std::printf("  %s %.0f\n", series.c_str(), value);
      if (value > 0) failures = 1;
    }
  }
  std::printf("  %zu answers, %ld wrong; the workers answered %.0f requests\n",
              load.latencies.size(), load.wrong, served);
  // The server is new and only the soak's requests go to its workers, so the sum over the workers
  // must equal the number of client requests. Whole numbers of this size are exact in a double,
  // which makes the plain comparison valid.
  if (served != static_cast<double>(load.latencies.size())) failures = 1;
  server->Stop();
  std::printf("%s\n", failures == 0 ? "soak: every answer right, no worker held two requests"
                                    : "soak: FAILED");
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  bool throughput = false, overhead = false, soak = false;
  double soak_seconds = 60;
  std::string demo_options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "throughput") {
      throughput = true;
    } else if (arg == "overhead") {
      overhead = true;
    } else if (arg == "soak") {
      soak = true;
      // The next argument is taken as the duration only if it reads as a positive number. In "soak
      // overhead" atof gives 0, so overhead is left for the next turn of the loop and the 60 s
      // stay.
      if (i + 1 < argc && std::atof(argv[i + 1]) > 0) soak_seconds = std::atof(argv[++i]);
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      // Any other option is passed on to ifdb together with the argument after it, so an option
      // without a value ends in the usage text.
      demo_options += " " + arg + " " + argv[++i];
    } else {
      std::fprintf(stderr, "usage: serve_load [throughput] [overhead] [soak [SECONDS]] [ifdb --demo options]\n");
      return 2;
    }
  }
  if (!throughput && !overhead && !soak) throughput = overhead = true;

  // Set before the first child process starts, since children inherit the environment; the 0 keeps
  // a value that is already there.
  setenv("IFHEDGE_DEFAULT_KEY", kDefaultKey, 0);
  Bench bench;
  bench.db = bench.dir.path() / "demo.db";
  bench.work = bench.dir.path() / "work";
  fs::create_directories(bench.work);
  const std::string init = std::string(IFDB_PATH) + " init --backend sqlite --path " + bench.db.string() +
                           " --demo" + demo_options + " >/dev/null";
  // The database has to be complete before MakeDemoRequests queries it for the contents of the
  // requests.
  if (std::system(init.c_str()) != 0) Fail("failed: " + init);
  // Written to the folder in which the servers and the directly loaded module both run, so they
  // share one configuration and one database.
  bench.dir.Write("work/if-config.xml",
                  "<?xml version=\"1.0\" encoding=\"GBK\"?><if-config><db><dbname>sqlite:" +
                      bench.db.string() +
                      "</dbname><username>ifhedge</username><password>ifhedge</password></db>"
                      "<log><loglevel>3</loglevel></log></if-config>");
  bench.requests = MakeDemoRequests(SqliteQuery(bench.db));
  std::printf("demo data set: ifdb init --demo%s (SQLite); %u cores\n",
              demo_options.empty() ? "" : demo_options.c_str(), std::thread::hardware_concurrency());
  {
    // The answers alone, after a first round that back-fills tcl_quote.
    auto server = StartServer(bench, 1);
    HttpConnection http(server->port());
    for (int round = 0; round < 2; ++round) {
      for (const DemoRequest& request : bench.requests) {
        const HttpResponse reply = Send(http, &request);
        if (!reply.answered || reply.status != 200) Fail("the warm-up of " + request.function + " failed");
        // The second round overwrites the first, so the answers kept are those given once the data
        // was back-filled, the state in which the modes run.
        bench.alone[request.function] = reply.body;
      }
    }
    server->Stop();
  }
  int status = 0;
  if (throughput) Throughput(bench);
  if (overhead) Overhead(bench);
  // Only the soak sets the status. Throughput shows wrong answers in its printed lines, and
  // Overhead ends the process through Fail.
  if (soak) status = Soak(bench, soak_seconds);
  return status;
}
