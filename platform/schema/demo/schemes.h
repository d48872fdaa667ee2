// The demo data set's hedging schemes and how their holdings develop day by day.
// A short scheme (types '2' and '4') buys a basket of stocks on its add date and sells
// index futures against it, rolling them before expiry and now and then trading a
// stock; a long scheme (type '1') holds long futures against a purchase list that it
// buys gradually, closing futures as the purchases progress. No scheme trades on the
// system date, so today's holdings are those of the last history day.
//
// Holdings rows follow the readings of the scheme tracking: per row and day the
// opening cost (en_begin_invest), realised profit (en_begin_total_profit) and money
// invested before the day (en_begin_buy_invest) are carried from the day before, the
// day's own trades are en_buy_balance / en_buy_fee (opening) and l_sale_amount /
// en_sale_balance / en_sale_fee (closing), and en_acc_profit is
// sign × (value − cost) + realised with the module's average-cost formulas. When a
// futures contract is rolled, the closed row's carried figures move into the new
// contract's row on the next day, so the instance's sums carry on unbroken.
// Simulation is deterministic and may be run once per table that needs its rows.
#ifndef IFHEDGE_SCHEMA_DEMO_SCHEMES_H_
#define IFHEDGE_SCHEMA_DEMO_SCHEMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema/demo/market.h"

namespace ifdb::demo {

// Fee rates of the demo's tfeerate rows, as fractions of the traded value.
inline constexpr double kStockBuyFeeRate = 0.0003 + 0.00002;            // commission, transfer
inline constexpr double kStockSellFeeRate = 0.0003 + 0.0005 + 0.00002;  // and stamp tax
inline constexpr double kFuturesFeeRate = 0.000023;

// Futures are rolled this many trading days before their settlement day.
inline constexpr int kRollDaysBeforeSettlement = 3;

// Margin ratios: the '-1' default of each contract (its index's ratio) and the
// account rows, read the way getDepositRatio reads tfuturedepositratio.
class MarginBook {
 public:
  struct AccountRow {
    std::string code;
    std::string holder;
    std::string broker;
    double ratio = 0;
    double sale_ratio = 0;
  };

  void AddAccountRow(AccountRow row) { rows_.push_back(std::move(row)); }
  [[nodiscard]] const std::vector<AccountRow>& account_rows() const { return rows_; }
  // '1' buying (en_ratio), otherwise selling (en_sale_ratio).
  [[nodiscard]] double Ratio(const Contract& contract, std::string_view holder, char flag) const;

 private:
  std::vector<AccountRow> rows_;
};

struct SchemePlan {
  int id = 0;
  int instance = 0;
  char type = '2';
  char status = '4';
  int fund = 0;
  int combi = 0;
  int asset = 0;
  int operator_no = 0;
  int index = 0;    // kIndices
  int add_day = 0;  // trading-day number of l_add_date
  int model_id = 0;
  int algorithm_id = 0;
  double target_beta = 0;
  double risk_aversion = 0;
  double confidence = 0;
  double design_beta = 0;
  double planned_value = 0;  // money put into stocks (short) or to be spent (long)
  std::string name;
  std::string shanghai_account;
  std::string shenzhen_account;
  std::string futures_account;
  std::vector<int> stocks;  // Market stock numbers
  std::vector<double> weights;

  [[nodiscard]] bool is_long() const { return type == '1'; }
};

// `count` schemes over the market's range, each with an asset unit of its own.
[[nodiscard]] std::vector<SchemePlan> PlanSchemes(int count, const Market& market, uint64_t seed);

// The tcl_hedgingmodel key of entry `export_index` of kHedgeModelExports
// (abi/hedge_models.h): l_model_id is its parameter category, l_algorithm_id its
// place among the models of that category (from 1).
[[nodiscard]] int HedgeModelId(size_t export_index);
[[nodiscard]] int HedgeAlgorithmId(size_t export_index);

struct InstanceRow {
  int date = 0;
  std::string_view code;
  char market = '1';
  std::string_view holder;
  char flag = '1';  // c_position_flag: '1' long, '2' short
  int64_t target = 0;
  int64_t current = 0;
  int64_t sale = 0;
  double begin_invest = 0;
  double begin_buy_invest = 0;
  double begin_total_profit = 0;
  double buy_balance = 0;
  double buy_fee = 0;
  double sale_balance = 0;
  double sale_fee = 0;
  double acc_profit = 0;
  double pre_acc_profit = 0;
};

struct LongStockRow {
  int date = 0;
  std::string_view report;
  char market = '1';
  int64_t hedge = 0;
  int64_t unfinished = 0;
  int64_t today_buy = 0;
  double designed_cost = 0;
  double real_cost = 0;
  double virtual_profit = 0;
  double pre_virtual_profit = 0;
};

struct AssetDayRow {
  int date = 0;
  double cash = 0;
  double futures_balance = 0;  // carried into the day, at the previous settlement
  double stock_asset = 0;
};

// An open futures lot on the system date.
struct HoldingLot {
  std::string_view code;
  char flag = '1';
  int open_date = 0;
  double open_price = 0;
  int64_t amount = 0;
};

// Receives a scheme's rows; `today` marks the rows of the system date.
class SchemeSink {
 public:
  virtual ~SchemeSink() = default;
  virtual void Instance(const InstanceRow& /*row*/, bool /*today*/) {}
  virtual void LongStock(const LongStockRow& /*row*/, bool /*today*/) {}
  virtual void AssetDay(const AssetDayRow& /*row*/) {}
  virtual void Lot(const HoldingLot& /*lot*/) {}
};

void SimulateScheme(const SchemePlan& plan, const Market& market, const MarginBook& margins,
                    uint64_t seed, SchemeSink& sink);

}  // namespace ifdb::demo

#endif  // IFHEDGE_SCHEMA_DEMO_SCHEMES_H_
