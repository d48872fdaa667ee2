/*
 * Values a list of holdings day by day, turns the summed values into portfolio yields and compares
 * them with an index's yields. InitPowerCombi must run first: it builds the members and the index,
 * loads prices in one query, fills the gaps, values the holdings and computes the yields. Prices
 * go into the calendar's shared quote cache rather than this object, and position i means the same
 * sample day in every series. The statistics then read only the two finished yield series.
 */
#include "marketdata/base_data_combi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/quote_sql.h"
#include "marketdata/statistics.h"

namespace {

// IndexYields returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<double> kNoYields;

}  // namespace

CBaseDataCombi::CBaseDataCombi(int dayCount, int begin, int end) : m_nDayCount(dayCount) {
  // Both dates must be nonzero, otherwise both come from the calendar. It runs newest first, so
  // entry dayCount - 1 is the oldest day and entry 0 the latest.
  if (begin != 0 && end != 0) {
    m_nBeginDate = begin;
    m_nEndDate = end;
  } else {
    m_nBeginDate = CBaseDataAnalysis::GetInstance()->GetDateValue(dayCount - 1);
    m_nEndDate = CBaseDataAnalysis::GetInstance()->GetDateValue(0);
  }
  try {
    // A negative count is turned into an empty series here, because cast to size_t it would become
    // a huge length.
    m_yields.assign(dayCount > 0 ? static_cast<std::size_t>(dayCount) : 0, 0.0);
  } catch (const std::bad_alloc&) {
    KX_ERROR("[CBaseDataCombi::CBaseDataCombi]创建组合失败，可能是内存耗尽！");
    throw;  // a portfolio without yields cannot answer anything
  }
}

// The sign is tested first because a negative count cast to size_t would compare as enormous.
// Before the index exists its series is empty, so any positive day count answers false.
bool CBaseDataCombi::SeriesCoverDays() const {
  return m_nDayCount >= 0 && m_yields.size() >= static_cast<std::size_t>(m_nDayCount) &&
         IndexYields().size() >= static_cast<std::size_t>(m_nDayCount);
}

const std::vector<double>& CBaseDataCombi::IndexYields() const {
  return m_index && m_index->Quote() != nullptr ? m_index->Quote()->yield : kNoYields;
}

int CBaseDataCombi::InitPowerCombi(const std::string& stockList, const std::string& indexCode,
                                   std::string& message) {
  KX_DEBUG("[CBaseDataCombi::InitPowerCombi]传入证券列表：%s", LoggedRequest(stockList).c_str());
  if (indexCode.empty()) {
    KX_ERROR("[CBaseDataCombi::InitPowerCombi]传入指数为空! ");
    message = "传入指数为空";
    return -1;
  }
  XmlDocument doc;
  doc.Parse(stockList);  // a malformed list fails the request in the caller's catch
  const XmlNode* root = doc.Root();
  if (root == nullptr) {
    KX_ERROR("[CBaseDataCombi::InitPowerCombi]传入参数有误! %s", LoggedRequest(stockList).c_str());
    message = "传入证券列表有误";
    return -1;
  }

  std::vector<std::string> toLoad;
  for (const XmlNode* s = root->first_node(); s != nullptr; s = s->next_sibling()) {
    if (s->type() != rapidxml::node_element) continue;
    const std::string code = XmlAttrText(s, "code");
    const double amount = std::atof(XmlAttrText(s, "amount").c_str());
    // A code listed twice reaches the same member, and each line's amount is passed to it. With
    // 100 and then 200, one member receives both calls.
    auto [it, created] = m_members.try_emplace(code);
    if (created) it->second = std::make_unique<CBaseDataStock>(code, m_nDayCount);
    it->second->AddAmount(amount);
    // A nonzero answer puts the code on the load list. The search keeps a repeated code from being
    // bound twice in the query.
    if (it->second->Prepare(m_nBeginDate, m_nEndDate, m_nDayCount) != 0) {
      if (std::find(toLoad.begin(), toLoad.end(), code) == toLoad.end()) toLoad.push_back(code);
    }
  }
  m_index = std::make_unique<CBaseDataStock>(indexCode, m_nDayCount);
  // The index may also be one of the holdings, in which case its code is already on the list.
  if (m_index->Prepare(m_nBeginDate, m_nEndDate, m_nDayCount) != 0) {
    if (std::find(toLoad.begin(), toLoad.end(), indexCode) == toLoad.end()) {
      toLoad.push_back(indexCode);
    }
  }
  // Until this is set, CalcYield and the statistics refuse to run. It is set before prices load,
  // so it shows that the list was read, not that the yields are ready.
  m_nWeighted = 1;

  int r = GetStocksQuote(toLoad, message);
  if (r != 0) {
    KX_ERROR("[CBaseDataCombi::InitPowerCombi]取证券行情失败！");
    return r;
  }
  // Missing days end the call here, before valuation, so the yields keep the zeros from the
  // constructor.
  r = CheckQuotes(message);
  if (r != 0) return r;
  CalcMarketValue();
  return CalcYield(message);
}

int CBaseDataCombi::GetStocksQuote(const std::vector<std::string>& codes, std::string& message) {
  // With no codes the SQL would have an empty "in" list, and there is nothing to fetch.
  if (codes.empty()) return 0;
  const std::string sql = StocksQuoteSql(m_nBeginDate, m_nEndDate, codes.size());
  KX_DEBUG("[CBaseDataCombi::GetStocksQuote]取收益率SQL：%s", sql.c_str());

  ResultSet rs;
  std::string error;
  if (QueryRows(sql, codes, rs, error) != 0) {
    KX_ERROR("[CBaseDataCombi::GetStocksQuote]Qry收益率数据错误：%s", error.c_str());
    message = "在数据库中查询收益率数据时报错!";
    return -1;
  }
  try {
    CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
    const int dateColumn = rs.FindField("l_date");
    const int codeColumn = rs.FindField("vc_inter_code");
    // Both price columns are aliases: rows of market '7' carry settlement prices in them, other
    // rows the previous and current close.
    const int preColumn = rs.FindField("en_presettle_price");
    const int settleColumn = rs.FindField("en_settle_price");
    if (dateColumn < 0 || codeColumn < 0 || preColumn < 0 || settleColumn < 0) {
      throw std::runtime_error("the price query answered other columns");
    }
    for (; !rs.IsEof(); rs.Next()) {
      const int day = calendar->GetDateIndex(rs.FieldByIndex(dateColumn)->Text());
      // A row whose date is not in the sample calendar has no position in the series and is
      // skipped.
      if (day < 0) continue;
      StockQuote& quote = calendar->GetStockQuote(rs.FieldByIndex(codeColumn)->Text());
      const double pre = rs.FieldByIndex(preColumn)->AsReal();
      const double settle = rs.FieldByIndex(settleColumn)->AsReal();
      static_cast<void>(CBaseDataStock::SetQuote(quote, day, pre, settle));  // logs a bad index
    }
  } catch (const std::exception&) {
    KX_SEVERE("[CBaseDataCombi::GetStocksQuote]取组合证券行情时发生异常！");
    message = "取组合证券行情时发生异常!";
    return -1;
  }
  return 0;
}

// Fills the days the query left empty, index first, and collects those still missing. The result
// is the first nonzero code met, while the message gathers the gaps of every security. It needs
// the index already created.
int CBaseDataCombi::CheckQuotes(std::string& message) {
  message = "<stocks>";
  std::string missing;
  int r = CBaseDataStock::FillMissingQuote(*m_index->Quote(), m_index->DayCount(), missing);
  if (r != 0) message += missing;
  for (auto it = m_members.begin(); it != m_members.end();) {
    missing.clear();
    const int m = CBaseDataStock::FillMissingQuote(*it->second->Quote(), it->second->DayCount(),
                                                   missing);
    if (m == 0) {
      ++it;
      continue;
    }
    // A member with gaps leaves the portfolio. Erasing returns the next iterator, which keeps the
    // loop valid.
    it = m_members.erase(it);
    message += missing;
    if (r == 0) r = m;
  }
  message += "</stocks>";
  if (r == 0) message.clear();
  CQuoteImport* importer = CQuoteImport::GetInstance();
  // Runs once after all securities are checked, and also when days are missing. A failed import
  // does not change the result.
  if (importer->QueuedRows() > 0) static_cast<void>(importer->ImportData());  // logs its failure
  return r;
}

void CBaseDataCombi::CalcMarketValue() {
  for (auto& [code, member] : m_members) static_cast<void>(member->CalcMarketValue());
}

// The yield is taken on the summed values, so larger holdings weigh more. Values of 1000 and 500
// yesterday and 1020 and 495 at the close give (1515 - 1500) / 1500 = 0.01. A day whose starting
// total is nearly 0 gets yield 0 instead of a division by it.
int CBaseDataCombi::CalcYield(std::string& message) {
  if (m_nWeighted != 1) {
    KX_ERROR("[CBaseDataCombi::CalcYield]非权重组合不能计算组合的收益率");
    message = "非权重组合不能计算组合的收益率";
    return -1;
  }
  for (int i = 0; i < m_nDayCount && static_cast<std::size_t>(i) < m_yields.size(); ++i) {
    double yesterday = 0;
    double close = 0;
    for (const auto& [code, member] : m_members) {
      yesterday += member->GetYesterdayMarketValue(i);
      close += member->GetCloseMarketValue(i);
    }
    // The size of the value, not its sign: a net-short portfolio is worth less than 0
    // and has real yields all the same.
    m_yields[static_cast<std::size_t>(i)] =
        std::fabs(yesterday) < 0.0001 ? 0 : (close - yesterday) / yesterday;
  }
  return 0;
}

int CBaseDataCombi::GetCombiBeta(double& beta, std::string& message) {
  if (m_nWeighted != 1) {
    KX_ERROR("[CBaseDataCombi::GetCombiBeta]非权重组合不能计算组合的beta值");
    message = "非权重组合不能计算组合的beta值";
    return -1;
  }
  if (!SeriesCoverDays()) {
    message = "组合收益率序列不完整";
    return -1;
  }
  // Beta depends on the argument order: the index is passed first and the portfolio second, as x
  // and y are in the regression.
  beta = CalcBeta(m_nDayCount, IndexYields().data(), m_yields.data());
  return 0;
}

int CBaseDataCombi::GetCombiCorr(double& correlation, std::string& message) {
  if (m_nWeighted != 1) {
    KX_ERROR("[CBaseDataCombi::GetCombiCorr]非权重组合不能计算组合的beta值");
    message = "非权重组合不能计算组合的beta值";
    return -1;
  }
  if (!SeriesCoverDays()) {
    message = "组合收益率序列不完整";
    return -1;
  }
  correlation = CalcCorrelation(m_nDayCount, m_yields.data(), IndexYields().data());
  return 0;
}

int CBaseDataCombi::GetCombiLinearRegression(double& alpha, double& beta, double& se,
                                             std::string& message) {
  if (m_nWeighted != 1) {
    KX_ERROR("[CBaseDataCombi::GetCombiLinearRegression]非权重组合不能做线性回归");
    message = "非权重组合不能做线性回归";
    return -1;
  }
  if (!SeriesCoverDays()) {
    message = "组合收益率序列不完整";
    return -1;
  }
  const int n = m_nDayCount;
  const double* x = IndexYields().data();
  const double* y = m_yields.data();
  // Fits portfolio yield = alpha + beta * index yield. The loop below needs both results to
  // measure what the line leaves unexplained.
  CalcLinearRegression(n, x, y, alpha, beta);
  double rss = 0;
  for (int i = 0; i < n; ++i) {
    const double residual = y[i] - (x[i] * beta + alpha);
    rss += residual * residual;
  }
  // Two degrees of freedom go to alpha and beta. With 5 days and a residual sum of 0.0003, se is
  // sqrt(0.0003 / 3) = 0.01; with two days or fewer the divisor would not be positive, so se is 0.
  se = n > 2 ? std::sqrt(rss / (n - 2)) : 0;
  return 0;
}

int CBaseDataCombi::PrintQuotes() {
  for (const auto& [code, member] : m_members) {
    const StockQuote& q = *member->Quote();
    KX_DEBUG("起始日期：%d,结束日期：%d  时间窗长度：%d", q.windowBegin, q.windowEnd, m_nDayCount);
    // Counts down so that the log reads from the oldest day to the newest.
    for (int i = m_nDayCount - 1; i >= 0; --i) {
      // Only the length of close is tested, so the other two series must be as long.
      if (static_cast<std::size_t>(i) >= q.close.size()) continue;
      KX_DEBUG("日期增量：%d  证券名称：%s  昨收盘：%f  今收盘：%f  当日收益率：%f ", i, code.c_str(),
               q.yesterdayClose[i], q.close[i], q.yield[i]);
    }
  }
  return 0;
}
