// CLongHedgingScheme: one long hedging scheme (a planned stock purchase covered by long
// index futures) as hedging_tracking evaluates it. Every evaluation reads the purchase
// list (stock side) and the instance's futures (futures side) afresh, and the two
// sides' day-by-day series from the scheme's first trading day to the system date
// (CHedgingManager::InitHisStockDayProfitRatios, InitHisFutureDayProfitRatios), kept in
// date-keyed maps where a date keeps the first value entered for it. The maps (and the
// history rows behind them, read once) belong to one system date, instance and add
// date: when any of them is another, they are emptied before the evaluation.
//
// The objects live in CHedgingManager's scheme cache from their first evaluation to the
// end of the process and are guarded by its tracking lock: one evaluation at a time.
#ifndef IFHEDGE_TRACKING_LONG_HEDGING_SCHEME_H_
#define IFHEDGE_TRACKING_LONG_HEDGING_SCHEME_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tracking/tracking_support.h"

using DateSeries = std::map<int32_t, double>;  // yyyymmdd -> value

// One date of the stock side as the database sums it.
struct LongStockDay {
  int32_t date = 0;
  double profitRatio = 0;  // today's profit over today's cost, to two decimals
  double todayProfit = 0;
  double todayCost = 0;
  double totalProfit = 0;
  double unfinishedValue = 0;
};

// One date of the futures side as the database sums it (the history by contract, added
// up here), each figure a single-precision value.
struct LongFuturesDay {
  int32_t date = 0;
  double marketValue = 0;
  double todayProfit = 0;
  double totalProfit = 0;
  double buyBalance = 0;
  double depositBuy = 0;
  double depositMarketValue = 0;
};

struct LongStockSide {
  double beta = 0;
  double bestHedRatio = 0;
  double stockValue = 0;  // unfinished amount x latest price
  double totalProfit = 0;
  double stockYield = 0;  // cumulative, at the last date
  double dayProfit = 0;
  double dayYield = 0;
  DateSeries dayYields;
  DateSeries cumulativeYields;
  DateSeries todayProfits;
  DateSeries todayCosts;
  DateSeries unfinishedValues;
  DateSeries totalProfits;
  // The history part of the side's day rows, read once for the maps' system date.
  bool historyRead = false;
  std::vector<LongStockDay> historyDays;
};

struct LongFuturesSide {
  // The scheme's instance and fund, written by the scheme before its series are read.
  int32_t instanceId = 0;
  int32_t fundId = 0;
  double futureCount = 0;  // whole contracts held
  double futureValue = 0;
  double marginOccupied = 0;
  double futureCost = 0;
  double futureProfit = 0;
  double futureYield = 0;  // cumulative, at the last date
  double futureDayProfit = 0;
  double futureDayYield = 0;
  DateSeries dayYields;
  DateSeries cumulativeYields;
  DateSeries todayProfits;
  DateSeries bases;
  DateSeries marketValues;
  DateSeries totalProfits;
  bool historyRead = false;
  std::vector<LongFuturesDay> historyDays;
  // The contracts of the history rows that no table gives a multiple for (counted 1).
  std::set<std::string> noMultiple;
};

// The figures of one evaluation (yields and ratios as fractions).
struct LongHedIndex {
  double beta = 0;
  double stockProfit = 0;
  double futureProfit = 0;
  double profit = 0;
  double stockYield = 0;
  double futureYield = 0;
  double yield = 0;
  double stockDayProfit = 0;
  double futureDayProfit = 0;
  double dayProfit = 0;
  double stockDayYield = 0;
  double futureDayYield = 0;
  double dayYield = 0;
  double hedRatio = 0;
  double bestHedRatio = 0;
  double effectiveRatio = 0;
  double riskRate = 0;
  double stockVolatility = 0;
  double futureVolatility = 0;
  double volatility = 0;
  double sharpRatio = 0;
  double hei = 0;
  double riskExposure = 0;
  double maxWithdr = 0;
  double maxWithdrRatio = 0;
  double yieldMaxWithdr = 0;
  double yieldMaxWithdrRatio = 0;
  double accReturnRate = 0;
  double stockValue = 0;
  double futureValue = 0;
  int32_t adjustFutureCount = 0;
};

class CLongHedgingScheme {
 public:
  CLongHedgingScheme(int32_t schemeId, double riskFreeRate, int sampleDays);
  CLongHedgingScheme(const CLongHedgingScheme&) = delete;
  CLongHedgingScheme& operator=(const CLongHedgingScheme&) = delete;

  // Written by the driver from the scheme row before every evaluation.
  SchemeSettings& Settings() { return m_settings; }
  const SchemeSettings& Settings() const { return m_settings; }
  // The calendar's sample days, over which the portfolio and the model are measured.
  void SetSampleDays(int sampleDays) { m_nSampleDays = sampleDays; }

  // Status 1 and no remark, then the four steps; a failing step leaves its figures
  // from the previous evaluation and says so in status and remark, the others go on.
  // A lookup that fails (the multiple, the scheme's trading days) stops them all: see
  // FailLookup. Always 0; never throws.
  int InitScheme(TrackingLookups& lookups);
  // The scheme's row again (without the request's conditions): 0, 1 when the query fails
  // or finds no row (the settings then stay as the driver wrote them), or -1 when the
  // multiple's lookup failed (FailLookup).
  int InitSchemeBaseinfo();
  // A lookup this evaluation depends on failed (the multiple, a margin ratio, the
  // scheme's trading days): status 0, its message as the remark and, with code -1, in
  // the last-error record. The figures stay those of the last evaluation.
  void FailLookup(const std::string& message);
  // The purchase list (value, profits, beta, model hedge ratio) and its day series over
  // `dates` (GetSchemeTradeDates): 0, or -1 (status 0, the remark naming what could not
  // be read) when a query failed.
  int InitStocksBaseinfo(const std::vector<int32_t>& dates);
  // The portfolio of `stockList` against the index: beta and the best hedge ratio.
  void InitStocksBeta(const std::string& stockList);
  // The instance's index futures and their day series over `dates`: 0, or -1 (status
  // 0, the remark naming what could not be read or the margin ratio's lookup that
  // failed) when a query failed.
  int InitFuturesBaseinfo(TrackingLookups& lookups, const std::vector<int32_t>& dates);
  // The scheme's day yields, total values and cumulative yields over the stock side's
  // dates, the futures side matched by date.
  int InitSchemeDayProfitRatios();

  // Always 0. A risk rate that cannot be had (through the request's margin calls) is
  // 0 and fails a completed evaluation (status 0, remark "查询期货保证金占用失败"); an
  // evaluation that failed before keeps its status and remark. Throws NonFiniteFigure
  // as GetAdjustFutureCount.
  int CalcHedTrackingIndex(LongHedIndex& index, TrackingLookups& lookups);
  // Contracts to buy (sell when negative) for the best hedge ratio; 0 without an index
  // price or multiple; NonFiniteFigure when a contract is worth more than a double.
  int32_t GetAdjustFutureCount();
  // Throws NonFiniteFigure for a figure that is not finite.
  std::string BuildHedElement(const LongHedIndex& index) const;
  // As CHedgingScheme::GetIndexPrice.
  double GetIndexPrice() const;

  int32_t Status() const { return m_nStatus; }
  const std::string& Remark() const { return m_strRemark; }
  int32_t DayCount() const { return m_nDayCount; }
  const LongStockSide& StockSide() const { return m_stock; }
  const LongFuturesSide& FuturesSide() const { return m_futures; }
  const std::vector<double>& SchemeYields() const { return m_schemeYields; }
  const std::vector<double>& TotalValues() const { return m_totalValues; }

 private:
  // Empties the twelve maps and the history rows when they belong to another system
  // date, instance or add date.
  void KeepSeriesCurrent();
  void Fail(const char* remark);

  SchemeSettings m_settings;
  int m_nSampleDays;
  std::string m_strRemark;
  int32_t m_nStatus = 1;  // 1 completed, 0 failed, 100 quotes missing
  int32_t m_nDayCount = 0;
  LongStockSide m_stock;
  LongFuturesSide m_futures;
  double m_enSchemeYield = 0;
  double m_enSchemeDayYield = 0;
  std::vector<double> m_schemeDayYields;
  std::vector<double> m_totalValues;
  std::vector<double> m_schemeYields;
  // What the maps were filled for.
  int32_t m_nSeriesDate = 0;
  int32_t m_nSeriesInstance = 0;
  int32_t m_nSeriesAddDate = 0;
};

#endif  // IFHEDGE_TRACKING_LONG_HEDGING_SCHEME_H_
