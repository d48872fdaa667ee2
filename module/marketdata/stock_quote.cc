/*
 * Sizes and fills a security's price arrays and turns them into a holding's value per sample day.
 * Prepare or ReserveQuote must size the arrays before SetQuote or FillMissingQuote can store
 * prices, and CalcMarketValue must run before the two getters have values to read. Holdings of one
 * code share a StockQuote, while amounts and market values belong to the single holding. Prices
 * found in the history are also queued with the quote importer.
 */
#include "marketdata/stock_quote.h"

#include <cmath>
#include <cstdlib>

#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/quote_sql.h"

namespace {

std::string CalendarText(int index) {
  std::string date;
  static_cast<void>(CBaseDataAnalysis::GetInstance()->GetDate(index, date));  // "" outside
  return date;
}

void StorePrices(StockQuote& quote, std::size_t day, double yesterdayClose, double close) {
  quote.yesterdayClose[day] = yesterdayClose;
  quote.close[day] = close;
  // The yield is a fraction, not a percentage: 10 to 10.5 gives 0.05.
  quote.yield[day] = yesterdayClose == 0 ? 0 : (close - yesterdayClose) / yesterdayClose;
}

}  // namespace

QuoteRow HistoryQuoteRow(ResultSet& rs, const std::string& code) {
  QuoteRow row;
  row.lDate = rs.TextOf("l_date");
  row.vcInterCode = code;
  row.cMarketNo = rs.TextOf("c_market_no");
  row.vcReportCode = rs.TextOf("vc_report_code");
  row.cStopFlag = rs.TextOf("c_stop_flag");
  row.enYesterdayClosePrice = rs.TextOf("en_yesterday_close_price");
  row.enPresettlePrice = row.enYesterdayClosePrice;
  row.enOpenPrice = rs.TextOf("en_open_price");
  row.enClosePrice = rs.TextOf("en_last_price");
  row.enSettlePrice = row.enClosePrice;
  row.enLowPrice = rs.TextOf("en_min_price");
  row.enHighPrice = rs.TextOf("en_max_price");
  row.lMarketDealAmount = rs.TextOf("l_market_deal_amount");
  row.enMarketDealBalance = rs.TextOf("en_market_deal_balance");
  row.lTotalAmount = rs.TextOf("l_total_amount");
  row.lTurnoverAmount = rs.TextOf("l_turnover_amount");
  row.cStockType = rs.TextOf("c_stock_type");
  return row;
}

void AppendMissingDay(std::string& missing, const std::string& code, const std::string& date) {
  missing += "<stock";
  XmlAppendAttr(missing, "c", code);
  XmlAppendAttr(missing, "d", date);
  missing += "/>";
}

CBaseDataStock::CBaseDataStock(const std::string& code, int dayCount)
    : m_pQuote(&CBaseDataAnalysis::GetInstance()->GetStockQuote(code)),
      m_strCode(code),
      m_nDayCount(dayCount) {}

int CBaseDataStock::ReserveQuote(StockQuote& quote, int begin, int end, int count) {
  // A window inside the stored one keeps arrays and prices as they are, even when count differs,
  // so loops over days also check the array size. A quote never sized has windowEnd 0, so a real
  // end date fails this test and the arrays get sized.
  if (begin >= quote.windowBegin && end <= quote.windowEnd) return 0;
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  quote.yesterdayClose.assign(n, 0.0);
  quote.close.assign(n, 0.0);
  quote.yield.assign(n, 0.0);
  quote.windowBegin = begin;
  quote.windowEnd = end;
  return -1;
}

int CBaseDataStock::Prepare(int begin, int end, int dayCount) {
  if (m_pQuote == nullptr) return -1;
  // One missing bound replaces both. Index 0 is the most recent day, so with dayCount 5 the window
  // runs from the date at index 4 to the date at index 0.
  if (begin == 0 || end == 0) {
    begin = CBaseDataAnalysis::GetInstance()->GetDateValue(dayCount - 1);
    end = CBaseDataAnalysis::GetInstance()->GetDateValue(0);
  }
  return ReserveQuote(*m_pQuote, begin, end, dayCount);
}

int CBaseDataStock::SetQuote(StockQuote& quote, int dayIndex, double yesterdayClose,
                             double close) {
  if (dayIndex < 0 || static_cast<std::size_t>(dayIndex) >= quote.close.size()) {
    KX_ERROR("[CBaseDataStock::SetQuote]设置行情出错，日期超出取样范围。证券：%s，传入：%d！",
             quote.code.c_str(), dayIndex);
    return -1;
  }
  StorePrices(quote, static_cast<std::size_t>(dayIndex), yesterdayClose, close);
  return 0;
}

int CBaseDataStock::FillMissingQuote(StockQuote& quote, int count, std::string& missing) {
  std::vector<int32_t> dates;
  for (int i = 0; i < count && static_cast<std::size_t>(i) < quote.close.size(); ++i) {
    if (quote.IsMissing(static_cast<std::size_t>(i))) dates.push_back(CBaseDataAnalysis::GetInstance()->GetDateValue(i));
  }
  // With no gap the history table is not queried and missing stays untouched.
  if (dates.empty()) return 0;
  return LoadHistoryQuote(quote, dates, count, missing);
}

int CBaseDataStock::LoadHistoryQuote(StockQuote& quote, const std::vector<int32_t>& dates,
                                     int count, std::string& missing) {
  const std::string sql = HistoryQuoteSql(dates);

  ResultSet rs;
  std::string error;
  // A failed query reads no row: every listed day is reported missing below.
  if (QueryRows(sql, {quote.code}, rs, error) == 0) {
    CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
    CQuoteImport* importer = CQuoteImport::GetInstance();
    for (; !rs.IsEof(); rs.Next()) {
      // Empty or unreadable text becomes 0 here, so it counts as no price.
      const double yesterdayClose = std::atof(rs.TextOf("en_yesterday_close_price").c_str());
      const double close = std::atof(rs.TextOf("en_last_price").c_str());
      // A row is dropped only when both prices are 0, and its day stays missing. With a previous
      // close of 0 and a close of 10 it is kept, with yield 0.
      if (yesterdayClose == 0 && close == 0) continue;

      const QuoteRow row = HistoryQuoteRow(rs, quote.code);
      // Queued before the calendar check, so a row whose date has no place in the arrays still
      // reaches the importer.
      importer->AddData(row);

      const int day = calendar->GetDateIndex(row.lDate);
      if (day < 0 || static_cast<std::size_t>(day) >= quote.close.size()) continue;
      StorePrices(quote, static_cast<std::size_t>(day), yesterdayClose, close);
    }
  }

  int result = 0;
  // Scans the arrays again instead of the requested dates, so the days still without prices are
  // listed from the most recent back.
  for (int i = 0; i < count && static_cast<std::size_t>(i) < quote.close.size(); ++i) {
    if (!quote.IsMissing(static_cast<std::size_t>(i))) continue;
    result = 100;
    AppendMissingDay(missing, quote.code, CalendarText(i));
  }
  return result;
}

int CBaseDataStock::CalcMarketValue() {
  m_closeMarketValues.clear();
  m_yesterdayMarketValues.clear();
  if (m_pQuote == nullptr || m_pQuote->close.empty()) return 0;
  const StockQuote& q = *m_pQuote;
  // Values are chained backwards from the latest close, not taken as close times amount for each
  // day. With amount 100, closes 11 and 20 and previous closes 10 and 16, day 0 goes from 1100 to
  // 1000; day 1 then closes at 1000, not 2000, and starts from 1000 * 16 / 20 = 800. A gap between
  // one day's close and the next day's previous close therefore causes no jump.
  double value = q.close[0] * m_dAmount;
  for (int i = 0; i < m_nDayCount && static_cast<std::size_t>(i) < q.close.size(); ++i) {
    m_closeMarketValues.push_back(value);
    // A close of about 0 makes the ratio 0, which leaves this day's previous value and the values
    // of all older days at 0.
    const double ratio = std::fabs(q.close[i]) < 1e-9 ? 0 : q.yesterdayClose[i] / q.close[i];
    value *= ratio;
    m_yesterdayMarketValues.push_back(value);
  }
  return 0;
}

double CBaseDataStock::GetYesterdayMarketValue(int dayIndex) const {
  if (dayIndex < 0 || dayIndex >= m_nDayCount) {
    KX_ERROR("[CBaseDataStock::GetYesterdayMarketValue]取昨收盘市值失败，日期超出取样范围!证券:%s，日期:%d,取样日期:%d",
             m_strCode.c_str(), dayIndex, m_nDayCount);
    return 0;
  }
  // The vector is shorter than the day count when CalcMarketValue has not run or the quote holds
  // fewer days.
  if (static_cast<std::size_t>(dayIndex) >= m_yesterdayMarketValues.size()) {
    KX_ERROR("[GetYesterdayMarketValue]越界iDayIndex=%d,size=%d", dayIndex,
             static_cast<int>(m_yesterdayMarketValues.size()));
    return 0;
  }
  return m_yesterdayMarketValues[static_cast<std::size_t>(dayIndex)];
}

double CBaseDataStock::GetCloseMarketValue(int dayIndex) const {
  if (dayIndex < 0 || dayIndex >= m_nDayCount) {
    KX_ERROR("[CBaseDataStock::GetCloseMarketValue]取收盘市值失败，日期超出取样范围!证券:%s，日期:%d,取样日期:%d",
             m_strCode.c_str(), dayIndex, m_nDayCount);
    return 0;
  }
  // AddAmount does not refresh these values; after a change of amount CalcMarketValue has to run
  // again.
  if (static_cast<std::size_t>(dayIndex) >= m_closeMarketValues.size()) {
    KX_ERROR("[GetCloseMarketValue]越界iDayIndex=%d,size=%d", dayIndex,
             static_cast<int>(m_closeMarketValues.size()));
    return 0;
  }
  return m_closeMarketValues[static_cast<std::size_t>(dayIndex)];
}
