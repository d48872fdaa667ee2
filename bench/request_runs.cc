/*
 * Turns lists of fields into host messages, sends them through the module's entry routines and
 * times them. FieldsMessage builds a request, CallEntry runs it, and the result of its check is
 * the success flag that MeasureInChild expects from the callable it repeats in a child process.
 * The figures are differences between readings of the shared counters in Profile(), so other
 * queries made during a run would be charged to it. LargestScheme works apart from this path and
 * reads the demo database through Query.
 */
#include "request_runs.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "db/qry_sql.h"
#include "demo_env.h"
#include "entry/biz_functions.h"
#include "host/services.h"
#include "infra/profile.h"
#include "infra/result_set.h"

namespace {

ResultSet Query(const std::string& sql, const SqlParams& params = {}) {
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, params, rs, error) != 0) Fail(sql + ": " + error);
  return rs;
}

}  // namespace

RequestFigures MeasureInChild(const std::function<bool()>& request, int runs) {
  return FromChild<RequestFigures>([&] {
    RequestFigures best;
    for (int run = 0; run <= runs; ++run) {
      const uint64_t queries = Profile().databaseCalls.load();
      const uint64_t database = Profile().databaseNanos.load();
      const auto start = std::chrono::steady_clock::now();
      // _exit skips the exit handlers and the flush of stdio buffers copied from the parent, whose
      // text would otherwise be printed twice.
      if (!request()) _exit(1);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // best.seconds starts at 1e9, so run 1 replaces it; with runs = 0 that start value is what
      // comes back.
      if (run > 0 && seconds < best.seconds) {
        best.seconds = seconds;
        // Nanoseconds become seconds and then a share of this run: 30,000,000 ns within 0.04 s
        // give 0.75.
        best.databaseShare = (Profile().databaseNanos.load() - database) / 1e9 / seconds;
      }
      best.queries = Profile().databaseCalls.load() - queries;
    }
    // Read after the loop, so the peak covers the untimed first run too.
    best.peakMb = PeakMemoryMb();
    return best;
  });
}

bool CallEntry(const char* name, ifhost::Message request,
               const std::function<bool(const ifhost::Message&)>& check) {
  ifhost::HostContext context;
  IMessageReader* reader = ifhost::MessageReader::Create(std::move(request));
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  for (const BizFunction& f : kBizFunctions) {
    if (std::string(f.functionName) == name) f.entry(&context, reader, response);
  }
  // The check reads the message inside the response, so it has to come before the Release calls.
  const bool ok = check(response->message());
  reader->Release();
  response->Release();
  return ok;
}

ifhost::Message FieldsMessage(const std::vector<std::pair<std::string, std::string>>& fields) {
  ifhost::Message m;
  ifhost::RecordSet& set = m.sets.emplace_back();
  // Both references stay valid because neither m.sets nor set.records grows again below.
  std::vector<ifhost::Value>& record = set.records.emplace_back();
  for (const auto& [name, value] : fields) {
    // Fields and values are appended in step, as a value belongs to the field at the same
    // position; the length is one more than the text's, 5 for "0.12".
    set.fields.push_back({name, 'S', static_cast<int32_t>(value.size() + 1), 0});
    record.emplace_back(value);
  }
  // The caller: the demo's schemes belong to organisation 1, and the trend and the
  // replay answer only a caller who may see the scheme.
  for (const char* id : {"corporationId", "departmentId"}) {
    set.fields.push_back({id, 'I', 4, 0});
    record.emplace_back(int32_t{1});
  }
  return m;
}

BenchScheme LargestScheme() {
  ResultSet rs = Query(
      "select h.l_scheme_id, h.c_scheme_type, h.vc_target_code, "
      "(select count(distinct a.vc_inter_code) from tinstancestock a where "
      "a.l_batch_serial_no = h.l_instance_id and a.c_market_no <> '7') as l_short, "
      "(select count(*) from tcl_longhedgestock b where b.l_scheme_id = h.l_scheme_id) as l_long "
      "from tcl_hedgingscheme h order by h.l_scheme_id");
  BenchScheme best;
  int most = -1;
  for (; !rs.IsEof(); rs.Next()) {
    const bool longScheme = rs.TextOf("c_scheme_type") == "1";
    const int count = longScheme ? rs.IntOf("l_long") : rs.IntOf("l_short");
    // With the rows in scheme order, skipping equal counts keeps the earlier scheme: counts of 5,
    // 8 and 8 pick the second.
    if (count <= most) continue;
    most = count;
    best.id = rs.TextOf("l_scheme_id");
    best.type = rs.TextOf("c_scheme_type");
    best.index = rs.TextOf("vc_target_code");
  }
  // Without any scheme most is still -1, and with only empty ones it is 0.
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
