// How the backends plan the module's quote queries (marketdata/quote_sql.h): each
// text, explained through the module's own query helper with its bound parameters,
// on a demo data set whose planner statistics ifdb collected. The quote and history
// tables must be read by their keys (or the type index) over the window, the
// trading calendar never driving one probe per day and code, and on PostgreSQL only
// the partitions of the window may be read. The checks name the essential words of
// a plan, not whole plan texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"
#include "marketdata/quote_sql.h"
#include "schema_test_env.h"
#include "support/fake_host.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

extern "C" void SetIKnown(IKnown* known);

namespace {

constexpr char kKey[] = "GrEeNlAnTeRn";
constexpr char kPassword[] = "plan-pw";
constexpr int kWindowDays = 120;

// The demo data set and the module connected to it, made once per process; its
// folders go at exit.
struct PlanEnv {
  std::unique_ptr<SchemaDb> db;
  TempDir dir;  // the module's working directory
  std::vector<int> days;  // the window: the latest trading days, most recent first
  std::vector<std::string> shares;  // every share of the data set
  std::vector<std::string> stocks;  // the first three of them
  std::string contract;  // an index future with history on the window's first day
  int shortScheme = 0;    // a short hedging scheme and its instance
  int shortInstance = 0;
  int longScheme = 0;     // a long hedging scheme, its instance and fund
  int longInstance = 0;
  int longFund = 0;
  std::vector<std::string> contracts;  // the index futures of 000300SS over the window
  // Lower-case names of the quote partitions that hold the window's dates.
  std::set<std::string> windowPartitions;
  std::vector<std::string> heldContracts;  // the index futures the short scheme held
};

int Int(const Row& row, std::size_t column) { return std::stoi(row.at(column).value_or("0")); }

std::unique_ptr<PlanEnv> MakeEnv() {
  auto env = std::make_unique<PlanEnv>();
  setenv("IFHEDGE_DEFAULT_KEY", kKey, 1);
  env->db = SchemaDb::Empty();
  SchemaDb& db = *env->db;
  std::string user = "plan";
  if (db.IsPostgres()) {
    // The high-privilege user the module reconnects as, unique on the shared cluster.
    user = "ifh_plan_" + std::to_string(getpid());
    PgCluster::Get()->CreateRole(user, kPassword);
  }
  // More shares than contracts, as on a market: the futures are a small part of the
  // quote table, a few shares a small part of a partition. The schemes' positions are
  // what the trend analysis reads beside the quotes.
  const IfdbResult made = RunIfdb("init " + db.IfdbTarget() +
                                      " --demo --stocks 100 --years 2 --schemes 20 --key " +
                                      kKey + " --admin-user " + user + " --admin-password " +
                                      kPassword,
                                  db.IfdbStdin());
  if (made.status != 0) throw std::runtime_error("ifdb init --demo: " + made.err);
  if (db.IsPostgres()) db.Exec("grant select on all tables in schema public to " + user);

  for (const Row& r : db.Query(
           "select l_date from tmarkettradeday where vc_tradeday_type = '00' and "
           "c_trade_flag = '1' and l_date < (select l_init_date from tsysteminfo) "
           "order by l_date desc limit " + std::to_string(kWindowDays))) {
    env->days.push_back(Int(r, 0));
  }
  for (const Row& r : db.Query("select vc_inter_code from tstockinfo where c_stock_type = '1' "
                               "order by vc_inter_code")) {
    env->shares.push_back(r.at(0).value_or(""));
  }
  const std::size_t few = std::min<std::size_t>(3, env->shares.size());
  env->stocks.assign(env->shares.begin(), env->shares.begin() + static_cast<std::ptrdiff_t>(few));
  env->shortScheme = std::stoi(
      db.Value("select min(l_scheme_id) from tcl_hedgingscheme where c_scheme_type = '2'"));
  env->longScheme = std::stoi(
      db.Value("select min(l_scheme_id) from tcl_hedgingscheme where c_scheme_type = '1'"));
  env->contract = db.Value("select min(vc_inter_code) from thisfuturesinfo where l_date = " +
                           std::to_string(env->days.back()));
  for (const Row& r : db.Query("select distinct vc_inter_code from thisfuturesinfo where "
                               "vc_target_code = '000300SS' and l_date >= " +
                               std::to_string(env->days.back()) + " and l_date <= " +
                               std::to_string(env->days.front()) + " order by vc_inter_code")) {
    env->contracts.push_back(r.at(0).value_or(""));
  }
  env->shortInstance = std::stoi(db.Value("select l_instance_id from tcl_hedgingscheme where "
                                          "l_scheme_id = " + std::to_string(env->shortScheme)));
  env->longInstance = std::stoi(db.Value("select l_instance_id from tcl_hedgingscheme where "
                                         "l_scheme_id = " + std::to_string(env->longScheme)));
  env->longFund = std::stoi(db.Value("select l_fund_id from tcl_hedgingscheme where "
                                     "l_scheme_id = " + std::to_string(env->longScheme)));
  for (const Row& r : db.Query("select distinct vc_inter_code from thisinstancestock where "
                               "c_market_no = '7' and l_batch_serial_no = " +
                               std::to_string(env->shortInstance) + " order by vc_inter_code")) {
    env->heldContracts.push_back(r.at(0).value_or(""));
  }
  int low = 0;
  for (const Row& r : db.Query("select partition_name, high_value from sg_partitions where "
                               "table_name = 'TCL_QUOTE' order by position")) {
    const int high = Int(r, 1);
    if (low <= env->days.front() && high > env->days.back()) {
      std::string name = r.at(0).value_or("");
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      env->windowPartitions.insert(name);
    }
    low = high;
  }

  env->dir.Write("if-config.xml", "<if-config><db><dbname>" + db.SqlgateName() +
                                      "</dbname><username>" + user + "</username><password>" +
                                      kPassword + "</password></db><log><loglevel>3</loglevel>"
                                      "</log></if-config>");
  if (chdir(env->dir.path().c_str()) != 0) throw std::runtime_error("chdir");
  // The module keeps the host to the end of the process.
  static FakeHost* host = new FakeHost();
  SetIKnown(host->known());
  CKXLog::GetInstance()->ResetForTest();
  if (CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) {
    throw std::runtime_error("the module cannot connect");
  }
  return env;
}

PlanEnv& Env() {
  static const std::unique_ptr<PlanEnv> env = MakeEnv();
  return *env;
}

// A line of a plan; SQLite's loops that are not nested in another step have parent 0.
struct PlanLine {
  int parent = 0;
  std::string text;
};

std::vector<PlanLine> Explain(const std::string& sql, const SqlParams& params) {
  const bool postgres = Env().db->IsPostgres();
  ResultSet rs;
  std::string error;
  EXPECT_EQ(QueryRows((postgres ? "explain " : "explain query plan ") + sql, params, rs, error), 0)
      << error;
  std::vector<PlanLine> lines;
  for (; !rs.IsEof(); rs.Next()) {
    if (postgres) {
      lines.push_back({0, rs.FieldByIndex(0)->Text()});
    } else {
      const int parent = rs.FieldByIndex(1)->AsInteger();
      lines.push_back({parent, rs.FieldByIndex(3)->Text()});
    }
  }
  return lines;
}

bool HasAll(const std::string& text, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (text.find(word) == std::string::npos) return false;
  }
  return true;
}

std::string Text(const std::vector<PlanLine>& plan) {
  std::string text;
  for (const PlanLine& line : plan) text += std::to_string(line.parent) + " " + line.text + "\n";
  return text;
}

// The quote partitions a PostgreSQL plan reads.
std::set<std::string> PartitionsRead(const std::vector<PlanLine>& plan) {
  std::set<std::string> found;
  for (const PlanLine& line : plan) {
    for (std::size_t at = line.text.find(" on tcl_quote_"); at != std::string::npos;
         at = line.text.find(" on tcl_quote_", at + 1)) {
      const std::size_t begin = at + 4;
      std::size_t end = begin;
      while (end < line.text.size() && (std::isalnum(static_cast<unsigned char>(line.text[end])) ||
                                        line.text[end] == '_')) {
        ++end;
      }
      std::string name = line.text.substr(begin, end - begin);
      // An index of a partition: tcl_quote_part29_pkey, tcl_quote_part29_c_stock_type_...
      if (const std::size_t cut = name.find('_', std::string("tcl_quote_").size());
          cut != std::string::npos) {
        name.resize(cut);
      }
      found.insert(name);
    }
  }
  return found;
}

struct PlanCase {
  const char* name;
  std::string sql;
  SqlParams params;
  // SQLite: the words of the outermost loop, and of every loop that is not nested.
  std::vector<std::string> sqliteOuter;
  std::vector<std::string> sqliteEachLoop;
  // PostgreSQL: for each list, an index scan line that holds all its words; the words
  // of one "Index Cond" line (none: no condition asked for).
  std::vector<std::vector<std::string>> pgIndexScans;
  std::vector<std::string> pgIndexCond;
  bool pgSeqScan;        // a whole partition may be read (most of its rows are wanted)
  bool readsQuoteTable;  // only the window's partitions
  // SQLite, for a query over a union (no outer loop of its own): for each list, a
  // search at any depth that holds all its words; the subquery results it may read
  // whole ("SCAN p": rows already made, not a table).
  std::vector<std::vector<std::string>> sqliteSearches = {};
  std::vector<std::string> sqliteResultScans = {};
};

std::vector<PlanCase> Cases() {
  const PlanEnv& env = Env();
  const int newest = env.days.front();
  const int oldest = env.days.back();
  SqlParams few = env.stocks;
  few.push_back("000300SS");
  SqlParams every = env.shares;
  every.push_back("000300SS");
  const std::vector<int32_t> missing = {env.days[0], env.days[1], env.days[5]};
  const std::string start = std::to_string(env.days[kWindowDays / 2]);
  SqlParams basisCodes = env.contracts;
  basisCodes.push_back("000300SS");
  SqlParams heldTwice = env.heldContracts;
  heldTwice.insert(heldTwice.end(), env.heldContracts.begin(), env.heldContracts.end());
  const std::vector<std::string> keyRange = {"SEARCH a ",
                                             "(vc_inter_code=? AND l_date>? AND l_date<?)"};
  const std::vector<std::string> keyDay = {"SEARCH ", "(vc_inter_code=? AND l_date=?)"};
  return {
      {"prices of a few securities and their index",
       StocksQuoteSql(oldest, newest, few.size()), few,
       keyRange, {},
       {{"tcl_quote_part", "_pkey"}}, {"vc_inter_code", "l_date >= ", "l_date <= "},
       false, true},
      // With the calendar joined, SQLite would loop over the days and probe every code.
      {"prices of every share and the index",
       StocksQuoteSql(oldest, newest, every.size()), every,
       keyRange, {},
       {}, {},
       true, true},
      {"history rows of the days a security lacks",
       HistoryQuoteSql(missing), {env.stocks.front()},
       {"SEARCH a ", "(vc_inter_code=? AND l_date=?)"}, {},
       {{"thisstockinfo_pkey"}}, {"vc_inter_code", "l_date = ANY"},
       false, false},
      {"index futures of the window",
       FutureQuoteSql(newest, oldest), {},
       {"SEARCH a ", "tcl_quote_type", "(c_stock_type=? AND l_date>? AND l_date<?)"}, {},
       {{"tcl_quote_part", "c_stock_type"}}, {"c_stock_type", "l_date <= ", "l_date >= "},
       false, true},
      {"history and settlement of a contract's day",
       FutureHistorySql(oldest), {env.contract},
       keyDay, keyDay,
       {{"thisstockinfo_pkey"}, {"thisfuturesinfo_pkey"}}, {"vc_inter_code", "l_date = "},
       false, false},
      {"basis of a contract's day",
       BasisSql(oldest), {env.contract, "000300SS"},
       keyDay, keyDay,
       {{"tcl_quote_part", "_pkey"}}, {"vc_inter_code", "l_date = "},
       false, true},
      {"basis of the window's contracts",
       BasisWindowSql(oldest, newest, basisCodes.size() - 1), basisCodes,
       {"SEARCH "}, {"vc_inter_code=?"},
       {{"tcl_quote_part", "_pkey"}}, {"vc_inter_code", "l_date >= ", "l_date <= "},
       false, true},
      {"volume of a contract's day",
       DealAmountSql(oldest), {env.contract},
       keyDay, keyDay,
       {{"tcl_quote_part", "_pkey"}}, {"vc_inter_code", "l_date = "},
       false, true},
      // The scheme tracking's histories over the window: a short scheme's securities
      // priced on their days, the index of the contracts it held, a long scheme's
      // purchase list and futures with the day's quotes. A long scheme's days of the
      // window are a good part of the window's quotes here: PostgreSQL may hash the
      // window's partitions rather than probe them, as long as it reads no other.
      {"prices of a scheme's securities on its days",
       DayPricesSql(oldest, newest, few.size()), few,
       keyRange, {},
       {{"tcl_quote_part", "_pkey"}}, {"vc_inter_code", "l_date >= ", "l_date <= "},
       false, true},
      {"index of the contracts a scheme held",
       HisFuturesIndexSql(oldest, newest, env.heldContracts.size()), env.heldContracts,
       keyRange, {},
       {{"thisfuturesinfo_pkey"}}, {"vc_inter_code", "l_date >= ", "l_date <= "},
       false, false},
      // The history replay's multiples of the contracts its position held, of their
      // history days and of today: today's contracts (a dozen rows) and the one row of
      // the system date may be read whole.
      {"multiples of the contracts a position held",
       FuturesMultipleSql(oldest, newest, env.heldContracts.size()), heldTwice,
       {}, {},
       {{"thisfuturesinfo_pkey"}}, {"vc_inter_code", "l_date >= ", "l_date <= "},
       false, false,
       {{"SEARCH a ", "thisfuturesinfo", "(vc_inter_code=? AND l_date>? AND l_date<?)"}},
       {"SCAN b", "SCAN s"}},
      {"a long scheme's purchase-list history",
       LongStockHistorySql(env.longScheme, oldest, newest), {},
       {"SEARCH a ", "(l_scheme_id=? AND l_date>? AND l_date<?)"}, {},
       {{"thiscl_longhedgestock_pkey"}}, {"l_scheme_id = ", "l_date >= ", "l_date <= "},
       true, true},
      // Each row's multiple of its day: a probe of thisfuturesinfo by its key, then of
      // tfuturesinfo (a few rows: PostgreSQL may read it whole).
      {"a long scheme's futures history",
       LongFuturesHistorySql(env.longInstance, env.longFund, oldest, newest), {},
       {}, {},
       {{"thisinstancestock_pkey"}, {"thisfuturesinfo_pkey"}},
       {"l_batch_serial_no = ", "l_date >= ", "l_date <= "},
       true, true,
       {{"SEARCH a ", "thisinstancestock", "(l_batch_serial_no=? AND l_date>? AND l_date<?)"},
        {"SEARCH c ", "tcl_quote", "(vc_inter_code=? AND l_date=?)"},
        {"SEARCH f ", "thisfuturesinfo", "(vc_inter_code=? AND l_date=?)"},
        {"SEARCH m ", "tfuturesinfo", "(vc_inter_code=?)"}}},
      {"index futures volumes before a day",
       FutureVolumesSql(oldest, newest), {},
       {"SEARCH a ", "tcl_quote_type", "(c_stock_type=? AND l_date>? AND l_date<?)"}, {},
       {{"tcl_quote_part", "c_stock_type"}}, {"c_stock_type", "l_date < ", "l_date >= "},
       false, true},
      // The trend analysis: a scheme's positions after the start date with their day's
      // quote, and a long scheme's purchase list with its day's quote by report code.
      {"positions of a scheme after a day with their quotes",
       TrendPositionSql(env.shortScheme), {start, start},
       {}, {},
       {{"thisinstancestock_pkey"}, {"tcl_quote_part", "_pkey"}, {"thisfuturesinfo_pkey"}},
       {"vc_inter_code", "l_date = a_1.l_date", "l_date > "},
       false, true,
       {{"SEARCH a ", "thisinstancestock", "(l_batch_serial_no=? AND l_date>?)"},
        {"SEARCH c ", "tcl_quote", "(vc_inter_code=? AND l_date=?)"},
        {"SEARCH f ", "thisfuturesinfo", "(vc_inter_code=? AND l_date=?)"}},
       {"SCAN p"}},
      {"purchase list of a long scheme with its quotes",
       LongHedgeStockSql(env.longScheme), {start, start},
       {}, {},
       // Here a long scheme buys a fifth of the shares: PostgreSQL reads the window's
       // partitions whole and hashes them.
       {{"thiscl_longhedgestock_pkey"}},
       {"l_scheme_id = ", "l_date >= "},
       true, true,
       {{"SEARCH a ", "thiscl_longhedgestock", "(l_scheme_id=? AND l_date>?)"},
        {"SEARCH c ", "tcl_quote_report", "(vc_report_code=? AND c_market_no=? AND l_date=?)"}},
       // Today's purchase lists, a few rows a long scheme, may be read whole.
       {"SCAN t", "SCAN a"}},
      // The trend analysis's holdings of a long scheme on a past day.
      {"purchase list of a long scheme on a past day",
       PastPurchaseListSql(env.longScheme), {start},
       {"SEARCH a ", "(l_scheme_id=? AND l_date=?)"}, {},
       {{"thiscl_longhedgestock_pkey"}}, {"l_scheme_id = ", "l_date = "},
       false, false,
       {{"SEARCH a ", "thiscl_longhedgestock", "(l_scheme_id=? AND l_date=?)"},
        {"SEARCH h ", "thisstockinfo_report", "(vc_report_code=? AND c_market_no=? AND l_date=?)"},
        {"SEARCH s ", "tstockinfo_report", "(vc_report_code=? AND c_market_no=?)"}}},
      // The trend analysis's back-fill: the history days of a scheme's positions and
      // purchase list without a priced quote.
      {"history days of a scheme without a quote",
       SchemeQuoteGapsSql(env.shortScheme), {start, start, start, start},
       {}, {},
       {{"thisinstancestock_pkey"}},
       {},
       true, true,
       {{"SEARCH a ", "thisinstancestock", "(l_batch_serial_no=? AND l_date>?)"},
        {"SEARCH c ", "sqlite_autoindex_tcl_quote_1", "(vc_inter_code=? AND l_date=?)"},
        {"SEARCH c ", "tcl_quote_report", "(vc_report_code=? AND c_market_no=? AND l_date=?)"},
        // A purchase-list row's share of its day, else of today, by report code.
        {"SEARCH h ", "thisstockinfo_report", "(vc_report_code=? AND c_market_no=? AND l_date=?)"},
        {"SEARCH s ", "tstockinfo_report", "(vc_report_code=? AND c_market_no=?)"}},
       {"SCAN g"}},
  };
}

TEST(QuotePlans, ReadTheQuoteTablesByTheirKeysWithinTheWindow) {
  ASSERT_NO_THROW(Env());
  ASSERT_EQ(Env().days.size(), static_cast<std::size_t>(kWindowDays));
  ASSERT_FALSE(Env().windowPartitions.empty());
  for (const PlanCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<PlanLine> plan = Explain(c.sql, c.params);
    SCOPED_TRACE(Text(plan));
    ASSERT_FALSE(plan.empty());
    if (!Env().db->IsPostgres()) {
      std::vector<std::string> loops;
      for (const PlanLine& line : plan) {
        // A SCAN reads a whole table (or index) from end to end.
        const bool result = std::find(c.sqliteResultScans.begin(), c.sqliteResultScans.end(),
                                      line.text) != c.sqliteResultScans.end();
        if (!result) {
          EXPECT_NE(line.text.rfind("SCAN ", 0), 0U) << line.text;
        }
        if (line.parent == 0 && line.text.rfind("SEARCH ", 0) == 0) loops.push_back(line.text);
      }
      for (const std::vector<std::string>& words : c.sqliteSearches) {
        bool found = false;
        for (const PlanLine& line : plan) {
          found = found || (line.text.rfind("SEARCH ", 0) == 0 && HasAll(line.text, words));
        }
        EXPECT_TRUE(found) << words.back();
      }
      if (!c.sqliteSearches.empty()) continue;
      ASSERT_FALSE(loops.empty());
      EXPECT_TRUE(HasAll(loops.front(), c.sqliteOuter)) << loops.front();
      for (const std::string& loop : loops) EXPECT_TRUE(HasAll(loop, c.sqliteEachLoop)) << loop;
      continue;
    }
    for (const std::vector<std::string>& words : c.pgIndexScans) {
      bool found = false;
      for (const PlanLine& line : plan) {
        found = found || (line.text.find("Index") != std::string::npos && HasAll(line.text, words));
      }
      EXPECT_TRUE(found) << words.front();
    }
    bool condition = c.pgIndexCond.empty();
    for (const PlanLine& line : plan) {
      const bool isCondition = line.text.find("Index Cond: ") != std::string::npos;
      condition = condition || (isCondition && HasAll(line.text, c.pgIndexCond));
      // The calendar as the outer loop probes the quotes once per day.
      EXPECT_FALSE(isCondition && line.text.find("= b.l_date") != std::string::npos) << line.text;
      if (!c.pgSeqScan) {
        EXPECT_EQ(line.text.find("Seq Scan on tcl_quote"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("Seq Scan on this"), std::string::npos) << line.text;
      }
    }
    EXPECT_TRUE(condition);
    if (c.readsQuoteTable) {
      const std::set<std::string> read = PartitionsRead(plan);
      EXPECT_FALSE(read.empty());
      for (const std::string& partition : read) {
        EXPECT_EQ(Env().windowPartitions.count(partition), 1U) << partition;
      }
    }
  }
}

}  // namespace
