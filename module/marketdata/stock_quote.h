// Price series of securities over the request's sample calendar.
//
// StockQuote: one security's previous closes, closes and daily yields, by sample-day
// index (0 = most recent). The calendar object's quote cache owns one per code, so
// the portfolios of a request load a security once; CBaseDataAnalysis::Clear
// releases them with the calendar they are indexed by.
// CBaseDataStock: one holding of a portfolio, pointing at its security's StockQuote
// and carrying the holding's market value for every sample day.
#ifndef IFHEDGE_MARKETDATA_STOCK_QUOTE_H_
#define IFHEDGE_MARKETDATA_STOCK_QUOTE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/quote_import.h"

class ResultSet;

struct StockQuote {
  std::string code;
  int32_t windowBegin = 0;  // the dates the arrays were sized for; 0 when never sized
  int32_t windowEnd = 0;
  std::vector<double> yesterdayClose;
  std::vector<double> close;
  std::vector<double> yield;  // (close - yesterday close) / yesterday close; 0 when that is 0

  // Both prices exactly 0: no price for the day.
  bool IsMissing(std::size_t day) const { return yesterdayClose[day] == 0 && close[day] == 0; }
};

// The quote importer's row for the current row of HistoryQuoteSql, a row of `code`:
// the close doubles as the settlement price, the previous close as the previous one.
QuoteRow HistoryQuoteRow(ResultSet& rs, const std::string& code);

// Appends the missing-day element <stock c='CODE' d='DATE'/> of a missing-day list.
void AppendMissingDay(std::string& missing, const std::string& code, const std::string& date);

class CBaseDataStock {
 public:
  CBaseDataStock(const std::string& code, int dayCount);

  // 0 when the quote already covers [begin, end]; -1 after (re)sizing it to `count`
  // zeroed days, which must then be loaded.
  static int ReserveQuote(StockQuote& quote, int begin, int end, int count);
  // ReserveQuote over the portfolio's window (from the calendar when begin or end is
  // 0); -1 also for a holding without a quote.
  int Prepare(int begin, int end, int dayCount);
  static int SetQuote(StockQuote& quote, int dayIndex, double yesterdayClose, double close);
  // Loads the days without prices from the history table: 0, or 100 with one
  // <stock c='CODE' d='DATE'/> per day still missing appended to `missing`.
  static int FillMissingQuote(StockQuote& quote, int count, std::string& missing);
  static int LoadHistoryQuote(StockQuote& quote, const std::vector<int32_t>& dates, int count,
                              std::string& missing);

  int CalcMarketValue();
  double GetYesterdayMarketValue(int dayIndex) const;
  double GetCloseMarketValue(int dayIndex) const;

  StockQuote* Quote() const { return m_pQuote; }
  const std::string& Code() const { return m_strCode; }
  int DayCount() const { return m_nDayCount; }
  double Amount() const { return m_dAmount; }
  void AddAmount(double amount) { m_dAmount += amount; }

 private:
  std::vector<double> m_closeMarketValues;
  std::vector<double> m_yesterdayMarketValues;
  StockQuote* m_pQuote;  // in the calendar's quote cache; not owned
  std::string m_strCode;
  int m_nDayCount;
  double m_dAmount = 0;
};

#endif  // IFHEDGE_MARKETDATA_STOCK_QUOTE_H_
