// The demo data set: options, the tables in the order they are written, and the
// partitions of tcl_quote. Each table is written in one pass; the market is built
// in memory once (closing prices only) and the schemes are simulated again for each
// of their tables, so memory does not grow with the history tables.
#include "schema/demo/demo_generator.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/hedge_models.h"
#include "cipher/des_cipher.h"
#include "schema/demo/calendar.h"
#include "schema/demo/market.h"
#include "schema/demo/schemes.h"
#include "schema/demo/table_writer.h"
#include "schema/sqlgate_link.h"
#include "textcode/gbk.h"

namespace ifdb::demo {
namespace {

constexpr std::string_view kTradeDayType = "00";
constexpr int kSystemId = 1;
constexpr int kAdminUserType = 5;
constexpr int kMarginParameter = 60213;
constexpr std::string_view kMarginParameterValue = "12";
// Sizes the message buffer in AddQuotePartitions and is passed as its length to both library
// calls, so the array and the stated length cannot drift apart.
constexpr int32_t kMessageSize = 1024;
// Runs estimated above this many rows print their progress.
constexpr int64_t kLongRunRows = 500000;

// The id also builds other keys: WriteReference numbers a fund's combinations id * 100 + n, so n
// past 100 would run into the next fund (1 * 100 + 101 is 201, the first combination of fund 2).
struct Fund {
  int id;
  std::string_view name;
  int org;
  int dept;
};
// Funds 1 to 3 (organisation 1) hold the schemes; fund 4 belongs to another
// organisation, so that the data-rights filters have something to leave out.
constexpr Fund kFunds[] = {
    {1, "演示成长一号基金", 1, 1},
    {2, "演示价值二号基金", 1, 1},
    {3, "演示稳健三号基金", 1, 2},
    {4, "外部机构四号基金", 2, 3},
};

// org and dept pair with those of kFunds: operators 1 to 3 share organisation 1 with the funds
// that hold schemes, and operator 4 sits with fund 4 in organisation 2. Change the two tables
// together, or the data-rights filters lose their contrast.
struct Operator {
  int no;
  std::string_view name;
  int org;
  int dept;
};
constexpr Operator kOperators[] = {
    {1, "张明", 1, 1},
    {2, "李华", 1, 1},
    {3, "王芳", 1, 2},
    {4, "赵强", 2, 3},
};

// The three ratios are fractions of the traded amount. A share trade of 100,000 costs 30 in
// commission and 2 in transfer fee, and in direction '2' another 50 in stamp duty; the futures
// rows carry a commission only.
struct FeeRate {
  char market;
  char stock_type;
  char direction;
  double commission;
  double stamp;
  double transfer;
};
// The defaults (fund -1, every security) behind kStockBuyFeeRate and friends.
constexpr FeeRate kFeeRates[] = {
    {kMarketShanghai, kStockTypeShare, '1', 0.0003, 0, 0.00002},
    {kMarketShanghai, kStockTypeShare, '2', 0.0003, 0.0005, 0.00002},
    {kMarketShenzhen, kStockTypeShare, '1', 0.0003, 0, 0.00002},
    {kMarketShenzhen, kStockTypeShare, '2', 0.0003, 0.0005, 0.00002},
    {kMarketFutures, kStockTypeFutures, '1', kFuturesFeeRate, 0, 0},
    {kMarketFutures, kStockTypeFutures, '2', kFuturesFeeRate, 0, 0},
};

// tcl_hedgingmodel.vc_model_name by parameter category.
std::string_view ModelName(HedgeModelCategory category) {
  // There is no default case, so a compiler that checks enum switches can report a category added
  // without a name. A value outside the enumerators ends at the empty name below.
  switch (category) {
    case HedgeModelCategory::kNoArgs:
      return "朴素套保模型";
    case HedgeModelCategory::kTargetBeta:
      return "目标Beta模型";
    case HedgeModelCategory::kSeries:
      return "最小方差模型";
    case HedgeModelCategory::kRiskAversion:
      return "均值方差模型";
    case HedgeModelCategory::kConfidence:
      return "风险价值模型";
    case HedgeModelCategory::kCombined:
      return "综合效用模型";
  }
  return "";
}

// Account rows of tfuturedepositratio: the first scheme's futures account pays more
// margin on today's contracts of its index, with a second broker that loses the
// tie-break (the smallest broker number wins).
constexpr double kAccountRatio = 0.15;
// Differs from kAccountRatio on purpose of the tie-break: picking the wrong broker then gives a
// visibly different margin.
constexpr double kSecondBrokerRatio = 0.16;

// Partitions of tcl_quote as the module numbers them when it imports quotes.
int TargetPartition(int date) {
  // Earlier dates belong to partition 0, which AddQuotePartitions does not add, since its loop
  // starts at 1.
  if (date < 20100101) return 0;
  // The subtraction works on yyyymmdd digits, not on days: q counts the years since 2010, r is the
  // rest, and 600 is the step from 0101 to 0701. 20110630 gives k 10529, q 1, r 529 and partition
  // 3; 20110701 gives r 600 and partition 4.
  const int k = date - 20100101;
  const int q = k / 10000;
  const int r = k - 10000 * q;
  return r < 600 ? 2 * q + 1 : 2 * q + 2;
}
// Exclusive upper bound of partition p, the counterpart of TargetPartition; the two must change
// together. p = 3 gives 20100101 + 10000 + 600 = 20110701, so 20110630 is its last day, and p = 4
// gives 20100101 + 20000 = 20120101.
int PartitionBound(int p) { return 20100101 + (p / 2) * 10000 + (p % 2 != 0 ? 600 : 0); }

// The range of the data set.
struct Range {
  int first_calendar_day = 0;     // the first of the first month
  int last_calendar_day = 0;      // the last of the end's month
  std::vector<int> trading_days;  // from the first calendar day to the end
};

// Turns the end date and the number of years into the dates of the data set: twelve calendar
// months per year, the last being the month of `end`. On failure it puts the text for the user
// into `error` and returns nullopt; on success `error` is left alone. RunInitDemo has checked
// `years` before the call.
std::optional<Range> MakeRange(const DemoOptions& options, std::string& error) {
  const int end = options.end;
  if (!IsValidDate(end)) {
    error = "--end " + std::to_string(end) + " is not a date (YYYYMMDD)";
    return std::nullopt;
  }
  const int end_year = end / 10000;
  const int end_month = end / 100 % 100;
  // Counting in months spares a borrow between year and month. For 20240615 and one year this is
  // 2024 * 12 + 5 - 12 + 1 = 24282, that is year 2023 with remainder 6, so the range starts on
  // 20230701.
  const int first_month_index = end_year * 12 + (end_month - 1) - 12 * options.years + 1;
  const int first_year = first_month_index / 12;
  // Contracts listed in the last month settle up to nine months later.
  if (first_year < kFirstCalendarYear || end_year >= kLastCalendarYear) {
    error = "the range must lie within " + std::to_string(kFirstCalendarYear) + "-" +
            std::to_string(kLastCalendarYear - 1) + " (the holiday rules know those years)";
    return std::nullopt;
  }
  Range range;
  range.first_calendar_day = first_year * 10000 + (first_month_index % 12 + 1) * 100 + 1;
  // The calendar runs to the end of the month even when `end` falls earlier, while the trading
  // days stop at `end`. tmarkettradeday can therefore hold days after the system date.
  range.last_calendar_day =
      end_year * 10000 + end_month * 100 + LastDayOfMonth(end_year, end_month);
  // Steps with AddDays because the dates are yyyymmdd integers: 20240131 + 1 would not be a date.
  for (int date = range.first_calendar_day; date <= end; date = AddDays(date, 1)) {
    if (IsTradingDay(date)) range.trading_days.push_back(date);
  }
  // The last day needs a day before it, whose closing price WriteCurrentSecurities writes as
  // yesterday's.
  if (range.trading_days.size() < 2) {
    error = "the range holds fewer than two trading days";
    return std::nullopt;
  }
  return range;
}

// Reports on standard error which share of the estimated rows is written, and stays silent for
// small runs. The table writer drives it through the observer set in RunInitDemo, with the running
// row count; Done ends the report after the last table.
class Progress {
 public:
  // Raised to at least 1 because Update divides by it. Whether the run counts as long is decided
  // on the argument itself.
  explicit Progress(int64_t estimate)
      : estimate_(std::max<int64_t>(1, estimate)),
        enabled_(estimate >= kLongRunRows),
        terminal_(isatty(STDERR_FILENO) == 1) {}

  void Update(int64_t rows) {
    if (!enabled_) return;
    // The total is only an estimate and the real count may pass it, so the share stops at 99 and
    // the 100 is left to Done.
    const int percent = static_cast<int>(std::min<int64_t>(99, rows * 100 / estimate_));
    if (percent < next_) return;
    // A terminal shows each new percent. Elsewhere the next line waits for ten more points: after
    // a report at 3 percent the next one comes at 13 or later.
    next_ = percent + (terminal_ ? 1 : 10);
    Print(percent, rows);
  }
  void Done(int64_t rows) {
    if (enabled_) Print(100, rows);
    if (enabled_ && terminal_) std::cerr << '\n';
  }

 private:
  void Print(int percent, int64_t rows) {
    // The carriage return rewrites one terminal line, which gets its newline in Done. In a log
    // file each report is a line of its own.
    std::cerr << (terminal_ ? "\r" : "") << "ifdb init --demo: " << percent << "% (" << rows
              << " rows)" << (terminal_ ? "" : "\n") << std::flush;
  }

  int64_t estimate_;
  bool enabled_;
  bool terminal_;
  int next_ = 0;
};

// Everything the tables are written from.
struct DataSet {
  // The market is built from the member `range`, since `r` has been moved from by then. Members
  // are initialised in declaration order, so `range` must stay declared before `market`.
  DataSet(const DemoOptions& o, Range r)
      : options(o), range(std::move(r)), market(range.trading_days, o.stocks, o.seed) {}

  // Only a reference: the caller's options must outlive the data set.
  const DemoOptions& options;
  Range range;
  Market market;
  // Empty after construction. RunInitDemo adds the account rows once the schemes are planned,
  // because they need the first scheme's index and futures account, and before any table is
  // written.
  MarginBook margins;
  std::vector<SchemePlan> schemes;
  std::string admin_cipher;

  // The system date as yyyymmdd; today_day() is the same day as an index into market.days(). Date
  // columns take the former, loops and quote lookups the latter, and both are plain ints, so the
  // compiler does not catch a mix-up.
  [[nodiscard]] int today() const { return market.days().back(); }
  [[nodiscard]] int today_day() const { return market.day_count() - 1; }
  // The first trading day whose quotes stay out of tcl_quote.
  [[nodiscard]] int first_day_outside_quotes() const {
    // A market shorter than the held-back days gives 0, not a negative bound; tcl_quote then gets
    // no share or index rows.
    return std::max(0, market.day_count() - kRecentDaysOutsideQuotes);
  }
};

// --- reference data -----------------------------------------------------------------

void WriteReference(TableWriter& w, const DataSet& data) {
  // The writer takes values by position: between Begin and EndRow the calls must match the column
  // list in number and order. Whoever adds a column to a table here or in the functions below has
  // to add its value at the same place.
  w.Begin("tsysteminfo", {"l_system_id", "l_init_date"});
  w.Int(kSystemId);
  w.Int(data.today());
  w.EndRow();

  w.Begin("tmarkettradeday", {"l_date", "vc_tradeday_type", "c_trade_flag"});
  // Each calendar day gets a row, weekends and holidays included; closed days are marked by the
  // flag '0' and not by a gap.
  for (int date = data.range.first_calendar_day; date <= data.range.last_calendar_day;
       date = AddDays(date, 1)) {
    w.Int(date);
    w.Text(kTradeDayType);
    w.Char(IsTradingDay(date) ? '1' : '0');
    w.EndRow();
  }

  w.Begin("tsysparameter", {"l_serial_no", "vc_name", "vc_value"});
  w.Int(kMarginParameter);
  w.Text("股指期货保证金比例(%)");
  w.Text(kMarginParameterValue);
  w.EndRow();

  w.Begin("kxuserpassword", {"l_user_type", "vc_user_name", "vc_password"});
  w.Int(kAdminUserType);
  w.Text(data.options.admin_user);
  // Already encrypted by RunInitDemo; the plain password is not written to the table.
  w.Text(data.admin_cipher);
  w.EndRow();

  w.Begin("tfundinfo", {"l_fund_id", "vc_fund_name", "l_org_id", "l_dept_id"});
  for (const Fund& f : kFunds) {
    w.Int(f.id);
    w.Text(f.name);
    w.Int(f.org);
    w.Int(f.dept);
    w.EndRow();
  }

  w.Begin("toperator", {"l_operator_no", "vc_operator_name", "l_org_id", "l_dept_id"});
  for (const Operator& o : kOperators) {
    w.Int(o.no);
    w.Text(o.name);
    w.Int(o.org);
    w.Int(o.dept);
    w.EndRow();
  }

  // One combination per fund (the schemes' l_basecombi_id), and a second for fund 1.
  w.Begin("tcombi", {"l_combi_id", "l_fund_id", "vc_combi_name", "c_combi_status"});
  for (const Fund& f : kFunds) {
    for (int n = 1; n <= (f.id == 1 ? 2 : 1); ++n) {
      w.Int(f.id * 100 + n);
      w.Int(f.id);
      w.Text(std::string(f.name) + "组合" + std::to_string(n));
      w.Char('1');
      w.EndRow();
    }
  }

  w.Begin("tasset", {"l_asset_id", "l_fund_id", "vc_asset_name"});
  // Asset units exist only through schemes, so without schemes this table stays empty while funds
  // and combinations are still written.
  for (const SchemePlan& s : data.schemes) {
    w.Int(s.asset);
    w.Int(s.fund);
    w.Text(s.name + "资产单元");
    w.EndRow();
  }

  w.Begin("tfeerate",
          {"l_fund_id", "c_market_no", "c_stock_type", "c_entrust_direction", "vc_inter_code",
           "en_commission_ratio", "en_stamp_ratio", "en_transfer_ratio", "en_fee_per_unit"});
  for (const FeeRate& f : kFeeRates) {
    w.Int(-1);
    w.Char(f.market);
    w.Char(f.stock_type);
    w.Char(f.direction);
    w.Text("-1");
    w.Real(f.commission);
    w.Real(f.stamp);
    w.Real(f.transfer);
    w.Real(0);
    w.EndRow();
  }

  w.Begin("tcl_hedgingmodel", {"l_model_id", "l_algorithm_id", "vc_model_name", "vc_algorithm_name",
                               "vc_dll_name", "vc_function_name", "l_function_type", "c_use"});
  // Both ids are derived from the position k in kHedgeModelExports, so the order of that array is
  // part of the data. The schemes carry a model_id and an algorithm_id of their own, which have to
  // match these rows.
  for (size_t k = 0; k < std::size(kHedgeModelExports); ++k) {
    const HedgeModelExport& model = kHedgeModelExports[k];
    w.Int(HedgeModelId(k));
    w.Int(HedgeAlgorithmId(k));
    w.Text(ModelName(model.category));
    w.Text(model.functionName);
    w.Text(kHedgeModelLibrary);
    w.Text(model.functionName);
    w.Int(static_cast<int>(model.category));
    w.Char('1');
    w.EndRow();
  }
}

// --- securities of the system date ------------------------------------------------

void WriteCurrentSecurities(TableWriter& w, const DataSet& data) {
  const Market& m = data.market;
  const int t = data.today_day();
  w.Begin("tstockinfo", {"l_date", "vc_inter_code", "vc_report_code", "c_market_no", "c_stock_type",
                         "vc_stock_name", "en_yesterday_close_price", "en_last_price"});
  // Indices, shares and futures all go through this one lambda, which keeps their column order the
  // same and stamps each row with the system date.
  auto row = [&](std::string_view code, std::string_view report, char market, char type,
                 std::string_view name, double previous, double last) {
    w.Int(data.today());
    w.Text(code);
    w.Text(report);
    w.Char(market);
    w.Char(type);
    w.Text(name);
    w.Real(previous);
    w.Real(last);
    w.EndRow();
  };
  for (int i = 0; i < kIndexCount; ++i) {
    const Quote& q = m.IndexPath(i)[static_cast<size_t>(t)];
    row(kIndices[i].code, kIndices[i].report, kMarketShanghai, kStockTypeIndex, kIndices[i].name,
        q.pre_close, q.close);
  }
  for (int s = 0; s < m.stock_count(); ++s) {
    const StockInfo& st = m.stock(s);
    // Day 0 has no close before it, so the start price takes its place. Index and futures quotes
    // carry their own pre_close and need no such case.
    row(st.code, st.report, st.market, kStockTypeShare, st.name,
        t > 0 ? m.StockClose(s, t - 1) : st.start_price, m.StockClose(s, t));
  }
  std::vector<const Contract*> listed;
  for (const Contract& c : m.contracts()) {
    // Listed means that today's index lies within the contract's first and last day, both
    // included; the c->On(t) calls below count on it. The list is kept so that tstockinfo and
    // tfuturesinfo name the same contracts.
    if (c.first_day <= t && c.last_day() >= t) listed.push_back(&c);
  }
  for (const Contract* c : listed) {
    const FuturesQuote& q = c->On(t);
    row(c->code, c->report, kMarketFutures, kStockTypeFutures, c->report, q.pre_close, q.close);
  }

  // Today's settlement is known: the data set is written after the close.
  w.Begin("tfuturesinfo",
          {"l_date", "vc_inter_code", "vc_target_code", "l_kind_no", "l_multiple", "c_status",
           "en_price", "en_pre_price", "en_position_amount_pre", "l_last_settlement_date"});
  for (const Contract* c : listed) {
    const FuturesQuote& q = c->On(t);
    w.Int(data.today());
    w.Text(c->code);
    w.Text(kIndices[c->index].code);
    // Kinds count from 0 in the calendar and from 1 in the table: the current month is written as
    // 1, the farther quarter month as 4. WriteFuturesHistory applies the same shift.
    w.Int(q.kind + 1);
    w.Int(kIndices[c->index].multiple);
    w.Char('1');
    w.Real(q.settle);
    w.Real(q.pre_settle);
    w.Real(static_cast<double>(q.pre_open_interest));
    w.Int(c->settlement_date);
    w.EndRow();
  }

  w.Begin("tfuturedepositratio",
          {"vc_inter_code", "vc_stockholder_id", "vc_broker_no", "en_ratio", "en_sale_ratio"});
  // Covers all the contracts of the market, expired ones too, under holder -1, where tfuturesinfo
  // above has just the listed ones. The rows after these name a particular futures account.
  for (const Contract& c : m.contracts()) {
    w.Text(c.code);
    w.Text("-1");
    w.Text("1");
    w.Real(kIndices[c.index].deposit_ratio);
    w.Real(kIndices[c.index].deposit_ratio);
    w.EndRow();
  }
  for (const MarginBook::AccountRow& r : data.margins.account_rows()) {
    w.Text(r.code);
    w.Text(r.holder);
    w.Text(r.broker);
    w.Real(r.ratio);
    w.Real(r.sale_ratio);
    w.EndRow();
  }
}

// --- history and quotes -------------------------------------------------------------

// The rows of thisstockinfo (`quotes` false) or tcl_quote (`quotes` true).
void WriteQuoteTable(TableWriter& w, const DataSet& data, bool quotes) {
  // Both tables take the same quotes, in different column orders and over different days, so one
  // set of loops serves them. The order is settled in `put`, the days in `outside` and, for
  // futures, in the contract loop.
  const Market& m = data.market;
  // Exclusive end of the day indices for shares and indices: thisstockinfo runs through today,
  // tcl_quote stops before the held-back days.
  const int outside = quotes ? data.first_day_outside_quotes() : m.day_count();
  if (quotes) {
    w.Begin("tcl_quote",
            {"l_date", "c_market_no", "vc_report_code", "vc_inter_code", "c_stop_flag",
             "en_yesterday_close_price", "en_presettle_price", "en_settle_price", "en_open_price",
             "en_close_price", "en_high_price", "en_low_price", "l_market_deal_amount",
             "en_market_deal_balance", "l_total_amount", "l_turnover_amount", "c_stock_type"});
  } else {
    w.Begin("thisstockinfo",
            {"l_date", "vc_inter_code", "c_market_no", "vc_report_code", "c_stock_type",
             "c_stop_flag", "en_yesterday_close_price", "en_open_price", "en_last_price",
             "en_max_price", "en_min_price", "l_market_deal_amount", "en_market_deal_balance",
             "l_total_amount", "l_turnover_amount"});
  }
  // Carries one quote from the loops to `put`. The text fields are views of strings held
  // elsewhere, so a Row is meant for the call it is built for. pre_settle and settle reach
  // tcl_quote only, as thisstockinfo has no columns for them.
  struct Row {
    int date;
    std::string_view code;
    std::string_view report;
    char market;
    char type;
    bool suspended;
    double pre_close, pre_settle, settle, open, close, high, low;
    int64_t volume;
    double balance;
    int64_t total, turnover;
  };
  auto put = [&](const Row& r) {
    if (quotes) {
      w.Int(r.date);
      w.Char(r.market);
      w.Text(r.report);
      w.Text(r.code);
      w.Char(r.suspended ? '1' : '0');
      w.Real(r.pre_close);
      w.Real(r.pre_settle);
      w.Real(r.settle);
      w.Real(r.open);
      w.Real(r.close);
      w.Real(r.high);
      w.Real(r.low);
      w.Int(r.volume);
      w.Real(r.balance);
      w.Int(r.total);
      w.Int(r.turnover);
      w.Char(r.type);
    } else {
      w.Int(r.date);
      w.Text(r.code);
      w.Char(r.market);
      w.Text(r.report);
      w.Char(r.type);
      w.Char(r.suspended ? '1' : '0');
      w.Real(r.pre_close);
      w.Real(r.open);
      w.Real(r.close);
      w.Real(r.high);
      w.Real(r.low);
      w.Int(r.volume);
      w.Real(r.balance);
      w.Int(r.total);
      w.Int(r.turnover);
    }
    w.EndRow();
  };
  // Shares and indices: the previous close doubles as the previous settlement, as the
  // module's own back-fill writes them.
  auto put_quote = [&](int day, std::string_view code, std::string_view report, char market,
                       char type, const Quote& q, int64_t total, int64_t turnover) {
    // The initialiser is positional and follows the fields of Row. pre_close appears twice, as
    // previous close and previous settlement, and so does q.close, as settlement and close;
    // swapping two doubles would still compile.
    put({m.days()[static_cast<size_t>(day)], code, report, market, type, q.suspended, q.pre_close,
         q.pre_close, q.close, q.open, q.close, q.high, q.low, q.volume, q.balance, total,
         turnover});
  };
  for (int i = 0; i < kIndexCount; ++i) {
    for (int d = 0; d < outside; ++d) {
      put_quote(d, kIndices[i].code, kIndices[i].report, kMarketShanghai, kStockTypeIndex,
                m.IndexPath(i)[static_cast<size_t>(d)], 0, 0);
    }
  }
  for (int s = 0; s < m.stock_count(); ++s) {
    const StockInfo& st = m.stock(s);
    // One stock's full quotes are held at a time and released at the end of the iteration, so the
    // memory used here does not grow with the number of stocks.
    const std::vector<Quote> path = m.StockPath(s);
    for (int d = 0; d < outside; ++d) {
      put_quote(d, st.code, st.report, st.market, kStockTypeShare, path[static_cast<size_t>(d)],
                st.total_shares, st.float_shares);
    }
  }
  for (const Contract& c : m.contracts()) {
    // Runs over the contract's own life, last day included, and not up to `outside`: recent
    // futures days are filtered by kind instead. The kind is read for each day, so a contract left
    // out as a quarter month is written again on the days it counts as a nearer month.
    for (int d = c.first_day; d <= c.last_day(); ++d) {
      const FuturesQuote& q = c.On(d);
      // The quarter months of the last days stay out of tcl_quote; the months the
      // schemes hold stay in, so the tracking finds their history.
      if (quotes && d >= data.first_day_outside_quotes() && q.kind >= 2) continue;
      // For futures the open interest goes into the column that holds the total shares of a stock,
      // the float column gets 0, and the suspension flag is off.
      put({m.days()[static_cast<size_t>(d)], c.code, c.report, kMarketFutures, kStockTypeFutures,
           false, q.pre_close, q.pre_settle, q.settle, q.open, q.close, q.high, q.low, q.volume,
           q.balance, q.open_interest, 0});
    }
  }
}

void WriteFuturesHistory(TableWriter& w, const DataSet& data) {
  const Market& m = data.market;
  w.Begin("thisfuturesinfo",
          {"l_date", "vc_inter_code", "vc_target_code", "l_kind_no", "l_multiple", "c_status",
           "en_price", "en_pre_price", "en_position_amount_pre", "l_last_settlement_date"});
  for (const Contract& c : m.contracts()) {
    // The last day is included, so a contract listed on the system date has that day's row here as
    // well as in tfuturesinfo.
    for (int d = c.first_day; d <= c.last_day(); ++d) {
      const FuturesQuote& q = c.On(d);
      w.Int(m.days()[static_cast<size_t>(d)]);
      w.Text(c.code);
      w.Text(kIndices[c.index].code);
      w.Int(q.kind + 1);
      w.Int(kIndices[c.index].multiple);
      w.Char('1');
      w.Real(q.settle);
      w.Real(q.pre_settle);
      w.Real(static_cast<double>(q.pre_open_interest));
      w.Int(c.settlement_date);
      w.EndRow();
    }
  }
}

// --- schemes ------------------------------------------------------------------------

void WriteSchemeRow(TableWriter& w, const SchemePlan& s, const Market& m, int date, bool history) {
  // The leading date is the only difference between the two scheme tables. A value added below
  // needs its column in both lists of WriteSchemes.
  if (history) w.Int(date);
  w.Int(s.id);
  w.Text(s.name);
  w.Char(s.type);
  w.Char(s.status);
  w.Char(kStockTypeFutures);
  w.Int(s.fund);
  w.Int(s.instance);
  w.Text(kIndices[s.index].code);
  // add_day is an index into the market's days; the table wants the date itself.
  w.Int(m.days()[static_cast<size_t>(s.add_day)]);
  w.Int(s.operator_no);
  w.Int(s.model_id);
  w.Int(s.algorithm_id);
  w.Real(s.target_beta);
  w.Real(s.risk_aversion);
  w.Real(s.confidence);
  w.Real(s.design_beta);
  w.EndRow();
}

void WriteSchemes(TableWriter& w, const DataSet& data) {
  const Market& m = data.market;
  // The current table is completed before the history starts, because rows go to the table named
  // by the latest Begin.
  for (bool history : {false, true}) {
    if (history) {
      w.Begin("thiscl_hedgingscheme",
              {"l_date", "l_scheme_id", "vc_scheme_name", "c_scheme_type", "c_scheme_status",
               "c_future_type", "l_fund_id", "l_instance_id", "vc_target_code", "l_add_date",
               "l_add_operator", "l_hedgingmodel", "l_analysisalgorithm", "en_target_beta", "en_a",
               "en_alpha", "en_design_beta"});
    } else {
      w.Begin("tcl_hedgingscheme",
              {"l_scheme_id", "vc_scheme_name", "c_scheme_type", "c_scheme_status", "c_future_type",
               "l_fund_id", "l_instance_id", "vc_target_code", "l_add_date", "l_add_operator",
               "l_hedgingmodel", "l_analysisalgorithm", "en_target_beta", "en_a", "en_alpha",
               "en_design_beta"});
    }
    for (const SchemePlan& s : data.schemes) {
      if (!history) {
        // The 0 is a filler: WriteSchemeRow writes the date for history rows only.
        WriteSchemeRow(w, s, m, 0, false);
        continue;
      }
      // Stops before today, whose state is the row in tcl_hedgingscheme. With today at index 12, a
      // scheme added on day 10 gets history rows for days 10 and 11, and one added today gets
      // none.
      for (int d = s.add_day; d < data.today_day(); ++d) {
        WriteSchemeRow(w, s, m, m.days()[static_cast<size_t>(d)], true);
      }
    }
  }
}

// Writes one table's rows of the simulated schemes.
class SchemeTableSink : public SchemeSink {
 public:
  // The simulation reports rows of several kinds, and a sink keeps those of the one table chosen
  // here; a callback for another table returns before it writes anything.
  enum class Table {
    kInstance,
    kInstanceHistory,
    kLongStock,
    kLongStockHistory,
    kLots,
    kAssetDays
  };

  SchemeTableSink(TableWriter& w, Table table, int today) : w_(w), table_(table), today_(today) {}
  // Must be called before each simulation, since the callbacks read fund, asset and other ids
  // through this pointer and it starts out null. It is borrowed, so the plan has to stay in place
  // while the simulation runs.
  void SetScheme(const SchemePlan& s) { scheme_ = &s; }

  void Instance(const InstanceRow& r, bool today) override {
    // `today` splits the rows between the two tables, so that a row goes either to the current one
    // or to the history, not to both. LongStock applies the same test.
    if (table_ != (today ? Table::kInstance : Table::kInstanceHistory)) return;
    w_.Int(r.date);
    w_.Int(scheme_->instance);
    w_.Int(scheme_->fund);
    w_.Int(scheme_->combi);
    w_.Int(scheme_->asset);
    w_.Text(r.code);
    w_.Char(r.market);
    w_.Text(r.holder);
    w_.Char(r.flag);
    w_.Char('1');  // c_invest_type
    w_.Int(r.target);
    w_.Int(r.current);
    w_.Int(r.sale);
    w_.Int(0);  // l_dividend_right_amount
    w_.Real(r.begin_invest);
    w_.Real(r.begin_buy_invest);
    w_.Real(r.begin_total_profit);
    w_.Real(r.buy_balance);
    w_.Real(r.buy_fee);
    w_.Real(r.sale_balance);
    w_.Real(r.sale_fee);
    w_.Real(0);  // en_shareout_right
    w_.Real(r.acc_profit);
    w_.Real(r.pre_acc_profit);
    w_.EndRow();
  }
  void LongStock(const LongStockRow& r, bool today) override {
    if (table_ != (today ? Table::kLongStock : Table::kLongStockHistory)) return;
    w_.Int(r.date);
    w_.Int(scheme_->id);
    w_.Text(r.report);
    w_.Char(r.market);
    w_.Int(r.hedge);
    w_.Int(r.unfinished);
    w_.Int(r.today_buy);
    w_.Real(r.designed_cost);
    w_.Real(r.real_cost);
    w_.Real(r.virtual_profit);
    w_.Real(r.pre_virtual_profit);
    w_.EndRow();
  }
  void AssetDay(const AssetDayRow& r) override {
    if (table_ != Table::kAssetDays) return;
    w_.Int(r.date);
    w_.Int(scheme_->asset);
    w_.Real(r.cash);
    w_.Real(r.futures_balance);
    w_.Real(r.stock_asset);
    w_.EndRow();
  }
  void Lot(const HoldingLot& lot) override {
    if (table_ != Table::kLots) return;
    // A lot brings its opening date but no date of the holding itself, so the system date given to
    // the constructor is written.
    w_.Int(today_);
    // Numbers start at 1 and run on from scheme to scheme, because one sink serves the whole pass.
    // A new sink for each scheme would start again at 1 and repeat them.
    w_.Int(++serial_);
    w_.Int(scheme_->fund);
    w_.Int(scheme_->asset);
    w_.Int(scheme_->combi);
    w_.Text(lot.code);
    w_.Text(scheme_->futures_account);
    w_.Char(lot.flag);
    w_.Char('1');
    w_.Int(lot.open_date);
    w_.Real(lot.open_price);
    w_.Int(lot.amount);
    w_.EndRow();
  }

 private:
  TableWriter& w_;
  Table table_;
  int today_;
  const SchemePlan* scheme_ = nullptr;
  int serial_ = 0;
};

void WriteSchemeHoldings(TableWriter& w, const DataSet& data) {
  using Table = SchemeTableSink::Table;
  // An initializer_list only points at its elements, and copying it into `passes` does not copy
  // them. These named lists keep the elements alive until the function returns; the first two are
  // also shared by a current table and its history.
  const std::initializer_list<std::string_view> instance = {"l_date",
                                                            "l_batch_serial_no",
                                                            "l_fund_id",
                                                            "l_basecombi_id",
                                                            "l_asset_id",
                                                            "vc_inter_code",
                                                            "c_market_no",
                                                            "vc_stockholder_id",
                                                            "c_position_flag",
                                                            "c_invest_type",
                                                            "l_target_amount",
                                                            "l_current_amount",
                                                            "l_sale_amount",
                                                            "l_dividend_right_amount",
                                                            "en_begin_invest",
                                                            "en_begin_buy_invest",
                                                            "en_begin_total_profit",
                                                            "en_buy_balance",
                                                            "en_buy_fee",
                                                            "en_sale_balance",
                                                            "en_sale_fee",
                                                            "en_shareout_right",
                                                            "en_acc_profit",
                                                            "en_pre_acc_profit"};
  const std::initializer_list<std::string_view> long_stock = {
      "l_date",         "l_scheme_id",         "vc_report_code",      "c_market_no",
      "l_hedge_amount", "l_unfinished_amount", "l_todaybuy_amount",   "en_designed_cost",
      "en_real_cost",   "en_virtualprofit",    "en_pre_virtualprofit"};
  const std::initializer_list<std::string_view> lots = {
      "l_date",         "l_serial_no",   "l_fund_id",         "l_asset_id",
      "l_basecombi_id", "vc_inter_code", "vc_stockholder_id", "c_position_flag",
      "c_invest_type",  "l_open_date",   "en_open_price",     "l_holding_amount"};
  const std::initializer_list<std::string_view> asset_days = {
      "l_date", "l_asset_id", "en_current_cash", "en_futures_balance", "en_stock_asset"};
  struct Pass {
    Table table;
    std::string_view name;
    std::initializer_list<std::string_view> columns;
  };
  // Each entry ties a table name and its columns to the sink's enum value. The three must agree,
  // since the sink picks its values by the enum value alone.
  const Pass passes[] = {
      {Table::kInstance, "tinstancestock", instance},
      {Table::kInstanceHistory, "thisinstancestock", instance},
      {Table::kLongStock, "tcl_longhedgestock", long_stock},
      {Table::kLongStockHistory, "thiscl_longhedgestock", long_stock},
      {Table::kLots, "tholdingdetail", lots},
      {Table::kAssetDays, "tassetday", asset_days},
  };
  for (const Pass& pass : passes) {
    w.Begin(pass.name, pass.columns);
    SchemeTableSink sink(w, pass.table, data.today());
    for (const SchemePlan& s : data.schemes) {
      sink.SetScheme(s);
      // Each pass runs the simulation from the start with the same plan, market, margins and seed.
      // The six tables fit together only as long as equal inputs give equal rows, so the
      // simulation must not draw on anything else that changes between passes.
      SimulateScheme(s, data.market, data.margins, data.options.seed, sink);
    }
  }
}

// --- partitions ---------------------------------------------------------------------

// Adds the half-year partitions of tcl_quote up to the one of `last_date` through
// the query library, with the statement the module uses.
void AddQuotePartitions(const DbTarget& target, int last_date) {
  char message[kMessageSize] = {};
  // A negative handle means failure, with the reason in `message`. The text is GBK and is
  // converted to UTF-8 before it goes into the exception, as are the statement errors below.
  const int32_t ctx = ConnectThroughLibrary(target, message, kMessageSize);
  if (ctx < 0) {
    throw std::runtime_error("the query library cannot connect: " +
                             textcode::GbkToUtf8Lossy(message));
  }
  // For a last date of 20110701 this is 4, and the loop adds the bounds 20100701, 20110101,
  // 20110701 and 20120101 in ascending order. A last date before 2010 gives 0 and no statement
  // runs.
  const int last = TargetPartition(last_date);
  for (int p = 1; p <= last; ++p) {
    const std::string sql = "alter table tcl_quote add partition TCL_QUOTE_PART" +
                            std::to_string(p) + " VALUES LESS THAN (" +
                            std::to_string(PartitionBound(p)) + ")";
    // Cleared so that a failing statement does not show text left over from an earlier one.
    message[0] = '\0';
    const int32_t rc = executeSql(ctx, sql.c_str(), message, kMessageSize);
    if (rc != 0) {
      (void)disConnectDb(ctx);  // the statement's error is the one to report
      throw std::runtime_error(sql + ": error " + std::to_string(rc) + ": " +
                               textcode::GbkToUtf8Lossy(message));
    }
  }
  (void)disConnectDb(ctx);  // each partition statement has committed on its own
}

// A rough total that serves the progress display only. The small reference tables are left out,
// and a wrong figure affects nothing but the percentages shown.
int64_t EstimateRows(const DataSet& data) {
  const Market& m = data.market;
  int64_t futures_days = 0;
  for (const Contract& c : m.contracts()) futures_days += static_cast<int64_t>(c.quotes.size());
  int64_t scheme_rows = 0;
  for (const SchemePlan& s : data.schemes) {
    // Counts a row per stock plus three more for each day since the scheme was added, twice
    // because both the instance and the long-stock tables grow that way. 10 stocks over 100 days
    // give 13 * 100 * 2 = 2600.
    scheme_rows += static_cast<int64_t>(s.stocks.size() + 3) * (m.day_count() - s.add_day) * 2;
  }
  // Shares and indices are written to two tables, thisstockinfo and tcl_quote. Futures days count
  // three times, for those two and thisfuturesinfo; the days held back from tcl_quote are not
  // subtracted.
  return 2 * static_cast<int64_t>(m.stock_count() + kIndexCount) * m.day_count() +
         3 * futures_days + scheme_rows;
}

}  // namespace

// Checks the options, builds the data set in memory, creates the schema and then fills the tables.
// Wrong options return kExitUsage before the database is touched, a failed RunInit returns its own
// status, and an error while filling returns kExitFailure.
int RunInitDemo(const DbTarget& target, bool force, const DemoOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  auto usage = [](const std::string& what) {
    std::cerr << "ifdb init --demo: " << what << '\n';
    return kExitUsage;
  };
  if (options.stocks < 1 || options.stocks > kMaxDemoStocks) {
    return usage("--stocks must be between 1 and " + std::to_string(kMaxDemoStocks));
  }
  if (options.years < 1 || options.years > kMaxDemoYears) {
    return usage("--years must be between 1 and " + std::to_string(kMaxDemoYears));
  }
  if (options.schemes < 0 || options.schemes > kMaxDemoSchemes) {
    return usage("--schemes must be between 0 and " + std::to_string(kMaxDemoSchemes));
  }
  std::string error;
  std::optional<Range> range = MakeRange(options, error);
  if (!range.has_value()) return usage(error);
  // A key given in the options wins over the default one; the default is looked up only when none
  // was given.
  const std::optional<std::string> key = options.key.has_value() ? options.key : DefaultCipherKey();
  if (!key.has_value()) return usage("no key: pass --key or set IFHEDGE_DEFAULT_KEY");
  if (key->size() > kMaxCipherKeyBytes) {
    return usage("the key is longer than " + std::to_string(kMaxCipherKeyBytes) + " bytes");
  }
  if (options.admin_user.empty()) return usage("--admin-user is empty");
  if (options.admin_password.size() > kMaxPasswordBytes) {
    return usage("the admin password must be at most " + std::to_string(kMaxPasswordBytes) +
                 " bytes");
  }
  // Zero-filled and one longer than the digits, so the text is terminated when it is copied into
  // admin_cipher.
  char cipher[kCipherTextDigits + 1] = {};
  // Done before RunInit, so that a key or password that cannot be used ends the command without
  // changing the database.
  if (EncryptPassword(options.admin_password.c_str(), key->c_str(), cipher) != 0) {
    return usage("the admin password cannot be encrypted with this key");
  }

  // Takes the trading days over from `range`, which must not be read after this line; the data
  // set's own copy is used from here on.
  DataSet data(options, std::move(*range));
  data.admin_cipher = cipher;
  data.schemes = PlanSchemes(options.schemes, data.market, options.seed);
  if (!data.schemes.empty()) {
    const SchemePlan& first = data.schemes.front();
    // Adds two rows, one per broker, for each of the four contracts listed today on the first
    // scheme's index: eight in all. The margin table and the scheme simulation both read them, so
    // they have to be in place before the writing starts.
    for (int kind = 0; kind < kListedKinds; ++kind) {
      const Contract& c = data.market.Listed(first.index, data.today_day(), kind);
      data.margins.AddAccountRow(
          {c.code, first.futures_account, "1", kAccountRatio, kAccountRatio});
      data.margins.AddAccountRow(
          {c.code, first.futures_account, "2", kSecondBrokerRatio, kSecondBrokerRatio});
    }
  }

  std::error_code ec;
  // Must be read before RunInit, which creates the file; afterwards a new database could not be
  // told from an old one, and the cleanup below depends on the difference.
  const bool existed =
      target.backend == Backend::kSqlite && std::filesystem::exists(target.path, ec);
  if (const int status = RunInit(target, force); status != kExitOk) return status;

  // The connection password is handed to Scrub together with the URL and the exception texts,
  // since both are printed.
  std::vector<std::string> secrets;
  if (target.password.has_value()) secrets.push_back(*target.password);
  const std::string where =
      target.backend == Backend::kSqlite ? target.path : Scrub(target.url, secrets);
  int64_t rows = 0;
  try {
    // Partitions come first because a partitioned table needs one that covers a row's date before
    // it can take the row. This uses a connection of its own, closed again before the writer
    // opens.
    AddQuotePartitions(target, data.today());
    std::unique_ptr<TableWriter> writer = OpenTableWriter(target);
    Progress progress(EstimateRows(data));
    // The lambda holds `progress` by reference, and `progress` is destroyed before `writer`, so
    // rows may be reported only while this block runs.
    writer->SetObserver([&progress](int64_t n) { progress.Update(n); });
    WriteReference(*writer, data);
    WriteCurrentSecurities(*writer, data);
    WriteQuoteTable(*writer, data, false);
    WriteFuturesHistory(*writer, data);
    WriteQuoteTable(*writer, data, true);
    WriteSchemes(*writer, data);
    WriteSchemeHoldings(*writer, data);
    // The tables are committed together after the last one, and the statistics are gathered on the
    // finished data. An exception before this point skips the commit.
    writer->Commit();
    writer->Analyze();
    rows = writer->rows();
    progress.Done(rows);
  } catch (const std::exception& e) {
    // Leaving the try block has already destroyed the writer, so it no longer holds the file when
    // it is removed. A database that was there before is kept, along with the schema and the
    // partitions committed by then.
    std::cerr << "ifdb init --demo: " << where << ": " << Scrub(e.what(), secrets) << '\n';
    // A file this command created and could not fill is not left behind.
    if (target.backend == Backend::kSqlite && !existed) std::filesystem::remove(target.path, ec);
    return kExitFailure;
  }
  // Measured from the start of the command, so it includes building the market and creating the
  // schema as well as the writing.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
  std::cout << "ifdb init --demo: " << data.market.stock_count() << " stocks, " << kIndexCount
            << " indices, " << data.market.contracts().size() << " futures contracts, "
            << data.market.day_count() << " trading days " << data.market.days().front() << "-"
            << data.today() << ", " << data.schemes.size() << " schemes; " << rows << " rows in "
            << elapsed << " s (seed " << options.seed << ")\n";
  return kExitOk;
}

}  // namespace ifdb::demo
