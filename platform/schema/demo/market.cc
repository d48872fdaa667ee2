// Price paths of the demo market. Each draw site takes the same number of random
// numbers on every day, suspended or not, so a path depends on its seed alone.
#include "schema/demo/market.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "schema/demo/random.h"

namespace ifdb::demo {
namespace {

// Random streams: one for the index factors, one per stock, one per contract.
constexpr uint64_t kIndexStream = 1;
// All stocks draw their fixed attributes from this one stream in turn, while each price path has a
// stream of its own at kStockStreamBase plus the stock's position.
constexpr uint64_t kStockStaticStream = 2;
constexpr uint64_t kStockStreamBase = 1000000;
constexpr uint64_t kContractStreamBase = 2000000;

// Drift and volatility apply to one trading day's log return, because MakeIndices multiplies the
// level by exp(r).
constexpr double kMarketDrift = 0.0002;
constexpr double kMarketVolatility = 0.012;
constexpr double kPriceLimit = 0.10;
constexpr double kSuspensionChance = 0.004;
constexpr int kLongestSuspension = 5;
constexpr double kIndexVolume[] = {1.2e10, 1.5e10, 4.0e9};
// Turns an index's share volume into a traded amount. The index level itself is not a price per
// share, so it cannot be used for this.
constexpr double kIndexAveragePrice = 12.0;

// Futures: traded volume and open interest of IF by kind; the other indices scale.
constexpr double kFuturesVolume[kListedKinds] = {90000, 25000, 8000, 3000};
constexpr double kOpenInterest[kListedKinds] = {120000, 60000, 40000, 15000};
// Each day keeps 85% of the previous day's deviation from the fair basis and adds fresh noise, so
// a deviation halves in a little over four trading days.
constexpr double kBasisPersistence = 0.85;
constexpr double kBasisNoise = 0.0012;

// Syllables of the demo company names (GBK has them all).
constexpr std::string_view kNameParts[] = {"华", "中", "东", "海", "新", "金", "天", "国",
                                           "长", "光", "通", "信", "科", "电", "能", "源",
                                           "汽", "医", "药", "建", "钢", "化", "工", "航"};
constexpr std::string_view kNameEndings[] = {"股份", "科技", "集团", "实业", "控股"};

// Returns int, so callers pass counts that fit. StockPath passes lots of 100 shares: the largest
// float, 1e10 shares, at 1% turnover is 1e6 lots before the noise factors.
int RoundVolume(double value) { return static_cast<int>(std::max(0.0, std::round(value))); }

}  // namespace

double RoundCents(double value) { return std::round(value * 100.0) / 100.0; }
// Rounds to the 0.2-point tick: 3456.71 * 5 = 17283.55, which rounds to 17284 and gives 3456.8.
double RoundFuturesTick(double value) { return std::round(value * 5.0) / 5.0; }

// The order of the calls matters: stock paths read index_returns_ and futures read index_paths_,
// both filled by MakeIndices. The seed is also kept in seed_ because StockPath rebuilds its
// generator on every call.
Market::Market(std::vector<int> days, int stockCount, uint64_t seed)
    : days_(std::move(days)), seed_(seed) {
  MakeIndices(seed);
  MakeStocks(stockCount, seed);
  MakeFutures(seed);
}

// Binary search, so days_ must be in ascending order. A date that is not in the list gives -1.
int Market::DayOf(int date) const {
  const auto it = std::lower_bound(days_.begin(), days_.end(), date);
  return it != days_.end() && *it == date ? static_cast<int>(it - days_.begin()) : -1;
}

void Market::MakeIndices(uint64_t seed) {
  Random rng(seed, kIndexStream);
  index_paths_.assign(kIndexCount, std::vector<Quote>(days_.size()));
  index_returns_.assign(kIndexCount, std::vector<double>(days_.size()));
  double level[kIndexCount];
  double previous[kIndexCount];
  for (int i = 0; i < kIndexCount; ++i) {
    level[i] = kIndices[i].start_level;
    previous[i] = RoundCents(level[i]);
  }
  for (size_t d = 0; d < days_.size(); ++d) {
    // One market draw per day is shared by all the indices, which makes them move together; each
    // then adds its own noise below.
    const double market = kMarketDrift + kMarketVolatility * rng.Normal();
    for (int i = 0; i < kIndexCount; ++i) {
      const double r =
          kIndices[i].market_weight * market + kIndices[i].own_volatility * rng.Normal();
      const double no = rng.Normal();
      const double nh = rng.Normal();
      const double nl = rng.Normal();
      const double nv = rng.Normal();
      // The unrounded level is carried forward and only the quotes are rounded, so rounding errors
      // do not build up along the path.
      level[i] *= std::exp(r);
      Quote& q = index_paths_[static_cast<size_t>(i)][d];
      q.pre_close = previous[i];
      q.close = RoundCents(level[i]);
      q.open = RoundCents(q.pre_close * (1 + 0.003 * no));
      q.high = RoundCents(std::max(q.open, q.close) * (1 + 0.004 * std::fabs(nh)));
      q.low = RoundCents(std::min(q.open, q.close) * (1 - 0.004 * std::fabs(nl)));
      q.volume =
          static_cast<int64_t>(std::round(kIndexVolume[i] * std::exp(0.25 * nv) / 100) * 100);
      q.balance = RoundCents(static_cast<double>(q.volume) * kIndexAveragePrice);
      // Stored unrounded as the factor that StockPath multiplies by each stock's beta.
      index_returns_[static_cast<size_t>(i)][d] = r;
      previous[i] = q.close;
    }
  }
}

void Market::MakeStocks(int count, uint64_t seed) {
  Random rng(seed, kStockStaticStream);
  int shanghai = 0;
  int shenzhen = 0;
  for (int s = 0; s < count; ++s) {
    StockInfo stock;
    char report[16];
    if (rng.Chance(0.5)) {
      stock.market = kMarketShanghai;
      // Steps of 3 keep the codes distinct: 600000, 600003, 600006 and so on. At the 5000-stock
      // maximum the last possible one is 614997.
      std::snprintf(report, sizeof report, "%06d", 600000 + 3 * shanghai++);
      stock.code = std::string(report) + "SS";
    } else {
      stock.market = kMarketShenzhen;
      const int n = shenzhen++;
      // The first 1000 Shenzhen stocks get the odd codes 000001 to 001999; from the 1001st on,
      // numbering continues at 300001, 300003 and so on.
      std::snprintf(report, sizeof report, "%06d", n < 1000 ? 1 + 2 * n : 300001 + 2 * (n - 1000));
      stock.code = std::string(report) + "SZ";
    }
    stock.report = report;
    const double pick = rng.Uniform();
    // Picks the index whose returns drive the stock: about 45% follow index 0, 35% index 1 and 20%
    // index 2.
    stock.index = pick < 0.45 ? 0 : pick < 0.80 ? 1 : 2;
    stock.beta = rng.Uniform(0.5, 1.5);
    stock.volatility = rng.Uniform(0.010, 0.025);
    // Uniform in the logarithm, so low prices are as well represented as high ones: half the
    // stocks start below about 17.9, the geometric mean of 4 and 80.
    stock.start_price = RoundCents(std::exp(rng.Uniform(std::log(4.0), std::log(80.0))));
    stock.total_shares = static_cast<int64_t>(rng.UniformInt(2, 200)) * 50000000;
    // The float is a whole number of tenths of the total. Dividing first is exact, since
    // total_shares is a multiple of 50 million.
    stock.float_shares = stock.total_shares / 10 * rng.UniformInt(5, 10);
    stock.base_volume = static_cast<double>(stock.float_shares) * rng.Uniform(0.002, 0.01);
    const auto parts = std::size(kNameParts);
    stock.name = std::string(kNameParts[rng.Next() % parts]) +
                 std::string(kNameParts[rng.Next() % parts]) +
                 std::string(kNameEndings[rng.Next() % std::size(kNameEndings)]);
    stocks_.push_back(std::move(stock));
  }
  // Both arrays are flat, with one stock's days side by side: stock s on day d is at s *
  // days_.size() + d.
  closes_.assign(static_cast<size_t>(count) * days_.size(), 0.0);
  suspended_.assign(static_cast<size_t>(count) * days_.size(), false);
  for (int s = 0; s < count; ++s) {
    // Only closes and suspension flags are stored. The full quotes can be had again from
    // StockPath, which returns the same path on each call.
    const std::vector<Quote> path = StockPath(s);
    for (size_t d = 0; d < days_.size(); ++d) {
      closes_[static_cast<size_t>(s) * days_.size() + d] = path[d].close;
      suspended_[static_cast<size_t>(s) * days_.size() + d] = path[d].suspended;
    }
  }
}

// Rebuilds the whole path from the first day, since each day depends on the one before. The latent
// log price follows the index factor and the stock's own noise without limits; the quoted close
// chases it within the daily limit.
std::vector<Quote> Market::StockPath(int s) const {
  const StockInfo& stock = stocks_[static_cast<size_t>(s)];
  const std::vector<double>& factor = index_returns_[static_cast<size_t>(stock.index)];
  Random rng(seed_, kStockStreamBase + static_cast<uint64_t>(s));
  std::vector<Quote> path(days_.size());
  double latent = std::log(stock.start_price);
  double previous = stock.start_price;
  int suspended_left = 0;
  for (size_t d = 0; d < days_.size(); ++d) {
    const double r = stock.beta * factor[d] + stock.volatility * rng.Normal();
    const double suspend = rng.Uniform();
    const int length = rng.UniformInt(1, kLongestSuspension);
    const double no = rng.Normal();
    const double nh = rng.Normal();
    const double nl = rng.Normal();
    const double nv = rng.Normal();
    latent += r;
    Quote& q = path[d];
    q.pre_close = previous;
    // The first day is never suspended, and a new suspension cannot start or extend one that is
    // running. A length of 3 drawn on day d covers d, d+1 and d+2.
    if (suspended_left == 0 && d > 0 && suspend < kSuspensionChance) suspended_left = length;
    if (suspended_left > 0) {
      // A suspended share keeps its previous close; the latent price moves on and
      // the limit spreads the catch-up over the days after.
      --suspended_left;
      q.suspended = true;
      q.open = q.high = q.low = q.close = previous;
    } else {
      const double up = previous * (1 + kPriceLimit);
      const double down = previous * (1 - kPriceLimit);
      // With a previous close of 10.00 and a latent price staying at 12.50, the closes are 11.00,
      // 12.10 and then 12.50. The floor of 0.01 keeps a price from rounding to zero.
      q.close = std::max(0.01, RoundCents(std::clamp(std::exp(latent), down, up)));
      q.open = std::max(
          0.01, RoundCents(std::clamp(previous * (1 + 0.4 * stock.volatility * no), down, up)));
      q.high = RoundCents(
          std::min(up, std::max(q.open, q.close) * (1 + 0.5 * stock.volatility * std::fabs(nh))));
      q.low = RoundCents(
          std::max(down, std::min(q.open, q.close) * (1 - 0.5 * stock.volatility * std::fabs(nl))));
      // Restores low <= open, close <= high after the separate clamping and rounding.
      q.high = std::max({q.high, q.open, q.close});
      q.low = std::max(0.01, std::min({q.low, q.open, q.close}));
      // Volume is a multiple of 100 shares and grows with the size of the latent move: a 5% return
      // trades 1 + 8 * 0.05 = 1.4 times the usual amount.
      q.volume = static_cast<int64_t>(RoundVolume(stock.base_volume * std::exp(0.35 * nv) *
                                                  (1 + 8 * std::fabs(r)) / 100)) *
                 100;
      q.balance =
          RoundCents(static_cast<double>(q.volume) * (q.open + q.close + q.high + q.low) / 4);
    }
    previous = q.close;
  }
  return path;
}

void Market::MakeFutures(uint64_t seed) {
  // Generator and basis state of one contract, held at the same position as the contract in
  // contracts_ while the loop runs.
  struct State {
    Random rng;
    double basis_noise;
  };
  std::vector<State> states;
  for (size_t d = 0; d < days_.size(); ++d) {
    const int date = days_[d];
    for (int i = 0; i < kIndexCount; ++i) {
      const IndexInfo& info = kIndices[i];
      const Quote& index = index_paths_[static_cast<size_t>(i)][d];
      for (int kind = 0; kind < kListedKinds; ++kind) {
        const ContractMonth month = ListedContract(date, kind);
        // The key leaves out the kind, so a month that ListedContract returns under another kind
        // on a later day continues the same contract. December 2024 gives 202412.
        const std::pair<int, int> key(i, month.year * 100 + month.month);
        auto found = contract_at_.find(key);
        if (found == contract_at_.end()) {
          Contract contract;
          contract.index = i;
          contract.month = month;
          contract.code = ContractCode(info.futures_prefix, month);
          contract.report = ContractReportCode(info.futures_prefix, month);
          contract.settlement_date = SettlementDay(month.year, month.month);
          contract.first_day = static_cast<int>(d);
          // The size before push_back is the position the new contract is about to take; states
          // must grow in the same step to stay aligned.
          found = contract_at_.emplace(key, contracts_.size()).first;
          contracts_.push_back(std::move(contract));
          states.push_back({Random(seed, kContractStreamBase + static_cast<uint64_t>(i) * 100000 +
                                             static_cast<uint64_t>(key.second)),
                            0.0});
        }
        // These references are taken only after the push_backs above, which may reallocate both
        // vectors.
        Contract& contract = contracts_[found->second];
        State& state = states[found->second];
        // Quotes carry no date of their own here, so they must run without gaps from first_day.
        // The check comes before today's quote is appended, hence d - 1.
        if (contract.last_day() != static_cast<int>(d) - 1 && !contract.quotes.empty()) {
          throw std::logic_error(contract.code + " is not listed on consecutive days");
        }
        const double days_left =
            static_cast<double>(DayNumber(contract.settlement_date) - DayNumber(date));
        const double n_basis = state.rng.Normal();
        const double n_close = state.rng.Normal();
        const double n_open = state.rng.Normal();
        const double n_high = state.rng.Normal();
        const double n_low = state.rng.Normal();
        const double n_volume = state.rng.Normal();
        const double n_interest = state.rng.Normal();
        FuturesQuote q;
        q.kind = kind;
        const double volume_scale = info.futures_scale;
        const double interest_target = kOpenInterest[kind] * volume_scale;
        if (contract.quotes.empty()) {
          // Listed at the previous day's fair price with a little noise of its own.
          state.basis_noise = 0.002 * n_basis;
          // One more day to run than today, because the previous day's price is being made up.
          const double fair = -info.carry * (days_left + 1) / 365.0;
          q.pre_settle = RoundFuturesTick(index.pre_close * (1 + fair + state.basis_noise));
          q.pre_close = q.pre_settle;
          // Starts at 20% of the target; the update below then closes 15% of the remaining gap
          // each day.
          q.pre_open_interest = static_cast<int64_t>(std::round(0.2 * interest_target));
        } else {
          const FuturesQuote& last = contract.quotes.back();
          q.pre_settle = last.settle;
          q.pre_close = last.close;
          q.pre_open_interest = last.open_interest;
          state.basis_noise = kBasisPersistence * state.basis_noise + kBasisNoise * n_basis;
        }
        if (days_left <= 0) state.basis_noise = 0;  // settles at the index
        const double up = q.pre_settle * (1 + kPriceLimit);
        const double down = q.pre_settle * (1 - kPriceLimit);
        // The discount shrinks to zero as settlement nears. With a carry of 0.05, 30 days left and
        // no noise, an index at 4000 gives 4000 * (1 - 0.0041), or 3983.6 on the tick.
        const double fair = -info.carry * days_left / 365.0;
        q.settle =
            RoundFuturesTick(std::clamp(index.close * (1 + fair + state.basis_noise), down, up));
        q.close = RoundFuturesTick(std::clamp(q.settle * (1 + 0.0006 * n_close), down, up));
        q.open = RoundFuturesTick(std::clamp(q.pre_settle * (1 + 0.004 * n_open), down, up));
        q.high = RoundFuturesTick(
            std::min(up, std::max({q.open, q.close, q.settle}) * (1 + 0.003 * std::fabs(n_high))));
        q.low = RoundFuturesTick(
            std::max(down, std::min({q.open, q.close, q.settle}) * (1 - 0.003 * std::fabs(n_low))));
        q.high = std::max({q.high, q.open, q.close});
        q.low = std::min({q.low, q.open, q.close});
        q.volume = RoundVolume(kFuturesVolume[kind] * volume_scale * std::exp(0.3 * n_volume));
        q.balance =
            RoundCents(static_cast<double>(q.volume) * (q.open + q.close) / 2 * info.multiple);
        const double interest = static_cast<double>(q.pre_open_interest);
        // For a target of 120000 and 24000 the day before, the new value is 24000 + 0.15 * 96000 =
        // 38400 before noise, and at least 100.
        q.open_interest = std::max<int64_t>(
            100, static_cast<int64_t>(std::round(interest + 0.15 * (interest_target - interest) +
                                                 0.03 * interest_target * n_interest)));
        contract.quotes.push_back(q);
      }
    }
  }
  // By index, then month, the order of the map.
  std::vector<Contract> sorted;
  sorted.reserve(contracts_.size());
  // Moves the contracts into map order and renumbers the map's positions in the same pass, so
  // lookups through contract_at_ stay valid. The states are not reordered, so they must not be
  // used after this.
  for (auto& [key, at] : contract_at_) {
    sorted.push_back(std::move(contracts_[at]));
    at = sorted.size() - 1;
  }
  contracts_ = std::move(sorted);
}

// Needs a day within days_, which is not checked. An index and month without a contract throws.
const Contract& Market::Listed(int index, int day, int kind) const {
  const ContractMonth month = ListedContract(days_[static_cast<size_t>(day)], kind);
  const auto found = contract_at_.find({index, month.year * 100 + month.month});
  if (found == contract_at_.end()) throw std::logic_error("no contract listed");
  return contracts_[found->second];
}

}  // namespace ifdb::demo
