// The demo data set's market: three indices, N stocks driven by a one-factor model
// (each stock's log return is beta times its index's plus idiosyncratic noise, with
// the exchanges' ±10 % price limit and occasional suspensions), and the IF/IC/IH
// contracts listed by the contract calendar, priced at the index with a basis that
// shrinks to nothing at settlement. Built once from the seed and then read only.
// Stock paths are kept as closing prices; the full daily rows are drawn again on
// demand from each stock's own random stream, so memory stays at one double per
// stock and day.
#ifndef IFHEDGE_SCHEMA_DEMO_MARKET_H_
#define IFHEDGE_SCHEMA_DEMO_MARKET_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "schema/demo/calendar.h"

namespace ifdb::demo {

struct IndexInfo {
  std::string_view code;            // vc_inter_code, e.g. "000300SS"
  std::string_view report;          // vc_report_code
  std::string_view name;            // vc_stock_name (UTF-8)
  std::string_view futures_prefix;  // "IF"
  int multiple;                     // contract multiple
  double start_level;               // level before the first day
  double carry;                     // yearly discount of the futures against the index
  double deposit_ratio;             // margin ratio of the '-1' default rows
  double market_weight;             // loading on the common market factor
  double own_volatility;            // daily volatility of its own factor
  double futures_scale;             // liquidity of its futures against IF
};

inline constexpr IndexInfo kIndices[] = {
    {"000300SS", "000300", "沪深300", "IF", 300, 3800.0, 0.02, 0.12, 1.00, 0.002, 1.0},
    {"000905SS", "000905", "中证500", "IC", 200, 6000.0, 0.06, 0.14, 1.15, 0.007, 0.8},
    {"000016SS", "000016", "上证50", "IH", 300, 2600.0, 0.01, 0.12, 0.85, 0.005, 0.5},
};
inline constexpr int kIndexCount = 3;

// Market '1' Shanghai, '2' Shenzhen, '7' index futures.
inline constexpr char kMarketShanghai = '1';
inline constexpr char kMarketShenzhen = '2';
inline constexpr char kMarketFutures = '7';
inline constexpr char kStockTypeShare = '1';
inline constexpr char kStockTypeIndex = 'Z';
inline constexpr char kStockTypeFutures = 'R';

// One security on one trading day.
struct Quote {
  double pre_close = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  int64_t volume = 0;
  double balance = 0;
  bool suspended = false;
};

struct StockInfo {
  std::string code;    // "600003SS"
  std::string report;  // "600003"
  std::string name;
  char market = kMarketShanghai;
  int index = 0;  // the index its factor follows (kIndices)
  double beta = 1;
  double volatility = 0.02;  // daily, idiosyncratic
  double start_price = 10;
  double base_volume = 1e6;
  int64_t total_shares = 0;
  int64_t float_shares = 0;
};

// One listed contract on one trading day.
struct FuturesQuote {
  int kind = 0;  // its place in the contract calendar that day (0 … 3)
  double pre_settle = 0;
  double settle = 0;
  double pre_close = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  int64_t volume = 0;
  double balance = 0;
  int64_t pre_open_interest = 0;
  int64_t open_interest = 0;
};

struct Contract {
  int index = 0;
  ContractMonth month;
  std::string code;    // "IF2412ZJ"
  std::string report;  // "IF2412"
  int settlement_date = 0;
  int first_day = 0;                 // trading-day number of its first listed day
  std::vector<FuturesQuote> quotes;  // one per listed day from first_day on

  [[nodiscard]] int last_day() const { return first_day + static_cast<int>(quotes.size()) - 1; }
  [[nodiscard]] const FuturesQuote& On(int day) const {
    return quotes[static_cast<size_t>(day - first_day)];
  }
};

class Market {
 public:
  // `days`: the trading days of the data range, ascending.
  Market(std::vector<int> days, int stockCount, uint64_t seed);

  [[nodiscard]] const std::vector<int>& days() const { return days_; }
  [[nodiscard]] int day_count() const { return static_cast<int>(days_.size()); }
  // The trading-day number of `date`, or -1.
  [[nodiscard]] int DayOf(int date) const;

  [[nodiscard]] const std::vector<Quote>& IndexPath(int index) const {
    return index_paths_[static_cast<size_t>(index)];
  }

  [[nodiscard]] int stock_count() const { return static_cast<int>(stocks_.size()); }
  [[nodiscard]] const StockInfo& stock(int s) const { return stocks_[static_cast<size_t>(s)]; }
  // The daily rows of stock `s`, drawn again from its stream (same every time).
  [[nodiscard]] std::vector<Quote> StockPath(int s) const;
  [[nodiscard]] double StockClose(int s, int day) const {
    return closes_[static_cast<size_t>(s) * days_.size() + static_cast<size_t>(day)];
  }
  [[nodiscard]] bool StockSuspended(int s, int day) const {
    return suspended_[static_cast<size_t>(s) * days_.size() + static_cast<size_t>(day)];
  }

  // Every contract listed on a day of the range, by index and then month.
  [[nodiscard]] const std::vector<Contract>& contracts() const { return contracts_; }
  // The contract of `kind` listed on trading day `day`.
  [[nodiscard]] const Contract& Listed(int index, int day, int kind) const;

 private:
  void MakeIndices(uint64_t seed);
  void MakeStocks(int count, uint64_t seed);
  void MakeFutures(uint64_t seed);

  std::vector<int> days_;
  uint64_t seed_;
  std::vector<std::vector<Quote>> index_paths_;
  std::vector<std::vector<double>> index_returns_;  // log returns by index and day
  std::vector<StockInfo> stocks_;
  std::vector<double> closes_;   // stock-major
  std::vector<bool> suspended_;  // stock-major
  std::vector<Contract> contracts_;
  std::map<std::pair<int, int>, size_t> contract_at_;  // (index, yyyymm) → contracts_
};

// Prices on the exchanges' ticks: 0.01 for shares and index levels, 0.2 for index
// futures; money to the cent.
[[nodiscard]] double RoundCents(double value);
[[nodiscard]] double RoundFuturesTick(double value);

}  // namespace ifdb::demo

#endif  // IFHEDGE_SCHEMA_DEMO_MARKET_H_
