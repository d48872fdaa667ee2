// history_reprodcut over 60 trading days of the demo data set's largest hedging
// scheme, beside hedging_regression of that scheme's holdings against its index over
// the same days, both through the module's entry routines with the host's messages:
// the time of a request (best of the runs after the first), its number of queries and
// the peak memory of a process that served it. deposit_analysis of the scheme's index
// is timed as well.
//
// Each request is measured in a child process of its own, so that its peak memory is
// its own: a child starts from this process's memory (the connected module), which is
// printed as the base.
//
//   replay_request [sqlite|postgres] [small|large]
//     small: 300 shares x 2 years, large: 3,000 x 5; default: all four. The window is
//     60 trading days at both scales (the heading's days are those of the other
//     benchmarks).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "demo_env.h"
#include "entry/biz_functions.h"
#include "host/message.h"
#include "host/services.h"
#include "infra/profile.h"
#include "infra/result_set.h"
#include "marketdata/base_data_analysis.h"

namespace {

constexpr int kReplayDays = 60;
constexpr double kTarget = 2.0;
// The far quarter month: its contract on the first day is still listed today, so the
// replay finds its multiple (a contract no longer listed counts with 1).
constexpr const char* kFarQuarter = "4";

struct Figures {
  double seconds = 1e9;
  double databaseShare = 0;  // of the best run's time, in the query library
  uint64_t queries = 0;
  double peakMb = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

ResultSet Query(const std::string& sql, const SqlParams& params = {}) {
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, params, rs, error) != 0) Fail(sql + ": " + error);
  return rs;
}

// Runs `request` (true when it answered as expected) runs + 1 times in a child
// process; the first run is left out of the time.
Figures MeasureInChild(const std::function<bool()>& request, int runs) {
  int channel[2];
  if (pipe(channel) != 0) Fail("pipe failed");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    close(channel[0]);
    Figures best;
    for (int run = 0; run <= runs; ++run) {
      const uint64_t queries = Profile().databaseCalls.load();
      const uint64_t database = Profile().databaseNanos.load();
      const auto start = std::chrono::steady_clock::now();
      if (!request()) _exit(1);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (run > 0 && seconds < best.seconds) {
        best.seconds = seconds;
        best.databaseShare = (Profile().databaseNanos.load() - database) / 1e9 / seconds;
      }
      best.queries = Profile().databaseCalls.load() - queries;
    }
    best.peakMb = PeakMemoryMb();
    const bool written = write(channel[1], &best, sizeof best) == static_cast<ssize_t>(sizeof best);
    std::fflush(nullptr);
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  Figures figures;
  const bool read_all = read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a request failed");
  return figures;
}

// One request through a function's entry routine; the response goes to `check`.
bool Call(const char* name, ifhost::Message request,
          const std::function<bool(const ifhost::Message&)>& check) {
  ifhost::HostContext context;
  IMessageReader* reader = ifhost::MessageReader::Create(std::move(request));
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  for (const BizFunction& f : kBizFunctions) {
    if (std::string(f.functionName) == name) f.entry(&context, reader, response);
  }
  const bool ok = check(response->message());
  reader->Release();
  response->Release();
  return ok;
}

ifhost::Message Fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  ifhost::Message m;
  ifhost::RecordSet& set = m.sets.emplace_back();
  std::vector<ifhost::Value>& record = set.records.emplace_back();
  for (const auto& [name, value] : fields) {
    set.fields.push_back({name, 'S', static_cast<int32_t>(value.size() + 1), 0});
    record.emplace_back(value);
  }
  return m;
}

struct Scheme {
  std::string id;
  std::string type;
  std::string index;
  std::vector<std::pair<std::string, std::string>> holdings;  // code, amount
};

// The scheme holding the most securities now (the lowest number among equals).
Scheme LargestScheme() {
  ResultSet rs = Query(
      "select h.l_scheme_id, h.c_scheme_type, h.vc_target_code, "
      "(select count(distinct a.vc_inter_code) from tinstancestock a where "
      "a.l_batch_serial_no = h.l_instance_id and a.c_market_no <> '7') as l_short, "
      "(select count(*) from tcl_longhedgestock b where b.l_scheme_id = h.l_scheme_id) as l_long "
      "from tcl_hedgingscheme h order by h.l_scheme_id");
  Scheme best;
  int most = -1;
  for (; !rs.IsEof(); rs.Next()) {
    const bool longScheme = rs.TextOf("c_scheme_type") == "1";
    const int count = longScheme ? rs.IntOf("l_long") : rs.IntOf("l_short");
    if (count <= most) continue;
    most = count;
    best.id = rs.TextOf("l_scheme_id");
    best.type = rs.TextOf("c_scheme_type");
    best.index = rs.TextOf("vc_target_code");
  }
  if (most <= 0) Fail("no scheme holds securities");
  ResultSet holdings = Query(
      best.type == "1"
          ? "select b.vc_inter_code, a.l_hedge_amount as l_amount from tcl_longhedgestock a "
            "join tstockinfo b on a.vc_report_code = b.vc_report_code and a.c_market_no = "
            "b.c_market_no where a.l_scheme_id = ? order by b.vc_inter_code"
          : "select a.vc_inter_code, sum(a.l_target_amount) as l_amount from tinstancestock a "
            "join tcl_hedgingscheme b on a.l_batch_serial_no = b.l_instance_id where "
            "b.l_scheme_id = ? and a.c_market_no <> '7' group by a.vc_inter_code "
            "order by a.vc_inter_code",
      {best.id});
  for (; !holdings.IsEof(); holdings.Next()) {
    best.holdings.emplace_back(holdings.TextOf("vc_inter_code"), holdings.TextOf("l_amount"));
  }
  return best;
}

void Print(const char* what, const Figures& f, const Figures* limit) {
  std::printf("  %-20s %8.2f ms  database %3.0f %%  %3llu queries  peak %6.1f MB", what,
              f.seconds * 1000, f.databaseShare * 100, static_cast<unsigned long long>(f.queries),
              f.peakMb);
  if (limit != nullptr) {
    std::printf("  ratios %.2f / %.2f / %.2f (target <= %.1f)", f.seconds / limit->seconds,
                static_cast<double>(f.queries) / static_cast<double>(limit->queries),
                f.peakMb / limit->peakMb, kTarget);
  }
  std::printf("\n");
}

int Run(const DemoEnv& env) {
  const int runs = env.configuration.scale.stocks > 300 ? 10 : 20;
  const Scheme scheme = LargestScheme();

  // The 60 trading days that end on the fourth before the system date: tcl_quote
  // lacks the last three of the demo's shares until a back-fill, which the replay
  // does not do.
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const int today = calendar->GetSystemInitDate();
  int last = 0;
  int first = 0;
  std::string message;
  if (today <= 0 || calendar->GetBeforeTradeDate(4, today, last, message) != 0 ||
      calendar->GetBeforeTradeDate(kReplayDays - 1, last, first, message) != 0) {
    Fail("no window: " + message);
  }
  const std::string begin = std::to_string(first);
  const std::string end = std::to_string(last);

  const ifhost::Message replay = Fields({{"l_scheme_id", scheme.id},
                                         {"c_scheme_type", scheme.type},
                                         {"vc_index_code", scheme.index},
                                         {"l_future_index", kFarQuarter},
                                         {"l_future_amount", "10"},
                                         {"en_margin_rate", "0.12"},
                                         {"l_begin_date", begin},
                                         {"l_end_date", end}});
  const Figures replayFigures = MeasureInChild(
      [&] {
        return Call("history_reprodcut", replay, [](const ifhost::Message& m) {
          return m.sets.size() == 2 && std::get<int32_t>(m.sets[0].records[0][0]) == 0 &&
                 m.sets[1].records.size() == static_cast<std::size_t>(kReplayDays);
        });
      },
      runs);

  std::string stocks = "<stocks>";
  for (const auto& [code, amount] : scheme.holdings) {
    stocks += "<stock code='" + code + "' amount='" + amount + "' price='10' />";
  }
  stocks += "</stocks>";
  const std::string inParam = "<regression-in fromdate='" + begin + "' todate='" + end +
                              "' index='" + scheme.index + "'>" + stocks + "</regression-in>";
  const Figures regressionFigures = MeasureInChild(
      [&] {
        return Call("hedging_regression", Fields({{"in_param", inParam}}),
                    [](const ifhost::Message& m) {
                      return std::get<std::string>(m.sets[0].records[0][0]).find("code=\"0\"") !=
                             std::string::npos;
                    });
      },
      runs);

  const ifhost::Message deposit = Fields({{"indexRange", "0.05"},
                                          {"futureAmount", "10"},
                                          {"depositRatio", "0.12"},
                                          {"targetCode", scheme.index},
                                          {"positionFlag", "2"}});
  const Figures depositFigures = MeasureInChild(
      [&] {
        return Call("deposit_analysis", deposit, [](const ifhost::Message& m) {
          return m.sets.size() == 1 && !m.sets[0].records.empty();
        });
      },
      runs);

  std::printf("  scheme %s (type %s, %s): %zu securities, %d..%d (%d trading days); base %.1f MB\n",
              scheme.id.c_str(), scheme.type.c_str(), scheme.index.c_str(), scheme.holdings.size(),
              first, last, kReplayDays, PeakMemoryMb());
  Print("hedging_regression", regressionFigures, nullptr);
  Print("history_reprodcut", replayFigures, &regressionFigures);
  Print("deposit_analysis", depositFigures, nullptr);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunConfigurations(
      ParseConfigurations(argc, argv, "replay_request [sqlite|postgres] [small|large]"), Run);
}
