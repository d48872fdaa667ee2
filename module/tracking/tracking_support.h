// Pieces the two scheme classes of hedging_tracking share (CHedgingScheme for short
// schemes, CLongHedgingScheme for long ones): a short scheme's holding row, the
// settings a scheme row of the scheme query carries, the lookups one request keeps for
// all its schemes, the drawdown functions and the readings of a futures count.
#ifndef IFHEDGE_TRACKING_TRACKING_SUPPORT_H_
#define IFHEDGE_TRACKING_TRACKING_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "marketdata/base_data_analysis.h"
#include "tracking/futures_risk.h"

class ResultSet;

// The columns of a query answer found once by name, then read by their place on every
// row (a history answer has thousands of rows). An unknown column reads "" / 0.
class RowReader {
 public:
  RowReader(ResultSet& rows, std::initializer_list<const char*> names);
  std::string Text(std::size_t column);
  double Real(std::size_t column);
  int32_t Int(std::size_t column);

 private:
  ResultSet& rows_;
  std::vector<int32_t> places_;
};

// A row of a short scheme's holdings (its instance's, or a day's snapshot of them),
// with the cost left after sales and the profit realised, read by column name.
struct HoldingRow {
  std::string code;
  std::string flag;  // c_position_flag: "1" long
  std::string market;
  std::string holder;
  double current = 0;
  double sale = 0;
  double dividend = 0;
  double buyBalance = 0;
  double buyFee = 0;
  double beginBuy = 0;
  double sign = 0;  // +1 a long position, -1 a short one
  double cost = 0;
  double realised = 0;
};

class HoldingReader {
 public:
  explicit HoldingReader(ResultSet& rows);
  HoldingRow Read();

 private:
  RowReader row_;
};

// A scheme's identity, index, model and the request's risk-free rate, written into
// the scheme object from its row before every evaluation.
struct SchemeSettings {
  int32_t schemeId = 0;
  int32_t instanceId = 0;  // l_batch_serial_no of the scheme's holdings
  std::string name;
  int32_t type = 0;  // c_scheme_type read as an integer
  int32_t fundId = 0;
  std::string targetCode;  // the index the scheme hedges against
  int32_t addDate = 0;     // yyyymmdd, the day the scheme was set up
  int32_t multiple = 0;    // of the index's futures
  double riskFreeRate = 0;  // a fraction
  std::string modelLibrary;
  std::string modelFunction;
  int32_t functionType = 0;  // the model's parameter category
  double targetBeta = 0;
  double riskAversion = 0;
  double confidence = 0;
  double designBeta = 0;
};

// The select list and tables of the scheme query, without its conditions: the scheme
// (alias a) with its model (b), when the model is switched on.
std::string SchemeQuerySql();

// The columns of the scheme query (CHedgingManager::QrySchemeList and the long
// scheme's own) on the row under the cursor, the multiple looked up for its index:
// 0, or -1 with `message` (getMultipleByIndex's) when that lookup failed, the multiple
// then as it was (that of the last evaluation) and the other fields written. The
// risk-free rate is the request's and is left as it is.
[[nodiscard]] int ReadSchemeSettings(ResultSet& row, SchemeSettings& settings,
                                     std::string& message);

// What one hedging_tracking request would otherwise ask the database again and again:
// the contract calendar's switch days and the margin ratios; and what it learnt of the
// margin service. Made by the request, handed to every evaluation, dropped with the
// request (the database may change between requests, a hung service may come back);
// belongs to the thread serving the request.
struct TrackingLookups {
  CBaseDataAnalysis::SwitchDayCache switchDays;
  MarginCalls marginCalls;
  // getDepositRatio of (contract, stockholder id, direction).
  std::map<std::tuple<std::string, std::string, std::string>, double> depositRatios;

  // getDepositRatio, asked once per request for each set of arguments: 0 with the
  // ratio, or -1 with `message` when its query failed (a failure is not kept: the next
  // call asks again).
  [[nodiscard]] int DepositRatio(const std::string& contract, const std::string& stockholderId,
                                 const std::string& direction, double& ratio,
                                 std::string& message);
};

// The largest fall over all pairs of positions i < j of x: absolute = max(x[i] - x[j]),
// relative = max(|(x[i] - x[j]) / x[i]|) over the pairs where x[i] is not 0 and the
// fall is above 0; both 0 when nothing falls (n < 2 included). The two maxima may
// come from different pairs. One pass: for each j the best i is the highest value
// before it (absolute), and (relative) the highest positive one when x[j] >= 0, the
// lowest positive or the highest negative one when x[j] < 0.
void CalcMaxWithdr(const double* x, std::size_t n, double& absolute, double& relative);

// The same for a cumulative yield series, whose ratio is the fall of the value of one
// unit invested, 1 + yield: absolute = max(x[i] - x[j]) as above, relative =
// max((x[i] - x[j]) / (1 + x[i])) over the pairs where the fall is above 0 and the unit
// was still worth something (1 + x[i] > 0; a unit worth nothing or less has no fall to
// measure against). Dividing by the yield itself blows up as it nears 0. One pass: for
// each j the best i is the highest value before it when 1 + x[j] > 0, else the lowest
// one above -1.
void CalcYieldMaxWithdr(const double* x, std::size_t n, double& absolute, double& relative);

// The number of contracts that `value` money at `price` x `multiple` each buys,
// rounded (+0.5, cut toward zero); none when there is no price or multiple, or when
// the number is not finite or not within 32 bits: no count is made up. A contract
// worth more than a double holds (price x multiple not finite) throws
// NonFiniteFigure(`figure`): a count of 0 would read as nothing to trade.
[[nodiscard]] std::optional<int32_t> ContractsFor(double value, double price, int32_t multiple,
                                                  const char* figure);

// target - held (a whole number of contracts, summed as a double so that no sum of
// amounts overflows) when the target is known and the difference is within 32 bits,
// else 0: without a target there is nothing to advise.
[[nodiscard]] int32_t ContractsToAdjust(std::optional<int32_t> target, double held);

#endif  // IFHEDGE_TRACKING_TRACKING_SUPPORT_H_
