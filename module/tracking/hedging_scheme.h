// CHedgingScheme: one short hedging scheme (a stock portfolio hedged by short index
// futures) as hedging_tracking evaluates it: today's values, profits and yields of
// both sides, beta and the model's hedge ratio, volatility, Sharpe ratio, hedge
// effectiveness, drawdowns and the futures still to trade, answered as one hed element.
//
// The day-by-day history of the scheme's instance (InitSchemeHistory) is read on the
// first evaluation and again whenever the system date, the instance or the add date
// is no longer the one it was read for; the evaluations in between reuse it. Today's
// values join the series only inside one evaluation.
//
// The objects live in CHedgingManager's scheme cache from their first evaluation to the
// end of the process and are guarded by its tracking lock: one evaluation at a time.
#ifndef IFHEDGE_TRACKING_HEDGING_SCHEME_H_
#define IFHEDGE_TRACKING_HEDGING_SCHEME_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tracking/tracking_support.h"

// The figures of the last evaluation that the hed element answers (yields and ratios
// as fractions).
struct ShortSchemeMetrics {
  double stockProfit = 0;
  double futureProfit = 0;
  double profit = 0;
  double stockProfitDay = 0;
  double futureProfitDay = 0;
  double profitDay = 0;
  double stockYieldDay = 0;
  double futureYieldDay = 0;
  double yieldDay = 0;
  double stockYield = 0;
  double futureYield = 0;
  double yield = 0;
  double hedRatio = 0;
  double bestHedRatio = 0;
  double effectiveRatio = 0;
  double stockFlucRatio = 0;
  double futureFlucRatio = 0;
  double flucRatio = 0;
  double sharpRatio = 0;
  double hei = 0;
  double riskExposure = 0;
  double maxWithdr = 0;
  double stockMaxWithdr = 0;
  double futureMaxWithdr = 0;
  double maxWithdrRatio = 0;
  double stockMaxWithdrRatio = 0;
  double futureMaxWithdrRatio = 0;
  double yieldMaxWithdr = 0;
  double yieldStockMaxWithdr = 0;
  double yieldFutureMaxWithdr = 0;
  double yieldMaxWithdrRatio = 0;
  double yieldStockMaxWithdrRatio = 0;
  double yieldFutureMaxWithdrRatio = 0;
  double accReturnRate = 0;
  double stockValue = 0;
  double futureValue = 0;
};

// One series value per history day, oldest first.
struct ShortSchemeSeries {
  std::vector<double> dayYield;
  std::vector<double> futureDayYield;
  std::vector<double> stockDayYield;
  std::vector<double> stockYield;
  std::vector<double> futureYield;
  std::vector<double> yield;
  std::vector<double> stockValue;
  std::vector<double> marginOccupied;
  std::vector<double> futureValue;
  std::vector<double> totalValue;  // stock + futures value
};

// Today's sums of the holdings pass.
struct ShortTodaySums {
  double stockValue = 0;
  double futureValue = 0;
  double futureCost = 0;
  double marginOccupied = 0;  // futures value x margin ratio ("en_despoccupy")
  double stockCost = 0;
  double stockBeginBuy = 0;
  double stockBuyBalance = 0;
  double stockBuyFee = 0;
  double futureWeightedBeginBuy = 0;
  double futureWeightedBuyBalance = 0;
  double futureBuyFee = 0;
  double currentFutureCount = 0;  // whole contracts
};

// The last history day's values, from which today's day figures are derived.
struct ShortPreviousDay {
  double profit = 0;
  double stockProfit = 0;
  double futureProfit = 0;
  double stockBeginBuy = 0;
  double futureWeightedBeginBuy = 0;
  double marginOccupied = 0;
  double stockValue = 0;
  double stockYield = 0;
  double futureYield = 0;
  double yield = 0;
};

class CHedgingScheme {
 public:
  CHedgingScheme() = default;
  CHedgingScheme(const CHedgingScheme&) = delete;
  CHedgingScheme& operator=(const CHedgingScheme&) = delete;

  // Written by the driver from the scheme row before every evaluation.
  SchemeSettings& Settings() { return m_settings; }
  const SchemeSettings& Settings() const { return m_settings; }

  // Evaluates the scheme over the calendar's sample days (`sampleDays` of them, set
  // before by the driver) and leaves the results in the object: 0 when it completed
  // or the scheme holds nothing, 100 when the portfolio's quotes are missing (the
  // missing-day list in `message`), -1 when the holdings or the history could not be
  // read, or the portfolio's own code. Throws only NonFiniteFigure (a contract's value
  // beyond a double).
  [[nodiscard]] int CalcSchemeIndex(int sampleDays, std::string& message, TrackingLookups& lookups);

  // The scheme's hed element; asks for the futures risk rate each time (through the
  // request's margin calls). A rate that cannot be had is answered as 0 and fails a
  // completed evaluation (status 0, remark "查询期货保证金占用失败"); an evaluation that
  // failed or lacked quotes before keeps its status and remark. Throws
  // NonFiniteFigure for a figure that is not finite.
  std::string BuildHedElement(TrackingLookups& lookups);

  // The latest price of the target index as a single-precision value; 0 when the
  // query fails or finds nothing.
  double GetIndexPrice() const;

  // A lookup this evaluation depends on failed (the multiple, a margin ratio, the
  // contract calendar): status 0, its message as the remark and, with code -1, in the
  // last-error record. The figures stay those of the last evaluation.
  void FailLookup(const std::string& message);

  // Reads the instance's history into the series and the previous day: 0, or -1 when
  // a query failed (the scheme then stays unloaded; the next evaluation tries again),
  // with `lookupFailure` the message of the lookup that failed, "" when the history's
  // own queries did.
  [[nodiscard]] int InitSchemeHistory(TrackingLookups& lookups, std::string& lookupFailure);

  // The margin ratio of a futures position held on a past `date`: that of today's
  // contract in the place `contract` had in its index's contract calendar on that day.
  // `indexCode` is the contract's index on that day ("" when unknown: the ratio of no
  // contract). 0 with `ratio`, or -1 with `message` when the calendar cannot tell the
  // contracts or the ratio's query failed.
  [[nodiscard]] int GetHisDepositRatio(const std::string& contract, const std::string& indexCode,
                                       const std::string& stockholderId, int32_t date,
                                       const std::string& positionFlag, TrackingLookups& lookups,
                                       double& ratio, std::string& message) const;

  int32_t Status() const { return m_nStatus; }
  const std::string& Remark() const { return m_strRemark; }
  double Beta() const { return m_dBeta; }
  const ShortSchemeMetrics& Metrics() const { return m_metrics; }
  bool HistoryLoaded() const { return m_bHistoryLoaded; }
  int32_t HistoryDate() const { return m_nHistoryDate; }
  int32_t HistoryDayCount() const { return m_nHistoryDayCount; }
  const ShortSchemeSeries& History() const { return m_history; }
  int32_t AdjustFutureCount() const { return m_nAdjustFutureCount; }

 private:
  int Evaluate(int sampleDays, std::string& message, TrackingLookups& lookups);
  // Today's figures against the previous day and the history series.
  void CalcDayFigures();
  // True when the history is loaded for the system date, instance and add date.
  bool HistoryIsCurrent(int32_t systemDate) const;
  void ClearHistory();

  SchemeSettings m_settings;

  ShortTodaySums m_today;

  double m_dBeta = 0;
  std::string m_strRemark;
  int32_t m_nStatus = 1;  // 1 completed, 0 failed, 100 quotes missing
  ShortSchemeMetrics m_metrics;
  int32_t m_nAdjustFutureCount = 0;

  ShortSchemeSeries m_history;
  ShortPreviousDay m_previous;
  int32_t m_nHistoryDayCount = 0;  // trading days from the add date to the history date
  bool m_bHistoryLoaded = false;
  int32_t m_nHistoryDate = 0;      // the system date the history was read for
  int32_t m_nHistoryInstance = 0;  // and the instance and add date
  int32_t m_nHistoryAddDate = 0;
};

#endif  // IFHEDGE_TRACKING_HEDGING_SCHEME_H_
