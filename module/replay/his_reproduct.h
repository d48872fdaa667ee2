// CHisReproduct: the history replay (history_reprodcut), a message function. It takes
// a hedging scheme's securities with their amounts and a futures position of a given
// contract kind and size, and replays both over the trading days of a past period:
// day by day the stock side's cumulative yield, the futures side's yield, the
// scheme's floating profit and the additional margin the position calls for.
//
// The response starts with a record set errCode/errMsg; on success a set "records"
// follows (one record per trading day), with errCode 100 a set "lostHqinfo" (one per
// missing quote).
//
// One instance per process, created by the first GetInstance() (which connects the
// database) and never destroyed. The request state belongs to the request being
// served: m_mutex guards it, and history_reproduct holds m_mutex from the reset of the
// state to the last value written into the response, so concurrent requests are
// served one after another.
#ifndef IFHEDGE_REPLAY_HIS_REPRODUCT_H_
#define IFHEDGE_REPLAY_HIS_REPRODUCT_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class IHostContext;
class IMessageBuilder;
class IMessageReader;

// One trading day of a security or futures contract: the closing price and the
// previous close (for futures the settlement and the previous settlement).
struct HisQuote {
  double yesterdayPrice = 0;
  double closePrice = 0;

  // Both prices 0: a row that stands for no quote.
  bool IsMissing() const { return yesterdayPrice == 0 && closePrice == 0; }
};

struct StockHistory {
  std::string code;
  double amount = 0;
  std::map<int, HisQuote> quotes;  // by date
};

// The futures position; its quotes and multiples follow the contract held on each date.
struct FutureHistory {
  double amount = 0;
  std::vector<int> multiples;      // by trading day, of that day's contract on that day
  std::map<int, HisQuote> quotes;  // by date
};

struct ProfitIndex {
  int date = 0;
  double stockYield = 0;
  double futureYield = 0;
  double floatProfit = 0;
  double additionMargin = 0;
};

struct LostQuote {
  int date = 0;
  std::string code;
};

// The state of the request being served; every request starts from a new one.
struct HisRequestState {
  int32_t m_lSchemeId = 0;
  std::string m_cSchemeType;
  std::string m_vcIndexCode;
  int32_t m_lFutureIndex = 0;
  int32_t m_lFutureAmount = 0;
  double m_enMarginRate = 0;
  int32_t m_lBeginDate = 0;
  int32_t m_lEndDate = 0;
  std::vector<StockHistory> m_stockHistories;  // in code order
  FutureHistory m_futureHistory;
  std::vector<int> m_tradeDays;
  std::vector<std::string> m_contractCodes;  // the contract held on each trading day
  std::vector<ProfitIndex> m_results;
  std::vector<LostQuote> m_lostQuotes;
  bool m_backFilled = false;  // quotes of the history tables queued for tcl_quote
  int32_t m_errCode = 0;
  std::string m_errMsg;
};

// The request state is a base, so that one assignment resets all of it.
class CHisReproduct : private HisRequestState {
 public:
  // Null only when the object could not be allocated; a later call tries again.
  static CHisReproduct* GetInstance();

  CHisReproduct(const CHisReproduct&) = delete;
  CHisReproduct& operator=(const CHisReproduct&) = delete;

  // Serves one request: 0, -1 or 100, also written into the response's first record
  // set. Never throws.
  int32_t history_reproduct(IHostContext* context, IMessageReader* request,
                            IMessageBuilder* response);

 private:
  // Connects the database through CQrySQL; a failed connection is logged there.
  CHisReproduct();

  // The steps of a request; each failure sets m_errCode and m_errMsg.
  void Reproduct(IMessageReader* request);
  bool ParseRequest(IMessageReader* request);
  bool CheckRequest();
  // The scheme exists and is of the requested type (long or short): 0, or -1.
  int checkScheme();
  // The union of current and historical holdings: 0, or -1.
  int getStockList(int schemeId, const std::string& schemeType);
  // The period's trading days in ascending order: 0, or -1.
  int getDateLength();
  // The quotes of every security in one query, the days tcl_quote lacks (no row, or
  // both prices 0) from the history table: 0, -1, or 100 with the days still missing.
  int getStockHishq();
  // One security's listed days from the history table, queued for tcl_quote.
  void loadStockHistory(StockHistory& history, const std::vector<int32_t>& dates);
  // The quotes of the contract held on each trading day, back-filled as the
  // securities' are: 0, -1, or 100.
  int getFutureHishq();
  // The multiple of the contract held on each trading day, of that day: the history
  // row of the day (today's row for the system date), else the other one, in one
  // query; 0, or -1 when it fails or neither has it.
  int getMultple();
  void Replay();
  void printProfitIndex();
  void WriteResponse(IMessageBuilder* response);
  void Fail(int32_t code, const std::string& text);

  std::mutex m_mutex;  // guards the request state
};

// The message handler the entry routine of history_reprodcut hands to the adapter:
// 0 whatever happened, the outcome is in the response.
int32_t HistoryReproductEntry(IHostContext* context, IMessageReader* request,
                              IMessageBuilder* response);

#endif  // IFHEDGE_REPLAY_HIS_REPRODUCT_H_
