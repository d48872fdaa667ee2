// scenario_analysis: the sample window replayed for a portfolio hedged with one index
// futures contract at 0 % to 100 % of a hedge ratio, in steps of 5 %.
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/reference_lookups.h"
#include "marketdata/statistics.h"

namespace {

// Whole percentages keep the loop counter exact: the rates run 0, 5, 10 up to and including 100,
// which makes 21 scenarios.
constexpr int kRateStep = 5;
constexpr int kFullRate = 100;

// The figures of the portfolio hedged with `contracts` contracts on every day.
struct Hedged {
  double yield = 0;  // cumulative over the window
  // Standard deviation of the hedged daily yields. The variance is scaled by n / (n - 1) before
  // the root, a factor of 1.25 for 5 days; a single day keeps this 0.
  double vol = 0;
  double beta = 0;
};

// Replays the window with a fixed number of contracts held against the portfolio and derives the
// three figures from the resulting daily yields. The three series must hold at least n values and
// sv must not be 0; scenario_analysis checks both before calling.
Hedged HedgeWith(double contracts, const double* portfolio, const double* index,
                 const double* futures, int n, double price, int multiple, double sv) {
  std::vector<double> hedged(static_cast<std::size_t>(n));
  double growth = 1;
  for (int i = 0; i < n; ++i) {
    double& day = hedged[static_cast<std::size_t>(i)];
    // The futures yield is weighted by contract value over stock value. Eight contracts at 4,000
    // with multiple 300 are 9,600,000, or 0.96 of 10,000,000; a portfolio day of 1 % against a
    // futures day of 1.5 % leaves 0.01 - 0.0144 = -0.0044.
    day = portfolio[i] - futures[i] * contracts * price * multiple / sv;
    // Daily yields compound instead of adding up: +10 % followed by -10 % gives 1.1 * 0.9 = 0.99,
    // a loss of 1 %.
    growth *= 1 + day;
  }
  Hedged result;
  result.yield = growth - 1;
  // One day has no spread to speak of: 0 rather than a division by n - 1 = 0.
  if (n > 1) result.vol = std::sqrt(CalcVariance(n, hedged.data()) * n / (n - 1));
  // Measured against the index even though the hedge itself moves with the futures series.
  result.beta = CalcBeta(n, index, hedged.data());
  return result;
}

}  // namespace

std::string CHedgingManager::scenario_analysis(const char* inParam) {
  constexpr const char* kRoot = kScenarioAnswerRoot;
  XmlDocument doc;
  const XmlNode* root = RequestRoot(doc, inParam, "[CHedgingManager::scenario_analysis]传入参数有误! ");
  if (root == nullptr) return Answer(kRoot);
  const RequestAttrs attrs(root, inParam);
  int32_t fromdate = 0;
  int32_t todate = 0;
  if (!attrs.Date({"fromdate", "未传入计算天数!", "[CHedgingManager::scenario_analysis]未传入计算天数! "},
                  fromdate) ||
      !attrs.Date({"todate", "未传入计算天数!", "[CHedgingManager::scenario_analysis]未传入计算天数! "},
                  todate)) {
    return Answer(kRoot);
  }

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CalendarScope scope;
  if (!SetSampleWindow(fromdate, todate, "scenario_analysis")) return Answer(kRoot);
  const int n = calendar->GetSampleDayCount();

  int32_t future = 0;
  std::string index;
  double hedRatio = 0;
  if (!attrs.Int32({"future", "未传入合约!", "[CHedgingManager::scenario_analysis]未传入合约! "}, future) ||
      !attrs.Text({"index", "未传入跟踪指数!", "[CHedgingManager::scenario_analysis]未传入跟踪指数! "},
                  index) ||
      !attrs.Real({"hedRatio", "未传入套保比", "[CHedgingManager::scenario_analysis]未传入套保比! "},
                  hedRatio)) {
    return Answer(kRoot);
  }
  // The yields follow a contract kind; any other number would price one contract and
  // take the yields of another.
  if (future < kCurrentMonth || future > kQuarterAfter) {
    KX_ERROR("[CHedgingManager::scenario_analysis]合约类型应为0-3! %s", LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "合约类型应为0-3");
    return Answer(kRoot);
  }
  const std::string stockList = RequestStockList(
      *this, root, "[CHedgingManager::scenario_analysis]未传入套保证券列表! ", inParam);
  if (stockList.empty()) return Answer(kRoot);
  double sv = 0;
  if (GetStockValue(root, sv) != 0) return Answer(kRoot);
  // The hedge is sized against the stock value: a portfolio worth nothing, or less,
  // has nothing to hedge.
  if (!StockValueToHedge(sv, "scenario_analysis")) return Answer(kRoot);
  // Every amount divides by the multiple; a failed query is no multiple of 0.
  int m = 0;
  std::string message;
  if (getMultipleByIndex(index, m, message) != 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]%s", message.c_str());
    SetLastErrorMsg(-1, message);
    return Answer(kRoot);
  }
  if (m == 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]指数对应的期货不存在或合约乘数为0! %s",
             LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "指数对应的期货不存在或合约乘数为0!");
    return Answer(kRoot);
  }

  CBaseDataCombi combi(n, fromdate, todate);
  message.clear();
  const int loaded = combi.InitPowerCombi(stockList, index, message);
  if (loaded != 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]取现货组合收益率序列失败：%s", message.c_str());
    SetLoaderFailure(loaded, message);
    return loaded == 100 ? Answer(kRoot, message) : Answer(kRoot);
  }

  std::vector<double> futures(static_cast<std::size_t>(n), 0.0);
  message.clear();
  const int series = calendar->GetFutureYieldData(future, index, futures.data(), 0, message);
  if (series != 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]取期货收益率序列失败：%s", message.c_str());
    SetLoaderFailure(series, message);
    return series == 100 ? Answer(kRoot, message) : Answer(kRoot);
  }

  const std::string priceSql =
      "select a.vc_inter_code, b.en_last_price from tfuturesinfo a join tstockinfo b on "
      "a.vc_inter_code = b.vc_inter_code where a.c_status in ('1', '2') and "
      "a.vc_target_code = ? order by a.l_last_settlement_date, a.vc_inter_code";
  KX_DEBUG("[CHedgingManager::scenario_analysis]查询期货价格SQL:%s", priceSql.c_str());
  ResultSet prices;
  std::string error;
  if (QueryRows(priceSql, {index}, prices, error) != 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]查询期货价格SQL:%s", priceSql.c_str());
    KX_ERROR("[CHedgingManager::scenario_analysis]查询期货价格失败:%s", error.c_str());
    SetLastErrorMsg(-1, "查询期货价格失败:" + error);
    return Answer(kRoot);
  }
  // Kinds 0 and 1 both take the nearest contract's price, kind k the (k - 1)-th after it.
  for (int skipped = 1; skipped < future && !prices.IsEof(); ++skipped) prices.Next();
  const std::string priced = prices.TextOf("vc_inter_code");
  const double price = prices.RealOf("en_last_price");
  if (prices.IsEof() || price == 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]期货:%s最新价为0.0，不能计算", priced.c_str());
    SetLastErrorMsg(-1, "期货价格为0，不能计算");
    return Answer(kRoot);
  }

  // A contract worth no finite amount would size every hedge at 0 contracts.
  if (!std::isfinite(price * m)) throw NonFiniteFigure("amount");

  double beta = 0;
  message.clear();
  if (combi.GetCombiBeta(beta, message) != 0) {
    KX_ERROR("[CHedgingManager::scenario_analysis]计算beta失败。%s", message.c_str());
    SetLastErrorMsg(-1, "计算beta失败:" + message);
    return Answer(kRoot);
  }
  double rho = 0;
  static_cast<void>(combi.GetCombiCorr(rho, message));  // a failure leaves 0, as it may

  const std::vector<double>& portfolio = combi.Yields();
  const std::vector<double>& indexYields = combi.IndexYields();
  if (portfolio.size() < futures.size() || indexYields.size() < futures.size()) {
    SetLastErrorMsg(-1, "组合收益率序列不完整");
    return Answer(kRoot);
  }
  const double vp = CalcVariance(n, portfolio.data());
  const double vi = CalcVariance(n, indexYields.data());
  const double sp = std::sqrt(vp);
  const double si = std::sqrt(vi);

  std::string set = "<scenarioset>";
  for (int rate = 0; rate <= kFullRate; rate += kRateStep) {
    const double q = rate / 100.0;
    const double amount = (rate * hedRatio * sv / 100) / (price * m);
    // A figure that is not finite fails the request when it is written; a finite one
    // beyond an int32 is no number of contracts either.
    const double half = amount + 0.5;
    if (std::isfinite(half) && !(std::fabs(half) < 2147483648.0)) {
      KX_ERROR("[CHedgingManager::scenario_analysis]套保比例%d%%的合约数量超出范围：%g", rate, amount);
      SetLastErrorMsg(-1, "套保比例" + std::to_string(rate) + "%的合约数量超出范围");
      return Answer(kRoot);
    }
    const int32_t rounded = std::isfinite(half) ? static_cast<int32_t>(half) : 0;
    const Hedged exact = HedgeWith(amount, portfolio.data(), indexYields.data(), futures.data(), n,
                                   price, m, sv);
    const Hedged whole = HedgeWith(rounded, portfolio.data(), indexYields.data(), futures.data(), n,
                                   price, m, sv);
    const double hei = vp == 0 ? 0 : (2 * q * rho * sp * si - q * q * vi) / vp;

    set += "<scenario";
    XmlAppendAttr(set, "rate", std::to_string(rate));
    XmlAppendReal(set, "yield", exact.yield);
    XmlAppendReal(set, "HEI", hei);
    XmlAppendReal(set, "vol", exact.vol);
    XmlAppendReal(set, "beta", exact.beta);
    XmlAppendReal(set, "amount", amount);
    XmlAppendAttr(set, "rounded", std::to_string(rounded));
    XmlAppendReal(set, "ryield", whole.yield);
    XmlAppendReal(set, "rvol", whole.vol);
    XmlAppendReal(set, "rbeta", whole.beta);
    set += "/>";
  }
  set += "</scenarioset>";
  return Answer(kRoot, set);
}
