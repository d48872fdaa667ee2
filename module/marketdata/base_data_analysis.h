// CBaseDataAnalysis: the trading calendar of the module and the sample calendar of
// the current request, with the quote cache indexed by it and the index-futures
// contract calendar.
//
// A trading day is a tmarkettradeday row with vc_tradeday_type '00' and c_trade_flag
// '1'. The sample calendar lists the request's trading days most recent first; entry
// i is sample-day index i of every price and yield series. Analyses set it first and
// Clear() it when they end, which also releases the quote cache.
//
// One object per process, created by the first GetInstance() (which connects the
// database) and never destroyed. Not locked: the host serves one request at a time.
#ifndef IFHEDGE_MARKETDATA_BASE_DATA_ANALYSIS_H_
#define IFHEDGE_MARKETDATA_BASE_DATA_ANALYSIS_H_

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marketdata/stock_quote.h"

// Contract kinds of the index futures listed on a day.
enum ContractKind : int {
  kCurrentMonth = 0,
  kNextMonth = 1,
  kNextQuarter = 2,
  kQuarterAfter = 3,
};

// The settlement prices of a futures day read from the history tables.
struct FutureSettlement {
  double preSettle = 0;
  double settle = 0;
};

class CBaseDataAnalysis {
 public:
  static CBaseDataAnalysis* GetInstance();

  CBaseDataAnalysis(const CBaseDataAnalysis&) = delete;
  CBaseDataAnalysis& operator=(const CBaseDataAnalysis&) = delete;

  // The `count` latest trading days strictly before the system date: 0, or -1 with
  // `message`. Keeps the previous calendar only when the system date is unreadable.
  int SetSampleDays(int count, std::string& message);
  // Every trading day with beginDate <= l_date <= endDate: 0, or -1 with `message`.
  int SetSampleDays(int beginDate, int endDate, std::string& message);

  int GetSampleDayCount() const { return m_nSampleDays; }
  // The system date the count form read; 0 after the window form and after Clear.
  int GetSystemDate() const { return m_nSystemDate; }

  // 0 with entry `index` of the calendar, -1 (date untouched) outside it.
  int GetDate(int index, std::string& date) const;
  // Entry `index` as an integer; 0 outside the calendar.
  int GetDateValue(int index) const;
  // The first index whose entry equals `date` byte for byte, or -1.
  int GetDateIndex(const std::string& date) const;

  int GetSystemInitDate();
  // The date when it is a trading day, else the next trading day; 0 on failure.
  int CheckIfTradeDate(int date);
  // The n-th trading day strictly before `date` (the earliest in the table when
  // fewer precede it); 0 when none or on failure.
  int GetBeforeTradeDate(int n, int date);
  // The first trading day strictly after `date`; 0 when none or on failure.
  int SettleDateToLater(int date);
  int GetTradeDateBefore(int date, int n);

  // Checked forms of the four questions: 0 with the trading day in `day`, or -1 with
  // `message` naming the day the calendar cannot give (it holds none, or the query
  // failed, which the question has logged). Callers use these: a 0 is no date.
  [[nodiscard]] int CheckIfTradeDate(int date, int& day, std::string& message);
  [[nodiscard]] int GetBeforeTradeDate(int n, int date, int& day, std::string& message);
  [[nodiscard]] int SettleDateToLater(int date, int& day, std::string& message);
  [[nodiscard]] int GetTradeDateBefore(int date, int n, int& day, std::string& message);

  void Clear();

  // The third Friday of the date's month.
  static int GetSettleDate(int date);
  // The settlement day moved to a trading day; for kind 0 with n > 0 the n-th
  // trading day before it. 0 when the calendar cannot tell.
  int GetSwitchDate(int date, int n, int kind);
  // The checked form: 0 with the day in `day`, or -1 with `message`.
  [[nodiscard]] int GetSwitchDate(int date, int n, int kind, int& day, std::string& message);
  // The internal code of the contract of `kind` on `date` ("IF1601ZJ"), "" for an
  // index without futures, and "" (after an error line) when the calendar cannot
  // tell whether the month's contract has been switched.
  std::string GetContractCode(int date, const std::string& indexCode, int kind, int n);
  // The checked form: 0 with the code ("" for an index without futures), or -1 with
  // `message` when the switch day is unknown.
  [[nodiscard]] int GetContractCode(int date, const std::string& indexCode, int kind, int n,
                                    std::string& code, std::string& message);
  // Switch days already asked for, by month (yyyymm) and the trading days in advance
  // that apply (n for kind 0, else 0): one caller's run of contract-code questions
  // asks the calendar once a month instead of once a question.
  using SwitchDayCache = std::map<std::pair<int, int>, int>;
  // The checked form, reading and filling `switchDays`.
  [[nodiscard]] int GetContractCode(int date, const std::string& indexCode, int kind, int n,
                                    SwitchDayCache& switchDays, std::string& code,
                                    std::string& message);
  // The checked GetContractCode of each of `dates` (codes[i] for dates[i]), the switch
  // day asked for once per month: 0, or -1 with `message` for the first date the
  // calendar cannot tell.
  [[nodiscard]] int GetContractCodes(const std::vector<int>& dates, const std::string& indexCode,
                                     int kind, int n, std::vector<std::string>& codes,
                                     std::string& message);
  // The first kind whose contract is `contractCode`; 0 when none is.
  int GetContractType(int date, const std::string& indexCode, const std::string& contractCode);
  // The same, reading and filling `switchDays` (a caller asking of many days).
  int GetContractType(int date, const std::string& indexCode, const std::string& contractCode,
                      SwitchDayCache& switchDays);
  // The checked form, reading and filling `switchDays`: 0 with the kind (0 when none
  // is), or -1 with `message` when the calendar cannot tell the day's contracts.
  [[nodiscard]] int GetContractType(int date, const std::string& indexCode,
                                    const std::string& contractCode, SwitchDayCache& switchDays,
                                    int& kind, std::string& message);

  // The cached series of `code`, created empty on first request.
  StockQuote& GetStockQuote(const std::string& code);

  // Yields of the contract of `kind` on every sample day into `yields` (count
  // long): 0, 100 with the missing days in `message`, or -1 when the query fails or
  // the contract of a day cannot be told.
  int GetFutureYieldData(int kind, const std::string& indexCode, double* yields, int beforeDays,
                         std::string& message);
  // One day's settlement yield from the history tables, queued for tcl_quote: 0 or -1.
  // With `prices`, also the settlement prices of the queued row.
  int ImportFutureQuote(const std::string& contractCode, int date, double& yield,
                        FutureSettlement* prices = nullptr);

 private:
  CBaseDataAnalysis();
  int GetDateSet(const std::string& sql, int maxCount, std::string& message);
  // GetContractCode for an index's code letters (null: no futures).
  int ContractCode(int date, const char* prefix, int kind, int n, SwitchDayCache& switchDays,
                   std::string& code, std::string& message);

  int m_nSampleDays = 0;
  int m_nSystemDate = 0;
  std::vector<std::string> m_sampleDays;
  std::unordered_map<std::string, int> m_dateIndex;  // first index of each entry
  std::map<std::string, StockQuote> m_quoteCache;    // by code, byte order
};

#endif  // IFHEDGE_MARKETDATA_BASE_DATA_ANALYSIS_H_
