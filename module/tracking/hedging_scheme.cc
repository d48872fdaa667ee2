/*
 * Evaluates one short hedging scheme and writes the outcome as an XML element. CalcSchemeIndex
 * runs Evaluate, which sums today's holdings into m_today, derives profits, beta, risk exposure
 * and the contracts to adjust into the members, loads the scheme's history when it is out of date,
 * and ends with CalcDayFigures, which compares today with m_previous and m_history.
 * BuildHedElement then formats those members, so it must run after the evaluation. m_nStatus and
 * m_strRemark carry a failure from any step to the element, and figures a failed run did not reach
 * keep their former values.
 */
#include "tracking/hedging_scheme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/statistics.h"
#include "tracking/futures_risk.h"

namespace {

constexpr const char* kFuturesMarket = "7";
constexpr double kTradingDaysPerYear = 250;
// The metrics are held as fractions and scaled by this only when the element is written.
constexpr double kPercent = 100;
// A design beta within this of 0 is no design beta.
constexpr double kNoDesignBeta = 1e-7;

// Daily deviation scales with the square root of time: a daily 0.01 becomes 0.01 * sqrt(250),
// about 0.158 a year.
double AnnualisedStdDev(const std::vector<double>& series) {
  return CalcStdDev(static_cast<int>(series.size()), series.data()) * std::sqrt(kTradingDaysPerYear);
}

double Variance(const std::vector<double>& series) {
  return CalcVariance(static_cast<int>(series.size()), series.data());
}

// Today's value joins a series for the scope of the object, whatever way it ends.
class Appended {
 public:
  // If push_back throws, the object was never constructed and its destructor does not run, so no
  // historical value is popped by mistake.
  Appended(std::vector<double>& series, double value) : series_(series) { series_.push_back(value); }
  // Removes whatever is last, so nothing else may append to or shorten the series while the object
  // lives.
  ~Appended() { series_.pop_back(); }
  // A copy would pop a second value, one that belongs to the history.
  Appended(const Appended&) = delete;
  Appended& operator=(const Appended&) = delete;

 private:
  std::vector<double>& series_;
};

void Drawdown(const std::vector<double>& series, double& absolute, double& relative) {
  CalcMaxWithdr(series.data(), series.size(), absolute, relative);
}

void YieldDrawdown(const std::vector<double>& series, double& absolute, double& relative) {
  CalcYieldMaxWithdr(series.data(), series.size(), absolute, relative);
}

}  // namespace

int CHedgingScheme::CalcSchemeIndex(int sampleDays, std::string& message,
                                    TrackingLookups& lookups) {
  try {
    return Evaluate(sampleDays, message, lookups);
  } catch (const NonFiniteFigure&) {
    throw;  // the request fails naming the figure, as for a figure the element writes
  } catch (const std::exception& e) {
    KX_SEVERE("[CHedgingScheme::CalcSchemeIndex]计算方案指标时发生异常：%s", e.what());
    // Figures assigned before the exception stay in the members, so a reader has to go by the
    // status and remark.
    m_nStatus = 0;
    m_strRemark = std::string("计算方案指标时发生异常：") + e.what();
    return -1;
  }
}

// Returns 0, -1, 100 or the code of a failed portfolio load. A 0 alone does not mean complete
// figures: an empty scheme and a failed beta calculation also return 0, with m_nStatus set to 0.
int CHedgingScheme::Evaluate(int sampleDays, std::string& message, TrackingLookups& lookups) {
  m_strRemark.clear();
  m_nStatus = 1;

  // The left join keeps a holding that has no row in tstockinfo; its price becomes 0, and so does
  // its value.
  const std::string sql =
      "select a.vc_inter_code, a.l_current_amount, a.l_sale_amount, a.en_begin_invest, "
      "a.en_begin_buy_invest, a.en_begin_total_profit, a.en_buy_balance, a.en_buy_fee, "
      "a.en_sale_balance, a.en_sale_fee, a.c_position_flag, a.en_shareout_right, a.c_market_no, "
      "a.vc_stockholder_id, a.l_dividend_right_amount, coalesce(c.en_last_price, 0) as en_last_price "
      "from tinstancestock a left join tstockinfo c on a.vc_inter_code = c.vc_inter_code "
      "where a.l_batch_serial_no = " + std::to_string(m_settings.instanceId);
  KX_DEBUG("[CHedgingScheme::CalcSchemeIndex]查询当前表SQL :%s", sql.c_str());
  ResultSet rows;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0) {
    KX_ERROR("[CHedgingScheme::CalcSchemeIndex]SQL:%s", sql.c_str());
    KX_ERROR("[CHedgingScheme::CalcSchemeIndex]%s", error.c_str());
    m_nStatus = 0;
    m_strRemark = "查询保套方案明细失败";
    return -1;
  }
  if (rows.IsEof()) {
    KX_WARN("[CHedgingScheme::CalcSchemeIndex]套保方案为空，不用分析!");
    m_nStatus = 0;
    m_strRemark = "套保方案为空";
    return 0;
  }

  // Summed apart and kept only when every row could be read: a lookup that fails leaves
  // the last evaluation's figures.
  ShortTodaySums t;
  double futureRealised = 0;
  double futureFloating = 0;
  double stockRealised = 0;
  double stockFloating = 0;
  double invested = 0;
  std::string portfolio = "<combi>";

  HoldingReader holdings(rows);
  // Both readers look at the row the result set stands on, so each must be read before
  // rows.Next(). The 0 passed to Real is the position in this reader's own column list, not in the
  // query.
  RowReader priceOf(rows, {"en_last_price"});
  for (; !rows.IsEof(); rows.Next()) {
    const HoldingRow r = holdings.Read();
    const double price = priceOf.Real(0);
    if (r.market == kFuturesMarket) {
      double ratio = 0;
      std::string failure;
      if (lookups.DepositRatio(r.code, r.holder, r.flag, ratio, failure) != 0) {
        FailLookup(failure);
        return -1;
      }
      KX_DEBUG("[CalcSchemeIndex]空头保证金比例 = ：%f", ratio);
      // For example 10 contracts at 4000 with a multiple of 300 are worth 12,000,000; at a ratio
      // of 0.12 they occupy 1,440,000 of margin.
      const double value = (r.current + r.dividend) * price * m_settings.multiple;
      t.futureValue += value;
      t.currentFutureCount += std::trunc(r.current);
      t.futureCost += r.cost;
      futureRealised += r.realised;
      t.marginOccupied += value * ratio;
      // The sign turns a fall in value into a gain: with sign -1, a cost of 1,200,000 and a value
      // of 1,150,000 give +50,000.
      futureFloating += r.sign * (value - r.cost);
      // Purchases are weighted by the margin ratio because CalcDayFigures measures the futures
      // yield against margin, not against contract value.
      t.futureWeightedBeginBuy += r.beginBuy * ratio;
      t.futureWeightedBuyBalance += r.buyBalance * ratio;
      t.futureBuyFee += r.buyFee;
    } else {
      const double value = (r.current + r.dividend) * price;
      t.stockValue += value;
      t.stockCost += r.cost;
      stockRealised += r.realised;
      stockFloating += r.sign * (value - r.cost);
      t.stockBeginBuy += r.beginBuy;
      t.stockBuyFee += r.buyFee;
      t.stockBuyBalance += r.buyBalance;
      // A stock worth 0, for want of a price or of shares, is left out of the portfolio and so has
      // no part in beta.
      if (value != 0) {
        // With "%.0f" the largest double takes 309 digits, so the buffer holds any finite amount
        // with its sign and terminator.
        char amount[400];
        std::snprintf(amount, sizeof amount, "%.0f", r.current);
        portfolio += "<stock";
        XmlAppendAttr(portfolio, "code", r.code);
        XmlAppendAttr(portfolio, "amount", amount);
        portfolio += " />";
      }
    }
    // Counts the purchases of both sides in full, without the margin weighting, as the base of
    // accReturnRate.
    invested += r.buyBalance + r.beginBuy + r.buyFee;
  }
  portfolio += "</combi>";
  // From here on the sums replace the last evaluation's; the lookup failure inside the loop
  // returns before this point.
  m_today = t;

  ShortSchemeMetrics& m = m_metrics;
  m.futureProfit = futureFloating + futureRealised;
  m.stockProfit = stockFloating + stockRealised;
  m.profit = m.stockProfit + m.futureProfit;
  // A stock loss of 10,000 against a futures gain of 9,000 gives -0.9; a negative ratio means the
  // two sides moved against each other.
  m.effectiveRatio = SafeDivide(m.futureProfit, m.stockProfit);
  m.hedRatio = SafeDivide(m_today.futureValue, m_today.stockValue);
  m.accReturnRate = SafeDivide(m.profit, invested);
  m.stockValue = m_today.stockValue;
  m.futureValue = m_today.futureValue;

  CBaseDataCombi combi(sampleDays, 0, 0);
  const int loaded = combi.InitPowerCombi(portfolio, m_settings.targetCode, message);
  if (loaded == 100) {
    m_dBeta = 0;
    KX_ERROR("[CHedgingScheme::CalcSchemeIndex]取组合收益率时出错，%s", message.c_str());
    // The profits and ratios above are already today's, but the risk exposure, best hedge ratio
    // and day figures are not recalculated when the run ends here.
    m_nStatus = 100;
    m_strRemark = "历史行情不足导致Beta无法计算";
    return 100;
  }
  if (loaded != 0) {
    m_dBeta = 0;
    m_nStatus = 0;
    m_strRemark = "取组合收益率时出错:" + message;
    return loaded;
  }
  double computedBeta = 0;
  if (combi.GetCombiBeta(computedBeta, message) != 0) {
    // A beta failure does not end the run: the status drops to 0 and the remaining figures are
    // still calculated, with 0 as the computed beta.
    computedBeta = 0;
    m_dBeta = 0;
    m_nStatus = 0;
    m_strRemark = "计算Beta出错:" + message;
  } else {
    m_dBeta = computedBeta;
  }
  // Drops the text of the previous step, which the remark has already taken over, so that it
  // cannot mix with a message about the correlation.
  message.clear();
  double correlation = 0;
  if (combi.GetCombiCorr(correlation, message) != 0) {
    m_dBeta = 0;
    m_nStatus = 0;
    m_strRemark = "计算相关系数出错:" + message;
  }

  const double b = std::fabs(m_settings.designBeta) < kNoDesignBeta ? computedBeta
                                                                     : m_settings.designBeta;
  // A design beta takes precedence over the computed one. With b = 1.1, stocks of 10,000,000 and
  // futures of 9,000,000 the uncovered exposure is 2,000,000.
  m.riskExposure = b * m_today.stockValue - m_today.futureValue;

  // The model reads as many days as both series hold.
  const int count = static_cast<int>(
      std::min({static_cast<std::size_t>(std::max(sampleDays, 0)), combi.Yields().size(),
                combi.IndexYields().size()}));
  // The model receives raw pointers, so count must not exceed the shorter series: 60 sample days
  // with series of 58 and 55 values give 55, and a negative sampleDays gives 0.
  m.bestHedRatio = CHedgingManager::GetInstance()->GetHedRatio(
      m_settings.modelLibrary, m_settings.modelFunction, m_settings.functionType,
      combi.Yields().data(), combi.IndexYields().data(), count, m_settings.targetBeta,
      m_settings.riskAversion, m_settings.confidence);

  const double price = GetIndexPrice();
  // The value to cover is the best ratio times the stock value, 0.9 * 10,000,000 = 9,000,000 for
  // instance; the contracts already held are then set against the count derived from it. The price
  // is 0 if its lookup failed.
  m_nAdjustFutureCount = ContractsToAdjust(
      ContractsFor(m.bestHedRatio * m.stockValue, price, m_settings.multiple, "AdjustFutureCount"),
      m_today.currentFutureCount);

  const int32_t systemDate = CBaseDataAnalysis::GetInstance()->GetSystemDate();
  std::string lookupFailure;
  // The history is loaded only if it is not current for the system date, so repeated evaluations
  // on one day reuse it. It has to be in place before CalcDayFigures, which reads m_previous and
  // m_history.
  if (!HistoryIsCurrent(systemDate) && InitSchemeHistory(lookups, lookupFailure) != 0) {
    // A non-empty text means a lookup failed inside the loading, and its message is passed on;
    // otherwise the general remark below is used.
    if (!lookupFailure.empty()) {
      FailLookup(lookupFailure);
      return -1;
    }
    m_nStatus = 0;
    m_strRemark = "查询套保实例历史收益失败";
    return -1;
  }
  CalcDayFigures();
  return 0;
}

// Derives the day's profits and yields, then the risk figures over history plus today. Needs
// m_today, the profits in m_metrics and a loaded history. Today's values are only lent to the
// series and are gone on return, so a second run on the same day does not count the day twice.
void CHedgingScheme::CalcDayFigures() {
  ShortSchemeMetrics& m = m_metrics;
  const ShortPreviousDay& p = m_previous;
  m.stockProfitDay = m.stockProfit - p.stockProfit;
  m.futureProfitDay = m.futureProfit - p.futureProfit;
  m.profitDay = m.profit - p.profit;
  // The base is the previous value plus money put in since. With 1,000,000 before, 200,000 bought
  // today and 100 in fees it is 1,200,100, and a day profit of 12,001 yields 0.01.
  const double stockBase = p.stockValue + (m_today.stockBeginBuy - p.stockBeginBuy) +
                           m_today.stockBuyBalance + m_today.stockBuyFee;
  const double futureBase = p.marginOccupied +
                            (m_today.futureWeightedBeginBuy - p.futureWeightedBeginBuy) +
                            m_today.futureWeightedBuyBalance + m_today.futureBuyFee;
  m.stockYieldDay = SafeDivide(m.stockProfitDay, stockBase);
  m.futureYieldDay = SafeDivide(m.futureProfitDay, futureBase);
  // The total is measured on the combined base, not added up from the two yields: 10,000 on
  // 1,000,000 and -6,000 on 200,000 give 4,000 / 1,200,000, about 0.0033.
  m.yieldDay = SafeDivide(m.profitDay, stockBase + futureBase);
  // Yields are chained, not added: 0.10 up to the previous day and 0.02 today give 1.10 * 1.02 - 1
  // = 0.122.
  m.stockYield = (1 + p.stockYield) * (1 + m.stockYieldDay) - 1;
  m.futureYield = (1 + p.futureYield) * (1 + m.futureYieldDay) - 1;
  m.yield = (1 + p.yield) * (1 + m.yieldDay) - 1;

  ShortSchemeSeries& h = m_history;
  {
    const Appended day(h.dayYield, m.yieldDay);
    const Appended stockDay(h.stockDayYield, m.stockYieldDay);
    const Appended futureDay(h.futureDayYield, m.futureYieldDay);
    // Also the divisor of sharpRatio below, so it must be set first. There the yield is scaled
    // linearly to a year: 0.06 over 100 days becomes 0.15, and with a risk-free rate of 0.03 and a
    // fluctuation of 0.2 the ratio is 0.6.
    m.flucRatio = AnnualisedStdDev(h.dayYield);
    m.stockFlucRatio = AnnualisedStdDev(h.stockDayYield);
    m.futureFlucRatio = AnnualisedStdDev(h.futureDayYield);
  }
  // No history day: no yearly rate to speak of.
  m.sharpRatio = m_nHistoryDayCount == 0
                     ? 0
                     : SafeDivide(m.yield / m_nHistoryDayCount * kTradingDaysPerYear -
                                      m_settings.riskFreeRate,
                                  m.flucRatio);

  // Unlike the day series above, these additions last to the end of the function, because the
  // drawdowns at the bottom read the same series.
  const Appended stockYield(h.stockYield, m.stockYield);
  const Appended yield(h.yield, m.yield);
  const Appended futureYield(h.futureYield, m.futureYield);
  const double vs = Variance(h.stockYield);
  // The share of the stock side's variance that the hedge removes, taken on cumulative yields:
  // 0.0004 unhedged and 0.0001 hedged give 0.75. It turns negative when the hedged yield varies
  // more than the stocks alone.
  m.hei = SafeDivide(vs - Variance(h.yield), vs);

  const Appended stockValue(h.stockValue, m_today.stockValue);
  const Appended futureValue(h.futureValue, m_today.futureValue);
  const Appended totalValue(h.totalValue, m_today.stockValue + m_today.futureValue);
  // Each call fills two results, the absolute drawdown and the relative one, over a series that
  // ends with today's value.
  Drawdown(h.stockValue, m.stockMaxWithdr, m.stockMaxWithdrRatio);
  Drawdown(h.futureValue, m.futureMaxWithdr, m.futureMaxWithdrRatio);
  Drawdown(h.totalValue, m.maxWithdr, m.maxWithdrRatio);
  YieldDrawdown(h.stockYield, m.yieldStockMaxWithdr, m.yieldStockMaxWithdrRatio);
  YieldDrawdown(h.futureYield, m.yieldFutureMaxWithdr, m.yieldFutureMaxWithdrRatio);
  YieldDrawdown(h.yield, m.yieldMaxWithdr, m.yieldMaxWithdrRatio);
}

// Records the failure twice, in the scheme for its element and in the last-error record. It does
// not end the evaluation; the caller must return -1 itself.
void CHedgingScheme::FailLookup(const std::string& message) {
  m_nStatus = 0;
  m_strRemark = message;
  SetLastErrorMsg(-1, message);
}

// Gives 0 both when the query fails and when the index has no row; neither case changes the
// scheme's status.
double CHedgingScheme::GetIndexPrice() const {
  const std::string sql = "select en_last_price from tstockinfo where vc_inter_code = ?";
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {m_settings.targetCode}, rs, error) != 0) {
    KX_DEBUG("[CHedgingScheme::GetIndexPrice]获取指数价格失败，sql = %s", sql.c_str());
    return 0;
  }
  if (rs.IsEof()) return 0;
  // Narrowing to float rounds the price to about seven significant digits; between 2048 and 4096
  // that shifts it by at most about 0.00012. Removing the cast could tip a contract count that
  // lies close to a boundary.
  return static_cast<float>(rs.RealOf("en_last_price"));
}

std::string CHedgingScheme::BuildHedElement(TrackingLookups& lookups) {
  const SchemeSettings& s = m_settings;
  const ShortSchemeMetrics& m = m_metrics;
  const std::optional<double> knownRate =
      GetFutureRiskRate(kShortSchemeClass, s.schemeId, lookups.marginCalls);
  // Only a scheme that is still good takes on this failure, so the remark of an earlier one is not
  // overwritten.
  if (!knownRate && m_nStatus == 1) {
    m_nStatus = 0;
    m_strRemark = kDepositFailure;
  }
  // An unknown rate is written as 0, so the attribute alone cannot tell it from a real 0; the
  // status and remark have to be read with it.
  const double riskRate = knownRate.value_or(0);
  // The attribute names are the clients': the double blanks and the blank before "="
  // included.
  std::string e = "<hed";
  XmlAppendAttr(e, "id", std::to_string(s.schemeId));
  XmlAppendAttr(e, "instance", std::to_string(s.instanceId));
  XmlAppendAttr(e, "name", s.name);
  XmlAppendAttr(e, "type", std::to_string(s.type));
  XmlAppendAttr(e, "fund", std::to_string(s.fundId));
  XmlAppendAttr(e, " targetcode", s.targetCode);
  XmlAppendAttr(e, " iadddate", std::to_string(s.addDate));
  XmlAppendReal(e, "Beta", m_dBeta);
  XmlAppendReal(e, "DedsignBeta ", s.designBeta);
  // A rate of 0.125 is written as 12.5. Ratios and yields are scaled this way, amounts of money
  // are not.
  XmlAppendReal(e, "DepositRisk", riskRate * kPercent);
  XmlAppendReal(e, "en_despoccupy", m_today.marginOccupied);
  XmlAppendReal(e, "StockProfit", m.stockProfit);
  XmlAppendReal(e, "FutureProfit", m.futureProfit);
  XmlAppendReal(e, "Profit", m.profit);
  XmlAppendReal(e, "StockProfitDay", m.stockProfitDay);
  XmlAppendReal(e, "FutureProfitDay", m.futureProfitDay);
  XmlAppendReal(e, "ProfitDay", m.profitDay);
  XmlAppendReal(e, "StockYieldDay", m.stockYieldDay * kPercent);
  XmlAppendReal(e, "FutureYieldDay", m.futureYieldDay * kPercent);
  XmlAppendReal(e, "YieldDay", m.yieldDay * kPercent);
  XmlAppendReal(e, "StockYield", m.stockYield * kPercent);
  XmlAppendReal(e, "FutureYield", m.futureYield * kPercent);
  XmlAppendReal(e, "Yield", m.yield * kPercent);
  XmlAppendReal(e, "HedRatio", m.hedRatio * kPercent);
  XmlAppendReal(e, "EffectiveRatio", m.effectiveRatio * kPercent);
  XmlAppendReal(e, "BestHedRatio", m.bestHedRatio * kPercent);
  XmlAppendReal(e, "FlucRatio", m.flucRatio * kPercent);
  XmlAppendReal(e, "StockFlucRatio", m.stockFlucRatio * kPercent);
  XmlAppendReal(e, "FutureFlucRatio", m.futureFlucRatio * kPercent);
  // This ratio and HEI go out as plain numbers, without the percent scaling of their neighbours.
  XmlAppendReal(e, "SharpRatio", m.sharpRatio);
  XmlAppendReal(e, "HEI", m.hei);
  XmlAppendReal(e, "RiskExposure", m.riskExposure);
  XmlAppendReal(e, "StockMaxWithdrRatio", m.stockMaxWithdrRatio * kPercent);
  XmlAppendReal(e, "FutureMaxWithdrRatio", m.futureMaxWithdrRatio * kPercent);
  XmlAppendReal(e, "MaxWithdrRatio", m.maxWithdrRatio * kPercent);
  XmlAppendReal(e, "StockMaxWithdr", m.stockMaxWithdr);
  XmlAppendReal(e, "FutureMaxWithdr", m.futureMaxWithdr);
  XmlAppendReal(e, "MaxWithdr", m.maxWithdr);
  XmlAppendReal(e, "YieldStockMaxWithdrRatio", m.yieldStockMaxWithdrRatio * kPercent);
  XmlAppendReal(e, "YieldFutureMaxWithdrRatio", m.yieldFutureMaxWithdrRatio * kPercent);
  XmlAppendReal(e, "YieldMaxWithdrRatio", m.yieldMaxWithdrRatio * kPercent);
  XmlAppendReal(e, "YieldStockMaxWithdr", m.yieldStockMaxWithdr);
  XmlAppendReal(e, "YieldFutureMaxWithdr", m.yieldFutureMaxWithdr);
  XmlAppendReal(e, "YieldMaxWithdr", m.yieldMaxWithdr);
  XmlAppendReal(e, "AccReturnRate", m.accReturnRate * kPercent);
  // The spelling of this name and the next is part of the interface; correcting it would change
  // the attribute clients read.
  XmlAppendReal(e, "StockVaule", m.stockValue);
  XmlAppendReal(e, "FutureVaule", m.futureValue);
  XmlAppendAttr(e, "AdjustFutureCount", std::to_string(m_nAdjustFutureCount));
  // Written after the risk rate lookup, which may have lowered it: 1 for a good evaluation, 0 for
  // a failure or an empty scheme, 100 for too little quote history.
  XmlAppendAttr(e, "status", std::to_string(m_nStatus));
  XmlAppendAttr(e, "remark", m_strRemark);
  e += " />";
  return e;
}
