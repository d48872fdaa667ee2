// The day series of a long hedging scheme's two sides, from its first trading day to the
// system date: the database sums each date (the history tables, plus today's rows), the
// walk over the scheme's trading days compounds them and enters them into the side's
// maps, where a date keeps its first value.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"
#include "marketdata/quote_sql.h"
#include "marketdata/statistics.h"
#include "tracking/long_hedging_scheme.h"

namespace {

[[nodiscard]] bool ReadStockDays(const std::string& sql, std::vector<LongStockDay>& days) {
  ResultSet rows;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0) {
    KX_ERROR("[CHedgingManager::InitHisStockDayProfitRatios]查询套保方案基本信息SQL:%s", sql.c_str());
    KX_ERROR("[CHedgingManager::InitHisStockDayProfitRatios]%s", error.c_str());
    return false;
  }
  RowReader row(rows, {"l_date", "todayProfitRatio", "todayProfit", "todayCost", "totalProfit",
                       "enUnfinMarketValue"});
  for (; !rows.IsEof(); rows.Next()) {
    days.push_back({row.Int(0), row.Real(1), row.Real(2), row.Real(3), row.Real(4), row.Real(5)});
  }
  return true;
}

// Each figure is taken as the single-precision value it is stored as on the platform.
double Single(double value) { return static_cast<float>(value); }

// The rows of one date (the history answers one per contract) add up to the date's
// figures, each then taken as the single-precision value it is stored as on the
// platform. The contracts a row says have no multiple go into `noMultiple`.
[[nodiscard]] bool ReadFuturesDays(const std::string& sql, std::vector<LongFuturesDay>& days,
                                   std::set<std::string>* noMultiple) {
  KX_ERROR("[CHedgingManager::InitHisFutureDayProfitRatios]查询套保方案期货历史收益率序列SQL:%s",
           sql.c_str());
  ResultSet rows;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0) {
    KX_ERROR("[CHedgingManager::InitHisFutureDayProfitRatios]查询套保方案期货历史收益率序列SQL:%s",
             sql.c_str());
    KX_ERROR("[CHedgingManager::InitHisFutureDayProfitRatios]%s", error.c_str());
    return false;
  }
  RowReader row(rows, {"l_date", "en_market_value", "en_today_profit", "en_total_profit",
                       "en_buy_balance", "en_desposit_buy", "en_desposit_market_value",
                       "vc_inter_code", "l_no_multiple"});
  for (; !rows.IsEof(); rows.Next()) {
    const int32_t date = row.Int(0);
    if (days.empty() || days.back().date != date) days.push_back(LongFuturesDay{date});
    LongFuturesDay& day = days.back();
    day.marketValue += row.Real(1);
    day.todayProfit += row.Real(2);
    day.totalProfit += row.Real(3);
    day.buyBalance += row.Real(4);
    day.depositBuy += row.Real(5);
    day.depositMarketValue += row.Real(6);
    if (noMultiple != nullptr && row.Int(8) != 0) noMultiple->insert(row.Text(7));
  }
  for (LongFuturesDay& day : days) {
    day.marketValue = Single(day.marketValue);
    day.todayProfit = Single(day.todayProfit);
    day.totalProfit = Single(day.totalProfit);
    day.buyBalance = Single(day.buyBalance);
    day.depositBuy = Single(day.depositBuy);
    day.depositMarketValue = Single(day.depositMarketValue);
  }
  return true;
}

// The history rows (read once for the side's system date) and today's, in date order:
// what the union of both parts ordered by date answers.
template <typename Day>
std::vector<Day> Merged(const std::vector<Day>& history, const std::vector<Day>& today) {
  std::vector<Day> all;
  all.reserve(history.size() + today.size());
  std::merge(history.begin(), history.end(), today.begin(), today.end(), std::back_inserter(all),
             [](const Day& a, const Day& b) { return a.date < b.date; });
  return all;
}

// The row of `date` from a cursor over rows in date order: rows dated before it are
// passed over (a row of a day that is no trading day of the scheme blocks nothing);
// null when the date has none.
template <typename Day>
const Day* RowOf(const std::vector<Day>& rows, std::size_t& cursor, int32_t date) {
  while (cursor < rows.size() && rows[cursor].date < date) ++cursor;
  if (cursor < rows.size() && rows[cursor].date == date) return &rows[cursor++];
  return nullptr;
}

}  // namespace

int CHedgingManager::GetSchemeTradeDates(int32_t schemeId, std::vector<int32_t>& dates) {
  std::string ignored;  // the plain form's failure is its 0
  return GetSchemeTradeDates(schemeId, dates, ignored) == 0 ? static_cast<int>(dates.size()) : 0;
}

int CHedgingManager::GetSchemeTradeDates(int32_t schemeId, std::vector<int32_t>& dates,
                                         std::string& message) {
  dates.clear();
  const std::string sql =
      "select a.l_date from tmarkettradeday a where a.c_trade_flag = '1' and "
      "a.vc_tradeday_type = '00' and a.l_date >= (select s.l_add_date from tcl_hedgingscheme s "
      "where s.l_scheme_id = " + std::to_string(schemeId) + ") and a.l_date <= (select "
      "t.l_init_date from tsysteminfo t) order by a.l_date";
  ResultSet rows;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0) {
    KX_ERROR("[CHedgingManager::InitHisFutureDayProfitRatios]查询方案日期序列SQL:%s", sql.c_str());
    KX_ERROR("[CHedgingManager::InitHisFutureDayProfitRatios]%s", error.c_str());
    message = "查询方案日期序列失败:" + error;
    return -1;
  }
  for (; !rows.IsEof(); rows.Next()) dates.push_back(rows.IntOf("l_date"));
  return 0;
}

int CHedgingManager::InitHisStockDayProfitRatios(int32_t schemeId,
                                                  const std::vector<int32_t>& dates,
                                                  LongStockSide& side) {
  // The walk reads rows of the scheme's trading days only: the history is asked for
  // those days, once a system date (the maps' date: the history tables do not change
  // during it); today's rows every time.
  if (dates.empty()) return 0;
  if (!side.historyRead) {
    std::vector<LongStockDay> history;
    if (!ReadStockDays(LongStockHistorySql(schemeId, dates.front(), dates.back()), history)) {
      return -1;
    }
    side.historyDays = std::move(history);
    side.historyRead = true;
  }
  std::vector<LongStockDay> today;
  if (!ReadStockDays(LongStockTodaySql(schemeId), today)) return -1;
  const std::vector<LongStockDay> rows = Merged(side.historyDays, today);

  std::size_t cursor = 0;
  double cumulative = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const int32_t date = dates[i];
    const LongStockDay* row = RowOf(rows, cursor, date);
    const LongStockDay day = row != nullptr ? *row : LongStockDay{date};
    cumulative = i == 0 ? day.profitRatio : (1 + cumulative) * (1 + day.profitRatio) - 1;
    side.dayYields.emplace(date, day.profitRatio);
    side.cumulativeYields.emplace(date, cumulative);
    side.todayProfits.emplace(date, day.todayProfit);
    side.todayCosts.emplace(date, day.todayCost);
    side.unfinishedValues.emplace(date, day.unfinishedValue);
    side.totalProfits.emplace(date, day.totalProfit);
  }
  side.stockYield = cumulative;
  return 0;
}

int CHedgingManager::InitHisFutureDayProfitRatios(const std::vector<int32_t>& dates,
                                                   LongFuturesSide& side) {
  // As the stock side: the history of the scheme's days once a system date.
  std::vector<LongFuturesDay> rows;
  if (!dates.empty()) {
    if (!side.historyRead) {
      std::vector<LongFuturesDay> history;
      std::set<std::string> noMultiple;
      if (!ReadFuturesDays(
              LongFuturesHistorySql(side.instanceId, side.fundId, dates.front(), dates.back()),
              history, &noMultiple)) {
        return -1;
      }
      side.historyDays = std::move(history);
      side.noMultiple = std::move(noMultiple);
      side.historyRead = true;
    }
    std::vector<LongFuturesDay> today;
    if (!ReadFuturesDays(LongFuturesTodaySql(side.instanceId, side.fundId), today, nullptr)) {
      return -1;
    }
    rows = Merged(side.historyDays, today);
    // Said on every evaluation that counts them so, not only on the one that read them.
    if (!side.noMultiple.empty()) {
      std::string codes;
      for (const std::string& code : side.noMultiple) codes += (codes.empty() ? "" : ",") + code;
      KX_ERROR("[CHedgingManager::InitHisFutureDayProfitRatios]期货历史和当前期货信息中都没有合约乘数，按1计算：%s",
               codes.c_str());
    }
  }
  side.futureYield = 0;
  side.futureDayProfit = 0;
  side.futureDayYield = 0;
  if (dates.empty()) return 0;
  std::size_t cursor = 0;
  LongFuturesDay previous;
  double cumulative = 0;
  double dayYield = 0;
  LongFuturesDay day;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const int32_t date = dates[i];
    const LongFuturesDay* row = RowOf(rows, cursor, date);
    day = row != nullptr ? *row : LongFuturesDay{date};
    const double base = i == 0 ? day.depositBuy
                               : previous.depositMarketValue + day.depositBuy - previous.depositBuy;
    dayYield = SafeDivide(day.todayProfit, base);
    cumulative = i == 0 ? dayYield : (1 + cumulative) * (1 + dayYield) - 1;
    side.todayProfits.emplace(date, day.todayProfit);
    side.bases.emplace(date, base);
    side.dayYields.emplace(date, dayYield);
    side.marketValues.emplace(date, day.marketValue);
    side.cumulativeYields.emplace(date, cumulative);
    side.totalProfits.emplace(date, day.totalProfit);
    previous = day;
  }
  side.futureDayProfit = day.todayProfit;
  side.futureDayYield = dayYield;
  side.futureYield = cumulative;
  return 0;
}
