// CBaseDataCombi: a weighted portfolio of securities measured against an index over
// the request's sample calendar, with its daily yields and its beta, correlation and
// regression against the index.
//
// Made and destroyed by one analysis of one request: construct, InitPowerCombi, then
// the statistics. The price series stay in the calendar's quote cache.
#ifndef IFHEDGE_MARKETDATA_BASE_DATA_COMBI_H_
#define IFHEDGE_MARKETDATA_BASE_DATA_COMBI_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marketdata/stock_quote.h"

class CBaseDataCombi {
 public:
  // The window is [begin, end], or the whole sample calendar when either is 0.
  CBaseDataCombi(int dayCount, int begin, int end);

  // Reads the StockList, loads every price (one query, then the history table for
  // the days it left empty) and computes the yields: 0, -1 with `message`, or 100
  // with the missing days in `message` ("<stocks><stock c='..' d='..'/>..</stocks>").
  int InitPowerCombi(const std::string& stockList, const std::string& indexCode,
                     std::string& message);
  int GetStocksQuote(const std::vector<std::string>& codes, std::string& message);
  int CheckQuotes(std::string& message);
  void CalcMarketValue();
  int CalcYield(std::string& message);

  int GetCombiBeta(double& beta, std::string& message);
  int GetCombiCorr(double& correlation, std::string& message);
  int GetCombiLinearRegression(double& alpha, double& beta, double& se, std::string& message);
  int PrintQuotes();

  // Valid after InitPowerCombi answered 0.
  const std::vector<double>& Yields() const { return m_yields; }
  // The index yield series (empty before InitPowerCombi).
  const std::vector<double>& IndexYields() const;
  const std::map<std::string, std::unique_ptr<CBaseDataStock>>& Members() const {
    return m_members;
  }
  CBaseDataStock* Index() const { return m_index.get(); }
  int DayCount() const { return m_nDayCount; }

 private:
  // Both yield series hold at least the day count (the statistics read that many).
  bool SeriesCoverDays() const;

  std::map<std::string, std::unique_ptr<CBaseDataStock>> m_members;  // by code, byte order
  std::vector<double> m_yields;
  std::unique_ptr<CBaseDataStock> m_index;
  int m_nDayCount;
  int m_nWeighted = 0;
  int m_nBeginDate = 0;
  int m_nEndDate = 0;
};

#endif  // IFHEDGE_MARKETDATA_BASE_DATA_COMBI_H_
