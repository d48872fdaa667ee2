// Hedging schemes of the demo data set and their day-by-day holdings.
#include "schema/demo/schemes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "abi/hedge_models.h"
#include "schema/demo/random.h"

namespace ifdb::demo {
namespace {

// Plans the hedging schemes, then replays each one from its add day to the last trading day of the
// market, passing the resulting rows to a sink. PlanSchemes fixes what is settled up front (type,
// model, accounts, basket, weights), and SimulateScheme reads that plan together with market
// prices and margin ratios. Within a day the order is trades, rows, then carrying the figures
// forward: Buy and Sell add to a Position, EndOfDay values it, RowOf copies it out and Carry makes
// it the next day's opening state. Plans and trades draw from separate random streams per scheme,
// so one scheme's draws do not shift another's.
constexpr uint64_t kPlanStream = 3000000;
// Offset by the scheme id, while the plan stream is offset by the zero-based index. The two bases
// lie a million apart, so the ranges stay disjoint for the permitted number of schemes.
constexpr uint64_t kTradeStream = 4000000;

// Scheme types in turn: mostly short ('2'), long ('1') and one of type '4'. Type '3'
// is left out: the tracking driver evaluates '1', '3' and '5' as long schemes while
// the trend analysis takes '3' for a short one, so no holdings could suit both.
constexpr char kTypeCycle[] = {'2', '1', '2', '4', '2', '1'};
constexpr int kSchemeFunds = 3;  // funds 1 … 3 belong to organisation 1
// Schemes cycle over the first models of kHedgeModelExports, those the data set had
// before the GARCH ones: a model added to the table leaves every scheme as it was
// (and tracking does not fit a GARCH for each day of a scheme's history).
constexpr size_t kSchemeModels = 8;
// PlanSchemes indexes the export table with i % kSchemeModels, so a table shorter than this would
// be read past its end.
static_assert(kSchemeModels <= std::size(kHedgeModelExports));
constexpr int kLargestBasket = 20;
constexpr double kRebalanceChance = 0.02;
constexpr double kShortHedgeRatio = 0.95;  // when the scheme has no design beta
// The futures account is topped up or drawn down to this risk rate (margin over
// balance) whenever the rate leaves [kLowRisk, kHighRisk].
constexpr double kTargetRisk = 0.5;
// The band is wide around the target so that ordinary daily moves cause no transfer; a transfer
// happens when the rate leaves it, and then goes back to the target rather than to the nearer
// edge.
constexpr double kLowRisk = 0.3;
constexpr double kHighRisk = 0.8;
constexpr double kTransferUnit = 10000;
constexpr double kCapitalUnit = 5e6;

// Rounds to whole hundreds of shares with halves going up: 149 gives 100, 150 gives 200, and
// anything below 50 gives 0, so callers apply their own minimum of 100.
int64_t RoundHundred(double amount) {
  return static_cast<int64_t>(std::floor(amount / 100.0 + 0.5)) * 100;
}
double RoundTo(double value, double unit) { return std::round(value / unit) * unit; }

// One row of an instance: the figures carried into the day and the day's trades.
struct Position {
  // Code and holder are views into strings owned by the market and the plan, so a Position must
  // not outlive either.
  std::string_view code;
  char market = '1';
  std::string_view holder;
  char flag = '1';
  // +1 for shares and long futures, -1 for short futures. Opening a short is also booked as a buy
  // and closing it as a sale; the sign turns the same sums into the right profit.
  double sign = 1;
  double multiple = 1;
  int stock = -1;                      // a share
  const Contract* contract = nullptr;  // or a futures contract
  int64_t current = 0;                 // held at the start of the day
  double begin_invest = 0;
  double begin_total_profit = 0;
  double begin_buy_invest = 0;
  double pre_acc_profit = 0;
  int64_t bought = 0;
  int64_t sold = 0;
  double buy_balance = 0;
  double buy_fee = 0;
  double sale_balance = 0;
  double sale_fee = 0;
  int open_date = 0;
  double open_price = 0;
};

// A row's figures after the day's trades at a given price. It is computed without changing the
// Position, so the row can still show the opening figures beside the closing ones.
struct DayEnd {
  int64_t current = 0;
  double cost = 0;
  double realised = 0;
  double value = 0;
  double acc_profit = 0;
};

// The average-cost reading of a row that the scheme tracking applies.
DayEnd EndOfDay(const Position& p, double price) {
  DayEnd end;
  end.current = p.current + p.bought - p.sold;
  // The fee raises the cost of a long position but lowers the proceeds of a short one. Two short
  // lots at 4000 with multiple 300 and a fee of 24 give 2,399,976; at 3990 the profit is 5,976.
  const double gross = p.buy_balance + p.begin_invest + p.sign * p.buy_fee;
  const double held = static_cast<double>(end.current + p.sold);
  // With nothing held or bought the average is undefined, so the cost of sales is taken as zero
  // instead of dividing by zero.
  const double sold_cost = held > 0 ? static_cast<double>(p.sold) * gross / held : 0;
  end.cost = gross - sold_cost;
  end.realised = p.begin_total_profit + p.sign * (p.sale_balance - p.sign * p.sale_fee - sold_cost);
  end.value = static_cast<double>(end.current) * price * p.multiple;
  end.acc_profit = p.sign * (end.value - end.cost) + end.realised;
  return end;
}

// Must run after RowOf, because it overwrites the opening figures and clears the day's trades that
// the row reports.
void Carry(Position& p, const DayEnd& end) {
  p.current = end.current;
  p.begin_invest = end.cost;
  p.begin_total_profit = end.realised;
  // Grows by all purchases with their fees and is not reduced by sales, unlike begin_invest, which
  // is the cost of what is still held.
  p.begin_buy_invest += p.buy_balance + p.buy_fee;
  p.pre_acc_profit = end.acc_profit;
  p.bought = p.sold = 0;
  p.buy_balance = p.buy_fee = p.sale_balance = p.sale_fee = 0;
}

// Combines the opening figures and trades still in the Position with the closing figures in
// DayEnd, so it needs both from the same day and before Carry. The target equals the holding,
// which leaves no open order to show.
InstanceRow RowOf(const Position& p, const DayEnd& end, int date) {
  InstanceRow row;
  row.date = date;
  row.code = p.code;
  row.market = p.market;
  row.holder = p.holder;
  row.flag = p.flag;
  row.target = end.current;
  row.current = end.current;
  row.sale = p.sold;
  row.begin_invest = p.begin_invest;
  row.begin_buy_invest = p.begin_buy_invest;
  row.begin_total_profit = p.begin_total_profit;
  row.buy_balance = p.buy_balance;
  row.buy_fee = p.buy_fee;
  row.sale_balance = p.sale_balance;
  row.sale_fee = p.sale_fee;
  row.acc_profit = end.acc_profit;
  row.pre_acc_profit = p.pre_acc_profit;
  return row;
}

// Adds to the day's totals and leaves `current` alone; the holding changes in Carry. Balance and
// fee are each rounded to the cent per trade, so the totals are sums of rounded amounts.
void Buy(Position& p, int64_t amount, double price, double fee_rate) {
  const double balance = RoundCents(static_cast<double>(amount) * price * p.multiple);
  p.bought += amount;
  p.buy_balance += balance;
  p.buy_fee += RoundCents(balance * fee_rate);
}

void Sell(Position& p, int64_t amount, double price, double fee_rate) {
  const double balance = RoundCents(static_cast<double>(amount) * price * p.multiple);
  p.sold += amount;
  p.sale_balance += balance;
  p.sale_fee += RoundCents(balance * fee_rate);
}

// Draws a permutation of `items` into their order.
void Shuffle(std::vector<int>& items, Random& rng) {
  // The draw includes i itself, so an item may stay in place, which an even choice among all
  // orders needs. Lists of zero or one item use no draws.
  for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) {
    std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(rng.UniformInt(0, i))]);
  }
}

}  // namespace

// Several brokers may have a row for the same contract and account; the lowest broker wins, so the
// answer does not depend on row order unless one broker occurs twice. Without a match the index's
// default ratio applies to both directions.
double MarginBook::Ratio(const Contract& contract, std::string_view holder, char flag) const {
  const AccountRow* best = nullptr;
  for (const AccountRow& row : rows_) {
    if (row.code == contract.code && row.holder == holder &&
        (best == nullptr || row.broker < best->broker)) {
      best = &row;
    }
  }
  if (best == nullptr) return kIndices[contract.index].deposit_ratio;
  return flag == '1' ? best->ratio : best->sale_ratio;
}

std::vector<SchemePlan> PlanSchemes(int count, const Market& market, uint64_t seed) {
  std::vector<SchemePlan> plans;
  const int days = market.day_count();
  const int stocks = market.stock_count();
  // A scheme needs at least one day of history before the last day and at least one share;
  // otherwise there are no schemes at all.
  if (days < 2 || stocks < 1) return plans;
  // A third of the stocks, between 3 and 20, but no more than exist: 60 stocks give 20, 30 give
  // 10, 5 give 3 and 2 give 2.
  const int basket = std::min(stocks, std::clamp(stocks / 3, 3, kLargestBasket));
  for (int i = 0; i < count; ++i) {
    Random rng(seed, kPlanStream + static_cast<uint64_t>(i));
    SchemePlan s;
    s.id = i + 1;
    s.instance = 1000 + s.id;
    s.type = kTypeCycle[static_cast<size_t>(i) % std::size(kTypeCycle)];
    s.status = i % 2 == 0 ? '4' : '5';
    s.fund = 1 + i % kSchemeFunds;
    s.combi = s.fund * 100 + 1;
    s.asset = 10 + s.id;
    s.operator_no = 1 + i % kSchemeFunds;
    s.index = i % kIndexCount;
    // Added between 15 % and half-way into the range, with history before today.
    const int low = days * 15 / 100;
    // Capping at days - 2 keeps the add day before the last day, which SimulateScheme insists on.
    // With 729 days the range is 109 to 364; with 2 days both ends are 0.
    const int high = std::max(low, std::min(days / 2, days - 2));
    s.add_day = rng.UniformInt(low, high);
    const size_t model = static_cast<size_t>(i) % kSchemeModels;
    s.model_id = HedgeModelId(model);
    s.algorithm_id = HedgeAlgorithmId(model);
    s.target_beta = 0.3;
    s.risk_aversion = 3.0;
    s.confidence = 0.95;
    // Zero means no design beta and makes the simulation fall back to kShortHedgeRatio. Odd
    // schemes use one more draw here, which affects later draws of the same scheme alone.
    s.design_beta = i % 2 == 0 ? 0.0 : RoundCents(rng.Uniform(0.8, 1.0));
    s.planned_value = std::round(rng.Uniform(20, 60)) * 1e6;
    s.name = std::string(kIndices[s.index].name) + (s.is_long() ? "多头套保方案" : "空头套保方案") +
             std::to_string(s.id);
    char account[16];
    std::snprintf(account, sizeof account, "A%09d", s.fund);
    s.shanghai_account = account;
    std::snprintf(account, sizeof account, "0%09d", s.fund);
    s.shenzhen_account = account;
    std::snprintf(account, sizeof account, "F%07d", s.asset);
    s.futures_account = account;

    // The basket: shares that follow the scheme's index first, none suspended on
    // the add date unless there is no other choice.
    std::vector<int> own;
    std::vector<int> other;
    std::vector<int> suspended;
    for (int st = 0; st < stocks; ++st) {
      if (market.StockSuspended(st, s.add_day)) {
        suspended.push_back(st);
      } else if (market.stock(st).index == s.index) {
        own.push_back(st);
      } else {
        other.push_back(st);
      }
    }
    Shuffle(own, rng);
    Shuffle(other, rng);
    Shuffle(suspended, rng);
    // Joined in order of preference, so taking the first `basket` entries reaches another index's
    // shares, and then suspended ones, when the better groups run out.
    own.insert(own.end(), other.begin(), other.end());
    own.insert(own.end(), suspended.begin(), suspended.end());
    s.stocks.assign(own.begin(), own.begin() + basket);
    // Sorted before the weights are drawn: weights[j] belongs to stocks[j], and sorting afterwards
    // would break the pairing.
    std::sort(s.stocks.begin(), s.stocks.end());
    double total = 0;
    for (size_t j = 0; j < s.stocks.size(); ++j) {
      s.weights.push_back(rng.Uniform(0.5, 1.5));
      total += s.weights.back();
    }
    // Scaled to sum to one, so that weight times planned value splits the whole amount over the
    // basket.
    for (double& w : s.weights) w /= total;
    plans.push_back(std::move(s));
  }
  return plans;
}

int HedgeModelId(size_t export_index) {
  return static_cast<int>(kHedgeModelExports[export_index].category);
}

// The one-based position of an export among those of its own category, counted in table order.
// Categories A, A, B give 1, 2, 1, so inserting an entry before others of its category renumbers
// them.
int HedgeAlgorithmId(size_t export_index) {
  int ordinal = 0;
  for (size_t k = 0; k <= export_index; ++k) {
    ordinal += kHedgeModelExports[k].category == kHedgeModelExports[export_index].category ? 1 : 0;
  }
  return ordinal;
}

// A scheme that is not long owns its shares from the add day and shorts futures against them; a
// long one holds futures and buys its shares bit by bit. So one of `shares` and `purchases` stays
// empty, and the loops over both can run for either kind.
void SimulateScheme(const SchemePlan& plan, const Market& market, const MarginBook& margins,
                    uint64_t seed, SchemeSink& sink) {
  Random rng(seed, kTradeStream + static_cast<uint64_t>(plan.id));
  const int today = market.day_count() - 1;
  const IndexInfo& info = kIndices[plan.index];
  const char futures_flag = plan.is_long() ? '1' : '2';
  const int add = plan.add_day;
  // Checked before the sink receives anything, so a bad plan leaves no partial rows behind.
  if (add >= today) throw std::logic_error("a scheme added on the system date");

  struct Purchase {
    int stock = 0;
    int64_t hedge = 0;
    int64_t unfinished = 0;
    int64_t today_buy = 0;
    double design_price = 0;
    double designed_cost = 0;
    double real_cost = 0;
    double pre_virtual_profit = 0;
  };
  std::vector<Position> shares;
  std::vector<Purchase> purchases;
  double stock_value = 0;
  double designed_total = 0;
  for (size_t j = 0; j < plan.stocks.size(); ++j) {
    const int st = plan.stocks[j];
    const StockInfo& stock = market.stock(st);
    const double price = market.StockClose(st, add);
    // A weight of 0.05 on a planned 40,000,000 at a price of 12.50 gives 160,000 shares. The
    // minimum of 100 keeps a small or expensive item in the basket.
    const int64_t amount =
        std::max<int64_t>(100, RoundHundred(plan.weights[j] * plan.planned_value / price));
    if (plan.is_long()) {
      Purchase p;
      p.stock = st;
      p.hedge = p.unfinished = amount;
      p.design_price = price;
      p.designed_cost = RoundCents(static_cast<double>(amount) * price);
      designed_total += p.designed_cost;
      purchases.push_back(p);
    } else {
      Position p;
      p.code = stock.code;
      p.market = stock.market;
      p.holder = stock.market == kMarketShanghai ? plan.shanghai_account : plan.shenzhen_account;
      p.stock = st;
      p.open_date = market.days()[static_cast<size_t>(add)];
      Buy(p, amount, price, kStockBuyFeeRate);
      stock_value += static_cast<double>(amount) * price;
      shares.push_back(p);
    }
  }

  // The futures position: the current month unless its roll is already due.
  auto roll_day = [&](const Contract& c) {
    const int settle = market.DayOf(c.settlement_date);
    // A settlement date that is not a day of the range gives a day after the last one, so that
    // contract does not come due for a roll.
    return settle < 0 ? today + 1 : settle - kRollDaysBeforeSettlement;
  };
  auto open = [&](const Contract& c, int day, int64_t lots) {
    Position p;
    p.code = c.code;
    p.market = kMarketFutures;
    p.holder = plan.futures_account;
    p.flag = futures_flag;
    p.sign = plan.is_long() ? 1 : -1;
    p.multiple = info.multiple;
    p.contract = &c;
    p.open_date = market.days()[static_cast<size_t>(day)];
    // Opened at the close, whereas the day's valuation uses the settlement price, so a new
    // position can show a gain or loss on its first day. The contract must be listed on `day`, as
    // On does not check.
    p.open_price = c.On(day).close;
    Buy(p, lots, p.open_price, kFuturesFeeRate);
    return p;
  };
  auto hedge_lots = [&](double value, double price) {
    const double ratio = plan.design_beta > 0 ? plan.design_beta : kShortHedgeRatio;
    // Shares worth 40,000,000 at ratio 0.95, with futures at 4000 and multiple 300, need 31.67
    // lots, rounded to 32. At least one lot is held.
    return std::max<int64_t>(1, std::llround(ratio * value / (price * info.multiple)));
  };
  const Contract* first = &market.Listed(plan.index, add, 0);
  if (add >= roll_day(*first)) first = &market.Listed(plan.index, add, 1);
  const double first_price = first->On(add).close;
  const int64_t initial_lots =
      plan.is_long()
          ? std::max<int64_t>(1, std::llround(designed_total / (first_price * info.multiple)))
          : hedge_lots(stock_value, first_price);
  Position futures = open(*first, add, initial_lots);
  Position closing;
  bool has_closing = false;

  // Sized so that the initial margin is about half the balance: 32 lots at 4000 with multiple 300
  // and ratio 0.12 need 4,608,000, which gives 9,216,000, rounded to 9,220,000.
  double balance =
      RoundTo(static_cast<double>(initial_lots) * first_price * info.multiple *
                  margins.Ratio(*first, plan.futures_account, futures_flag) / kTargetRisk,
              kTransferUnit);
  double cash =
      RoundTo(plan.is_long() ? designed_total * 1.02 : plan.planned_value * 0.2, kTransferUnit);
  // Aims at about five purchases per share over the scheme's life, whatever its length: 200 days
  // give 0.025 a day. The cap of 0.3 applies to lives of 16 days or fewer.
  const double purchase_chance = std::min(0.3, 5.0 / std::max(1, today - add));

  for (int day = add; day <= today; ++day) {
    const int date = market.days()[static_cast<size_t>(day)];
    // The add day has just the opening trades, and the last day has none, so its rows are the
    // carried holdings at that day's prices.
    const bool trading = day > add && day < today;
    if (trading && !plan.is_long() && shares.size() >= 2 && rng.Chance(kRebalanceChance)) {
      // Sell part of one share and buy another with the proceeds.
      const size_t a = static_cast<size_t>(rng.UniformInt(0, static_cast<int>(shares.size()) - 1));
      size_t b = static_cast<size_t>(rng.UniformInt(0, static_cast<int>(shares.size()) - 2));
      // Drawing from one fewer place and stepping over `a` gives a different share with equal
      // chances: with five shares, a = 2 and a draw of 2, b becomes 3.
      if (b >= a) ++b;
      const double fraction = rng.Uniform(0.1, 0.3);
      Position& sell = shares[a];
      Position& buy = shares[b];
      if (!market.StockSuspended(sell.stock, day) && !market.StockSuspended(buy.stock, day)) {
        const int64_t amount = RoundHundred(static_cast<double>(sell.current) * fraction);
        // At least 100 shares must remain, so a rebalance does not empty a row of the basket.
        if (amount >= 100 && sell.current - amount >= 100) {
          const double sell_price = market.StockClose(sell.stock, day);
          const double buy_price = market.StockClose(buy.stock, day);
          Sell(sell, amount, sell_price, kStockSellFeeRate);
          const double proceeds =
              static_cast<double>(amount) * sell_price * (1 - kStockSellFeeRate);
          const int64_t bought = RoundHundred(proceeds / buy_price);
          if (bought >= 100) Buy(buy, bought, buy_price, kStockBuyFeeRate);
          // The day's totals can stand for this one trade because Carry cleared them the evening
          // before and at most one rebalance happens per day. If nothing was bought, the buy
          // figures are zero.
          cash += sell.sale_balance - sell.sale_fee - buy.buy_balance - buy.buy_fee;
        }
      }
    }
    if (trading && plan.is_long()) {
      for (Purchase& p : purchases) {
        // Both numbers are drawn before any test, so each share uses two draws a day even when it
        // is finished or suspended, and the later draws do not depend on that.
        const bool buy_now = rng.Chance(purchase_chance);
        const double chunk_share = rng.Uniform(0.05, 0.2);
        if (!buy_now || p.unfinished == 0 || market.StockSuspended(p.stock, day)) continue;
        // A chunk is a share of the full planned amount, not of what is left, so the purchase does
        // finish; the last chunk is cut to the remainder.
        const int64_t chunk = std::min(
            p.unfinished,
            std::max<int64_t>(100, RoundHundred(static_cast<double>(p.hedge) * chunk_share)));
        const double cost = RoundCents(static_cast<double>(chunk) *
                                       market.StockClose(p.stock, day) * (1 + kStockBuyFeeRate));
        p.unfinished -= chunk;
        p.today_buy += chunk;
        p.real_cost += cost;
        cash -= cost;
      }
      // Futures follow what is still to be bought (one lot at least).
      double unfinished = 0;
      for (const Purchase& p : purchases)
        unfinished += static_cast<double>(p.unfinished) * p.design_price;
      // Unfinished shares are valued at design prices, so only purchases, not price moves, shrink
      // the hedge: 30 initial lots with 60 % still to buy give 18.
      const int64_t target = std::max<int64_t>(
          1, std::llround(static_cast<double>(initial_lots) * unfinished / designed_total));
      if (target < futures.current) {
        Sell(futures, futures.current - target, futures.contract->On(day).close, kFuturesFeeRate);
      }
    }
    if (trading && day >= roll_day(*futures.contract)) {
      // Roll: close the expiring contract and open the next month's.
      const Contract& next = market.Listed(plan.index, day, 1);
      // A long scheme may already have sold lots today in the step above, so they are taken off
      // before the rest is closed.
      const int64_t left = futures.current - futures.sold;
      int64_t lots = left;
      if (!plan.is_long()) {
        double value = 0;
        for (const Position& p : shares) {
          value +=
              static_cast<double>(p.current + p.bought - p.sold) * market.StockClose(p.stock, day);
        }
        // The roll is where a short hedge is resized to the shares' present value, today's
        // rebalance included. A long scheme carries its lot count over unchanged.
        lots = hedge_lots(value, next.On(day).close);
      }
      Sell(futures, left, futures.contract->On(day).close, kFuturesFeeRate);
      // The old position is kept apart until the rows are written, because a roll day reports two
      // futures rows: the closed contract with nothing held and the new one.
      closing = futures;
      has_closing = true;
      futures = open(next, day, lots);
    }

    // The day's rows.
    const bool is_today = day == today;
    double stock_asset = 0;
    for (Position& p : shares) {
      const DayEnd end = EndOfDay(p, market.StockClose(p.stock, day));
      sink.Instance(RowOf(p, end, date), is_today);
      stock_asset += end.value;
      Carry(p, end);
    }
    for (Purchase& p : purchases) {
      const double price = market.StockClose(p.stock, day);
      LongStockRow row;
      row.date = date;
      row.report = market.stock(p.stock).report;
      row.market = market.stock(p.stock).market;
      row.hedge = p.hedge;
      row.unfinished = p.unfinished;
      row.today_buy = p.today_buy;
      row.designed_cost = p.designed_cost;
      row.real_cost = p.real_cost;
      // The saving against the design, with the unbought part priced at today's close. Designed
      // 100,000 for 10,000 shares, 4,000 bought for 42,000 and a price of 11 give 100,000 - 42,000
      // - 66,000 = -8,000.
      row.virtual_profit =
          p.designed_cost - p.real_cost - static_cast<double>(p.unfinished) * price;
      row.pre_virtual_profit = p.pre_virtual_profit;
      sink.LongStock(row, is_today);
      stock_asset += static_cast<double>(p.hedge - p.unfinished) * price;
      p.pre_virtual_profit = row.virtual_profit;
      p.today_buy = 0;
    }
    // Written before the futures are settled: cash includes today's share trades, but the futures
    // balance is the one carried into the day, without today's result or transfer.
    sink.AssetDay({date, cash, balance, RoundCents(stock_asset)});

    double futures_pnl = 0;
    DayEnd closed;
    if (has_closing) {
      closed = EndOfDay(closing, closing.contract->On(day).settle);
      sink.Instance(RowOf(closing, closed, date), is_today);
      // The accumulated profit runs over the position's whole life, so the day's result is its
      // change since the previous evening.
      futures_pnl += closed.acc_profit - closing.pre_acc_profit;
    }
    const FuturesQuote& quote = futures.contract->On(day);
    const DayEnd end = EndOfDay(futures, quote.settle);
    sink.Instance(RowOf(futures, end, date), is_today);
    futures_pnl += end.acc_profit - futures.pre_acc_profit;
    if (is_today && end.current > 0) {
      sink.Lot({futures.code, futures_flag, futures.open_date, futures.open_price, end.current});
    }
    Carry(futures, end);
    if (has_closing) {
      // The closed contract's figures live on in the new contract's row.
      futures.begin_invest += closed.cost;
      futures.begin_total_profit += closed.realised;
      futures.begin_buy_invest += closing.begin_buy_invest + closing.buy_balance + closing.buy_fee;
      futures.pre_acc_profit += closed.acc_profit;
      has_closing = false;
    }

    // Settle the futures account and keep its risk rate in bounds.
    balance = RoundCents(balance + futures_pnl);
    const double margin = static_cast<double>(end.current) * quote.settle * info.multiple *
                          margins.Ratio(*futures.contract, plan.futures_account, futures_flag);
    // A balance of zero or less is tested first, so the divisions after it are not reached with
    // one.
    if (margin > 0 &&
        (balance <= 0 || margin / balance > kHighRisk || margin / balance < kLowRisk)) {
      // Positive moves cash into the account, negative takes surplus out. Margin 4,800,000 on a
      // balance of 5,500,000 is a rate of 0.87, so 4,100,000 is paid in to reach 9,600,000.
      const double transfer = RoundTo(margin / kTargetRisk - balance, kTransferUnit);
      balance += transfer;
      cash -= transfer;
    }
    // The fund pays in new money when purchases and margin calls have used up the cash.
    if (cash < 0) cash += std::ceil(-cash / kCapitalUnit) * kCapitalUnit;
  }
}

}  // namespace ifdb::demo
