// The history of a short hedging scheme: the daily snapshots of its instance's holdings
// (thisinstancestock) turned into the day-by-day series and the previous day that
// CHedgingScheme::CalcSchemeIndex measures today against.
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/quote_sql.h"
#include "marketdata/statistics.h"
#include "tracking/hedging_scheme.h"

namespace {

// Must equal the value the current-day evaluation uses, or past days and today would split the two
// sides differently.
constexpr const char* kFuturesMarket = "7";
constexpr const char* kHistoryFailure = "查询套保实例历史收益失败：";

// The sums of the day being read.
struct DaySums {
  // Profits are running totals up to the day, floating plus realised; closeDay derives the day's
  // change from them.
  double stockProfit = 0;
  double futureProfit = 0;
  double stockValue = 0;
  double futureValue = 0;
  // Each futures value times its own margin ratio; the next day's futures base starts from it.
  double marginOccupied = 0;
  double stockBeginBuy = 0;
  double futureWeightedBeginBuy = 0;
  double stockBuyBalance = 0;
  double futureWeightedBuyBalance = 0;
  double stockBuyFee = 0;
  double futureBuyFee = 0;
};

// What the next day reads of the last closed one besides the scheme's series.
struct ClosedDay {
  // closeDay fills this struct from a braced list by position, so the order of the fields matters.
  double stockProfit = 0;
  double futureProfit = 0;
  double stockBeginBuy = 0;
  double futureWeightedBeginBuy = 0;
};

using DayKey = std::pair<std::string, int32_t>;  // security, date

// The history's securities (all, or the futures only) and the range of their dates.
struct HeldRange {
  // When this is empty, the two dates below carry no meaning.
  std::set<std::string> codes;
  int32_t first = 0;
  int32_t last = 0;
};

// Walks the whole result set and rewinds it before and after, so the callers can scan the same
// rows one after another.
HeldRange RangeOf(ResultSet& rows, bool futuresOnly) {
  HeldRange range;
  RowReader row(rows, {"c_market_no", "vc_inter_code", "l_date"});
  for (rows.Rewind(); !rows.IsEof(); rows.Next()) {
    if (futuresOnly && row.Text(0) != kFuturesMarket) continue;
    const int32_t date = row.Int(2);
    // An empty set marks the first accepted row, which must set both ends: compared with the
    // initial 0, no positive date would ever become the minimum. The insert therefore has to
    // follow both tests.
    if (range.codes.empty() || date < range.first) range.first = date;
    if (range.codes.empty() || date > range.last) range.last = date;
    range.codes.insert(row.Text(1));
  }
  rows.Rewind();
  return range;
}

// The day price of every security of the history on each of its days, in one query of
// the codes over the history's dates: 0 with the prices, -1 with the library's message.
int ReadDayPrices(ResultSet& rows, std::map<DayKey, double>& prices, std::string& error) {
  const HeldRange range = RangeOf(rows, false);
  // No holdings is a success with no prices; InitSchemeHistory then closes a single day of zeros.
  if (range.codes.empty()) return 0;
  const std::string sql = DayPricesSql(range.first, range.last, range.codes.size());
  KX_DEBUG("[CHedgingScheme::CalcSchemeIndex]查询套保方案历史行情SQL：%s", sql.c_str());
  ResultSet found;
  // The statement is built for range.codes.size() codes and the parameters come from the same set,
  // so the two counts agree.
  if (QueryRows(sql, SqlParams(range.codes.begin(), range.codes.end()), found, error) != 0) return -1;
  RowReader row(found, {"vc_inter_code", "l_date", "en_close_price"});
  // The query spans all codes over the whole range and may return days on which a code was not
  // held; lookups go by code and date, so those entries are not used. For a repeated key, emplace
  // keeps the first price.
  for (; !found.IsEof(); found.Next()) prices.emplace(DayKey(row.Text(0), row.Int(1)), row.Real(2));
  return 0;
}

// A contract as it was on a day of the history.
struct DayContract {
  std::string index;
  int32_t multiple = 0;
};

// The index and multiple of each contract on each day of the history's futures rows,
// read in one query: 0, or -1 with `message` when it failed (the index decides which
// contract's margin ratio counts: none is made up).
int ReadHistoryIndexes(ResultSet& rows, std::map<DayKey, DayContract>& indexes,
                       std::string& message) {
  const HeldRange range = RangeOf(rows, true);
  if (range.codes.empty()) return 0;
  const std::string sql = HisFuturesIndexSql(range.first, range.last, range.codes.size());
  ResultSet found;
  std::string error;
  if (QueryRows(sql, SqlParams(range.codes.begin(), range.codes.end()), found, error) != 0) {
    KX_ERROR("[CHedgingManager::trend_analysis]查询指数SQL出错：SQL=%s", sql.c_str());
    KX_ERROR("[CHedgingManager::trend_analysis]%s", error.c_str());
    message = "查询指数代码出错";
    return -1;
  }
  RowReader row(found, {"vc_inter_code", "l_date", "vc_target_code", "l_multiple"});
  for (; !found.IsEof(); found.Next()) {
    indexes.emplace(DayKey(row.Text(0), row.Int(1)), DayContract{row.Text(2), row.Int(3)});
  }
  return 0;
}

}  // namespace

// The driver may rewrite the settings before any evaluation, so the stamps are compared with them
// each time. The instance selects the snapshots, while the add date and the system date bound the
// day count.
bool CHedgingScheme::HistoryIsCurrent(int32_t systemDate) const {
  return m_bHistoryLoaded && m_nHistoryDate == systemDate &&
         m_nHistoryInstance == m_settings.instanceId && m_nHistoryAddDate == m_settings.addDate;
}

void CHedgingScheme::ClearHistory() {
  // The first closed day's rule depends on empty series.
  m_history = ShortSchemeSeries();
  m_previous = ShortPreviousDay();
  // This flag alone makes the history stale; the stamps and the day count may keep old values,
  // because HistoryIsCurrent tests the flag first.
  m_bHistoryLoaded = false;
}

int CHedgingScheme::GetHisDepositRatio(const std::string& contract, const std::string& indexCode,
                                       const std::string& stockholderId, int32_t date,
                                       const std::string& positionFlag, TrackingLookups& lookups,
                                       double& ratio, std::string& message) const {
  ratio = 0;
  // A contract the calendar cannot place would read as the current month's: the ratio of
  // a contract it did not hold would count.
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  int slot = 0;
  std::string today;
  if (calendar->GetContractType(date, indexCode, contract, lookups.switchDays, slot, message) != 0 ||
      calendar->GetContractCode(calendar->GetSystemDate(), indexCode, slot, 0, lookups.switchDays,
                                today, message) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetContractCode]%s", message.c_str());
    return -1;
  }
  return lookups.DepositRatio(today, stockholderId, positionFlag, ratio, message);
}

int CHedgingScheme::InitSchemeHistory(TrackingLookups& lookups, std::string& lookupFailure) {
  lookupFailure.clear();
  ClearHistory();
  // The snapshots by their key, then the prices of their securities over their days
  // in one query (not one quote probe per row), which is what a left join with
  // tcl_quote on code and date gives them.
  const std::string sql =
      "select a.l_date, a.vc_inter_code, a.l_current_amount, a.l_sale_amount, a.en_begin_invest, "
      "a.en_begin_buy_invest, a.en_begin_total_profit, a.en_buy_balance, a.en_buy_fee, "
      "a.en_sale_balance, a.en_sale_fee, a.c_position_flag, a.en_shareout_right, "
      "a.l_dividend_right_amount, a.c_market_no, a.vc_stockholder_id from thisinstancestock a "
      "where a.l_batch_serial_no = " + std::to_string(m_settings.instanceId) + " order by a.l_date";
  KX_DEBUG("[CHedgingScheme::CalcSchemeIndex]查询套保方案历史收益SQL：%s", sql.c_str());
  ResultSet rows;
  std::map<DayKey, double> prices;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0 || ReadDayPrices(rows, prices, error) != 0) {
    KX_ERROR("[CHedgingScheme::CalcSchemeIndex]%s", (kHistoryFailure + error).c_str());
    return -1;
  }
  std::map<DayKey, DayContract> indexes;
  if (ReadHistoryIndexes(rows, indexes, lookupFailure) != 0) return -1;

  ShortSchemeSeries& h = m_history;
  DaySums day;
  ClosedDay closed;
  const auto closeDay = [&] {
    double stockBase = 0;
    double futureBase = 0;
    double stockDayYield = 0;
    double futureDayYield = 0;
    double dayYield = 0;
    double stockYield = 0;
    double futureYield = 0;
    double yield = 0;
    if (h.stockValue.empty()) {
      stockBase = day.stockBuyBalance + day.stockBeginBuy + day.stockBuyFee;
      futureBase = day.futureWeightedBuyBalance + day.futureWeightedBeginBuy + day.futureBuyFee;
      stockDayYield = SafeDivide(day.stockProfit, stockBase);
      futureDayYield = SafeDivide(day.futureProfit, futureBase);
      dayYield = SafeDivide(day.stockProfit + day.futureProfit, stockBase + futureBase);
      stockYield = stockDayYield;
      futureYield = futureDayYield;
      yield = dayYield;
    } else {
      stockBase = h.stockValue.back() + (day.stockBeginBuy - closed.stockBeginBuy) +
                  day.stockBuyBalance + day.stockBuyFee;
      futureBase = h.marginOccupied.back() +
                   (day.futureWeightedBeginBuy - closed.futureWeightedBeginBuy) +
                   day.futureWeightedBuyBalance + day.futureBuyFee;
      const double stockProfitDay = day.stockProfit - closed.stockProfit;
      const double futureProfitDay = day.futureProfit - closed.futureProfit;
      stockDayYield = SafeDivide(stockProfitDay, stockBase);
      futureDayYield = SafeDivide(futureProfitDay, futureBase);
      dayYield = SafeDivide(stockProfitDay + futureProfitDay, stockBase + futureBase);
      stockYield = (1 + h.stockYield.back()) * (1 + stockDayYield) - 1;
      futureYield = (1 + h.futureYield.back()) * (1 + futureDayYield) - 1;
      yield = (1 + h.yield.back()) * (1 + dayYield) - 1;
    }
    h.stockYield.push_back(stockYield);
    h.futureYield.push_back(futureYield);
    h.yield.push_back(yield);
    h.dayYield.push_back(dayYield);
    h.futureDayYield.push_back(futureDayYield);
    h.stockDayYield.push_back(stockDayYield);
    h.stockValue.push_back(day.stockValue);
    h.futureValue.push_back(day.futureValue);
    h.marginOccupied.push_back(day.marginOccupied);
    h.totalValue.push_back(day.stockValue + day.futureValue);
    closed = {day.stockProfit, day.futureProfit, day.stockBeginBuy, day.futureWeightedBeginBuy};
    day = DaySums();
  };

  HoldingReader holdings(rows);
  RowReader dateOf(rows, {"l_date"});
  bool anyRow = false;
  int32_t dayDate = 0;
  for (; !rows.IsEof(); rows.Next()) {
    const int32_t date = dateOf.Int(0);
    if (anyRow && date != dayDate) closeDay();
    anyRow = true;
    dayDate = date;

    const HoldingRow r = holdings.Read();
    const auto quoted = prices.find({r.code, date});
    const double price = quoted != prices.end() ? quoted->second : 0;
    if (r.market == kFuturesMarket) {
      // The contract as it was that day; without its row, the index's multiple of today.
      const auto known = indexes.find({r.code, date});
      const bool dayRow = known != indexes.end();
      double ratio = 0;
      if (GetHisDepositRatio(r.code, dayRow ? known->second.index : std::string(), r.holder, date,
                             r.flag, lookups, ratio, lookupFailure) != 0) {
        ClearHistory();
        return -1;
      }
      const int32_t multiple = dayRow ? known->second.multiple : m_settings.multiple;
      const double value = (r.current + r.dividend) * price * multiple;
      day.futureProfit += r.sign * (value - r.cost) + r.realised;
      day.marginOccupied += value * ratio;
      day.futureValue += value;
      day.futureWeightedBeginBuy += r.beginBuy * ratio;
      day.futureWeightedBuyBalance += r.buyBalance * ratio;
      day.futureBuyFee += r.buyFee;
    } else {
      const double value = (r.current + r.dividend) * price;
      day.stockProfit += r.sign * (value - r.cost) + r.realised;
      day.stockBeginBuy += r.beginBuy;
      day.stockValue += value;
      day.stockBuyBalance += r.buyBalance;
      day.stockBuyFee += r.buyFee;
    }
  }
  // Also without rows: one day of zeros, so that the previous day is defined.
  closeDay();

  m_previous.profit = closed.stockProfit + closed.futureProfit;
  m_previous.stockProfit = closed.stockProfit;
  m_previous.futureProfit = closed.futureProfit;
  m_previous.stockBeginBuy = closed.stockBeginBuy;
  m_previous.futureWeightedBeginBuy = closed.futureWeightedBeginBuy;
  m_previous.marginOccupied = h.marginOccupied.back();
  m_previous.stockValue = h.stockValue.back();
  m_previous.stockYield = h.stockYield.back();
  m_previous.futureYield = h.futureYield.back();
  m_previous.yield = h.yield.back();

  const int32_t historyDate = CBaseDataAnalysis::GetInstance()->GetSystemDate();
  const std::string countSql =
      "select count(*) as hisDateCount from tmarkettradeday a where a.vc_tradeday_type = '00' "
      "and a.c_trade_flag = '1' and a.l_date >= " + std::to_string(m_settings.addDate) +
      " and a.l_date <= " + std::to_string(historyDate);
  ResultSet count;
  if (QueryRows(countSql, {}, count, error) != 0) {
    KX_ERROR("[CHedgingScheme::CalcSchemeIndex]%s", (kHistoryFailure + error).c_str());
    // Unloaded: the next evaluation reads the history again instead of going on with
    // a day count of another day.
    ClearHistory();
    return -1;
  }
  const FieldValue* days = count.FieldByIndex(0);
  m_nHistoryDayCount = days != nullptr ? days->AsInteger() : 0;
  m_bHistoryLoaded = true;
  m_nHistoryDate = historyDate;
  m_nHistoryInstance = m_settings.instanceId;
  m_nHistoryAddDate = m_settings.addDate;
  return 0;
}
