/*
 * Evaluates one long hedging scheme, stocks still to be bought that are hedged with index futures,
 * and answers it as one hed element. InitScheme refreshes the settings, drops series read for
 * another day, instance or add date, fills the stock side, then the futures side, and last joins
 * both by date into the scheme's own series. CalcHedTrackingIndex derives the figures from those
 * members and BuildHedElement writes them out. The calls must come in that order, because the
 * later ones read what the earlier ones left in the object. Failures are told by the status and
 * remark, not by InitScheme's return value.
 */
#include "tracking/long_hedging_scheme.h"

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

// Scales an average daily yield to a yearly one for the Sharpe ratio.
constexpr double kTradingDaysPerYear = 250;
// Yields and ratios are kept as fractions and leave as percentages: 0.045 is written as 4.5.
constexpr double kPercent = 100;

// Keeps the series' order and drops the dates, since the statistics functions take a plain array.
std::vector<double> Values(const DateSeries& series) {
  std::vector<double> values;
  values.reserve(series.size());
  for (const auto& [date, value] : series) values.push_back(value);
  return values;
}

double StdDev(const std::vector<double>& x) {
  return CalcStdDev(static_cast<int>(x.size()), x.data());
}

double Variance(const std::vector<double>& x) {
  return CalcVariance(static_cast<int>(x.size()), x.data());
}

// A date the series lacks counts as 0, so a day known to one side only still enters the scheme's
// sums with that side's figures. The caller cannot tell a missing day from a stored 0.
double At(const DateSeries& series, int32_t date) {
  const auto found = series.find(date);
  return found != series.end() ? found->second : 0;
}

}  // namespace

// The scheme id is the key of the settings and stock queries. The risk-free rate is subtracted
// from a yearly yield, so it must be a yearly fraction such as 0.03.
CLongHedgingScheme::CLongHedgingScheme(int32_t schemeId, double riskFreeRate, int sampleDays)
    : m_nSampleDays(sampleDays) {
  m_settings.schemeId = schemeId;
  m_settings.riskFreeRate = riskFreeRate;
}

// Touches only the status and remark; figures already computed stay. Unlike FailLookup it leaves
// the last-error record alone.
void CLongHedgingScheme::Fail(const char* remark) {
  m_nStatus = 0;
  m_strRemark = remark;
}

// Returns 0 on every path, so the caller has to look at the status. The status starts at 1 and
// each failure on the way overwrites it, which means the last failure decides what is answered.
int CLongHedgingScheme::InitScheme(TrackingLookups& lookups) {
  KX_DEBUG("[CLongHedgingScheme::InitScheme]enter");
  m_nStatus = 1;
  m_strRemark.clear();
  try {
    // The driver's settings stand when the row cannot be read again (1).
    if (InitSchemeBaseinfo() < 0) {
      // Only a failed lookup gets here, with status and remark already set; the series have not
      // been touched yet.
      KX_DEBUG("[CLongHedgingScheme::InitScheme]exit");
      return 0;
    }
    // Has to follow the settings, because it compares the instance and add date just read, and
    // precede both sides, which fill the series again.
    KeepSeriesCurrent();
    // Both sides' series walk the same days: asked for once. Without them no series
    // can be told (an empty calendar would read as a scheme without days).
    std::vector<int32_t> dates;
    std::string failure;
    CHedgingManager* manager = CHedgingManager::GetInstance();
    if (manager->GetSchemeTradeDates(m_settings.schemeId, dates, failure) != 0) {
      FailLookup(failure);
      KX_DEBUG("[CLongHedgingScheme::InitScheme]exit");
      return 0;
    }
    // A failing side says so in status and remark; the other goes on.
    static_cast<void>(InitStocksBaseinfo(dates));
    // Runs after the stock side, so a failure here replaces a status 100 that a missing beta left
    // behind.
    static_cast<void>(InitFuturesBaseinfo(lookups, dates));
    // Needs both sides' series filled, as it joins them by date.
    static_cast<void>(InitSchemeDayProfitRatios());  // always 0
  } catch (const std::exception& e) {
    // A standard exception ends this evaluation only: it becomes status 0 and a remark, and does
    // not reach the caller.
    KX_SEVERE("[CLongHedgingScheme::InitScheme]计算方案指标时发生异常：%s", e.what());
    m_nStatus = 0;
    m_strRemark = std::string("计算方案指标时发生异常：") + e.what();
  }
  KX_DEBUG("[CLongHedgingScheme::InitScheme]exit");
  return 0;
}

// The series are reused while system date, instance and add date are the ones they were read for.
// If one of them differs, both sides are emptied together, since the scheme's series would
// otherwise join days of different histories.
void CLongHedgingScheme::KeepSeriesCurrent() {
  const int32_t systemDate = CBaseDataAnalysis::GetInstance()->GetSystemDate();
  if (m_nSeriesDate == systemDate && m_nSeriesInstance == m_settings.instanceId &&
      m_nSeriesAddDate == m_settings.addDate) {
    return;
  }
  // Yesterday's "today" would otherwise stay in the maps as history.
  for (DateSeries* series : {&m_stock.dayYields, &m_stock.cumulativeYields, &m_stock.todayProfits,
                             &m_stock.todayCosts, &m_stock.unfinishedValues, &m_stock.totalProfits,
                             &m_futures.dayYields, &m_futures.cumulativeYields,
                             &m_futures.todayProfits, &m_futures.bases, &m_futures.marketValues,
                             &m_futures.totalProfits}) {
    series->clear();
  }
  // Cleared along with the maps: a flag left set would claim a history that the maps no longer
  // hold.
  m_stock.historyRead = false;
  m_stock.historyDays.clear();
  m_futures.historyRead = false;
  m_futures.historyDays.clear();
  m_futures.noMultiple.clear();
  // The new key is recorded at once, before the series are filled; whether the history has been
  // read is told by the historyRead flags.
  m_nSeriesDate = systemDate;
  m_nSeriesInstance = m_settings.instanceId;
  m_nSeriesAddDate = m_settings.addDate;
}

// Returns 0 with fresh settings, 1 when the query failed or found no row, and -1 when
// ReadSchemeSettings failed. Only -1 stops the evaluation and sets status and remark; 1 leaves
// both as they were.
int CLongHedgingScheme::InitSchemeBaseinfo() {
  KX_DEBUG("[CLongHedgingScheme::InitSchemeBaseinfo]enter");
  const std::string sql =
      SchemeQuerySql() + " where a.l_scheme_id = " + std::to_string(m_settings.schemeId);
  KX_ERROR("[CHedgingManager::InitScheme]查询套保方案基本信息SQL:%s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CHedgingManager::InitScheme]查询套保方案基本信息SQL:%s", sql.c_str());
    KX_ERROR("[CHedgingManager::InitScheme]%s", error.c_str());
    return 1;
  }
  if (rs.IsEof()) return 1;
  std::string failure;
  if (ReadSchemeSettings(rs, m_settings, failure) != 0) {
    FailLookup(failure);
    return -1;
  }
  KX_DEBUG("[CLongHedgingScheme::InitSchemeBaseinfo]exit");
  return 0;
}

void CLongHedgingScheme::FailLookup(const std::string& message) {
  m_nStatus = 0;
  m_strRemark = message;
  SetLastErrorMsg(-1, message);
}

// Sums today's stock figures over the scheme's rows, builds the portfolio text for beta, and then
// has the manager fill the day series. The sums are stored before the history is asked for, so
// they stand even when that fails.
int CLongHedgingScheme::InitStocksBaseinfo(const std::vector<int32_t>& dates) {
  KX_DEBUG("[CLongHedgingScheme::InitStocksBaseinfo]enter");
  const std::string sql =
      "select b.vc_inter_code, a.vc_report_code, a.c_market_no, b.en_last_price, "
      "b.en_yesterday_close_price, a.l_unfinished_amount, a.l_todaybuy_amount, a.en_designed_cost, "
      "a.en_real_cost, a.en_pre_virtualprofit from tcl_longhedgestock a join tstockinfo b "
      "on a.vc_report_code = b.vc_report_code and a.c_market_no = b.c_market_no "
      "where a.l_scheme_id = " + std::to_string(m_settings.schemeId);
  ResultSet rows;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0) {
    KX_ERROR("[CLongHedgingScheme::InitStocksBaseinfo]查询套保证券基本信息SQL:%s", sql.c_str());
    KX_ERROR("[CLongHedgingScheme::InitStocksBaseinfo]%s", error.c_str());
    Fail("查询套保证券基本信息失败");
    return -1;
  }
  double totalProfit = 0;
  double previousProfit = 0;
  double todayCost = 0;
  double stockValue = 0;
  std::string portfolio = "<combi>";
  // The enumerators index the column names given to the reader below, so both lists must keep the
  // same order.
  enum Column { kCode, kLast, kYesterday, kUnfinished, kToday, kDesigned, kReal, kPrevious };
  RowReader row(rows, {"vc_inter_code", "en_last_price", "en_yesterday_close_price",
                       "l_unfinished_amount", "l_todaybuy_amount", "en_designed_cost",
                       "en_real_cost", "en_pre_virtualprofit"});
  for (; !rows.IsEof(); rows.Next()) {
    // The amount still to be bought; its value at the latest price is what the scheme has yet to
    // spend.
    const double u = row.Real(kUnfinished);
    const double w = row.Real(kLast) * u;
    // The profit is the planned cost less what was paid and what the rest would cost now. With a
    // designed cost of 1000, 400 paid and 50 shares open at 11, it is 1000 - (550 + 400) = 50: a
    // falling price is a gain.
    totalProfit += row.Real(kDesigned) - (w + row.Real(kReal));
    previousProfit += row.Real(kPrevious);
    // Adding today's purchases back gives the amount open when the day began, priced at
    // yesterday's close. With 50 open, 10 bought today and a close of 10, the base of the day
    // yield is 600.
    todayCost += (u + row.Real(kToday)) * row.Real(kYesterday);
    stockValue += w;
    // Rows without a price or without an open amount carry no weight and stay out of the portfolio
    // text.
    if (w != 0) {
      // The format writes plain digits without an exponent, up to 309 of them for the largest
      // double, which is why the buffer is this wide.
      char amount[400];
      std::snprintf(amount, sizeof amount, "%.0f", u);
      portfolio += "<stock";
      XmlAppendAttr(portfolio, "code", row.Text(kCode));
      XmlAppendAttr(portfolio, "amount", amount);
      portfolio += " />";
    }
  }
  portfolio += "</combi>";
  m_stock.totalProfit = totalProfit;
  m_stock.stockValue = stockValue;
  // The rows' profits are totals, so the day's share is the difference from the previous totals:
  // 50 against 35 gives 15.
  m_stock.dayProfit = totalProfit - previousProfit;
  m_stock.dayYield = SafeDivide(m_stock.dayProfit, todayCost);

  InitStocksBeta(portfolio);
  CHedgingManager* manager = CHedgingManager::GetInstance();
  if (manager->InitHisStockDayProfitRatios(m_settings.schemeId, dates, m_stock) != 0) {
    Fail("查询套保证券历史收益失败");
    return -1;
  }
  KX_DEBUG("[CLongHedgingScheme::InitStocksBaseinfo]exit");
  return 0;
}

// Loads the portfolio's yields next to the target index's and takes the model's hedge ratio and
// beta from them. A portfolio that did not load leaves beta at 0, with status 100 for missing
// quotes and 0 for other errors; the evaluation goes on either way.
void CLongHedgingScheme::InitStocksBeta(const std::string& stockList) {
  KX_DEBUG("[CLongHedgingScheme::InitStocksBeta]enter");
  CBaseDataCombi combi(m_nSampleDays, 0, 0);
  std::string message;
  const int loaded = combi.InitPowerCombi(stockList, m_settings.targetCode, message);
  // Asked for whatever the portfolio loaded, on the series as far as it has them;
  // without an index series there is nothing to ask.
  const std::vector<double>& index = combi.IndexYields();
  // The model reads both arrays up to this count, so it is the shortest of the three: 60 sample
  // days with 58 yields and 60 index values give 58. A negative sample count is raised to 0 first,
  // as the unsigned conversion would make it huge.
  const int count = static_cast<int>(std::min(
      {static_cast<std::size_t>(std::max(m_nSampleDays, 0)), combi.Yields().size(), index.size()}));
  m_stock.bestHedRatio =
      index.empty() ? 0
                    : CHedgingManager::GetInstance()->GetHedRatio(
                          m_settings.modelLibrary, m_settings.modelFunction,
                          m_settings.functionType, combi.Yields().data(), index.data(), count,
                          m_settings.targetBeta, m_settings.riskAversion, m_settings.confidence);
  if (loaded == 100) {
    m_stock.beta = 0;
    KX_ERROR("[CLongHedgingScheme::InitStocksBaseinfo]取组合收益率时出错，%s", message.c_str());
    m_nStatus = 100;
    m_strRemark = "历史行情不足导致Beta无法计算";
  } else if (loaded != 0) {
    m_stock.beta = 0;
    m_nStatus = 0;
    m_strRemark = "取组合收益率时出错:" + message;
  } else {
    double beta = 0;
    if (combi.GetCombiBeta(beta, message) != 0) {
      beta = 0;
      m_nStatus = 0;
      m_strRemark = "计算Beta出错:" + message;
    }
    m_stock.beta = beta;
  }
  KX_DEBUG("[CLongHedgingScheme::InitStocksBeta]exit");
}

// Values the instance's futures rows at the latest price and splits their cost into the part still
// held and the part already sold. A failed margin lookup returns before the sums are stored and
// before the history is asked for.
int CLongHedgingScheme::InitFuturesBaseinfo(TrackingLookups& lookups,
                                            const std::vector<int32_t>& dates) {
  KX_DEBUG("[CLongHedgingScheme::InitFuturesBaseinfo]enter");
  const std::string sql =
      "select a.vc_inter_code, a.l_current_amount, a.l_sale_amount, a.en_begin_invest, "
      "a.en_begin_total_profit, a.en_buy_balance, a.en_buy_fee, a.en_sale_balance, a.en_sale_fee, "
      "a.c_position_flag, a.en_shareout_right, a.c_market_no, a.vc_stockholder_id, "
      "coalesce(c.en_last_price, 0) as en_last_price from tinstancestock a "
      "left join tstockinfo c on a.vc_inter_code = c.vc_inter_code "
      "where c.c_stock_type = 'R' and a.l_batch_serial_no = " +
      std::to_string(m_settings.instanceId);
  ResultSet rows;
  std::string error;
  if (QueryRows(sql, {}, rows, error) != 0) {
    KX_ERROR("[CLongHedgingScheme::InitFuturesBaseinfo]查询套保期货基本信息SQL:%s", sql.c_str());
    KX_ERROR("[CLongHedgingScheme::InitFuturesBaseinfo]%s", error.c_str());
    Fail("查询套保期货基本信息失败");
    return -1;
  }
  // Today's sums start from nothing on every evaluation, and are kept only when every
  // row could be read: a lookup that fails leaves the last evaluation's figures.
  double futureCount = 0;
  double futureValue = 0;
  double futureCost = 0;
  double marginOccupied = 0;
  double futureProfit = 0;
  enum Column {
    kCode, kCurrent, kSale, kBeginInvest, kBeginProfit, kBuyBalance, kBuyFee, kSaleBalance,
    kSaleFee, kFlag, kShareout, kHolder, kPrice
  };
  RowReader row(rows, {"vc_inter_code", "l_current_amount", "l_sale_amount", "en_begin_invest",
                       "en_begin_total_profit", "en_buy_balance", "en_buy_fee", "en_sale_balance",
                       "en_sale_fee", "c_position_flag", "en_shareout_right", "vc_stockholder_id",
                       "en_last_price"});
  for (; !rows.IsEof(); rows.Next()) {
    const double cur = row.Real(kCurrent);
    const double sale = row.Real(kSale);
    const std::string flag = row.Text(kFlag);
    // Turns a gain in value into a profit for flag "1" and into a loss for the other flags.
    const double sign = flag == "1" ? 1 : -1;
    // The buying fee raises the cost for flag "1" and lowers it otherwise; in both cases it
    // reduces the profit once the sign is applied.
    const double c0 = row.Real(kBuyBalance) + row.Real(kBeginInvest) + sign * row.Real(kBuyFee);
    double cost = c0;
    double sold = 0;
    // Splits the cost by amount: with 3 held, 1 sold and a cost of 400, 300 stays with the
    // position and 100 goes to the sale. With nothing held or sold the whole cost stays, which
    // avoids a division by zero.
    if (cur + sale > 0) {
      cost = c0 - sale * c0 / (cur + sale);
      sold = sale * c0 / (cur + sale);
    }
    // The sign applied twice makes the selling fee a deduction in both directions. For flag "1", a
    // sale of 120 with fee 2 and cost 100 realises 18; for the other side, 90 with the same fee
    // and cost realises -(90 + 2 - 100) = 8.
    const double realised = row.Real(kBeginProfit) + row.Real(kShareout) +
                            sign * (row.Real(kSaleBalance) - sign * row.Real(kSaleFee) - sold);
    double ratio = 0;
    std::string failure;
    if (lookups.DepositRatio(row.Text(kCode), row.Text(kHolder), flag, ratio, failure) != 0) {
      FailLookup(failure);
      return -1;
    }
    KX_DEBUG("[InitFuturesBaseinfo]多头保证金比例 = ：%f", ratio);
    const double value = row.Real(kPrice) * cur * m_settings.multiple;
    // Counts whole contracts row by row, while the value above uses the amount as it stands.
    futureCount += std::trunc(cur);
    futureValue += value;
    futureCost += cost;
    marginOccupied += value * ratio;
    // Open and realised profit together: a value of 330 against a cost of 300, with 18 realised,
    // gives 48 for flag "1".
    futureProfit += sign * (value - cost) + realised;
  }
  LongFuturesSide& f = m_futures;
  f.futureCount = futureCount;
  f.futureValue = futureValue;
  f.futureCost = futureCost;
  f.marginOccupied = marginOccupied;
  f.futureProfit = futureProfit;
  // The history call below receives only the dates and this side, so the instance and fund have to
  // be in it beforehand.
  f.instanceId = m_settings.instanceId;
  f.fundId = m_settings.fundId;
  if (CHedgingManager::GetInstance()->InitHisFutureDayProfitRatios(dates, f) != 0) {
    Fail("查询套保期货历史收益失败");
    return -1;
  }
  KX_DEBUG("[CLongHedgingScheme::InitFuturesBaseinfo]exit");
  return 0;
}

// Builds one entry for each day of the stock side's costs; a day that only the futures side has is
// left out. The three vectors are rebuilt from scratch, so nothing of an earlier evaluation stays
// in them.
int CLongHedgingScheme::InitSchemeDayProfitRatios() {
  KX_DEBUG("[CLongHedgingScheme::InitSchemeDayProfitRatios]enter");
  const int n = static_cast<int>(m_stock.todayCosts.size());
  m_nDayCount = n;
  KX_DEBUG("[CLongHedgingScheme::InitSchemeDayProfitRatios]iSchemeDays %d", n);
  KX_DEBUG("[InitSchemeDayProfitRatios]方案天数:%d", n);
  m_schemeDayYields.assign(static_cast<std::size_t>(n), 0.0);
  m_totalValues.assign(static_cast<std::size_t>(n), 0.0);
  m_schemeYields.assign(static_cast<std::size_t>(n), 0.0);
  // The stock side's dates; the futures side's figures of the same date (0 without).
  std::size_t i = 0;
  for (const auto& [date, stockCost] : m_stock.todayCosts) {
    m_totalValues[i] = At(m_futures.marketValues, date) + At(m_stock.unfinishedValues, date);
    // Profits and bases are added before dividing, which weights each side by its capital. Profits
    // of 30 and -10 on bases of 300 and 100 give 20 / 400 = 0.05.
    m_schemeDayYields[i] =
        SafeDivide(At(m_stock.todayProfits, date) + At(m_futures.todayProfits, date),
                   stockCost + At(m_futures.bases, date));
    // Day yields are compounded, which relies on the dates running from the oldest on: 0.10
    // followed by -0.05 gives 1.10 x 0.95 - 1 = 0.045.
    m_schemeYields[i] =
        i == 0 ? m_schemeDayYields[0] : (1 + m_schemeYields[i - 1]) * (1 + m_schemeDayYields[i]) - 1;
    ++i;
  }
  // An empty vector has no last element to read.
  if (n > 0) {
    m_enSchemeYield = m_schemeYields.back();
    m_enSchemeDayYield = m_schemeDayYields.back();
  }
  KX_DEBUG("[InitSchemeDayProfitRatios]m_enSchemeYield = %f,  m_enSchemeDayYield = %f",
           m_enSchemeYield, m_enSchemeDayYield);
  KX_DEBUG("[CLongHedgingScheme::InitSchemeDayProfitRatios]exit");
  return 0;
}

// Needs a preceding InitScheme. It fills the figures from both sides and the scheme's series, and
// also asks for the risk rate, which can still turn a completed evaluation into a failed one.
int CLongHedgingScheme::CalcHedTrackingIndex(LongHedIndex& x, TrackingLookups& lookups) {
  KX_DEBUG("[CLongHedgingScheme::CalcHedTrackingIndex]enter");
  const LongStockSide& s = m_stock;
  const LongFuturesSide& f = m_futures;
  x.beta = s.beta;
  x.stockProfit = s.totalProfit;
  x.futureProfit = f.futureProfit;
  x.profit = x.stockProfit + x.futureProfit;
  x.stockYield = s.stockYield;
  x.futureYield = f.futureYield;
  x.yield = m_enSchemeYield;
  x.stockDayProfit = s.dayProfit;
  x.futureDayProfit = f.futureDayProfit;
  x.dayProfit = x.stockDayProfit + x.futureDayProfit;
  x.stockDayYield = s.dayYield;
  x.futureDayYield = f.futureDayYield;
  x.dayYield = m_enSchemeDayYield;
  // Futures value per unit of stock value still to be bought: 900 against 1000 gives 0.9.
  x.hedRatio = SafeDivide(f.futureValue, s.stockValue);
  x.bestHedRatio = s.bestHedRatio;
  x.effectiveRatio = SafeDivide(f.futureProfit, s.totalProfit);
  const std::optional<double> riskRate =
      GetFutureRiskRate(kLongSchemeClass, m_settings.schemeId, lookups.marginCalls);
  // Only a status of 1 is replaced, so an earlier failure or a lack of quotes keeps its own
  // remark. The rate itself is answered as 0.
  if (!riskRate && m_nStatus == 1) Fail(kDepositFailure);
  x.riskRate = riskRate.value_or(0);
  x.stockVolatility = StdDev(Values(s.dayYields));
  x.futureVolatility = StdDev(Values(f.dayYields));
  x.volatility = StdDev(m_schemeYields);
  // Fewer than two days have no yearly rate to speak of.
  const int n = m_nDayCount;
  // The total yield is spread over the n - 1 steps between days and scaled to a year. A yield of
  // 0.02 over 51 days gives 0.02 / 50 x 250 = 0.1; less a rate of 0.03, over a volatility of 0.05,
  // the ratio is 1.4. One day would divide by zero.
  x.sharpRatio = n < 2 ? 0
                       : SafeDivide(m_enSchemeYield / (n - 1) * kTradingDaysPerYear -
                                        m_settings.riskFreeRate,
                                    x.volatility);
  const double vs = Variance(Values(s.cumulativeYields));
  // The share of the stock side's variance that the hedge removed: 0.04 for the stocks and 0.01
  // for the scheme give 0.75. It turns negative when the scheme varied more than the stocks alone.
  x.hei = SafeDivide(vs - Variance(m_schemeYields), vs);
  x.riskExposure = s.stockValue - f.futureValue;
  CalcMaxWithdr(m_totalValues.data(), m_totalValues.size(), x.maxWithdr, x.maxWithdrRatio);
  CalcYieldMaxWithdr(m_schemeYields.data(), m_schemeYields.size(), x.yieldMaxWithdr,
                     x.yieldMaxWithdrRatio);
  x.accReturnRate = 0;
  x.stockValue = s.stockValue;
  x.futureValue = f.futureValue;
  x.adjustFutureCount = GetAdjustFutureCount();
  KX_DEBUG("[CLongHedgingScheme::CalcHedTrackingIndex]exit");
  return 0;
}

// The stock value times the model's ratio is the futures value wanted: 1,000,000 at 0.9 asks for
// 900,000. That is converted to contracts with the index price and multiple and set against the
// contracts held.
int32_t CLongHedgingScheme::GetAdjustFutureCount() {
  // The multiple ReadSchemeSettings looked up for the index.
  const double price = GetIndexPrice();
  return ContractsToAdjust(
      ContractsFor(m_stock.stockValue * m_stock.bestHedRatio, price, m_settings.multiple,
                   "Long_AdjustFutureCount"),
      m_futures.futureCount);
}

// Answers 0 both when the query fails and when the index has no row; only the failure is logged.
double CLongHedgingScheme::GetIndexPrice() const {
  const std::string sql = "select en_last_price from tstockinfo where vc_inter_code = ?";
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {m_settings.targetCode}, rs, error) != 0) {
    KX_ERROR("[CLongHedgingScheme::GetIndexPrice]获取指数价格失败，sql = %s", sql.c_str());
    return 0;
  }
  if (rs.IsEof()) return 0;
  // The detour through single precision rounds the price to about seven digits: 3456.78 becomes
  // 3456.780029296875.
  return static_cast<float>(rs.RealOf("en_last_price"));
}

// Reads the status and remark at the moment of the call, so it has to come after
// CalcHedTrackingIndex, which may change them.
std::string CLongHedgingScheme::BuildHedElement(const LongHedIndex& x) const {
  const SchemeSettings& s = m_settings;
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
  XmlAppendReal(e, "Long_Beta", x.beta);
  // The spelling and the trailing blank are part of the name clients look for, so correcting them
  // would break the reading side.
  XmlAppendReal(e, "Long_DedsignBeta ", s.designBeta);
  XmlAppendReal(e, "Long_DepositRisk", x.riskRate * kPercent);
  XmlAppendReal(e, "Long_StockProfit", x.stockProfit);
  XmlAppendReal(e, "Long_FutureProfit", x.futureProfit);
  XmlAppendReal(e, "Long_Profit", x.profit);
  XmlAppendReal(e, "Long_StockProfitDay", x.stockDayProfit);
  XmlAppendReal(e, "Long_FutureProfitDay", x.futureDayProfit);
  XmlAppendReal(e, "Long_ProfitDay", x.dayProfit);
  XmlAppendReal(e, "Long_StockYieldDay", x.stockDayYield * kPercent);
  XmlAppendReal(e, "Long_FutureYieldDay", x.futureDayYield * kPercent);
  XmlAppendReal(e, "Long_YieldDay", x.dayYield * kPercent);
  XmlAppendReal(e, "Long_StockYield", x.stockYield * kPercent);
  XmlAppendReal(e, "Long_FutureYield", x.futureYield * kPercent);
  XmlAppendReal(e, "Long_Yield", x.yield * kPercent);
  XmlAppendReal(e, "Long_HedRatio", x.hedRatio * kPercent);
  XmlAppendReal(e, "Long_EffectiveRatio", x.effectiveRatio * kPercent);
  XmlAppendReal(e, "Long_BestHedRatio", x.bestHedRatio * kPercent);
  XmlAppendReal(e, "Long_FlucRatio", x.volatility * kPercent);
  XmlAppendReal(e, "Long_StockFlucRatio", x.stockVolatility * kPercent);
  XmlAppendReal(e, "Long_FutureFlucRatio", x.futureVolatility * kPercent);
  XmlAppendReal(e, "Long_SharpRatio", x.sharpRatio);
  // Taken from the futures side, not from x: the element must be built by the same object that was
  // evaluated.
  XmlAppendReal(e, "l_en_despoccupy", m_futures.marginOccupied);
  XmlAppendReal(e, "Long_HEI", x.hei);
  XmlAppendReal(e, "Long_RiskExposure", x.riskExposure);
  XmlAppendReal(e, "Long_MaxWithdrRatio", x.maxWithdrRatio * kPercent);
  XmlAppendReal(e, "Long_MaxWithdr", x.maxWithdr);
  XmlAppendReal(e, "Long_YieldMaxWithdrRatio", x.yieldMaxWithdrRatio * kPercent);
  XmlAppendReal(e, "Long_YieldMaxWithdr", x.yieldMaxWithdr);
  XmlAppendReal(e, "Long_AccReturnRate", x.accReturnRate * kPercent);
  XmlAppendReal(e, "Long_StockVaule", x.stockValue);
  XmlAppendReal(e, "Long_FutureVaule", x.futureValue);
  XmlAppendAttr(e, "Long_AdjustFutureCount", std::to_string(x.adjustFutureCount));
  XmlAppendAttr(e, "status", std::to_string(m_nStatus));
  XmlAppendAttr(e, "remark", m_strRemark);
  e += " />";
  return e;
}
