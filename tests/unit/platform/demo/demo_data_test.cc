// `ifdb init --demo` on the backend this executable is built for: the invariants the
// analyses rely on, checked on a small data set (8 stocks, 1 year, 2 schemes) against
// rules written out here from their description (calendar, contract calendar,
// holdings arithmetic), and determinism of the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cipher/des_cipher.h"
#include "schema_test_env.h"
#include "support/temp_dir.h"

namespace {

// Seed of the shared data set. The command tests use kSeed + 1 when they need a data set that
// differs from it.
constexpr int kSeed = 7;
// The key given to ifdb when the data is generated must be the one used to decrypt the stored
// password, so both sides take it from here. The option cases below refuse a key longer than 15
// characters; this one has 11.
constexpr char kKey[] = "DemoTestKey";
// Options() passes no --end, so this is the end date the command is expected to choose by itself.
constexpr int kEnd = 20241231;
// Number of trading days, counted back from the system date and including it, on which tcl_quote
// lacks some of the rows that thisstockinfo has.
constexpr int kRecentDaysOutsideQuotes = 3;

// The text starts with a space because callers append it directly to the target arguments. It
// gives neither an end date nor an admin password, so tests built on it also check those defaults.
std::string Options(int seed) {
  return " --demo --stocks 8 --years 1 --schemes 2 --seed " + std::to_string(seed) + " --key " +
         kKey;
}

// A demo database of this backend; generation failures fail the calling test.
std::unique_ptr<SchemaDb> Generate(int seed) {
  // Each call starts from an empty database of its own, so the result may be compared with Demo()
  // or overwritten without touching the shared data.
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  const IfdbResult run = RunIfdb("init " + db->IfdbTarget() + Options(seed), db->IfdbStdin());
  if (run.status != 0) {
    // ADD_FAILURE records the failure and lets the function go on to its return; the ASSERT macros
    // cannot be used in a function that returns a value. Callers must therefore check for null
    // before using the result.
    ADD_FAILURE() << "ifdb init --demo: status " << run.status << "\n" << run.err;
    return nullptr;
  }
  return db;
}

// The data set shared by the tests of this file: generated once, read only.
SchemaDb& Demo() {
  // A function-local static is initialised on the first call only. If generation fails, the null
  // pointer stays stored, so later tests do not generate again but end in the throw below, which
  // GoogleTest reports as a failure of the test that called.
  static std::unique_ptr<SchemaDb> db = Generate(kSeed);
  if (db == nullptr) throw std::runtime_error("no demo database");
  return *db;
}

// SQL null becomes 0, as for a sum over no rows. Text that does not begin with a number makes
// stoll throw, which fails the test instead of yielding a wrong value.
int64_t Int(const std::optional<std::string>& v) { return v.has_value() ? std::stoll(*v) : 0; }
double Real(const std::optional<std::string>& v) { return v.has_value() ? std::stod(*v) : 0; }
std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }

// Reads the first column of each row and keeps the order of the query, so a caller that needs
// ascending dates must put order by in the SQL.
std::vector<int> Dates(SchemaDb& db, const std::string& sql) {
  std::vector<int> out;
  for (const Row& r : db.Query(sql)) out.push_back(static_cast<int>(Int(r[0])));
  return out;
}

void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends exactly as given. The password file test writes a carriage return
  // before the newline and depends on both bytes reaching the file.
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A fatal assertion leaves only this helper, not the test that called it, and is allowed here
  // because the function returns void.
  ASSERT_TRUE(out.good()) << path;
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

// --- dates, written out independently of the generator -----------------------------

std::chrono::year_month_day Ymd(int date) {
  // Splits a yyyymmdd number by division: 20240229 gives 2024, then 202402 % 100 = 2, then 29.
  // Nothing checks that the date exists, so callers pass real calendar days.
  return std::chrono::year_month_day{std::chrono::year{date / 10000},
                                     std::chrono::month{static_cast<unsigned>(date / 100 % 100)},
                                     std::chrono::day{static_cast<unsigned>(date % 100)}};
}
// The inverse of Ymd. Going through sys_days yields a normalised date, which NextDay uses to cross
// month and year ends.
int DateOf(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return static_cast<int>(ymd.year()) * 10000 +
         static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
         static_cast<int>(static_cast<unsigned>(ymd.day()));
}
unsigned WeekdayOf(int date) {
  // c_encoding counts from Sunday = 0 to Saturday = 6. The comparisons with 0, 5 and 6 in this
  // file rest on that numbering.
  return std::chrono::weekday{std::chrono::sys_days{Ymd(date)}}.c_encoding();
}
// Adding 1 to the yyyymmdd number would break at a month end; adding a day to the serial day turns
// 20240229 into 20240301.
int NextDay(int date) { return DateOf(std::chrono::sys_days{Ymd(date)} + std::chrono::days{1}); }
// Signed number of days that leaves out the start day: 20240101 to 20241231 gives 365, although
// the leap year has 366 days. Callers that count both ends add 1.
int DaysBetween(int from, int to) {
  return static_cast<int>(
      (std::chrono::sys_days{Ymd(to)} - std::chrono::sys_days{Ymd(from)}).count());
}

int ThirdFriday(int year, int month) {
  int fridays = 0;
  // The loop needs no upper bound, since the third Friday of a month falls on the 21st at the
  // latest and the day number stays valid until then. January 2024 has Fridays on the 5th, 12th
  // and 19th, so the result is 20240119.
  for (int day = 1;; ++day) {
    const int date = year * 10000 + month * 100 + day;
    // The order of the two conditions matters: short-circuit evaluation raises the counter on
    // Fridays alone.
    if (WeekdayOf(date) == 5 && ++fridays == 3) return date;
  }
}

// The exchanges' calendar as the table holds it, with the module's trading-day rule:
// a date itself when it is a trading day, else the first trading day after it.
class TableCalendar {
 public:
  // The trading days must be ascending because OnOrAfter searches them by bisection. The first and
  // last dates are taken from the whole table, closed days included, so they give the span the
  // calendar covers and not the first and last trading day.
  explicit TableCalendar(SchemaDb& db)
      : trading_(Dates(db,
                       "select l_date from tmarkettradeday where vc_tradeday_type = '00' "
                       "and c_trade_flag = '1' order by l_date")),
        first_(static_cast<int>(Int(db.Query("select min(l_date) from tmarkettradeday")[0][0]))),
        last_(static_cast<int>(Int(db.Query("select max(l_date) from tmarkettradeday")[0][0]))) {}

  // Both ends count as covered. Callers ask this before they rely on OnOrAfter for a date that may
  // lie past the end of the table.
  bool Covers(int date) const { return date >= first_ && date <= last_; }
  // Finds the first trading day not before the date. Saturday 20240217 gives 20240219, the Monday
  // on which trading resumes after the Spring Festival; a trading day gives itself.
  int OnOrAfter(int date) const {
    const auto it = std::lower_bound(trading_.begin(), trading_.end(), date);
    // 0 stands for "no trading day left in the table". It compares lower than any real date, so it
    // must not be taken for one.
    return it == trading_.end() ? 0 : *it;
  }
  const std::vector<int>& trading() const { return trading_; }

  // The contract code of `kind` on `date` (current month, next month, the two quarter
  // months after), n = 0.
  std::string ContractCode(int date, const std::string& prefix, int kind) const {
    int yy = date / 10000 % 100;
    int mm = date / 100 % 100;
    // The front month moves on only after its settlement day. With settlement on 20240119, kind 0
    // of IF is IF2401ZJ on that day and IF2402ZJ on the next trading day. The later kinds are
    // counted from the month found here, so this step must come first.
    if (OnOrAfter(ThirdFriday(date / 10000, mm)) < date) {
      // After the December settlement the front month is January of the next year.
      if (++mm == 13) {
        mm = 1;
        ++yy;
      }
    }
    if (kind == 1) mm += 1;
    // Moves to the first month of the March, June, September, December cycle that lies after the
    // next month. From January: 4 - 2 % 3 = 2, giving March. From February: 4 - 3 % 3 = 4, giving
    // June, since March is already the next-month contract.
    if (kind == 2) mm += 4 - (mm + 1) % 3;
    // One quarter beyond kind 2, hence 7 in place of 4: from January it adds 5 and gives June,
    // from February it adds 7 and gives September.
    if (kind == 3) mm += 7 - (mm + 1) % 3;
    // One subtraction is enough, as the largest value is 11 + 7 = 18. From December, kind 2 gives
    // 12 + 3 = 15, which becomes March of the following year.
    if (mm > 12) {
      mm -= 12;
      ++yy;
    }
    char code[16];
    // Two digits each for year and month keep the code at fixed positions, which the settlement
    // test uses to read them back. A two-letter prefix gives 8 characters, such as IF2403ZJ, well
    // within the buffer.
    std::snprintf(code, sizeof code, "%s%02d%02dZJ", prefix.c_str(), yy, mm);
    return code;
  }

 private:
  std::vector<int> trading_;
  int first_;
  int last_;
};

// Terms of one futures family. The prefix starts its contract codes, the index is the value
// expected in vc_target_code, and the multiple turns a price into the value of one contract.
struct IndexFutures {
  const char* index;
  const char* prefix;
  int multiple;
  double margin;
};
// Three families with four contract months each make twelve listed contracts per trading day. The
// row counts in the quote tests follow from this table and have to change with it.
constexpr IndexFutures kIndexFutures[] = {
    {"000300SS", "IF", 300, 0.12}, {"000905SS", "IC", 200, 0.14}, {"000016SS", "IH", 300, 0.12}};

// The date the tests call today. Current tables are expected to hold this day; what the history
// tables hold for it differs from table to table.
int SystemDate(SchemaDb& db) {
  return static_cast<int>(Int(db.Query("select l_init_date from tsysteminfo")[0][0]));
}

// --- calendar ------------------------------------------------------------------------

TEST(DemoCalendar, FlagsWeekendsAndTheExchangeHolidays) {
  SchemaDb& db = Demo();
  const std::vector<Row> rows = db.Query(
      "select l_date, c_trade_flag from tmarkettradeday where vc_tradeday_type = '00' "
      "order by l_date");
  ASSERT_FALSE(rows.empty());
  // Keyed by date, so the first and last entries are the ends of the calendar. Repeated rows for
  // one date would fall together into one entry.
  std::map<int, std::string> flag;
  for (const Row& r : rows) flag[static_cast<int>(Int(r[0]))] = Text(r[1]);
  const int first = flag.begin()->first;
  const int last = flag.rbegin()->first;
  // One year back from the end date, both ends included: the year ending on 20241231 starts on
  // 20240101.
  EXPECT_EQ(first, 20240101);
  EXPECT_EQ(last, kEnd);
  // With no gap the map holds one entry per calendar day, here 365 + 1 = 366.
  EXPECT_EQ(static_cast<int>(flag.size()), DaysBetween(first, last) + 1)
      << "a calendar day is missing";
  int trading = 0;
  // Steps through the calendar itself instead of the rows, so that a date the table lacks is still
  // visited. Comparing yyyymmdd numbers orders them by date.
  for (int date = first; date <= last; date = NextDay(date)) {
    const unsigned weekday = WeekdayOf(date);
    if (weekday == 0 || weekday == 6) {
      EXPECT_EQ(flag[date], "0") << date;
    }
    trading += flag[date] == "1" ? 1 : 0;
  }
  // The total is held to a range only; the table of single days below fixes which dates are open
  // or closed.
  EXPECT_GE(trading, 235);
  EXPECT_LE(trading, 250);

  // The 2024 closures of the Shanghai exchange on weekdays, and trading days beside them.
  static const struct {
    int date;
    const char* flag;
  } kDays[] = {
      {20240101, "0"}, {20240102, "1"},                                    // New Year
      {20240208, "1"}, {20240212, "0"}, {20240214, "0"}, {20240216, "0"},  // Spring Festival
      {20240219, "1"}, {20240404, "0"}, {20240408, "1"},                   // Qingming
      {20240501, "0"}, {20240503, "0"}, {20240506, "1"},                   // Labour Day
      {20240610, "0"}, {20240611, "1"},                                    // Dragon Boat
      {20240917, "0"}, {20240918, "1"},                                    // Mid-Autumn
      {20241001, "0"}, {20241004, "0"}, {20241007, "0"}, {20241008, "1"},  // National Day
      {20241231, "1"},
  };
  for (const auto& c : kDays) {
    SCOPED_TRACE(c.date);
    // Looking up a date the map lacks inserts an empty text, which equals neither flag, so a
    // missing day fails here too.
    EXPECT_EQ(flag[c.date], c.flag);
  }
  EXPECT_EQ(SystemDate(db), 20241231);
}

// --- futures -------------------------------------------------------------------------

TEST(DemoFutures, ListsEveryContractOfTheContractCalendar) {
  SchemaDb& db = Demo();
  const TableCalendar calendar(db);
  // The system date limits the expected contracts; trading days after it must not contribute any.
  const int today = SystemDate(db);
  std::set<std::tuple<int, std::string, std::string, int>> expected;  // date, code, index, kind
  for (int date : calendar.trading()) {
    // Leaving the loop is enough because the trading days are in ascending order.
    if (date > today) break;
    for (const IndexFutures& f : kIndexFutures) {
      for (int kind = 0; kind < 4; ++kind) {
        // ContractCode counts the kinds from 0 while l_kind_no counts from 1, hence kind + 1.
        expected.emplace(date, calendar.ContractCode(date, f.prefix, kind), f.index, kind + 1);
      }
    }
  }
  std::set<std::tuple<int, std::string, std::string, int>> history;
  for (const Row& r :
       db.Query("select l_date, vc_inter_code, vc_target_code, l_kind_no from thisfuturesinfo")) {
    history.emplace(static_cast<int>(Int(r[0])), Text(r[1]), Text(r[2]),
                    static_cast<int>(Int(r[3])));
  }
  // Comparing whole sets catches a missing contract, an extra one, and a right contract stored
  // with the wrong index or kind. Comparing counts would let two such errors cancel out.
  EXPECT_EQ(history, expected);

  std::set<std::tuple<int, std::string, std::string, int>> current;
  for (const Row& r :
       db.Query("select l_date, vc_inter_code, vc_target_code, l_kind_no from tfuturesinfo "
                "where c_status in ('1', '2')")) {
    current.emplace(static_cast<int>(Int(r[0])), Text(r[1]), Text(r[2]),
                    static_cast<int>(Int(r[3])));
  }
  std::set<std::tuple<int, std::string, std::string, int>> listed_today;
  for (const auto& e : expected) {
    if (std::get<0>(e) == today) listed_today.insert(e);
  }
  // The date is part of each entry, so a row with status 1 or 2 that is left over from an earlier
  // day makes the sets differ.
  EXPECT_EQ(current, listed_today);
}

// Works on one row per contract. The settlement date is read as both minimum and maximum, so that
// equality of the two proves it is the same on every day the contract is listed; the multiple is
// handled in the same way.
TEST(DemoFutures, SettleOnTheThirdFridayOrTheNextTradingDay) {
  SchemaDb& db = Demo();
  const TableCalendar calendar(db);
  const int today = SystemDate(db);
  const std::vector<Row> rows = db.Query(
      "select vc_inter_code, min(l_last_settlement_date), max(l_last_settlement_date), "
      "max(l_date), "
      "min(l_multiple), max(l_multiple), max(vc_target_code) from thisfuturesinfo group by "
      "vc_inter_code");
  ASSERT_FALSE(rows.empty());
  for (const Row& r : rows) {
    const std::string code = Text(r[0]);
    SCOPED_TRACE(code);
    // Reads the month back from the code: IF2403ZJ has 24 at position 2 and 03 at position 4,
    // giving March 2024.
    const int year = 2000 + std::stoi(code.substr(2, 2));
    const int month = std::stoi(code.substr(4, 2));
    const int settle = static_cast<int>(Int(r[1]));
    EXPECT_EQ(Int(r[2]), settle);
    const int friday = ThirdFriday(year, month);
    // Quarter-month contracts listed late in the year settle after the last calendar day, so the
    // table can confirm the exact date only for Fridays it covers.
    if (calendar.Covers(friday)) {
      EXPECT_EQ(settle, calendar.OnOrAfter(friday));
      // Listed up to its settlement day inclusive.
      if (settle <= today) {
        // Only a contract that has already settled can show its final listing day; for the others
        // the newest row is simply today's.
        EXPECT_EQ(Int(r[3]), settle);
      }
    } else {
      EXPECT_GE(settle, friday);
      // Without calendar rows the exact day is unknown, so the check allows some days for a
      // closure around the Friday but still demands a weekday.
      EXPECT_LE(DaysBetween(friday, settle), 10);
      EXPECT_NE(WeekdayOf(settle), 0u);
      EXPECT_NE(WeekdayOf(settle), 6u);
    }
    for (const IndexFutures& f : kIndexFutures) {
      // With a start position of 0, rfind matches at the beginning of the text only, which makes
      // this a prefix test without scanning the rest of the code.
      if (code.rfind(f.prefix, 0) != 0) continue;
      EXPECT_EQ(Text(r[6]), f.index);
      EXPECT_EQ(Int(r[4]), f.multiple);
      EXPECT_EQ(Int(r[5]), f.multiple);
    }
  }
}

// Puts each futures row beside its own quote row and the quote of its index on the same day. The
// joins are inner joins, so a futures row without a partner is not seen here; the quote tests
// check that every futures row has its quote row.
TEST(DemoFutures, PricesStayNearTheIndexAndSettleAtIt) {
  SchemaDb& db = Demo();
  const std::vector<Row> rows = db.Query(
      "select f.vc_inter_code, f.l_date, f.en_price, i.en_last_price, f.l_last_settlement_date, "
      "s.l_market_deal_amount, f.en_position_amount_pre "
      "from thisfuturesinfo f join thisstockinfo s on s.vc_inter_code = f.vc_inter_code and "
      "s.l_date = f.l_date "
      "join thisstockinfo i on i.vc_inter_code = f.vc_target_code and i.l_date = f.l_date");
  ASSERT_FALSE(rows.empty());
  int settlements = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(Text(r[0]) + " " + Text(r[1]));
    const double settle = Real(r[2]);
    const double index = Real(r[3]);
    EXPECT_LT(std::fabs(settle / index - 1), 0.05);
    // The row of the settlement day itself, where the futures price must meet the index instead of
    // merely staying within 5 % of it.
    if (Int(r[1]) == Int(r[4])) {
      ++settlements;
      // Rounding to a tick of 0.2 moves a price by at most 0.1: an index of 3500.13 becomes
      // 3500.2, which is 0.07 away. The added 1e-9 absorbs binary rounding at the limit.
      EXPECT_LE(std::fabs(settle - index), 0.1 + 1e-9);  // the index on the futures' tick
    }
    // Traded volume and the previous open interest must be positive on every listed day, the first
    // one included.
    EXPECT_GT(Int(r[5]), 0);
    EXPECT_GT(Real(r[6]), 0);
  }
  // Ensures the settlement check really ran: three families with at least eleven monthly
  // settlements each within the year.
  EXPECT_GE(settlements, 3 * 11);
}

// --- quotes --------------------------------------------------------------------------

TEST(DemoQuotes, OneHistoryRowPerSecurityAndTradingDay) {
  SchemaDb& db = Demo();
  const int today = SystemDate(db);
  // Trading days up to the system date; their number is the exact row count expected for each
  // share and index.
  const std::vector<int> days = Dates(
      db,
      "select l_date from tmarkettradeday where vc_tradeday_type = '00' and c_trade_flag = '1' "
      "and l_date <= " +
          std::to_string(today) + " order by l_date");
  // Counts quote rows dated on a day that is not a trading day. Together with the per-security
  // counts below this shows that shares and indices have a row on each trading day.
  EXPECT_EQ(
      Int(db.Query("select count(*) from thisstockinfo a where not exists (select 1 from "
                   "tmarkettradeday t where t.vc_tradeday_type = '00' and t.c_trade_flag = '1' "
                   "and t.l_date = a.l_date)")[0][0]),
      0);
  // Shares and indices every day; futures on the days they are listed.
  const std::vector<Row> counts = db.Query(
      "select vc_inter_code, c_market_no, c_stock_type, count(*), count(distinct l_date) from "
      "thisstockinfo "
      "group by vc_inter_code, c_market_no, c_stock_type");
  int shares = 0;
  int indices = 0;
  for (const Row& r : counts) {
    SCOPED_TRACE(Text(r[0]));
    // The number of rows equals the number of distinct dates only when no day is stored twice for
    // the security.
    EXPECT_EQ(Int(r[3]), Int(r[4]));
    // Market 7 holds the futures, which are listed for part of the year only, so the full day
    // count does not apply. Their days are compared with thisfuturesinfo further down.
    if (Text(r[1]) == "7") {
      EXPECT_EQ(Text(r[2]), "R");
      continue;
    }
    EXPECT_EQ(Int(r[3]), static_cast<int64_t>(days.size()));
    shares += Text(r[2]) == "1" ? 1 : 0;
    indices += Text(r[2]) == "Z" ? 1 : 0;
  }
  EXPECT_EQ(shares, 8);
  EXPECT_EQ(indices, 3);
  // This query and the next look in opposite directions: no futures row without a quote row, and
  // no futures quote without a futures row. Both are needed to show that the two tables cover the
  // same contract days.
  EXPECT_EQ(
      Int(db.Query(
          "select count(*) from thisfuturesinfo f where not exists (select 1 from "
          "thisstockinfo s where s.vc_inter_code = f.vc_inter_code and s.l_date = f.l_date)")[0]
                                                                                             [0]),
      0);
  EXPECT_EQ(
      Int(db.Query("select count(*) from thisstockinfo s where s.c_market_no = '7' and not exists "
                   "(select 1 from thisfuturesinfo f where s.vc_inter_code = f.vc_inter_code and "
                   "s.l_date = f.l_date)")[0][0]),
      0);
  // Today's securities: every share and index, and today's contracts.
  EXPECT_EQ(Int(db.Query("select count(*) from tstockinfo where c_market_no <> '7' and l_date = " +
                         std::to_string(today))[0][0]),
            11);
  // Three families with four contract months each.
  EXPECT_EQ(Int(db.Query("select count(*) from tstockinfo where c_market_no = '7' and l_date = " +
                         std::to_string(today))[0][0]),
            12);
  // 11 + 12 = 23, so the table holds nothing besides the rows of today counted above.
  EXPECT_EQ(Int(db.Query("select count(*) from tstockinfo")[0][0]), 23);
}

TEST(DemoQuotes, QuoteTableCopiesTheHistoryButForTheLastDays) {
  SchemaDb& db = Demo();
  const std::vector<int> days = Dates(
      db,
      "select l_date from tmarkettradeday where vc_tradeday_type = '00' and c_trade_flag = '1' "
      "and l_date <= (select l_init_date from tsysteminfo) order by l_date");
  // The index below is an unsigned subtraction and would wrap around if there were fewer days than
  // are left out.
  ASSERT_GT(days.size(), static_cast<size_t>(kRecentDaysOutsideQuotes));
  // The third trading day from the end, with the system date as the last. For a list ending
  // 20241227, 20241230, 20241231 this is 20241227.
  const int first_missing = days[days.size() - kRecentDaysOutsideQuotes];
  // Every quote is a history row with the same prices (futures: with their settlement).
  EXPECT_EQ(
      Int(db.Query(
          "select count(*) from tcl_quote q left join thisstockinfo s on s.vc_inter_code = "
          "q.vc_inter_code and s.l_date = q.l_date left join thisfuturesinfo f on f.vc_inter_code "
          "= "
          "q.vc_inter_code and f.l_date = q.l_date where s.l_date is null or q.en_close_price <> "
          "s.en_last_price or q.en_yesterday_close_price <> s.en_yesterday_close_price or "
          "q.en_open_price <> s.en_open_price or q.en_high_price <> s.en_max_price or "
          "q.en_low_price <> s.en_min_price or q.c_stock_type <> s.c_stock_type or "
          "q.c_stop_flag <> s.c_stop_flag or q.vc_report_code <> s.vc_report_code or "
          "q.l_market_deal_amount <> s.l_market_deal_amount or "
          "(q.c_market_no = '7' and (q.en_settle_price <> f.en_price or "
          "q.en_presettle_price <> f.en_pre_price)) or "
          "(q.c_market_no <> '7' and (q.en_settle_price <> s.en_last_price or "
          "q.en_presettle_price <> s.en_yesterday_close_price))")[0][0]),
      0);
  // What tcl_quote lacks lies in the last days: shares, indices and far quarter months.
  const std::vector<Row> missing = db.Query(
      "select s.l_date, s.c_market_no, f.l_kind_no from thisstockinfo s left join thisfuturesinfo "
      "f on "
      "f.vc_inter_code = s.vc_inter_code and f.l_date = s.l_date where not exists (select 1 from "
      "tcl_quote q "
      "where q.vc_inter_code = s.vc_inter_code and q.l_date = s.l_date)");
  // Per day 8 shares, 3 indices and two quarter months of three families are left out: 3 * (11 +
  // 6) = 51 rows. An exact count shows that these rows are all absent, and the loop below that
  // nothing else is.
  EXPECT_EQ(missing.size(), kRecentDaysOutsideQuotes * (11 + 3 * 2));
  for (const Row& r : missing) {
    SCOPED_TRACE(Text(r[0]));
    // Quotes older than the last days must be complete, so no absent row may be dated earlier.
    EXPECT_GE(Int(r[0]), first_missing);
    // The contracts of the current and next month are expected in tcl_quote up to today; only the
    // two later kinds may be absent.
    if (Text(r[1]) == "7") {  // l_kind_no 3 and 4: the quarter months
      EXPECT_GE(Int(r[2]), 3);
    }
  }
}

TEST(DemoQuotes, PreviousClosesAreTheClosesOfTheDayBefore) {
  SchemaDb& db = Demo();
  // Each query counts the rows that break its rule, so 0 is the passing result. Where lag is used,
  // the first row of a security has no predecessor and is skipped; lag takes the previous stored
  // row, so weekends and holidays need no special handling.
  static const struct {
    const char* what;
    const char* sql;
  } kChecks[] = {
      {"thisstockinfo previous close",
       "select count(*) from (select en_yesterday_close_price y, lag(en_last_price) over "
       "(partition by "
       "vc_inter_code order by l_date) p from thisstockinfo) x where p is not null and y <> p"},
      {"thisfuturesinfo previous settlement",
       "select count(*) from (select en_pre_price y, lag(en_price) over (partition by "
       "vc_inter_code "
       "order by l_date) p from thisfuturesinfo) x where p is not null and y <> p"},
      {"thisfuturesinfo previous open interest",
       "select count(*) from thisfuturesinfo f join (select vc_inter_code, l_date, "
       "lag(l_total_amount) over "
       "(partition by vc_inter_code order by l_date) p from thisstockinfo where c_market_no = '7') "
       "s "
       "on s.vc_inter_code = f.vc_inter_code and s.l_date = f.l_date where s.p is not null and "
       "f.en_position_amount_pre <> s.p"},
      {"tstockinfo against the history",
       "select count(*) from tstockinfo c join thisstockinfo s on s.vc_inter_code = "
       "c.vc_inter_code and "
       "s.l_date = c.l_date where c.en_last_price <> s.en_last_price or "
       "c.en_yesterday_close_price <> s.en_yesterday_close_price"},
      {"tfuturesinfo against the history",
       "select count(*) from tfuturesinfo c join thisfuturesinfo s on s.vc_inter_code = "
       "c.vc_inter_code "
       "and s.l_date = c.l_date where c.en_price <> s.en_price or c.en_pre_price <> "
       "s.en_pre_price"},
      {"suspended shares keep their close",
       "select count(*) from thisstockinfo where c_stop_flag = '1' and (en_last_price <> "
       "en_yesterday_close_price or en_open_price <> en_last_price or en_max_price <> "
       "en_last_price or "
       "en_min_price <> en_last_price or l_market_deal_amount <> 0)"},
      {"prices within the day's range",
       "select count(*) from thisstockinfo where en_min_price > en_last_price or en_max_price < "
       "en_last_price "
       "or en_min_price > en_open_price or en_max_price < en_open_price or en_min_price <= 0"},
  };
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Int(db.Query(c.sql)[0][0]), 0);
  }
  // Without at least one suspended day the check of suspended shares above would pass on no rows
  // at all.
  EXPECT_GT(Int(db.Query("select count(*) from thisstockinfo where c_stop_flag = '1'")[0][0]), 0)
      << "no suspension day";
  // Shares move within the exchanges' 10 % limit (a cent of rounding aside).
  EXPECT_EQ(
      Int(db.Query(
          "select count(*) from thisstockinfo where c_stock_type = '1' and "
          "abs(en_last_price - en_yesterday_close_price) > 0.1 * en_yesterday_close_price + 0.01")
              [0][0]),
      0);
}

// --- holdings ------------------------------------------------------------------------

struct Holding {
  int date = 0;
  // Read from l_batch_serial_no, which the schemes refer to as l_instance_id.
  int instance = 0;
  std::string code;
  std::string market;
  // 1 marks a long position; sign() treats any other value as short.
  std::string flag;
  // Amount left after the day's trades. Adding the amount sold that day gives what was available
  // for sale, which is the base for splitting the cost.
  int64_t current = 0;
  int64_t sale = 0;
  // Figures carried in from the day before. The invested amount keeps growing with purchases,
  // while begin_invest is reduced by the cost of what was sold.
  double begin_invest = 0, begin_buy_invest = 0, begin_total_profit = 0;
  // Money moved on the day itself, with fees kept apart because their effect depends on the
  // direction of the position.
  double buy_balance = 0, buy_fee = 0, sale_balance = 0, sale_fee = 0;
  double acc = 0, pre_acc = 0;

  // Lets one formula serve both directions: a short position gains when the price falls, and a fee
  // reduces the proceeds of its opening sale instead of raising a cost.
  double sign() const { return flag == "1" ? 1 : -1; }
  // The tracking's reading: gross cost, cost of what is held, realised profit.
  double Gross() const { return buy_balance + begin_invest + sign() * buy_fee; }
  // Takes out the sold part at average cost. With Gross() = 1000, 60 held and 40 sold, the cost
  // left is 1000 - 40 * 1000 / 100 = 600. When nothing was held or sold, Gross() is returned
  // unchanged, which avoids a division by zero.
  double Cost() const {
    const double held = static_cast<double>(current + sale);
    return held > 0 ? Gross() - static_cast<double>(sale) * Gross() / held : Gross();
  }
  // Adds the day's result to the profit carried in. For a long position whose sold part cost 400,
  // sold for 450 with a fee of 2, it adds 450 - 2 - 400 = 48. For a short position opened at 400
  // and closed at 380 with a fee of 2, it adds -(380 + 2 - 400) = 18.
  double Realised() const {
    const double held = static_cast<double>(current + sale);
    const double sold = held > 0 ? static_cast<double>(sale) * Gross() / held : 0;
    return begin_total_profit + sign() * (sale_balance - sign() * sale_fee - sold);
  }
};

// Serves both the history and the current table, which share these columns. Rows come back by
// instance, then date, then code, and the day-to-day test needs the dates of an instance in
// ascending order.
std::vector<Holding> Holdings(SchemaDb& db, const std::string& table) {
  const std::vector<Row> rows = db.Query(
      "select l_date, l_batch_serial_no, vc_inter_code, c_market_no, c_position_flag, "
      "l_current_amount, "
      "l_sale_amount, en_begin_invest, en_begin_buy_invest, en_begin_total_profit, en_buy_balance, "
      "en_buy_fee, en_sale_balance, en_sale_fee, en_acc_profit, en_pre_acc_profit from " +
      table + " order by l_batch_serial_no, l_date, vc_inter_code");
  std::vector<Holding> out;
  for (const Row& r : rows) {
    Holding h;
    // The fields are filled by position, so the indices must be changed together with the select
    // list above.
    h.date = static_cast<int>(Int(r[0]));
    h.instance = static_cast<int>(Int(r[1]));
    h.code = Text(r[2]);
    h.market = Text(r[3]);
    h.flag = Text(r[4]);
    h.current = Int(r[5]);
    h.sale = Int(r[6]);
    h.begin_invest = Real(r[7]);
    h.begin_buy_invest = Real(r[8]);
    h.begin_total_profit = Real(r[9]);
    h.buy_balance = Real(r[10]);
    h.buy_fee = Real(r[11]);
    h.sale_balance = Real(r[12]);
    h.sale_fee = Real(r[13]);
    h.acc = Real(r[14]);
    h.pre_acc = Real(r[15]);
    out.push_back(h);
  }
  return out;
}

std::vector<Holding> AllHoldings(SchemaDb& db) {
  std::vector<Holding> all = Holdings(db, "thisinstancestock");
  const std::vector<Holding> today = Holdings(db, "tinstancestock");
  // Today's rows go after the whole history. The combined list is then no longer sorted by
  // instance, but within one instance the dates still ascend, because the history ends before the
  // system date.
  all.insert(all.end(), today.begin(), today.end());
  return all;
}

TEST(DemoSchemes, HoldingsReferenceListedSecurities) {
  SchemaDb& db = Demo();
  // Each query counts rows that point to something absent or carry a wrong date; every one must
  // return 0. The query text is used as the trace, so a failure shows which reference is broken.
  static const char* const kChecks[] = {
      // History rows: a quote of the security that day, a listed contract for futures.
      "select count(*) from thisinstancestock a where not exists (select 1 from thisstockinfo s "
      "where "
      "s.vc_inter_code = a.vc_inter_code and s.l_date = a.l_date and s.c_market_no = "
      "a.c_market_no)",
      "select count(*) from thisinstancestock a where a.c_market_no = '7' and not exists (select 1 "
      "from "
      "thisfuturesinfo f where f.vc_inter_code = a.vc_inter_code and f.l_date = a.l_date)",
      "select count(*) from tinstancestock a where not exists (select 1 from tstockinfo s where "
      "s.vc_inter_code = a.vc_inter_code and s.c_market_no = a.c_market_no)",
      "select count(*) from tinstancestock a where a.c_market_no = '7' and not exists (select 1 "
      "from "
      "tfuturesinfo f where f.vc_inter_code = a.vc_inter_code and f.l_date = a.l_date)",
      // Every holding belongs to a scheme's instance, dated from its add date.
      "select count(*) from thisinstancestock a where not exists (select 1 from tcl_hedgingscheme "
      "h where "
      "h.l_instance_id = a.l_batch_serial_no and h.l_add_date <= a.l_date and h.l_fund_id = "
      "a.l_fund_id)",
      "select count(*) from tinstancestock a where a.l_date <> (select l_init_date from "
      "tsysteminfo)",
      "select count(*) from thisinstancestock a where a.l_date >= (select l_init_date from "
      "tsysteminfo)",
      // Purchase lists name today's shares; their history has a quote every day.
      "select count(*) from tcl_longhedgestock a where not exists (select 1 from tstockinfo s "
      "where "
      "s.vc_report_code = a.vc_report_code and s.c_market_no = a.c_market_no)",
      "select count(*) from thiscl_longhedgestock a where not exists (select 1 from thisstockinfo "
      "s where "
      "s.vc_report_code = a.vc_report_code and s.c_market_no = a.c_market_no and s.l_date = "
      "a.l_date)",
      // Scheme history rows for the days of the holdings history.
      "select count(*) from (select distinct l_batch_serial_no, l_date from thisinstancestock) a "
      "where not "
      "exists (select 1 from thiscl_hedgingscheme h where h.l_instance_id = a.l_batch_serial_no "
      "and "
      "h.l_date = a.l_date)",
  };
  for (const char* sql : kChecks) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Int(db.Query(sql)[0][0]), 0);
  }
  // A history day for each trading day from the add date to the day before today.
  const std::vector<Row> spans = db.Query(
      "select h.l_scheme_id, h.c_scheme_type, (select count(distinct a.l_date) from "
      "thisinstancestock a where "
      "a.l_batch_serial_no = h.l_instance_id), (select count(*) from tmarkettradeday t where "
      "t.vc_tradeday_type "
      "= '00' and t.c_trade_flag = '1' and t.l_date >= h.l_add_date and t.l_date < (select "
      "l_init_date from "
      "tsysteminfo)), (select count(distinct a.l_date) from thiscl_longhedgestock a where "
      "a.l_scheme_id = "
      "h.l_scheme_id) from tcl_hedgingscheme h order by h.l_scheme_id");
  // Columns of a row: scheme, type, days with holdings, trading days from the add date up to but
  // excluding today, and days with a purchase list.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(Text(spans[0][1]), "2");  // a short scheme and a long one
  EXPECT_EQ(Text(spans[1][1]), "1");
  for (const Row& r : spans) {
    SCOPED_TRACE("scheme " + Text(r[0]));
    // Requires a history long enough to mean something; two equal counts of zero would otherwise
    // satisfy the next line.
    EXPECT_GT(Int(r[3]), 20);
    EXPECT_EQ(Int(r[2]), Int(r[3]));
    // The purchase list history is compared for the long scheme only, and there it must have an
    // entry on each trading day of the holdings history.
    if (Text(r[1]) == "1") {
      EXPECT_EQ(Int(r[4]), Int(r[3]));
    }
  }
}

// Compares the opening state of today with the closing state of the previous trading day, security
// by security. Cost() and Realised() compute from yesterday's row what today's row should carry
// in.
TEST(DemoSchemes, TodaysHoldingsAreTheLastHistoryDays) {
  SchemaDb& db = Demo();
  const int today = SystemDate(db);
  // The trading day before the system date, which after a weekend or holiday is more than one
  // calendar day back.
  const int yesterday =
      static_cast<int>(Int(db.Query("select max(l_date) from tmarkettradeday where "
                                    "vc_tradeday_type = '00' and c_trade_flag = '1' and l_date < " +
                                    std::to_string(today))[0][0]));
  std::map<std::pair<int, std::string>, Holding> last;
  for (const Holding& h : Holdings(db, "thisinstancestock")) {
    // A position closed out yesterday still has a history row with amount 0, but it must not
    // appear among today's holdings.
    if (h.date == yesterday && h.current > 0) last[{h.instance, h.code}] = h;
  }
  const std::vector<Holding> current = Holdings(db, "tinstancestock");
  ASSERT_FALSE(current.empty());
  // Equal sizes, together with each current row being found below, mean that no open position was
  // dropped.
  EXPECT_EQ(current.size(), last.size());
  for (const Holding& h : current) {
    SCOPED_TRACE(std::to_string(h.instance) + " " + h.code);
    const auto found = last.find({h.instance, h.code});
    // Must be fatal, because the iterator is dereferenced on the next line.
    ASSERT_NE(found, last.end());
    const Holding& y = found->second;
    EXPECT_EQ(h.current, y.current);
    EXPECT_EQ(h.flag, y.flag);
    // Nothing has been traded today in the generated data, so the amounts and balances of the day
    // are still zero.
    EXPECT_EQ(h.sale, 0);
    EXPECT_EQ(h.buy_balance, 0);
    EXPECT_TRUE(Near(h.begin_invest, y.Cost())) << h.begin_invest << " " << y.Cost();
    EXPECT_TRUE(Near(h.begin_total_profit, y.Realised()));
    // Purchases and their fees add up here without any deduction for sales, and the fee is added
    // for both directions, unlike in Gross().
    EXPECT_TRUE(Near(h.begin_buy_invest, y.begin_buy_invest + y.buy_balance + y.buy_fee));
    EXPECT_TRUE(Near(h.pre_acc, y.acc));
  }
  // The open lots of today are the futures holdings.
  EXPECT_EQ(
      Int(db.Query(
          "select count(*) from tinstancestock a where a.c_market_no = '7' and a.l_current_amount "
          "<> "
          "(select sum(d.l_holding_amount) from tholdingdetail d where d.l_date = a.l_date and "
          "d.l_asset_id = a.l_asset_id and d.vc_inter_code = a.vc_inter_code and "
          "d.c_position_flag = a.c_position_flag)")[0][0]),
      0);
  EXPECT_EQ(Int(db.Query("select count(*) from tholdingdetail")[0][0]), 2);
}

// Adds up the figures per instance and day and compares what a day carries in with what the day
// before left. Working on sums instead of single codes keeps the comparison valid when a position
// ends in one contract and continues in another.
TEST(DemoSchemes, InstanceFiguresCarryFromDayToDay) {
  SchemaDb& db = Demo();
  // Must stay unchanged until the loop ends, because the map of previous rows keeps pointers into
  // this vector.
  const std::vector<Holding> all = AllHoldings(db);
  // Per instance and day: what a day carries in is what the day before left.
  struct Sums {
    // The carried-in side of the day; the members on the next line are the closing side, which the
    // following day must match.
    double begin_invest = 0, begin_total_profit = 0, begin_buy_invest = 0, pre_acc = 0;
    double cost = 0, realised = 0, invested = 0, acc = 0;
  };
  // Ordered maps, so that the dates of an instance are later visited from oldest to newest.
  std::map<int, std::map<int, Sums>> days;
  std::map<std::pair<int, std::string>, const Holding*> previous;
  int checked_amounts = 0;
  for (const Holding& h : all) {
    Sums& s = days[h.instance][h.date];
    s.begin_invest += h.begin_invest;
    s.begin_total_profit += h.begin_total_profit;
    s.begin_buy_invest += h.begin_buy_invest;
    s.pre_acc += h.pre_acc;
    s.cost += h.Cost();
    s.realised += h.Realised();
    s.invested += h.begin_buy_invest + h.buy_balance + h.buy_fee;
    s.acc += h.acc;
    const auto before = previous.find({h.instance, h.code});
    // Without a purchase, the amount held and sold today must equal yesterday's closing amount:
    // 500 yesterday may become 300 held and 200 sold. A purchase adds to the amount, so such days
    // are left out.
    if (before != previous.end() && h.buy_balance == 0) {
      EXPECT_EQ(h.current + h.sale, before->second->current) << h.code << " " << h.date;
      ++checked_amounts;
    }
    // Set after the comparison; setting it earlier would compare the row with itself.
    previous[{h.instance, h.code}] = &h;
  }
  // Guards against the amount check being skipped for nearly every row.
  EXPECT_GT(checked_amounts, 100);
  ASSERT_EQ(days.size(), 2u);
  for (const auto& [instance, by_date] : days) {
    SCOPED_TRACE(instance);
    const Sums* before = nullptr;
    for (const auto& [date, s] : by_date) {
      SCOPED_TRACE(date);
      const Sums zero;
      // The first day of an instance has no predecessor, so all it carries in must be zero.
      const Sums& p = before != nullptr ? *before : zero;
      EXPECT_TRUE(Near(s.begin_invest, p.cost)) << s.begin_invest << " " << p.cost;
      EXPECT_TRUE(Near(s.begin_total_profit, p.realised));
      EXPECT_TRUE(Near(s.begin_buy_invest, p.invested));
      EXPECT_TRUE(Near(s.pre_acc, p.acc));
      // Points at an entry of the map, which stays in place while the loop moves on; a pointer to
      // a local copy would dangle after this iteration.
      before = &s;
    }
  }
}

// Recomputes the accumulated profit of each holding from market prices and compares it with the
// stored figure, for the history and for today.
TEST(DemoSchemes, AccumulatedProfitIsValueLessCostPlusRealised) {
  SchemaDb& db = Demo();
  // The day's price: the close for shares, the settlement for futures.
  std::map<std::pair<std::string, int>, double> price;
  // Futures are left out here because their quote rows carry the last price, while holdings are
  // valued at the settlement price added by the next loop.
  for (const Row& r : db.Query("select vc_inter_code, l_date, en_last_price from thisstockinfo "
                               "where c_market_no <> '7'")) {
    price[{Text(r[0]), static_cast<int>(Int(r[1]))}] = Real(r[2]);
  }
  // Kept per contract and not per day, as the settlement test shows the multiple to be the same on
  // all days of a contract.
  std::map<std::string, double> multiple;
  for (const Row& r :
       db.Query("select vc_inter_code, l_date, en_price, l_multiple from thisfuturesinfo")) {
    price[{Text(r[0]), static_cast<int>(Int(r[1]))}] = Real(r[2]);
    multiple[Text(r[0])] = Real(r[3]);
  }
  int futures_rows = 0;
  int sales = 0;
  for (const Holding& h : AllHoldings(db)) {
    SCOPED_TRACE(h.code + " " + std::to_string(h.date));
    const auto p = price.find({h.code, h.date});
    ASSERT_NE(p, price.end());
    const bool futures = h.market == "7";
    // Two IF contracts at 3500 are worth 2 * 3500 * 300 = 2,100,000; shares count with a factor of
    // 1.
    const double value =
        static_cast<double>(h.current) * p->second * (futures ? multiple[h.code] : 1.0);
    // A long position gains value less cost, a short one cost less value. A short position with a
    // cost of 2,100,000 and a value of 2,070,000 has gained 30,000, to which the realised profit
    // is added.
    EXPECT_TRUE(Near(h.acc, h.sign() * (value - h.Cost()) + h.Realised())) << h.acc;
    futures_rows += futures ? 1 : 0;
    sales += h.sale > 0 ? 1 : 0;
    if (!futures) {
      EXPECT_EQ(h.flag, "1");
    }
  }
  // These two counts show that both the futures branch and the sale part of Realised() were
  // exercised.
  EXPECT_GT(futures_rows, 0);
  EXPECT_GT(sales, 0) << "no futures roll or sale";
  // Short schemes sell futures, long schemes buy them.
  EXPECT_EQ(
      Int(db.Query(
          "select count(*) from thisinstancestock a join tcl_hedgingscheme h on h.l_instance_id = "
          "a.l_batch_serial_no where a.c_market_no = '7' and a.c_position_flag <> case when "
          "h.c_scheme_type = '1' then '1' else '2' end")[0][0]),
      0);
}

TEST(DemoSchemes, PurchaseListsAddUp) {
  SchemaDb& db = Demo();
  // Each query counts violations. The virtual profit is the designed cost less what was paid and
  // what the rest would cost now: 10,000 - 6,100 - 300 * 12.5 = 150. For the previous virtual
  // profit, history and today are joined into one series so that today's row is compared with the
  // last history day.
  static const struct {
    const char* what;
    const char* sql;
  } kChecks[] = {
      {"bought and unfinished make the hedge amount",
       "select count(*) from tcl_longhedgestock a where a.l_hedge_amount <> a.l_unfinished_amount "
       "+ (select "
       "coalesce(sum(h.l_todaybuy_amount), 0) from thiscl_longhedgestock h where h.l_scheme_id = "
       "a.l_scheme_id "
       "and h.vc_report_code = a.vc_report_code and h.c_market_no = a.c_market_no)"},
      {"virtual profit of the history",
       "select count(*) from thiscl_longhedgestock a join thisstockinfo s on s.vc_report_code = "
       "a.vc_report_code "
       "and s.c_market_no = a.c_market_no and s.l_date = a.l_date where abs(a.en_virtualprofit - "
       "(a.en_designed_cost - a.en_real_cost - a.l_unfinished_amount * s.en_last_price)) > 1e-6"},
      {"virtual profit of today",
       "select count(*) from tcl_longhedgestock a join tstockinfo s on s.vc_report_code = "
       "a.vc_report_code "
       "and s.c_market_no = a.c_market_no where abs(a.en_virtualprofit - (a.en_designed_cost - "
       "a.en_real_cost "
       "- a.l_unfinished_amount * s.en_last_price)) > 1e-6 or a.l_todaybuy_amount <> 0"},
      {"previous virtual profit",
       "select count(*) from (select en_pre_virtualprofit p, lag(en_virtualprofit) over (partition "
       "by "
       "l_scheme_id, vc_report_code order by l_date) v from (select * from thiscl_longhedgestock "
       "union all "
       "select * from tcl_longhedgestock) u) x where v is not null and abs(p - v) > 1e-6"},
      {"unfinished amounts only shrink",
       "select count(*) from (select l_unfinished_amount u, l_todaybuy_amount t, "
       "lag(l_unfinished_amount) "
       "over (partition by l_scheme_id, vc_report_code order by l_date) p from "
       "thiscl_longhedgestock) x "
       "where p is not null and u + t <> p"},
  };
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Int(db.Query(c.sql)[0][0]), 0);
  }
  // At least one purchase must have taken place, and the next line requires that some amount is
  // still to be bought; otherwise the sums above would be tested on a trivial list.
  EXPECT_GT(
      Int(db.Query("select count(*) from thiscl_longhedgestock where l_todaybuy_amount > 0")[0][0]),
      0);
  EXPECT_GT(Int(db.Query("select sum(l_unfinished_amount) from tcl_longhedgestock")[0][0]), 0);
}

// --- reference data ------------------------------------------------------------------

TEST(DemoReference, ModelsOfTheModelLibrary) {
  SchemaDb& db = Demo();
  static const struct {
    const char* function;
    int category;
  } kModels[] = {
      {"NaiveHedgeRatio", 1},           {"TargetBetaHedgeRatio", 2},
      {"MinimumVarianceHedgeRatio", 3}, {"EwmaMinimumVarianceHedgeRatio", 3},
      {"MeanVarianceHedgeRatio", 4},    {"MinimumVarHedgeRatio", 5},
      {"MinimumCvarHedgeRatio", 5},     {"VarConstrainedUtilityHedgeRatio", 6},
      {"GarchCccHedgeRatio", 3},        {"GarchDccHedgeRatio", 3},
  };
  // The total equals the number of entries above. As each entry must be found exactly once, the
  // table can hold no further model.
  EXPECT_EQ(Int(db.Query("select count(*) from tcl_hedgingmodel")[0][0]), 10);
  for (const auto& m : kModels) {
    SCOPED_TRACE(m.function);
    const std::vector<Row> rows = db.Query(
        "select l_function_type, vc_dll_name, c_use from tcl_hedgingmodel where vc_function_name = "
        "'" +
        std::string(m.function) + "'");
    // Fatal because the first row is read straight after it; it also rejects a function name that
    // is listed twice.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Int(rows[0][0]), m.category);
    EXPECT_EQ(Text(rows[0][1]), "libhedgemodels.so");
    EXPECT_EQ(Text(rows[0][2]), "1");
  }
  // Each scheme names a model that is switched on.
  EXPECT_EQ(Int(db.Query(
                "select count(*) from tcl_hedgingscheme a left join tcl_hedgingmodel b on "
                "a.l_hedgingmodel = b.l_model_id and a.l_analysisalgorithm = b.l_algorithm_id and "
                "b.c_use = '1' where b.l_model_id is null")[0][0]),
            0);
}

// Runs the kind of lookups that depend on the reference tables and compares the single value each
// returns as text, so counts are written as strings such as "0".
TEST(DemoReference, WhatTheLookupsRead) {
  SchemaDb& db = Demo();
  static const struct {
    const char* what;
    const char* sql;
    const char* expected;
  } kChecks[] = {
      {"margin parameter", "select vc_value from tsysparameter where l_serial_no = 60213", "12"},
      {"admin user", "select vc_user_name from kxuserpassword where l_user_type = 5",
       "ifhedge_admin"},
      {"contracts without a default margin row",
       "select count(*) from (select distinct vc_inter_code from thisfuturesinfo) f where not "
       "exists (select 1 "
       "from tfuturedepositratio r where r.vc_inter_code = f.vc_inter_code and r.vc_stockholder_id "
       "= '-1')",
       "0"},
      {"account margin rows",
       "select count(*) from tfuturedepositratio where vc_stockholder_id <> '-1'", "8"},
      {"default margins of IF",
       "select count(*) from tfuturedepositratio where vc_stockholder_id = '-1' and "
       "vc_inter_code like 'IF%' and (en_ratio <> 0.12 or en_sale_ratio <> 0.12)",
       "0"},
      {"default margins of IC",
       "select count(*) from tfuturedepositratio where vc_stockholder_id = '-1' and "
       "vc_inter_code like 'IC%' and (en_ratio <> 0.14 or en_sale_ratio <> 0.14)",
       "0"},
      {"schemes in force",
       "select count(*) from tcl_hedgingscheme where c_scheme_status not in ('4', '5') or "
       "c_future_type <> 'R'",
       "0"},
      {"scheme operators of organisation 1",
       "select count(*) from tcl_hedgingscheme a where not exists (select 1 from toperator o where "
       "o.l_operator_no = a.l_add_operator and o.l_org_id = 1)",
       "0"},
      {"scheme funds with an active combination",
       "select count(*) from tcl_hedgingscheme a where not exists (select 1 from tcombi c join "
       "tfundinfo f on "
       "f.l_fund_id = c.l_fund_id where c.l_fund_id = a.l_fund_id and c.c_combi_status = '1')",
       "0"},
      {"fee rows of shares and futures",
       "select count(*) from tfeerate where l_fund_id = -1 and vc_inter_code = '-1'", "6"},
      {"asset units on the system date",
       "select count(*) from (select distinct l_asset_id from tinstancestock where c_market_no = "
       "'7') a where "
       "not exists (select 1 from VASSETDAY v where v.l_asset_id = a.l_asset_id and v.l_date = "
       "sf_init_date() "
       "and v.en_futures_balance > 0)",
       "0"},
  };
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(db.Value(c.sql), c.expected);
  }
  // The buying fee ratio of Shanghai shares, as the module's fee lookup reads it.
  EXPECT_TRUE(
      Near(Real(db.Query("select sf_fee_total(1, 101, '1', 'dummy', 'dummy', '1', 'x', 1000, 10, "
                         "10000, '1', '1', '1') / 10000")[0][0]),
           0.00032));
  // Room for the longest password the command accepts, 16 characters, and the terminating zero.
  char plain[17] = {};
  // A return value of 0 means the stored text was decrypted. No admin password was passed, so the
  // expected plain text is the command's default, equal to the default user name.
  ASSERT_EQ(DecryptPassword(
                db.Value("select vc_password from kxuserpassword where l_user_type = 5").c_str(),
                kKey, plain),
            0);
  EXPECT_STREQ(plain, "ifhedge_admin");
}

TEST(DemoReference, QuotePartitionsCoverTheData) {
  SchemaDb& db = Demo();
  // Partition p ends before 20100101 + (p / 2) * 10000 (+ 600 when p is odd).
  const int today = SystemDate(db);
  const int k = today - 20100101;
  // Finds the first partition whose upper bound lies after today. For 20241231, k is 141130 and
  // the remainder 1130 is not below 600, so last = 2 * 14 + 2 = 30, with the bound 20250101. For
  // 20240630 the remainder is 529, so last = 29, with the bound 20240701.
  const int last = k % 10000 < 600 ? 2 * (k / 10000) + 1 : 2 * (k / 10000) + 2;
  const std::vector<Row> rows = db.Query(
      "select partition_name, high_value, position from sg_partitions where table_name = "
      "'TCL_QUOTE' "
      "order by position");
  // One more than last, because the numbering starts with partition 0, which also follows a naming
  // pattern of its own.
  ASSERT_EQ(rows.size(), static_cast<size_t>(last + 1));
  EXPECT_EQ(Text(rows[0][0]), "TCL_QUOTE_P0");
  for (int p = 1; p <= last; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Text(rows[static_cast<size_t>(p)][0]), "TCL_QUOTE_PART" + std::to_string(p));
    // Odd partitions end at the middle of a year and even ones at its end: p = 29 gives 20240701
    // and p = 30 gives 20250101.
    EXPECT_EQ(Int(rows[static_cast<size_t>(p)][1]),
              20100101 + (p / 2) * 10000 + (p % 2 != 0 ? 600 : 0));
  }
  // Bounds are exclusive, so the last one must be later than today for today's quotes to have a
  // partition.
  EXPECT_GT(Int(rows.back()[1]), today);
  // On PostgreSQL the partitions also exist as child tables, and their number must agree with the
  // list in sg_partitions.
  if (db.IsPostgres()) {
    EXPECT_EQ(Int(db.Query(
                  "select count(*) from pg_inherits i join pg_class c on c.oid = i.inhparent where "
                  "c.relname = 'tcl_quote'")[0][0]),
              last + 1);
  }
}

// The quote queries are planned from statistics, which ifdb collects once the data
// is in: without them PostgreSQL guesses one row per table.
TEST(DemoReference, PlannerStatisticsCountTheQuoteTables) {
  SchemaDb& db = Demo();
  static const char* const kTables[] = {"tcl_quote", "thisstockinfo", "thisfuturesinfo",
                                        "tmarkettradeday"};
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    const int64_t rows = Int(db.Query(std::string("select count(*) from ") + table)[0][0]);
    // An empty table would make the comparison of counts below meaningless.
    ASSERT_GT(rows, 0);
    if (db.IsPostgres()) {
      // A partitioned table: its own column statistics, and each partition's count.
      EXPECT_GT(Int(db.Query(std::string("select count(*) from pg_stats where schemaname = "
                                         "current_schema() and tablename = '") +
                             table + "'")[0][0]),
                0);
      // Sums the planner's row counts. For a plain table that is its own entry; a partitioned
      // parent is not of kind r, so its children are added up instead. PostgreSQL may store -1 for
      // a table not yet analysed, which greatest turns into 0.
      const std::string counted =
          std::string("select coalesce(sum(greatest(c.reltuples, 0)), 0)::bigint from pg_class c "
                      "where (c.relname = '") +
          table + "' and c.relkind = 'r') or c.oid in (select i.inhrelid from pg_inherits i "
                  "join pg_class p on p.oid = i.inhparent where p.relname = '" + table + "')";
      EXPECT_EQ(Int(db.Query(counted)[0][0]), rows);  // a small table is counted exactly
    } else {
      // sqlite_stat1 begins with the number of rows of the table.
      const std::vector<Row> stats = db.Query(
          std::string("select stat from sqlite_stat1 where tbl = '") + table + "'");
      ASSERT_FALSE(stats.empty());
      // The statistics text holds several numbers separated by spaces, and stoll stops after the
      // first. A table may have one such row per index, and each must begin with the same count.
      for (const Row& r : stats) EXPECT_EQ(std::stoll(Text(r[0])), rows) << Text(r[0]);
    }
  }
}

// --- the command ---------------------------------------------------------------------

// Row digests of every table, independent of row order.
std::map<std::string, std::pair<int64_t, uint64_t>> Digests(SchemaDb& db) {
  static const char* const kTables[] = {"tsysteminfo",
                                        "tmarkettradeday",
                                        "tsysparameter",
                                        "kxuserpassword",
                                        "tfundinfo",
                                        "toperator",
                                        "tcombi",
                                        "tasset",
                                        "tassetday",
                                        "tstockinfo",
                                        "tfuturesinfo",
                                        "tfuturedepositratio",
                                        "tfeerate",
                                        "tholdingdetail",
                                        "thisstockinfo",
                                        "thisfuturesinfo",
                                        "tcl_quote",
                                        "sg_partitions",
                                        "tcl_hedgingmodel",
                                        "tcl_hedgingscheme",
                                        "thiscl_hedgingscheme",
                                        "tinstancestock",
                                        "thisinstancestock",
                                        "tcl_longhedgestock",
                                        "thiscl_longhedgestock"};
  std::map<std::string, std::pair<int64_t, uint64_t>> out;
  for (const char* table : kTables) {
    int64_t count = 0;
    // Adding the row hashes makes the result independent of row order; overflow wraps around,
    // which is well defined for unsigned numbers.
    uint64_t sum = 0;
    for (const Row& r : db.Query(std::string("select * from ") + table)) {
      uint64_t h = 1469598103934665603ULL;  // FNV-1a over the row's texts
      for (const auto& v : r) {
        // Null is hashed as a marker of its own, so that it differs from an empty text and from
        // the word NULL.
        for (char c : v.value_or("\x01NULL"))
          h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        // Closes each column with a separator byte. Without it the rows "ab", "c" and "a", "bc"
        // would give the same hash.
        h = (h ^ 0xFF) * 1099511628211ULL;
      }
      sum += h;
      ++count;
    }
    // The row count is kept beside the sum, so a failure also shows whether the number of rows
    // differs.
    out[table] = {count, sum};
  }
  return out;
}

// Generates two further databases: one with the same seed, which must match the shared data in
// every listed table, and one with another seed.
TEST(DemoCommand, TheSameSeedGivesTheSameData) {
  SchemaDb& db = Demo();
  const std::unique_ptr<SchemaDb> again = Generate(kSeed);
  ASSERT_NE(again, nullptr);
  const auto first = Digests(db);
  EXPECT_EQ(Digests(*again), first);
  const std::unique_ptr<SchemaDb> other = Generate(kSeed + 1);
  ASSERT_NE(other, nullptr);
  const auto second = Digests(*other);
  // A different seed must reach the prices, or the equality above would prove nothing about the
  // seed. The calendar follows from the dates alone and stays the same.
  EXPECT_NE(second.at("thisstockinfo"), first.at("thisstockinfo"));
  EXPECT_EQ(second.at("tmarkettradeday"), first.at("tmarkettradeday"));
}

TEST(DemoCommand, RefusesBadOptionsBeforeTouchingTheDatabase) {
  // One database serves all cases. That works because each refusal has to leave it empty, which is
  // checked once after the loop.
  const std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  static const struct {
    const char* options;
    int status;
    const char* message;
  } kCases[] = {
      {" --demo --stocks 8", 2, "no key"},  // no --key and no IFHEDGE_DEFAULT_KEY
      {" --stocks 8", 2, "--demo"},
      {" --demo --key k --stocks 0", 2, "--stocks"},
      {" --demo --key k --years 0", 2, "--years"},
      {" --demo --key k --end 20240230", 2, "not a date"},
      {" --demo --key k --end 20450101", 2, "within"},
      {" --demo --key 0123456789abcdef", 2, "longer than 15"},
      {" --demo --key k --admin-password 0123456789abcdefg", 2, "at most 16"},
  };
  // Status 2 is expected for each faulty option, along with a fragment of the message that names
  // the cause. The lengths sit just past the limits: a key of 16 characters against 15, a password
  // of 17 against 16.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    const IfdbResult run = RunIfdb("init " + db->IfdbTarget() + c.options, db->IfdbStdin());
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Asks the database catalogue for tables instead of counting rows, so even an empty schema left
  // behind would fail.
  if (db->IsPostgres()) {
    EXPECT_EQ(db->Value("select count(*) from pg_tables where schemaname = current_schema()"), "0");
  } else {
    EXPECT_EQ(db->Value("select count(*) from sqlite_master"), "0");
  }
}

TEST(DemoCommand, ReadsTheAdminPasswordFromTheFirstLineOfAFile) {
  const TempDir dir;
  const std::string file = (dir.path() / "admin").string();
  // The carriage return and the second line must both be left out of the password, which the
  // decrypted text at the end confirms.
  WriteFile(file, "file-pass\r\nsecond line\n");
  const std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  const IfdbResult run = RunIfdb("init " + db->IfdbTarget() +
                                     " --demo --stocks 2 --years 1 --schemes 0 --key " + kKey +
                                     " --admin-password-file " + ShellQuote(file),
                                 db->IfdbStdin());
  ASSERT_EQ(run.status, 0) << run.err;
  // The password must not be echoed in the command's output.
  EXPECT_EQ(run.out.find("file-pass"), std::string::npos) << run.out;
  char plain[17] = {};
  ASSERT_EQ(DecryptPassword(
                db->Value("select vc_password from kxuserpassword where l_user_type = 5").c_str(),
                kKey, plain),
            0);
  EXPECT_STREQ(plain, "file-pass");
}

TEST(DemoCommand, RefusesABadAdminPasswordFileBeforeTouchingTheDatabase) {
  const TempDir dir;
  const std::string too_long = (dir.path() / "too_long").string();
  // 17 characters before the newline, one more than allowed; the other file has exactly 16 and
  // must pass the length check.
  WriteFile(too_long, "0123456789abcdefg\n");
  const std::string fits = (dir.path() / "fits").string();
  WriteFile(fits, "0123456789abcdef\n");
  const std::string missing = (dir.path() / "missing").string();
  const std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  // Not static, unlike the other case tables, because the options contain paths of the temporary
  // directory that exist only during this run.
  const struct {
    std::string options;
    int status;
    const char* message;
    const char* absent;  // a message that must not be given
  } kCases[] = {
      {" --admin-password-file " + ShellQuote(too_long), 2, "at most 16", "key"},
      {" --admin-password-file " + ShellQuote(missing), 1, "cannot read a password", "at most"},
      {" --admin-password p --admin-password-file " + ShellQuote(fits), 2, "excludes",
       "at most"},
      // A key too long is the key's fault, not the password's.
      {" --admin-password-file " + ShellQuote(fits) + " --key 0123456789abcdef", 2,
       "key is longer than 15", "admin password"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    std::string options = " --demo" + c.options;
    // Adds a key unless the case brings its own, so that a missing key cannot be the reason for
    // the refusal.
    if (c.options.find("--key") == std::string::npos) options += " --key k";
    const IfdbResult run = RunIfdb("init " + db->IfdbTarget() + options, db->IfdbStdin());
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Checks that the message does not also blame another option, for example the key when the
    // password is too long.
    EXPECT_EQ(run.err.find(c.absent), std::string::npos) << run.err;
  }
  if (db->IsPostgres()) {
    EXPECT_EQ(db->Value("select count(*) from pg_tables where schemaname = current_schema()"), "0");
  } else {
    EXPECT_EQ(db->Value("select count(*) from sqlite_master"), "0");
  }
}

TEST(DemoCommand, WithoutABackendMakesASqliteFile) {
  const TempDir dir;
  const std::string path = (dir.path() / "demo.db").string();
  // Without --demo the backend has to be named. The same path is used again below, where --demo
  // alone makes the command choose SQLite.
  const IfdbResult plain = RunIfdb("init --path " + ShellQuote(path));
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.err.find("--backend is required"), std::string::npos) << plain.err;
  const IfdbResult demo = RunIfdb("init --demo --stocks 2 --years 1 --schemes 0 --path " +
                                  ShellQuote(path) + " --key " + kKey);
  ASSERT_EQ(demo.status, 0) << demo.err;
  // file_size throws when the file does not exist, so this covers both a missing and an empty
  // file.
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  EXPECT_NE(demo.out.find("2 stocks"), std::string::npos) << demo.out;
}

TEST(DemoCommand, RefusesAFilledDatabaseUnlessForced) {
  // Uses a database of its own because the forced run below replaces its contents, which would
  // ruin the shared data for other tests.
  const std::unique_ptr<SchemaDb> db = Generate(kSeed);
  ASSERT_NE(db, nullptr);
  // A run with another seed against filled tables must be refused with status 1, and the row count
  // read afterwards must still be that of the first data set.
  const IfdbResult refused =
      RunIfdb("init " + db->IfdbTarget() + Options(kSeed + 1), db->IfdbStdin());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("not empty"), std::string::npos) << refused.err;
  const std::string before = db->Value("select count(*) from thisstockinfo");
  EXPECT_EQ(before, Demo().Value("select count(*) from thisstockinfo"));

  // --force replaces the data set; the other options take effect.
  const IfdbResult forced = RunIfdb("init " + db->IfdbTarget() +
                                        " --force --demo --stocks 3 --years 1 "
                                        "--schemes 1 --end 20230630 --key " +
                                        kKey + " --admin-user boss",
                                    db->IfdbStdin());
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(db->Value("select l_init_date from tsysteminfo"), "20230630");
  // Three stocks and the three indices; a larger number would mean that securities of the replaced
  // data set are still there.
  EXPECT_EQ(
      db->Value("select count(distinct vc_inter_code) from thisstockinfo where c_market_no <> '7'"),
      "6");
  EXPECT_EQ(db->Value("select count(*) from tcl_hedgingscheme"), "1");
  EXPECT_EQ(db->Value("select vc_user_name from kxuserpassword"), "boss");
  // One year ending on 20230630 begins on 20220701, so the old calendar of 2024 is gone as well.
  EXPECT_EQ(db->Value("select min(l_date) from tmarkettradeday"), "20220701");
}

}  // namespace
