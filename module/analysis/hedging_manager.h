// CHedgingManager: the single object on which the business functions run, with the
// analysis input they share (stock lists, scheme holdings, the trend analysis's
// parameters) and the bridge to the hedge-ratio model libraries.
//
// Created by the first GetInstance(), which connects the database, and never
// destroyed; there is no lock, so the first request must not race another one.
// Each text function takes the request's "in_param" text and answers "out_param".
#ifndef IFHEDGE_ANALYSIS_HEDGING_MANAGER_H_
#define IFHEDGE_ANALYSIS_HEDGING_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infra/xml_doc.h"

class IHostContext;
class IMessageBuilder;
class IMessageReader;

// The root element of each text function's answer; the request adapter answers a
// handler's exception inside it as well.
inline constexpr char kTrackingAnswerRoot[] = "hedging-out";
inline constexpr char kRegressionAnswerRoot[] = "regression-out";
inline constexpr char kTimeVaryingAnswerRoot[] = "timevarying-out";
inline constexpr char kPositionAnswerRoot[] = "position-out";
inline constexpr char kContractAnswerRoot[] = "contract-out";
inline constexpr char kScenarioAnswerRoot[] = "scenario-out";
inline constexpr char kTrendAnswerRoot[] = "out";

// The trend analysis's parameters (get_in_param).
struct InParam {
  int32_t schemeId = 0;
  char betaType = '1';
  int32_t backTestDays = 0;
  std::string targetCode;
  int32_t sampleDays = 0;
};

// The prepared input of the position calculation (GetOriginalData).
struct OriginalData {
  int32_t sampleCount = 0;
  int32_t future = 0;
  double targetBeta = 0;
  std::string index;
  std::string futureInterCode;
  std::string stockList;
  double beta = 0;
  double correlation = 0;
  double portfolioVariance = 0;
  double indexVariance = 0;
  double futuresVariance = 0;
  double futuresPrice = 0;
  double indexPrice = 0;
  int32_t multiple = 0;
  double stockValue = 0;
  std::vector<double> portfolioYields;
  std::vector<double> futuresYields;
  std::vector<double> indexYields;
  double alpha = 0;  // the confidence handed to the models
  double A = 0;      // the risk aversion handed to the models
  int32_t beforedays = 0;
  int32_t fromdate = 0;
  int32_t todate = 0;
  int32_t useFutureTrackFlag = 0;

  bool TracksFutures() const { return useFutureTrackFlag == 1; }
  const std::vector<double>& HedgeYields() const {
    return TracksFutures() ? futuresYields : indexYields;
  }
  double HedgeVariance() const { return TracksFutures() ? futuresVariance : indexVariance; }
  double HedgePrice() const { return TracksFutures() ? futuresPrice : indexPrice; }
};

// One row of tcl_hedgingmodel.
struct HedgingModel {
  int32_t modelId = 0;
  int32_t algorithmId = 0;
  std::string modelName;
  std::string algorithmName;
  std::string dllName;
  std::string functionName;
  int32_t functionType = 0;
};

// The request of the margin analysis (getDepositAnalysisData).
struct DepositRequest {
  double indexRange = 0;    // custom index move as a fraction
  int32_t futureAmount = 0;
  double depositRatio = 0;  // margin ratio as a fraction
  std::string targetCode;
  std::string positionFlag;  // "1" long, "2" short
};

// One active futures contract of an index (getFuturesInfo).
struct FuturesContract {
  std::string interCode;
  int32_t multiple = 0;
  double lastPrice = 0;
};

// Scheme tracking (hedging_tracking, module/tracking/): its parameters
// (get_hedtrack_in_param) and the types its members name.
class ResultSet;
class CHedgingScheme;
class CLongHedgingScheme;
struct LongStockSide;
struct LongFuturesSide;
struct TrackingLookups;
struct HedTrackParam {
  std::string funds;      // "fund": fund ids separated by commas, or "-1" for all funds
  std::string types;      // "type": c_scheme_type values separated by commas
  int32_t sampleDays = 0;  // "days": the window of beta and the models, in trading days
  double riskFreeRate = 0;  // "interest" / 100
  std::string operators;  // "op": operator numbers separated by commas, or "-1" for all
};

class CHedgingManager {
 public:
  // Null only when the object could not be allocated; a later call tries again.
  static CHedgingManager* GetInstance();

  CHedgingManager(const CHedgingManager&) = delete;
  CHedgingManager& operator=(const CHedgingManager&) = delete;

  std::string hedging_tracking(const char* inParam);
  std::string hedging_regression(const char* inParam);
  std::string time_varying(const char* inParam);
  std::string calc_position(const char* inParam);
  std::string select_contract(const char* inParam);
  std::string scenario_analysis(const char* inParam);
  std::string trend_analysis(const char* inParam);

  // The StockList of the request's "stocks" child; "" (last error set) without one,
  // with more than 10,000 stocks, or when a stock's amount is not a number (a decimal
  // amount is cut to its integer part).
  std::string GetStockList(const XmlNode* element);
  // The holdings of a scheme now (current '1') or on `date`; "" when none.
  std::string GetStockList(int schemeId, char current, const std::string& date);
  // The checked form: 0 with the holdings ("" when none), or -1 with `message` when the
  // scheme's type or its holdings cannot be read.
  [[nodiscard]] int GetStockList(int schemeId, char current, const std::string& date,
                                 std::string& list, std::string& message);
  // Sum of amount x price over the request's "stocks" children: 0, or -1 (last error
  // set) without "stocks" or when an amount or price is not a number.
  [[nodiscard]] int GetStockValue(const XmlNode* element, double& value);
  // "" when every parameter is there, else the error answer "<out><ErrorMsg .../></out>".
  std::string get_in_param(const char* inParam, InParam& out);
  // The scheme's c_scheme_type; 0 when not found, -1 when the query fails.
  int GetSchemeType(int schemeId);
  // The checked form: 0 with the type (0 when not found), or -1 with `message`
  // ("查询方案类型失败:" and the query library's text) when the query fails.
  [[nodiscard]] int GetSchemeType(int schemeId, int& type, std::string& message);

  // The margin analysis (deposit_analysis.cc). Each answers 0 or -1; a failure's
  // reason and a line feed are appended to `message`, except for calcDeposit's empty
  // contract list, which has none. getFuturesInfo runs the query into a message the
  // host context's packing service makes. calcDeposit writes nothing when a figure is
  // not finite (the entry then answers the reason).
  int getDepositAnalysisData(IMessageReader* request, std::string& message,
                             DepositRequest& record);
  int getFuturesInfo(IHostContext* context, const std::string& indexCode,
                     std::vector<FuturesContract>& contracts, std::string& message);
  int calcDeposit(IMessageBuilder* response, const DepositRequest& record,
                  const std::vector<FuturesContract>& contracts, std::string& message);

  // 0, -1, 100 or a loader's code; the last-error record is set on failure.
  int GetOriginalData(const char* inParam, OriginalData& data, std::string& message);
  int GetFutureOrIndexHQ(OriginalData& data, std::string& buffer);
  // The model's hedge ratio; 0 whenever the model cannot be called.
  double GetHedRatio(const std::string& dllName, const std::string& functionName,
                     int functionType, const double* stockYields, const double* hedgeYields,
                     int count, double targetBeta, double riskAversion, double confidence);

  // Contract selection's market figures (contract_selection.cc).
  // The contract's settlement price less the index's close on `date` (yyyymmdd text);
  // 0, after an error line, when either quote is missing or the query fails.
  double GetBasis(const std::string& date, const std::string& contractCode,
                  const std::string& indexCode);
  // The basis of the contract at each position 0 .. positions - 1 on every sample
  // day, position by position (element j * n + i: position j, sample day i): the
  // values GetBasis gives, read with one query for the window. 0, or -1 with
  // `message` when the calendar cannot tell a day's contract.
  [[nodiscard]] int GetBasisMatrix(const std::string& indexCode, int positions,
                                   std::vector<double>& basis, std::string& message);
  // The contract's traded volume on `date` (yyyymmdd text), back-filled from the
  // history tables when tcl_quote lacks it: 0 with the volume; 100 with the
  // missing-day list in `message` when neither table gives it; -1 with the reason
  // when the query fails.
  [[nodiscard]] int GetLastDealAmount(std::string& message, const std::string& contractCode,
                                      const std::string& date, int& volume);
  // The volume of the contract's kind (on todate) summed over the n trading days
  // before todate, rolling with the contract calendar, divided by n: 0 with the
  // average (0 when there is no earlier trading day), or -1 with the reason when a
  // query fails or the calendar cannot tell a day's contract. A day whose contract
  // tcl_quote lacks is back-filled from the history tables first; one the history
  // lacks too is not counted.
  [[nodiscard]] int GetAvgDealAmount(int todate, const std::string& indexCode,
                                     const std::string& contractCode, int n, double& average,
                                     std::string& message);
  // The earliest of the n trading days before `date`; 0 when there is none.
  int GetFirstTradeDate(int date, int n);

  // Scheme tracking (module/tracking/): hedging_tracking evaluates every short and long
  // scheme in force that the caller may see. The scheme objects are cached by scheme id
  // for the life of the process, so a scheme's history is read once a system date.
  //
  // 0, or -1 with the complete error answer in `answer`; sets the calendar's sample
  // window (count form) on the way.
  [[nodiscard]] int get_hedtrack_in_param(const char* inParam, HedTrackParam& param,
                                          std::string& answer);
  // The schemes in force of the request's types, funds and operators that the caller's
  // organisation may see, by scheme id: 0, or -1 with the query library's message.
  [[nodiscard]] int QrySchemeList(ResultSet& schemes, std::string& message,
                                  const HedTrackParam& param);
  // One scheme row each, under m_trackingMutex: the scheme's hed element is appended to
  // `elements`; a short scheme's missing quotes (as <stocks scheme='ID'>...) to
  // `stockLists`. Always 0.
  int calShortHedgTrack(std::string& stockLists, ResultSet& scheme, std::string& elements,
                        const HedTrackParam& param, TrackingLookups& lookups);
  int calLongHedgTrack(std::string& stockLists, ResultSet& scheme, std::string& elements,
                       const HedTrackParam& param, TrackingLookups& lookups);
  // The trading days from the scheme's add date to the system date, ascending: their
  // number, 0 when the query fails.
  [[nodiscard]] int GetSchemeTradeDates(int32_t schemeId, std::vector<int32_t>& dates);
  // The checked form: 0 with the days (none is no failure), or -1 with `message`
  // ("查询方案日期序列失败:" and the query library's text) when the query failed.
  [[nodiscard]] int GetSchemeTradeDates(int32_t schemeId, std::vector<int32_t>& dates,
                                        std::string& message);
  // A long scheme's stock and futures day series over its trading days `dates`
  // (GetSchemeTradeDates) into the side's maps: 0, or -1 when a query failed (the side
  // is then unchanged).
  [[nodiscard]] int InitHisStockDayProfitRatios(int32_t schemeId,
                                                const std::vector<int32_t>& dates,
                                                LongStockSide& side);
  [[nodiscard]] int InitHisFutureDayProfitRatios(const std::vector<int32_t>& dates,
                                                 LongFuturesSide& side);

 private:
  // hedging_tracking holds m_trackingMutex from its first step to its answer: it guards
  // the two scheme maps and every object in them, so that one request at a time reads
  // and changes them (a second one waits). The objects are created on a scheme id's
  // first evaluation and never removed; a scheme whose type changes between short and
  // long gets an object in the other map too.
  std::mutex m_trackingMutex;
  std::map<int32_t, std::unique_ptr<CHedgingScheme>> m_shortSchemes;     // by scheme id
  std::map<int32_t, std::unique_ptr<CLongHedgingScheme>> m_longSchemes;  // by scheme id

  // Connects the database through CQrySQL; a failed connection is logged there.
  CHedgingManager();

  std::map<std::string, void*> m_libraries;  // model library -> handle, null until loaded
};

#endif  // IFHEDGE_ANALYSIS_HEDGING_MANAGER_H_
