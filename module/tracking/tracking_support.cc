/*
 * Turns rows of the scheme and holdings queries into figures and does the arithmetic on them that
 * scheme evaluations share. A row reader resolves column names once and then reads whichever row
 * its result set stands on, so the caller moves the cursor and keeps the result set alive as long
 * as the reader. Holdings come out with their remaining cost and realised profit, and scheme rows
 * fill a settings object whose futures multiple needs a further lookup. The drawdown and
 * contract-count functions keep no state; margin ratios are remembered in the request's lookup
 * object.
 */
#include "tracking/tracking_support.h"

#include <cmath>

#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/statistics.h"
#include "marketdata/reference_lookups.h"

// The order of names defines the column numbers the getters take, whatever the order in the query.
RowReader::RowReader(ResultSet& rows, std::initializer_list<const char*> names) : rows_(rows) {
  for (const char* name : names) places_.push_back(rows.FindField(name));
}

// A column number beyond the list given to the constructor throws std::out_of_range, from the at()
// call.
std::string RowReader::Text(std::size_t column) {
  const FieldValue* v = rows_.FieldByIndex(places_.at(column));
  return v != nullptr ? v->Text() : std::string();
}

double RowReader::Real(std::size_t column) {
  const FieldValue* v = rows_.FieldByIndex(places_.at(column));
  return v != nullptr ? v->AsReal() : 0;
}

int32_t RowReader::Int(std::size_t column) {
  const FieldValue* v = rows_.FieldByIndex(places_.at(column));
  return v != nullptr ? v->AsInteger() : 0;
}

namespace {

// The order must match the name list in HoldingReader's constructor: a name added or moved in one
// place only makes later figures read the wrong column.
enum HoldingColumn {
  kCode, kCurrent, kSale, kBeginInvest, kBeginBuyInvest, kBeginProfit, kBuyBalance, kBuyFee,
  kSaleBalance, kSaleFee, kFlag, kShareout, kDividend, kMarket, kHolder
};

}  // namespace

HoldingReader::HoldingReader(ResultSet& rows)
    : row_(rows, {"vc_inter_code", "l_current_amount", "l_sale_amount", "en_begin_invest",
                  "en_begin_buy_invest", "en_begin_total_profit", "en_buy_balance",
                  "en_buy_fee", "en_sale_balance", "en_sale_fee", "c_position_flag",
                  "en_shareout_right", "l_dividend_right_amount", "c_market_no",
                  "vc_stockholder_id"}) {}

HoldingRow HoldingReader::Read() {
  HoldingRow h;
  h.code = row_.Text(kCode);
  h.flag = row_.Text(kFlag);
  h.market = row_.Text(kMarket);
  h.holder = row_.Text(kHolder);
  h.current = row_.Real(kCurrent);
  h.sale = row_.Real(kSale);
  h.dividend = row_.Real(kDividend);
  h.buyBalance = row_.Real(kBuyBalance);
  h.buyFee = row_.Real(kBuyFee);
  h.beginBuy = row_.Real(kBeginBuyInvest);
  // Any flag other than "1", an empty one included, counts as short.
  h.sign = h.flag == "1" ? 1 : -1;
  // The cost of the amount sold leaves the cost in proportion to it.
  const double c0 = h.buyBalance + row_.Real(kBeginInvest) + h.sign * h.buyFee;
  // Stands when nothing is held or sold, where the division below would have a zero divisor.
  // Otherwise, a long row with c0 = 1010, 60 held, 40 sold and no dividend amount keeps a cost of
  // 606 and gives sold = 404.
  h.cost = c0;
  double sold = 0;
  if (h.current + h.sale > 0) {
    h.cost = c0 - h.sale * c0 / (h.current + h.sale);
    sold = SafeDivide(h.sale * c0, h.current + h.dividend + h.sale);
  }
  // The sign is applied twice to the sale fee, so the fee lowers the profit on both sides, while
  // sale amount and sold cost swap roles for a short position.
  h.realised = row_.Real(kBeginProfit) + row_.Real(kShareout) +
               h.sign * (row_.Real(kSaleBalance) - h.sign * row_.Real(kSaleFee) - sold);
  return h;
}

std::string SchemeQuerySql() {
  // The test on c_use belongs to the join: in a where clause it would drop schemes without an
  // active model. Those stay, with function type 0.
  return "select a.l_scheme_id, a.l_instance_id, a.vc_scheme_name, a.c_scheme_type, a.l_fund_id, "
         "a.vc_target_code, a.l_add_date, b.vc_dll_name, b.vc_function_name, "
         "coalesce(b.l_function_type, 0) as l_function_type, a.en_target_beta, a.en_a, "
         "a.en_design_beta, a.en_alpha from tcl_hedgingscheme a left join tcl_hedgingmodel b "
         "on a.l_hedgingmodel = b.l_model_id and a.l_analysisalgorithm = b.l_algorithm_id "
         "and b.c_use = '1'";
}

int ReadSchemeSettings(ResultSet& row, SchemeSettings& s, std::string& message) {
  s.schemeId = row.IntOf("l_scheme_id");
  s.instanceId = row.IntOf("l_instance_id");
  s.type = row.IntOf("c_scheme_type");
  s.fundId = row.IntOf("l_fund_id");
  s.name = row.TextOf("vc_scheme_name");
  s.targetCode = row.TextOf("vc_target_code");
  s.addDate = row.IntOf("l_add_date");
  s.modelLibrary = row.TextOf("vc_dll_name");
  s.modelFunction = row.TextOf("vc_function_name");
  s.functionType = row.IntOf("l_function_type");
  s.targetBeta = row.RealOf("en_target_beta");
  s.riskAversion = row.RealOf("en_a");
  s.confidence = row.RealOf("en_alpha");
  s.designBeta = row.RealOf("en_design_beta");
  // A local takes the lookup's output, so a failed call cannot disturb the multiple already in s.
  int multiple = 0;
  if (getMultipleByIndex(s.targetCode, multiple, message) != 0) return -1;
  s.multiple = multiple;
  return 0;
}

int TrackingLookups::DepositRatio(const std::string& contract, const std::string& stockholderId,
                                  const std::string& direction, double& ratio,
                                  std::string& message) {
  const auto key = std::make_tuple(contract, stockholderId, direction);
  const auto known = depositRatios.find(key);
  if (known != depositRatios.end()) {
    ratio = known->second;
    return 0;
  }
  if (getDepositRatio(contract, stockholderId, direction, ratio, message) != 0) return -1;
  depositRatios.emplace(key, ratio);
  return 0;
}

// For {2, -1, 1, -3} absolute is 5, from 2 to -3, and relative is 4, from 1 to -3.
void CalcMaxWithdr(const double* x, std::size_t n, double& absolute, double& relative) {
  absolute = 0;
  relative = 0;
  if (n < 2) return;
  // Of the values before j: the highest, the highest and lowest positive and the
  // highest negative one, as far as there are any.
  double highest = x[0];
  bool anyPositive = false;
  double highestPositive = 0;
  double lowestPositive = 0;
  bool anyNegative = false;
  double highestNegative = 0;
  for (std::size_t j = 0;; ++j) {
    const double v = x[j];
    if (j > 0) {
      if (highest - v > absolute) absolute = highest - v;
      // Each candidate is computed as the pair's own |d / x[i]|.
      const auto consider = [&](double from) {
        const double d = from - v;
        if (d > 0) relative = std::fmax(relative, std::fabs(d / from));
      };
      if (v >= 0) {
        // 1 - v / x[i] grows with x[i].
        if (anyPositive) consider(highestPositive);
      } else {
        // 1 + |v| / x[i] grows as x[i] shrinks; -1 + |v| / |x[i]| as x[i] nears 0.
        if (anyPositive) consider(lowestPositive);
        // Neither candidate always wins: for v = -3, a fall from 10 gives 1.3 and from -1 gives 2,
        // but from 1 it gives 4.
        if (anyNegative) consider(highestNegative);
      }
    }
    // Leaves before the last value joins the extremes, as no later value can fall from it.
    if (j + 1 == n) break;
    if (v > highest) highest = v;
    // Zero enters neither group, since it would become a divisor, but it still counts for highest.
    if (v > 0) {
      if (!anyPositive || v > highestPositive) highestPositive = v;
      if (!anyPositive || v < lowestPositive) lowestPositive = v;
      // Set only after both comparisons, so that the first positive value seeds highest and lowest
      // alike.
      anyPositive = true;
    } else if (v < 0) {
      if (!anyNegative || v > highestNegative) highestNegative = v;
      anyNegative = true;
    }
  }
}

// For {1, 0, -2} absolute is 3, from 1, and relative is 2, from 0: once the unit is worth less
// than nothing, the lowest earlier worth gives the larger ratio.
void CalcYieldMaxWithdr(const double* x, std::size_t n, double& absolute, double& relative) {
  absolute = 0;
  relative = 0;
  if (n < 2) return;
  // Of the values before j: the highest, and the highest and lowest of those above -1.
  double highest = x[0];
  bool anyWorth = false;
  double highestWorth = 0;
  double lowestWorth = 0;
  for (std::size_t j = 0;; ++j) {
    const double v = x[j];
    if (j > 0) {
      if (highest - v > absolute) absolute = highest - v;
      // Each candidate is computed as the pair's own fall over 1 + x[i].
      const auto consider = [&](double from) {
        const double d = from - v;
        // The divisor is above 0 because only values that passed the 1 + v > 0 test below are
        // handed in.
        if (d > 0) relative = std::fmax(relative, d / (1 + from));
      };
      // 1 - (1 + v) / (1 + x[i]) grows with x[i] while 1 + v > 0, shrinks with it after.
      if (anyWorth) consider(1 + v > 0 ? highestWorth : lowestWorth);
    }
    if (j + 1 == n) break;
    if (v > highest) highest = v;
    if (1 + v > 0) {
      if (!anyWorth || v > highestWorth) highestWorth = v;
      if (!anyWorth || v < lowestWorth) lowestWorth = v;
      anyWorth = true;
    }
  }
}

std::optional<int32_t> ContractsFor(double value, double price, int32_t multiple,
                                    const char* figure) {
  const double unit = price * multiple;
  // Tested before dividing: value over an infinite unit is 0, which would pass the later checks as
  // a count of 0.
  if (!std::isfinite(unit)) throw NonFiniteFigure(figure);
  if (unit == 0) return std::nullopt;
  // 1,000,000 at 4,000 x 300 is 0.83 contracts, plus 0.5 makes 1.33, cut to 1.
  const double contracts = value / unit + 0.5;
  // The range must be checked before the cast, as converting a double outside int32_t is
  // undefined.
  if (!std::isfinite(contracts) || !(std::fabs(contracts) < 2147483648.0)) return std::nullopt;
  return static_cast<int32_t>(contracts);
}

// Negative when more is held than wanted: target 5 with 8 held gives -3. A 0 may mean balanced,
// unknown target or out of range; the caller cannot tell which.
int32_t ContractsToAdjust(std::optional<int32_t> target, double held) {
  if (!target) return 0;
  const double adjust = static_cast<double>(*target) - held;
  // Written as a negated less-than so that a NaN difference also ends as 0.
  if (!(std::fabs(adjust) < 2147483648.0)) return 0;
  return static_cast<int32_t>(adjust);
}
