#include "replay/his_reproduct.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "abi/host_services.h"
#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "infra/kx_log.h"
#include "infra/message_fields.h"
#include "infra/result_set.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/quote_sql.h"
#include "marketdata/rights_filter.h"
#include "marketdata/stock_quote.h"
#include "replay/deal_refresher.h"

namespace {

constexpr int32_t kFieldWidth = 255;
constexpr int32_t kFieldScale = 4;
constexpr double kTiny = 1e-9;
// A scheme type other than this one takes the short scheme's path.
constexpr const char* kLongScheme = "1";
constexpr const char* kSuccessText = "服务调用成功";
constexpr const char* kSqlErrorText = "SQL执行错误";
constexpr const char* kMissingText = "行情数据缺失";

double Ratio(double numerator, double denominator) {
  return std::fabs(denominator) < kTiny ? 0 : numerator / denominator;
}

// The scheme's securities: its current holdings and, of what it does not hold now,
// what it held in the history with the amount of the last day it was held (summed over
// that day's rows). The last days are found first on the holdings' keys alone; only
// those days' rows are read whole. Every parameter is the scheme number.
std::string LongStockListSql() {
  // A past security with 100 on one day and 80 on its last day enters with 80, one still held with
  // its current amount. The `not exists` keeps the two halves apart by report code and market.
  return "select b.vc_inter_code, sum(a.l_hedge_amount) as l_hedge_amount "
         "from tcl_longhedgestock a join tstockinfo b on a.vc_report_code = b.vc_report_code "
         "and a.c_market_no = b.c_market_no where a.l_scheme_id = ? group by b.vc_inter_code "
         "union all "
         "select c.vc_inter_code, sum(a.l_hedge_amount) as l_hedge_amount "
         "from (select h.vc_report_code, h.c_market_no, max(h.l_date) as l_date "
         "from thiscl_longhedgestock h join thiscl_hedgingscheme s "
         "on h.l_scheme_id = s.l_scheme_id and h.l_date = s.l_date where h.l_scheme_id = ? "
         "and not exists (select 1 from tcl_longhedgestock e where e.l_scheme_id = ? "
         "and e.vc_report_code = h.vc_report_code and e.c_market_no = h.c_market_no) "
         "group by h.vc_report_code, h.c_market_no) l "
         "join thiscl_longhedgestock a on a.l_scheme_id = ? and a.l_date = l.l_date "
         "and a.vc_report_code = l.vc_report_code and a.c_market_no = l.c_market_no "
         "join thisstockinfo c on a.vc_report_code = c.vc_report_code "
         "and a.c_market_no = c.c_market_no and a.l_date = c.l_date "
         "group by c.vc_inter_code";
}

// The same for a short scheme, whose history names `instanceCount` instances (the
// parameters after the first two scheme numbers): with their numbers the history is
// read on its key, which a join with the scheme's days alone does not give PostgreSQL's
// planner. Futures rows (market '7') of an instance are the position, not securities.
std::string ShortStockListSql(std::size_t instanceCount) {
  std::string sql =
      "select a.vc_inter_code, sum(a.l_target_amount) as l_hedge_amount "
      "from tinstancestock a join tcl_hedgingscheme b on a.l_batch_serial_no = b.l_instance_id "
      "where b.l_scheme_id = ? and a.c_market_no <> '7' group by a.vc_inter_code";
  // No instances: `in ()` is not valid SQL, so just the current holdings are read, with one
  // parameter.
  if (instanceCount == 0) return sql;
  // The marks stand in the order scheme, instances, scheme, scheme, after the first half's scheme;
  // getStockList binds them in that order.
  sql +=
      " union all "
      "select a.vc_inter_code, sum(a.l_target_amount) as l_hedge_amount "
      "from (select h.vc_inter_code, max(h.l_date) as l_date "
      "from thisinstancestock h join thiscl_hedgingscheme s "
      "on h.l_batch_serial_no = s.l_instance_id and h.l_date = s.l_date where s.l_scheme_id = ? "
      "and h.l_batch_serial_no in (" + SqlMarks(instanceCount) +
      ") and h.vc_inter_code not in (select e.vc_inter_code from tinstancestock e "
      "join tcl_hedgingscheme f on e.l_batch_serial_no = f.l_instance_id "
      "where f.l_scheme_id = ?) group by h.vc_inter_code) l "
      "join thisinstancestock a on a.vc_inter_code = l.vc_inter_code and a.l_date = l.l_date "
      "join thiscl_hedgingscheme b on a.l_batch_serial_no = b.l_instance_id "
      "and a.l_date = b.l_date "
      "where b.l_scheme_id = ? and a.c_market_no <> '7' group by a.vc_inter_code";
  return sql;
}

// The quote of a row of StocksQuoteSql (previous and current price, settlement prices
// for futures).
HisQuote QuoteOf(ResultSet& rs) {
  return {rs.RealOf("en_presettle_price"), rs.RealOf("en_settle_price")};
}

}  // namespace

CHisReproduct* CHisReproduct::GetInstance() {
  static std::mutex creation;                // guards `instance` while it is made
  static CHisReproduct* instance = nullptr;  // lives to the end of the process
  std::lock_guard<std::mutex> lock(creation);
  // A failed allocation leaves the pointer null, so this call returns null and the next one tries
  // again.
  if (instance == nullptr) instance = new (std::nothrow) CHisReproduct();
  return instance;
}

CHisReproduct::CHisReproduct() {
  static_cast<void>(CQrySQL::Connect(CQrySQL::GetDefaultContext()));  // outcome logged there
}

int32_t CHisReproduct::history_reproduct(IHostContext* /*context*/, IMessageReader* request,
                                         IMessageBuilder* response) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Assigning a fresh base object resets the request state in one step and leaves the mutex alone;
  // without it the securities, days and results appended by the previous request would remain.
  static_cast<HisRequestState&>(*this) = HisRequestState();
  try {
    Reproduct(request);
  } catch (const std::exception& e) {
    KX_SEVERE("[CHisReproduct::history_reproduct]处理请求时发生异常：%s", e.what());
    Fail(-1, std::string("处理请求时发生异常：") + e.what());
  }
  if (response != nullptr) WriteResponse(response);
  return m_errCode;
}

// Puts the request into the error state: results computed so far are dropped, and the missing
// quotes stay just for code 100, the one WriteResponse lists them under.
void CHisReproduct::Fail(int32_t code, const std::string& text) {
  m_errCode = code;
  m_errMsg = text;
  m_results.clear();
  if (code != 100) m_lostQuotes.clear();
}

void CHisReproduct::Reproduct(IMessageReader* request) {
  if (!ParseRequest(request) || !CheckRequest() || checkScheme() != 0) return;
  if (getStockList(m_lSchemeId, m_cSchemeType) != 0) {
    m_errCode = -1;
    KX_ERROR("[CHisReproduct::history_reproduct]获取证券基本信息错误! ");
    return;
  }
  if (!CDealRefresher::GetRealDealRecord()) {
    Fail(-1, "tcl_quote表不存在");
    KX_ERROR("[CHisReproduct::history_reproduct]tcl_quote表不存在! ");
    return;
  }
  // A failed calendar query is no empty period.
  if (getDateLength() != 0) {
    Fail(-1, kSqlErrorText);
    KX_ERROR("[CHisReproduct::history_reproduct]获取交易日错误! ");
    return;
  }
  // Securities first: missing stock quotes end the request before the futures.
  int result = getStockHishq();
  if (result == 0) {
    m_futureHistory.amount = m_lFutureAmount;
    result = getFutureHishq();
  }
  // What the history tables gave goes into tcl_quote in one batch, also when the
  // request ends here: the next request reads it there.
  if (m_backFilled) {
    CQuoteImport* importer = CQuoteImport::GetInstance();
    if (importer->QueuedRows() > 0) static_cast<void>(importer->ImportData());  // logs its failure
  }
  if (result == 0) result = getMultple();
  if (result != 0) {
    m_errCode = result;
    return;
  }
  Replay();
  if (m_errCode != 0) return;
  printProfitIndex();
  m_errMsg = kSuccessText;
}

bool CHisReproduct::ParseRequest(IMessageReader* request) {
  if (request == nullptr || request->IsEmpty() != 0) {
    Fail(-1, "传入的数据包为空，无法解析！");
    KX_ERROR("[CHisReproduct::history_reproduct]解析传入参数错误! 错误原因：%s!", m_errMsg.c_str());
    return false;
  }
  // A number that does not read counts 0, which the checks refuse as a missing one.
  m_lSchemeId = MessageInt32(request, "l_scheme_id").value_or(0);
  m_cSchemeType = MessageText(request, "c_scheme_type");
  m_vcIndexCode = MessageText(request, "vc_index_code");
  m_lFutureIndex = MessageInt32(request, "l_future_index").value_or(0);
  m_lFutureAmount = MessageInt32(request, "l_future_amount").value_or(0);
  m_enMarginRate = MessageReal(request, "en_margin_rate").value_or(0);
  m_lBeginDate = MessageDate(request, "l_begin_date").value_or(0);
  m_lEndDate = MessageDate(request, "l_end_date").value_or(0);
  return true;
}

bool CHisReproduct::CheckRequest() {
  const char* failure = nullptr;
  if (m_lSchemeId <= 0) {
    failure = "传入的套保方案号不能为空！";
  } else if (m_cSchemeType.empty()) {
    failure = "传入的套保方案类别不能为空！";
  } else if (m_lFutureIndex <= 0 || m_lFutureIndex > 4) {
    failure = "传入的合约类型不能为空（应传入1-4之间的值，1-当月，2-下月，3-近季，4-远季）";
  } else if (m_lFutureAmount <= 0) {
    failure = "传入的合约数量不能为0";
  } else if (m_enMarginRate <= 0) {
    failure = "传入的保证金比例不能小于等于";
  } else if (m_lBeginDate <= 0) {
    failure = "开始日期不能为空";
  } else if (m_lEndDate <= 0) {
    failure = "结束日期不能为空";
  }
  if (failure == nullptr) return true;
  Fail(-1, failure);
  KX_ERROR("[CHisReproduct::history_reproduct]校验数据格式错误，错误原因：%s! ", failure);
  return false;
}

int CHisReproduct::checkScheme() {
  // The scheme's own row only when the caller may see it (the rule of the scheme list,
  // whatever the scheme's state: a past scheme is replayed too): the first query about
  // the scheme, so that an unknown scheme and a foreign one answer alike.
  const std::string sql = "select a.c_scheme_type from tcl_hedgingscheme a where a.l_scheme_id = ? "
                          "and " + GetSchemeRightsFilter("a");
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {std::to_string(m_lSchemeId)}, rs, error) != 0) {
    KX_ERROR("[CHisReproduct::checkScheme]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    Fail(-1, kSqlErrorText);
    return -1;
  }
  // Without its row the holdings would be empty and the futures replayed alone; with
  // the other type, both signs would be turned. The stored type is read as the scheme
  // tracking reads it (1, 3 and 5 long schemes), the request's as the replay does.
  const char* failure = nullptr;
  const std::string stored = rs.IsEof() ? std::string() : rs.TextOf("c_scheme_type");
  const bool storedLong = stored == "1" || stored == "3" || stored == "5";
  if (rs.IsEof()) {
    failure = kNoSchemeRight;
  } else if (storedLong != (m_cSchemeType == kLongScheme)) {
    failure = "传入的套保方案类别与方案不符";
  }
  if (failure == nullptr) return 0;
  Fail(-1, failure);
  KX_ERROR("[CHisReproduct::history_reproduct]方案%d：%s! ", m_lSchemeId, failure);
  return -1;
}

// Collects the scheme's securities with one query for a long scheme and two for a short one, where
// the first finds the instance numbers that the second binds. A failure in either reaches the same
// error branch, and `sql` then still holds the statement that failed.
int CHisReproduct::getStockList(int schemeId, const std::string& schemeType) {
  const std::string id = std::to_string(schemeId);
  std::string sql;
  SqlParams params;
  ResultSet rs;
  std::string error;
  bool failed = false;
  if (schemeType == kLongScheme) {
    sql = LongStockListSql();
    params = {id, id, id, id};
  } else {
    sql = "select distinct a.l_instance_id from thiscl_hedgingscheme a where a.l_scheme_id = ?";
    KX_DEBUG("[CHisReproduct::getStockList]查询证券明细SQL：%s", sql.c_str());
    failed = QueryRows(sql, {id}, rs, error) != 0;
    if (!failed) {
      SqlParams instances;
      for (; !rs.IsEof(); rs.Next()) instances.push_back(rs.TextOf("l_instance_id"));
      sql = ShortStockListSql(instances.size());
      params = {id};
      // Scheme 12 with instances 7 and 9 binds 12, 12, 7, 9, 12, 12; without instances the shorter
      // statement takes a single 12.
      if (!instances.empty()) {
        params.push_back(id);
        params.insert(params.end(), instances.begin(), instances.end());
        params.push_back(id);
        params.push_back(id);
      }
    }
  }
  if (!failed) {
    KX_DEBUG("[CHisReproduct::getStockList]查询证券明细SQL：%s", sql.c_str());
    failed = QueryRows(sql, params, rs, error) != 0;
  }
  if (failed) {
    KX_ERROR("[CHisReproduct::getStockList]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    Fail(-1, kSqlErrorText);
    return -1;
  }
  std::map<std::string, double> amounts;  // a code keeps its first amount
  for (; !rs.IsEof(); rs.Next()) {
    amounts.try_emplace(rs.TextOf("vc_inter_code"), rs.RealOf("l_hedge_amount"));
  }
  // The map makes the codes unique, which the lookup by code in getStockHishq relies on.
  for (const auto& [code, amount] : amounts) {
    StockHistory history;
    history.code = code;
    history.amount = amount;
    m_stockHistories.push_back(std::move(history));
  }
  return 0;
}

int CHisReproduct::getDateLength() {
  // Ascending order matters: Replay takes the first entry as the opening day and compounds from
  // one day to the next.
  const std::string sql =
      "select a.l_date from tmarkettradeday a where a.vc_tradeday_type = '00' and "
      "a.c_trade_flag = '1' and a.l_date >= " + std::to_string(m_lBeginDate) +
      " and a.l_date <= " + std::to_string(m_lEndDate) + " order by a.l_date";
  KX_DEBUG("[CHisReproduct::getDateLength]查询历史行情SQL：%s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CHisReproduct::getDateLength]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    return -1;
  }
  for (; !rs.IsEof(); rs.Next()) m_tradeDays.push_back(rs.IntOf("l_date"));
  return 0;
}

int CHisReproduct::getStockHishq() {
  // Nothing to read: no security, or no trading day to read it on.
  if (m_stockHistories.empty() || m_tradeDays.empty()) return 0;
  // One query for all securities, their codes on the key (docs/database.md).
  SqlParams codes;
  std::map<std::string, StockHistory*> byCode;
  for (StockHistory& history : m_stockHistories) {
    codes.push_back(history.code);
    byCode[history.code] = &history;
  }
  const std::string sql = StocksQuoteSql(m_lBeginDate, m_lEndDate, codes.size());
  KX_DEBUG("[CHisReproduct::getStockHishq]查询历史行情SQL：%s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, codes, rs, error) != 0) {
    KX_ERROR("[CHisReproduct::getStockHishq]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    Fail(-1, kSqlErrorText);
    return -1;
  }
  for (; !rs.IsEof(); rs.Next()) {
    auto found = byCode.find(rs.TextOf("vc_inter_code"));
    const HisQuote quote = QuoteOf(rs);
    if (found != byCode.end() && !quote.IsMissing()) {
      found->second->quotes[rs.IntOf("l_date")] = quote;
    }
  }
  for (StockHistory& history : m_stockHistories) {
    std::vector<int32_t> lacking;
    for (int day : m_tradeDays) {
      if (history.quotes.count(day) == 0) lacking.push_back(day);
    }
    if (!lacking.empty()) loadStockHistory(history, lacking);
  }
  int result = 0;
  for (const StockHistory& history : m_stockHistories) {
    for (int day : m_tradeDays) {
      if (history.quotes.count(day) != 0) continue;
      m_lostQuotes.push_back({day, history.code});
      result = 100;
    }
  }
  if (result == 100) m_errMsg = kMissingText;
  return result;
}

void CHisReproduct::loadStockHistory(StockHistory& history, const std::vector<int32_t>& dates) {
  const std::string sql = HistoryQuoteSql(dates);
  ResultSet rs;
  std::string error;
  // As for the portfolios: what the history cannot give stays missing.
  if (QueryRows(sql, {history.code}, rs, error) != 0) {
    KX_ERROR("[CHisReproduct::getStockHishq]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    return;
  }
  CQuoteImport* importer = CQuoteImport::GetInstance();
  for (; !rs.IsEof(); rs.Next()) {
    // The prices as the texts queued for tcl_quote read, so that the next request,
    // which reads them there, computes with the same numbers.
    const HisQuote quote = {std::atof(rs.TextOf("en_yesterday_close_price").c_str()),
                            std::atof(rs.TextOf("en_last_price").c_str())};
    if (quote.IsMissing()) continue;
    importer->AddData(HistoryQuoteRow(rs, history.code));
    m_backFilled = true;
    history.quotes[rs.IntOf("l_date")] = quote;
  }
}

int CHisReproduct::getFutureHishq() {
  // The contract of the position on the first day of the period and on every trading
  // day, the calendar asked once per month: a period whose first day's contract the
  // calendar cannot tell fails, with trading days or without.
  std::vector<int> dates = {m_lBeginDate};
  dates.insert(dates.end(), m_tradeDays.begin(), m_tradeDays.end());
  std::vector<std::string> codes;
  std::string message;
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  if (calendar->GetContractCodes(dates, m_vcIndexCode, m_lFutureIndex - 1, 0, codes, message) !=
      0) {
    KX_ERROR("[CHisReproduct::getFutureHishq]%s", message.c_str());
    Fail(-1, "取合约代码失败:" + message);
    return -1;
  }
  m_contractCodes.assign(codes.begin() + 1, codes.end());
  if (m_tradeDays.empty()) return 0;

  // The rows of the contracts held in the period, their codes on the key; a row counts
  // for the day whose contract it is.
  const std::set<std::string> held(m_contractCodes.begin(), m_contractCodes.end());
  const SqlParams params(held.begin(), held.end());
  const std::string sql = StocksQuoteSql(m_lBeginDate, m_lEndDate, params.size());
  KX_DEBUG("[CHisReproduct::getFutureHishq]查询历史行情SQL：%s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, params, rs, error) != 0) {
    KX_ERROR("[CHisReproduct::getFutureHishq]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    Fail(-1, kSqlErrorText);
    return -1;
  }
  std::map<int, const std::string*> contractOf;
  for (std::size_t i = 0; i < m_tradeDays.size(); ++i) contractOf[m_tradeDays[i]] = &m_contractCodes[i];
  for (; !rs.IsEof(); rs.Next()) {
    const int date = rs.IntOf("l_date");
    auto day = contractOf.find(date);
    const HisQuote quote = QuoteOf(rs);
    if (day != contractOf.end() && rs.TextOf("vc_inter_code") == *day->second &&
        !quote.IsMissing()) {
      m_futureHistory.quotes[date] = quote;
    }
  }
  int result = 0;
  for (std::size_t i = 0; i < m_tradeDays.size(); ++i) {
    const int day = m_tradeDays[i];
    const std::string& code = m_contractCodes[i];
    if (m_futureHistory.quotes.count(day) != 0) continue;
    // A day tcl_quote lacks, from the history tables (queued for tcl_quote there).
    FutureSettlement prices;
    double yield = 0;  // the day's yield; the replay needs the prices
    if (!code.empty() && calendar->ImportFutureQuote(code, day, yield, &prices) == 0) {
      m_backFilled = true;
      m_futureHistory.quotes[day] = {prices.preSettle, prices.settle};
      continue;
    }
    m_lostQuotes.push_back({day, code});
    result = 100;
  }
  if (result == 100) m_errMsg = kMissingText;
  return result;
}

int CHisReproduct::getMultple() {
  std::vector<int>& multiples = m_futureHistory.multiples;
  multiples.clear();
  if (m_tradeDays.empty()) return 0;
  const std::set<std::string> held(m_contractCodes.begin(), m_contractCodes.end());
  SqlParams codes(held.begin(), held.end());
  codes.insert(codes.end(), held.begin(), held.end());  // for the history and for today
  const std::string sql = FuturesMultipleSql(m_lBeginDate, m_lEndDate, held.size());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, codes, rs, error) != 0) {
    KX_ERROR("[CHisReproduct::getMultple]SQL执行错误，错误SQL :%s,错误内容：%s!", sql.c_str(),
             error.c_str());
    Fail(-1, kSqlErrorText);
    return -1;
  }
  std::map<std::pair<std::string, int>, int> ofDay;  // by contract and date
  std::map<std::string, int> ofToday;                // by contract
  int today = 0;  // the system date, read with today's rows
  for (; !rs.IsEof(); rs.Next()) {
    // A multiple of 0 would replay the futures as nothing.
    const int multiple = rs.IntOf("l_multiple");
    if (multiple <= 0) continue;
    if (rs.IntOf("l_today") == 1) {
      ofToday[rs.TextOf("vc_inter_code")] = multiple;
      today = rs.IntOf("l_date");
    } else {
      ofDay[{rs.TextOf("vc_inter_code"), rs.IntOf("l_date")}] = multiple;
    }
  }
  for (std::size_t i = 0; i < m_tradeDays.size(); ++i) {
    const int day = m_tradeDays[i];
    const std::string& code = m_contractCodes[i];
    const auto history = ofDay.find({code, day});
    const auto current = ofToday.find(code);
    // Today's row is the system date's; a past day the history lacks may take it, the
    // contract being the same.
    int multiple = 0;
    if (day == today && current != ofToday.end()) {
      multiple = current->second;
    } else if (history != ofDay.end()) {
      multiple = history->second;
    } else if (current != ofToday.end()) {
      multiple = current->second;
    } else {
      KX_ERROR("[CHisReproduct::getMultple]合约%s在%d没有合约乘数", code.c_str(), day);
      Fail(-1, "合约乘数不存在：合约" + code + "，日期" + std::to_string(day));
      return -1;
    }
    multiples.push_back(multiple);
  }
  return 0;
}

void CHisReproduct::Replay() {
  const bool longScheme = m_cSchemeType == kLongScheme;
  const double sS = longScheme ? -1 : 1;
  const double sF = longScheme ? 1 : -1;
  const double a = m_futureHistory.amount;
  std::vector<double> values(m_stockHistories.size(), 0);
  double cumulative = 0;   // CY
  double openValue = 0;    // S0
  double futuresBase = 0;  // FB
  double peakMargin = 0;   // PM
  // The futures profit accumulates each day's settlement change of the contract held
  // that day at its multiple, so a roll from one contract to the next is no profit.
  double futuresProfit = 0;
  for (std::size_t i = 0; i < m_tradeDays.size(); ++i) {
    const int d = m_tradeDays[i];
    double sc = 0;
    double sp = 0;
    for (std::size_t k = 0; k < m_stockHistories.size(); ++k) {
      const StockHistory& stock = m_stockHistories[k];
      const auto quote = stock.quotes.find(d);
      if (quote == stock.quotes.end()) continue;
      const double close = quote->second.closePrice;
      const double previous = quote->second.yesterdayPrice;
      double v = 0;
      if (i == 0) {
        v = close * stock.amount;
        sc += close * stock.amount;
        sp += previous * stock.amount;
        openValue += previous * stock.amount;
      } else {
        const double u = values[k];
        sp += u;
        v = std::fabs(previous) < kTiny ? 0 : u * close / previous;
        sc += v;
      }
      values[k] = v;
    }
    double fc = 0;
    double fp = 0;
    double margin = 0;
    const auto futures = m_futureHistory.quotes.find(d);
    if (futures != m_futureHistory.quotes.end()) {
      const double m = m_futureHistory.multiples[i];  // of the day's contract on the day
      const double settle = futures->second.closePrice;
      const double preSettle = futures->second.yesterdayPrice;
      fc = settle * a * m;
      fp = preSettle * a * m;
      margin = m_enMarginRate * fc;
      futuresProfit += (settle - preSettle) * a * m;
    }
    if (i == 0) {
      futuresBase = fp;
      peakMargin = m_enMarginRate * fp;
    }
    ProfitIndex day;
    day.date = d;
    cumulative = (1 + cumulative) * (1 + sS * Ratio(sc - sp, sp)) - 1;
    day.stockYield = cumulative;
    day.futureYield = sF * Ratio(futuresProfit, futuresBase);
    day.floatProfit = sF * futuresProfit + sS * (sc - openValue);
    if (margin > peakMargin) {
      day.additionMargin = margin - peakMargin;
      peakMargin = margin;
    }
    // The request's numbers are finite, but their products need not be.
    const char* infinite = !std::isfinite(day.stockYield)    ? "en_stock_yield"
                           : !std::isfinite(day.futureYield) ? "en_future_yield"
                           : !std::isfinite(day.floatProfit) ? "en_float_profit"
                           : !std::isfinite(day.additionMargin) || !std::isfinite(margin) ||
                                   !std::isfinite(peakMargin)
                               ? "en_addition_margin"
                               : nullptr;
    if (infinite != nullptr) {
      KX_ERROR("[CHisReproduct::history_reproduct]日期%d的%s不是有限数", d, infinite);
      Fail(-1, std::string("计算结果不是有限数：") + infinite);
      return;
    }
    m_results.push_back(day);
  }
}

void CHisReproduct::printProfitIndex() {
  for (const ProfitIndex& r : m_results) {
    KX_DEBUG("[CHisReproduct::printProfitIndex]日期：%d，现货收益率：%f，期货收益率：%f，方案浮盈：%f，追加保证金：%f!",
             r.date, r.stockYield, r.futureYield, r.floatProfit, r.additionMargin);
  }
}

void CHisReproduct::WriteResponse(IMessageBuilder* response) {
  response->BeginSet();
  response->AddField("errCode", 'S', kFieldWidth, kFieldScale);
  response->AddField("errMsg", 'S', kFieldWidth, kFieldScale);
  response->AddInt(m_errCode);
  response->AddString(m_errMsg.c_str());
  // The second set depends on the code: records for 0, possibly without rows, the missing quotes
  // for 100, none for other codes.
  if (m_errCode == 0) {
    response->BeginNamedSet("records");
    for (const char* column :
         {"l_date", "en_stock_yield", "en_future_yield", "en_float_profit", "en_addition_margin"}) {
      response->AddField(column, 'S', kFieldWidth, kFieldScale);
    }
    for (const ProfitIndex& r : m_results) {
      response->AddInt(r.date);
      response->AddDouble(r.stockYield);
      response->AddDouble(r.futureYield);
      response->AddDouble(r.floatProfit);
      response->AddDouble(r.additionMargin);
    }
  } else if (m_errCode == 100) {
    response->BeginNamedSet("lostHqinfo");
    response->AddField("l_date", 'S', kFieldWidth, kFieldScale);
    response->AddField("vc_inter_code", 'S', kFieldWidth, kFieldScale);
    for (const LostQuote& lost : m_lostQuotes) {
      response->AddInt(lost.date);
      response->AddString(lost.code.c_str());
    }
  }
}

// The outcome travels in the response's errCode; the return value is 0 even for a failed request.
int32_t HistoryReproductEntry(IHostContext* context, IMessageReader* request,
                              IMessageBuilder* response) {
  CHisReproduct* replay = CHisReproduct::GetInstance();
  if (replay == nullptr) {
    KX_SEVERE("[HistoryReproductEntry]CHisReproduct对象创建失败");
  } else {
    static_cast<void>(replay->history_reproduct(context, request, response));  // answered
  }
  return 0;
}
