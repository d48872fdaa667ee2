// hedging_tracking over every scheme of the demo data set the caller may see, through
// the module's entry routine, with a real ifmargind answering the risk rates: the first
// request of a process (each scheme's history read into the scheme cache) and a second
// one from the cache. Time, queries and the peak memory of a process that served them,
// on data sets of 1 scheme, the demo's 6 and 200 (ifdb init --demo --schemes N, the
// demo's 60 shares over 3 years), against the targets: the second request within 0.2 x
// the first, 200 schemes within 20 x one scheme.
//
// Each pair of requests runs in a child process of its own (an empty cache, its own
// peak memory); the best of the runs is printed. A child starts from its parent's
// memory (the connected module), printed as the base.
//
//   tracking_requests [sqlite|postgres]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "demo_env.h"
#include "entry/biz_functions.h"
#include "entry/module_state.h"
#include "host/message.h"
#include "host/services.h"
#include "infra/profile.h"
#include "infra/result_set.h"
#include "margin_service.h"

extern "C" int32_t OnStart();

namespace {

constexpr char kRequest[] = "<tracking-in fund='-1' type='1,2,3,4,5' days='60' interest='3' op='-1'/>";
constexpr double kCacheTarget = 0.2;
constexpr double kScaleTarget = 20;
constexpr int kManySchemes = 200;
constexpr int kRequestDays = 60;

// The data sets: the demo's shares and years, 1, 6 and 200 schemes.
constexpr Scale kScales[] = {{60, 3, kRequestDays, 1}, {60, 3, kRequestDays, kDemoSchemes},
                             {60, 3, kRequestDays, kManySchemes}};

struct Request {
  double seconds = 1e9;
  double databaseShare = 0;
  uint64_t queries = 0;
};

// What a data set's child hands back to main through the pipe.
struct Figures {
  int schemes = 0;  // configured
  int answered = 0;  // hed elements of an answer
  Request first;
  Request second;
  double peakMb = 0;
  double baseMb = 0;
};

int g_results = -1;  // the pipe's write end, inherited by the children

std::string Prepare(const DemoEnv& env) {
  return StartMarginService(env);
}

// One request through the entry routine: its figures, and the answer's hed elements.
Request Track(int& answered) {
  ifhost::HostContext context;
  ifhost::Message message;
  ifhost::RecordSet& set = message.sets.emplace_back();
  const std::string inParam = kRequest;
  set.fields.push_back({"in_param", 'S', static_cast<int32_t>(inParam.size() + 1), 0});
  set.fields.push_back({"corporationId", 'I', 4, 0});
  set.fields.push_back({"departmentId", 'I', 4, 0});
  set.records.push_back({inParam, int32_t{1}, int32_t{1}});
  IMessageReader* reader = ifhost::MessageReader::Create(std::move(message));
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  const uint64_t calls = Profile().databaseCalls.load();
  const uint64_t database = Profile().databaseNanos.load();
  const auto start = std::chrono::steady_clock::now();
  for (const BizFunction& f : kBizFunctions) {
    if (std::string(f.functionName) == "hedging_tracking") f.entry(&context, reader, response);
  }
  Request r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.databaseShare = (Profile().databaseNanos.load() - database) / 1e9 / r.seconds;
  r.queries = Profile().databaseCalls.load() - calls;
  const std::string& answer = std::get<std::string>(response->message().sets[0].records[0][0]);
  answered = 0;
  for (std::size_t at = 0; (at = answer.find("<hed ", at)) != std::string::npos; ++at) ++answered;
  if (answer.rfind("<hedging-out><ErrorMsg ", 0) != 0 || answer.find("<hedging>") == std::string::npos) {
    Fail("hedging_tracking failed: " + answer.substr(0, 300));
  }
  reader->Release();
  response->Release();
  return r;
}

// The first and the second request of a fresh process.
Figures MeasureInChild() {
  return FromChild<Figures>([] {
    Figures f;
    int answered = 0;
    f.first = Track(answered);
    f.second = Track(f.answered);
    if (answered != f.answered) _exit(1);
    f.peakMb = PeakMemoryMb();
    return f;
  });
}

void Keep(Request& best, const Request& r) {
  if (r.seconds < best.seconds) best = r;
}

int Run(const DemoEnv& env) {
  if (OnStart() != 0) Fail("OnStart did not join the margin service");
  // The first requests back-fill the latest quotes the demo lacks in tcl_quote: one
  // pair left out, so that every measured request reads the same tables (in a child,
  // so that this process's cache stays empty).
  static_cast<void>(MeasureInChild());
  const int runs = env.configuration.scale.schemes > kDemoSchemes ? 3 : 7;
  Figures best = MeasureInChild();
  for (int run = 1; run < runs; ++run) {
    const Figures f = MeasureInChild();
    Keep(best.first, f.first);
    Keep(best.second, f.second);
    best.peakMb = std::max(best.peakMb, f.peakMb);
  }
  best.schemes = env.configuration.scale.schemes;
  best.baseMb = PeakMemoryMb();
  const auto print = [](const char* what, const Request& r) {
    std::printf("  %-16s %9.2f ms  database %3.0f %%  %5llu queries\n", what, r.seconds * 1000,
                r.databaseShare * 100, static_cast<unsigned long long>(r.queries));
  };
  std::printf("  %d schemes answered; base %.1f MB, peak %.1f MB\n", best.answered, best.baseMb,
              best.peakMb);
  print("first request", best.first);
  print("second request", best.second);
  std::printf("  second / first    %9.2f  (target <= %.1f)\n\n",
              best.second.seconds / best.first.seconds, kCacheTarget);
  if (write(g_results, &best, sizeof best) != static_cast<ssize_t>(sizeof best)) Fail("pipe");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Configuration> backends =
      ParseConfigurations(argc, argv, "tracking_requests [sqlite|postgres]");
  std::vector<Configuration> configurations;
  for (const Configuration& b : backends) {
    if (b.scale.stocks != kSmallScale.stocks) continue;  // one entry per backend
    for (const Scale& scale : kScales) configurations.push_back({b.backend, scale});
  }
  int channel[2];
  if (pipe(channel) != 0) Fail("pipe failed");
  g_results = channel[1];
  const int status = RunConfigurations(configurations, Run, Prepare);
  close(channel[1]);
  std::vector<Figures> figures;
  for (Figures f; read(channel[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);) {
    figures.push_back(f);
  }
  // Per backend: 200 schemes against one.
  for (std::size_t i = 0; i + 2 < figures.size(); i += 3) {
    const Figures& one = figures[i];
    const Figures& many = figures[i + 2];
    std::printf("%s: %d schemes against %d: first %.1f x, second %.1f x (target <= %.0f)\n",
                configurations[i].backend == BenchBackend::kSqlite ? "SQLite" : "PostgreSQL",
                many.schemes, one.schemes, many.first.seconds / one.first.seconds,
                many.second.seconds / one.second.seconds, kScaleTarget);
  }
  return status;
}
