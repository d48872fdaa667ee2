/*
 * Keeps a sample of trading days read from the market calendar, newest first, and answers date and
 * index-futures questions from the database. A SetSampleDays call fills the sample, and the
 * by-index getters and GetFutureYieldData then work on it. Contract codes are built in steps: the
 * month's settlement date is computed, moved to a trading day, optionally brought forward by some
 * trading days, and compared with the asked date to choose the contract month. GetFutureYieldData
 * joins both halves, pairing each sample day's contract with its quote row and back-filling absent
 * days from the history table. The sample and the quote cache belong to the single instance, so
 * its callers share them.
 */
#include "marketdata/base_data_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/quote_sql.h"

namespace {

// The condition names the alias a, so a query that uses it must select tmarkettradeday under that
// alias.
constexpr const char* kTradingDay = "a.vc_tradeday_type = '00' and a.c_trade_flag = '1'";

// Runs a query answering at most one date in its first column: true with the date
// (0 for no row), false with the bridge's error text.
bool FirstDate(const std::string& sql, int& date, std::string& error) {
  // A result without rows has no current row, so FieldByIndex gives null and the date becomes 0.
  // Callers can therefore tell "no such day" (true with 0) from a failed query (false).
  ResultSet rs;
  if (QueryRows(sql, {}, rs, error) != 0) return false;
  const FieldValue* v = rs.FieldByIndex(0);
  date = v != nullptr ? v->AsInteger() : 0;
  return true;
}

// A trading-day question's answer in the checked form: 0 with the day, or -1 with the
// day the calendar cannot give ("找不到日期20250102之前的交易日").
int CheckedDay(int answer, int date, const char* which, int& day, std::string& message) {
  // Day 0 stands for both an absent day and a failed query in the plain forms, so both end here
  // with the same message. The day is written even on failure, as 0.
  day = answer;
  if (day != 0) return 0;
  message = "找不到日期" + std::to_string(date) + which;
  return -1;
}

// The contract code's letters for an index with futures; null for any other index.
const char* ContractPrefix(const std::string& indexCode) {
  // The CSI 500 style pair below shares one prefix because the index may come with either exchange
  // suffix; the match is on the whole code, suffix included.
  if (indexCode == "000300SS") return "IF";
  if (indexCode == "399905SZ" || indexCode == "000905SS") return "IC";
  if (indexCode == "000016SS") return "IH";
  return nullptr;
}

// Weekday of a Gregorian date, 0 Sunday .. 6 Saturday (Sakamoto's method).
int Weekday(int year, int month, int day) {
  // January and February count as months of the year before, so that the leap day falls at the end
  // of the counted year. For 1 January 2025 the year becomes 2024 and the sum 2024 + 506 - 20 + 5
  // + 0 + 1 = 2516, which leaves 3, a Wednesday. The month must be 1 to 12, since it indexes the
  // table.
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

}  // namespace

CBaseDataAnalysis* CBaseDataAnalysis::GetInstance() {
  // The constructor, and with it the connection attempt, runs on the first call only; C++
  // guarantees that concurrent first calls build one object.
  static CBaseDataAnalysis* instance = new CBaseDataAnalysis();  // lives to the end
  return instance;
}

CBaseDataAnalysis::CBaseDataAnalysis() {
  // A failed connection is only logged, so GetInstance returns an object either way and the
  // trouble shows up in later queries.
  if (CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) {
    KX_ERROR("[CBaseDataAnalysis::CBaseDataAnalysis]数据库连接失败！");
  }
}

int CBaseDataAnalysis::SetSampleDays(int count, std::string& message) {
  try {
    // The system date is read before anything is cleared, so when it cannot be read the previous
    // sample stays in place.
    const int date = GetSystemInitDate();
    if (date == -1) {
      KX_ERROR("[CBaseDataAnalysis::SetSampleDays]取系统时间失败！");
      return -1;
    }
    m_nSystemDate = date;
    // Takes the latest count trading days strictly before the system date, newest first. A count
    // of 0 or less becomes limit 0, which returns no rows and so ends as an error in GetDateSet.
    const std::string sql =
        std::string("select a.l_date from tmarkettradeday a join tsysteminfo b "
                    "on a.l_date < b.l_init_date where ") +
        kTradingDay + " order by a.l_date desc limit " + std::to_string(count < 0 ? 0 : count);
    m_nSampleDays = 0;
    m_sampleDays.clear();
    m_dateIndex.clear();
    return GetDateSet(sql, count, message);
  } catch (const std::exception&) {
    KX_SEVERE("[CBaseDataAnalysis::SetSampleDays]未处理异常！");
    return -1;
  }
}

int CBaseDataAnalysis::SetSampleDays(int beginDate, int endDate, std::string& message) {
  try {
    // The old sample goes before the query runs, so a failed range request leaves an empty sample.
    // The system date is zeroed because this sample is bounded by the caller's dates instead; both
    // bounds are inclusive.
    m_nSampleDays = 0;
    m_sampleDays.clear();
    m_dateIndex.clear();
    m_nSystemDate = 0;
    const std::string sql = "select a.l_date from tmarkettradeday a where a.vc_tradeday_type = "
                            "'00' and a.l_date <= " + std::to_string(endDate) +
                            " and a.l_date >= " + std::to_string(beginDate) +
                            " and a.c_trade_flag = '1' order by a.l_date desc";
    return GetDateSet(sql, -1, message);
  } catch (const std::exception&) {
    KX_SEVERE("[CBaseDataAnalysis::SetSampleDays]未处理异常！");
    return -1;
  }
}

// Appends to m_sampleDays and numbers the days by its size, so the caller must have cleared the
// sample first. A negative maxCount means no limit. An empty result counts as a failure.
int CBaseDataAnalysis::GetDateSet(const std::string& sql, int maxCount, std::string& message) {
  KX_DEBUG("[CBaseDataAnalysis::GetDateSet]取日期SQL: %s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetDateSet]Qry数据错误！ErrorMsg: %s", error.c_str());
    message = error;
    return -1;
  }
  if (rs.IsEof()) {
    KX_ERROR("[CBaseDataAnalysis::GetDateSet]查询返回0个交易日");
    message = "查询返回0个交易日！";
    return -1;
  }
  for (; !rs.IsEof(); rs.Next()) {
    if (maxCount >= 0 && static_cast<int>(m_sampleDays.size()) >= maxCount) break;
    std::string date = rs.TextOf("l_date");
    // The index entry must come before the push: the current size is the position the day is about
    // to take, and the text is moved away on the next line.
    m_dateIndex.emplace(date, static_cast<int>(m_sampleDays.size()));  // keeps the first
    m_sampleDays.push_back(std::move(date));
  }
  // The count is raised last, so an exception while the rows are read leaves it at 0 and GetDate
  // and GetDateValue treat the sample as empty.
  m_nSampleDays = static_cast<int>(m_sampleDays.size());
  return 0;
}

int CBaseDataAnalysis::GetDate(int index, std::string& date) const {
  if (index < 0 || index >= m_nSampleDays) return -1;
  date = m_sampleDays[static_cast<std::size_t>(index)];
  return 0;
}

// Gives the day as a yyyymmdd number, or 0 for an index outside the sample, where GetDate returns
// -1 and leaves its output alone.
int CBaseDataAnalysis::GetDateValue(int index) const {
  if (index < 0 || index >= m_nSampleDays) return 0;
  return std::atoi(m_sampleDays[static_cast<std::size_t>(index)].c_str());
}

int CBaseDataAnalysis::GetDateIndex(const std::string& date) const {
  const auto it = m_dateIndex.find(date);
  return it == m_dateIndex.end() ? -1 : it->second;
}

int CBaseDataAnalysis::GetSystemInitDate() {
  const std::string sql = "select l_init_date from tsysteminfo";
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetSystemInitDate]取系统时间失败，SQL: %s", sql.c_str());
    return -1;
  }
  // The table must hold exactly one row; none or several make the system date ambiguous and give
  // -1.
  if (rs.RowCount() != 1) {
    KX_ERROR("[CBaseDataAnalysis::GetSystemInitDate]取系统时间错误，SQL: %s", sql.c_str());
    return -1;
  }
  const FieldValue* date = rs.FieldByIndex(0);
  return date != nullptr ? date->AsInteger() : -1;
}

// Returns the date itself when it is a trading day, otherwise the next trading day after it, and 0
// when a query fails or the calendar has no later day.
int CBaseDataAnalysis::CheckIfTradeDate(int date) {
  const std::string sql = std::string("select 1 as flag from tmarkettradeday a where ") +
                          kTradingDay + " and a.l_date = " + std::to_string(date);
  KX_DEBUG("[CBaseDataAnalysis::CheckIfTradeDate]检查是否是交易日SQL：%s", sql.c_str());
  int found = 0;
  std::string error;
  if (!FirstDate(sql, found, error)) {
    KX_ERROR("[CBaseDataAnalysis::CheckIfTradeDate]检查是否是交易日失败，SQL：%s", error.c_str());
    return 0;
  }
  return found != 0 ? date : SettleDateToLater(date);
}

int CBaseDataAnalysis::GetBeforeTradeDate(int n, int date) {
  // The inner query takes the n latest trading days before the date and the outer one picks the
  // earliest of them. If 15, 16 and 17 January 2025 are trading days, n = 2 from 20250117 gives
  // 20250115. With fewer than n earlier days the oldest one is returned; n of 0 or less selects
  // nothing and gives 0.
  const std::string sql = std::string("select t.l_date from (select a.l_date from tmarkettradeday a "
                                      "where ") +
                          kTradingDay + " and a.l_date < " + std::to_string(date) +
                          " order by a.l_date desc limit " + std::to_string(n < 0 ? 0 : n) +
                          ") t order by t.l_date limit 1";
  KX_DEBUG("[CBaseDataAnalysis::GetBeforeTradeDate]取下交易日之前第%d天SQL：%s", n, sql.c_str());
  int result = 0;
  std::string error;
  if (!FirstDate(sql, result, error)) {
    KX_ERROR("[CBaseDataAnalysis::GetBeforeTradeDate]取下交易日之前第%d天SQL错误：%s", n,
             sql.c_str());
    return 0;
  }
  return result;
}

int CBaseDataAnalysis::SettleDateToLater(int date) {
  const std::string sql = std::string("select a.l_date from tmarkettradeday a where ") +
                          kTradingDay + " and a.l_date > " + std::to_string(date) +
                          " order by a.l_date limit 1";
  int result = 0;
  std::string error;
  if (!FirstDate(sql, result, error)) {
    KX_ERROR("[CBaseDataAnalysis::SettleDateToLater]交割日取下一个交易日错误：%s", sql.c_str());
    return 0;
  }
  return result;
}

int CBaseDataAnalysis::GetTradeDateBefore(int date, int n) {
  // A non-trading date is first moved forward, and the count runs back from there. With Friday
  // 20250117 and Monday 20250120 as neighbouring trading days, Saturday 20250118 and n = 1 give
  // 20250117.
  return GetBeforeTradeDate(n, CheckIfTradeDate(date));
}

int CBaseDataAnalysis::CheckIfTradeDate(int date, int& day, std::string& message) {
  return CheckedDay(CheckIfTradeDate(date), date, "当天或之后的交易日", day, message);
}

int CBaseDataAnalysis::GetBeforeTradeDate(int n, int date, int& day, std::string& message) {
  return CheckedDay(GetBeforeTradeDate(n, date), date, "之前的交易日", day, message);
}

int CBaseDataAnalysis::SettleDateToLater(int date, int& day, std::string& message) {
  return CheckedDay(SettleDateToLater(date), date, "之后的交易日", day, message);
}

int CBaseDataAnalysis::GetTradeDateBefore(int date, int n, int& day, std::string& message) {
  int tradeDay = 0;
  // Stops here when no starting day exists, so the message names the date the caller asked about
  // and not a day of 0.
  if (CheckIfTradeDate(date, tradeDay, message) != 0) return -1;
  return GetBeforeTradeDate(n, tradeDay, day, message);
}

// Also drops the cached quotes, which the SetSampleDays calls leave alone. References obtained
// from GetStockQuote must not be used afterwards.
void CBaseDataAnalysis::Clear() {
  m_nSampleDays = 0;
  m_nSystemDate = 0;
  m_sampleDays.clear();
  m_dateIndex.clear();
  m_quoteCache.clear();
}

int CBaseDataAnalysis::GetSettleDate(int date) {
  const int year = date / 10000;
  const int month = (date % 10000) / 100;
  const int w = Weekday(year, month, 1);
  // This is the third Friday of the month. With the 1st on a Wednesday (w = 3, January 2025) it is
  // 20 - 3 = 17. A month starting on Saturday has its first Friday on the 7th, hence 21, where the
  // general formula would give 14. The day part of the date plays no role.
  const int day = w == 6 ? 21 : 20 - w;
  return year * 10000 + month * 100 + day;
}

int CBaseDataAnalysis::GetSwitchDate(int date, int n, int kind) {
  int day = 0;
  std::string ignored;  // 0 says it
  return GetSwitchDate(date, n, kind, day, ignored) == 0 ? day : 0;
}

int CBaseDataAnalysis::GetSwitchDate(int date, int n, int kind, int& day, std::string& message) {
  // A settlement date that is not a trading day moves to the next one. Only the current-month kind
  // with a positive n then steps back n trading days; the other kinds switch on the settlement day
  // itself.
  if (CheckIfTradeDate(GetSettleDate(date), day, message) != 0) return -1;
  if (kind == kCurrentMonth && n > 0) {
    const int settlement = day;
    return GetBeforeTradeDate(n, settlement, day, message);
  }
  return 0;
}

// An empty string means either an index without futures or a switch day that could not be found;
// only the second is logged.
std::string CBaseDataAnalysis::GetContractCode(int date, const std::string& indexCode, int kind,
                                               int n) {
  std::string code;
  std::string message;
  if (GetContractCode(date, indexCode, kind, n, code, message) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetContractCode]%s", message.c_str());
  }
  return code;
}

int CBaseDataAnalysis::GetContractCode(int date, const std::string& indexCode, int kind, int n,
                                       std::string& code, std::string& message) {
  SwitchDayCache switchDays;
  return ContractCode(date, ContractPrefix(indexCode), kind, n, switchDays, code, message);
}

int CBaseDataAnalysis::GetContractCode(int date, const std::string& indexCode, int kind, int n,
                                       SwitchDayCache& switchDays, std::string& code,
                                       std::string& message) {
  return ContractCode(date, ContractPrefix(indexCode), kind, n, switchDays, code, message);
}

int CBaseDataAnalysis::GetContractCodes(const std::vector<int>& dates,
                                        const std::string& indexCode, int kind, int n,
                                        std::vector<std::string>& codes, std::string& message) {
  const char* prefix = ContractPrefix(indexCode);
  SwitchDayCache switchDays;
  // Every slot starts empty, so after a failure the codes before the failing date are filled and
  // the rest are "". One cache serves all dates, which saves calendar queries when many fall in
  // the same month.
  codes.assign(dates.size(), std::string());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (ContractCode(dates[i], prefix, kind, n, switchDays, codes[i], message) != 0) return -1;
  }
  return 0;
}

int CBaseDataAnalysis::ContractCode(int date, const char* prefix, int kind, int n,
                                    SwitchDayCache& switchDays, std::string& code,
                                    std::string& message) {
  code.clear();
  // An index without futures is a success with an empty code, and costs no calendar query.
  if (prefix == nullptr) return 0;
  // Without the switch day a contract that is still the current month would read as
  // expired: the code cannot be told. Only kind 0 leaves its month early.
  const int advance = (kind == kCurrentMonth && n > 0) ? n : 0;
  // The switch day depends on the date only through its year and month, so date / 100 and the
  // advance identify it. The 0 put in here is a placeholder until GetSwitchDate fills it.
  auto [known, added] = switchDays.try_emplace({date / 100, advance}, 0);
  if (added) {
    std::string reason;
    if (GetSwitchDate(date, n, kind, known->second, reason) != 0) {
      // The placeholder must not stay after a failure: a later call would take 0 for a known
      // switch day, and as 0 is below every real date it would move to the next month.
      switchDays.erase(known);
      message = "无法确定日期" + std::to_string(date) + "的合约：" + reason;
      return -1;
    }
  }
  const int switchDay = known->second;
  int yy = (date / 10000) % 100;
  int mm = (date % 10000) / 100;
  // The switch day itself still belongs to the old month. With a switch day of 20250117, that date
  // gives month 1 and 20250120 gives month 2.
  if (switchDay < date) {
    if (++mm == 13) {
      mm = 1;
      ++yy;
    }
  }
  switch (kind) {
    case kNextMonth: mm += 1; break;
    // Finds the first quarter-end month after the next month: from 1 it is 1 + 2 = 3, from 2 it is
    // 2 + 4 = 6 because 3 is already the next-month contract, and from 12 it is 15, wrapped below
    // to March. The following case lands one quarter later, so the four kinds never share a month.
    case kNextQuarter: mm += 4 - (mm + 1) % 3; break;
    case kQuarterAfter: mm += 7 - (mm + 1) % 3; break;
    default: break;
  }
  // One subtraction is enough, since the largest month reached is 18, from 11 + 7 or 12 + 6.
  if (mm > 12) {
    mm -= 12;
    ++yy;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d%02dZJ", prefix, yy % 100, mm);
  code = text;
  return 0;
}

int CBaseDataAnalysis::GetContractType(int date, const std::string& indexCode,
                                       const std::string& contractCode) {
  SwitchDayCache switchDays;
  return GetContractType(date, indexCode, contractCode, switchDays);
}

int CBaseDataAnalysis::GetContractType(int date, const std::string& indexCode,
                                       const std::string& contractCode,
                                       SwitchDayCache& switchDays) {
  int kind = kCurrentMonth;
  std::string message;
  // A failure is logged and answered as the current month; a caller that must tell the two apart
  // needs the form with a message.
  if (GetContractType(date, indexCode, contractCode, switchDays, kind, message) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetContractCode]%s", message.c_str());
    return kCurrentMonth;
  }
  return kind;
}

int CBaseDataAnalysis::GetContractType(int date, const std::string& indexCode,
                                       const std::string& contractCode,
                                       SwitchDayCache& switchDays, int& kind,
                                       std::string& message) {
  // The four kinds share the day's switch day: asked for once.
  const char* prefix = ContractPrefix(indexCode);
  for (int k = kCurrentMonth; k <= kQuarterAfter; ++k) {
    std::string code;
    // The advance is 0 here, so the type is judged against the settlement day, without any early
    // switch a caller may use when asking for codes.
    if (ContractCode(date, prefix, k, 0, switchDays, code, message) != 0) return -1;
    if (code == contractCode) {
      kind = k;
      return 0;
    }
  }
  // A code matching none of the four contracts also reads as the current month, with a result of
  // 0.
  kind = kCurrentMonth;
  return 0;
}

StockQuote& CBaseDataAnalysis::GetStockQuote(const std::string& code) {
  // A code seen for the first time gets an entry holding only its code. The reference points into
  // the cache, so changes made through it are seen by later callers.
  auto [it, created] = m_quoteCache.try_emplace(code);
  if (created) it->second.code = code;
  return it->second;
}

// Fills yields[i] for sample day i, so the array needs room for the whole sample; the entry of a
// day without data is left untouched. Returns 0 when every day was found or back-filled, 100 when
// some are missing and listed in the message, and -1 when the query or a contract code fails.
int CBaseDataAnalysis::GetFutureYieldData(int kind, const std::string& indexCode, double* yields,
                                          int beforeDays, std::string& message) {
  const int count = m_nSampleDays;
  const std::string newest = count > 0 ? m_sampleDays.front() : "0";
  const std::string oldest = count > 0 ? m_sampleDays.back() : "0";
  const std::string sql =
      FutureQuoteSql(std::atoi(newest.c_str()), std::atoi(oldest.c_str()));
  KX_DEBUG("[CBaseDataAnalysis::GetFutureYieldData]取期货历史收益率SQL:%s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetFutureYieldData]取期货历史收益率失败！%s", error.c_str());
    message = "取期货历史收益率失败!";
    return -1;
  }

  int result = 0;
  std::string missing = "<stocks>";
  std::string failure;
  // The switch day is the same for every day of a month: asked for once per month.
  const char* prefix = ContractPrefix(indexCode);
  SwitchDayCache switchDays;
  for (int i = 0; i < count; ++i) {
    const int d = std::atoi(m_sampleDays[static_cast<std::size_t>(i)].c_str());
    std::string code;
    if (ContractCode(d, prefix, kind, beforeDays, switchDays, code, failure) != 0) {
      KX_ERROR("[CBaseDataAnalysis::GetFutureYieldData]%s", failure.c_str());
      result = -1;
      break;
    }
    bool found = false;
    // Days and rows are walked together in one pass, which needs the rows newest first like the
    // sample. Rows of later days or other contracts are skipped for good.
    while (!rs.IsEof()) {
      const int rowDate = rs.IntOf("l_date");
      // An older row is left under the cursor for a later turn: if the day is 20250120 and the row
      // is dated 20250117, the 20th is back-filled and the row is looked at again for the 17th.
      if (rowDate < d) break;
      // A row whose two prices are 0 holds no quote: the day is back-filled, as a
      // security's is.
      if (rowDate == d && rs.TextOf("vc_inter_code") == code &&
          !(rs.RealOf("en_yesterday_close_price") == 0 && rs.RealOf("en_close_price") == 0)) {
        yields[i] = rs.RealOf("en_yield");
        rs.Next();
        found = true;
        break;
      }
      rs.Next();
    }
    if (found) continue;
    KX_DEBUG("[CBaseDataAnalysis::GetFutureYieldData]TCL_QUOTE表中失少历史数据，日期：%d,代码：%s，执行一次导入！",
             d, code.c_str());
    double y = 0;
    if (ImportFutureQuote(code, d, y) == 0) {
      yields[i] = y;
    } else {
      AppendMissingDay(missing, code, std::to_string(d));
      result = 100;
    }
  }
  missing += "</stocks>";
  message = result == -1 ? "取合约代码失败:" + failure : missing;

  // The days back-filled before a failure are written all the same.
  CQuoteImport* importer = CQuoteImport::GetInstance();
  // ImportFutureQuote only queues its rows, so they are written together here. The yields are
  // already set, and a failed write does not change the result.
  if (importer->QueuedRows() > 0) static_cast<void>(importer->ImportData());  // logs its failure
  return result;
}

int CBaseDataAnalysis::ImportFutureQuote(const std::string& contractCode, int date,
                                         double& yield, FutureSettlement* prices) {
  const std::string sql = FutureHistorySql(date);
  KX_DEBUG("[CBaseDataAnalysis::ImportFutureQuote]历史表导入行情SQL：%s", sql.c_str());
  ResultSet rs;
  std::string error;
  // The contract code is passed as a query parameter, while the date is part of the statement
  // text.
  if (QueryRows(sql, {contractCode}, rs, error) != 0) {
    KX_ERROR("[CBaseDataAnalysis::GetFutureYieldData]从历史表导入行情失败！");
    return -1;
  }
  if (rs.IsEof()) {
    KX_ERROR("[CBaseDataAnalysis::GetFutureYieldData]历史表中没有历史行情！日期：%d,代码：%s", date,
             contractCode.c_str());
    return -1;
  }
  const std::string settleText = rs.TextOf("en_price");
  const std::string preSettleText = rs.TextOf("en_pre_price");
  const double settle = std::atof(settleText.c_str());
  const double preSettle = std::atof(preSettleText.c_str());
  // An empty price text reads as 0 through atof, so a missing settlement price is refused just
  // like a zero one, and nothing is queued.
  if (settle == 0 || preSettle == 0) {
    KX_ERROR("[CBaseDataAnalysis::GetFutureYieldData]历史表中数据有误！日期：%d,代码：%s", date,
             contractCode.c_str());
    return -1;
  }
  // The yield the written row gives when a later request reads it from tcl_quote
  // (close to close, 0 without a previous close), so that no answer depends on
  // whether an earlier request wrote the day.
  const std::string closeText = rs.TextOf("en_last_price");
  const std::string yesterdayText = rs.TextOf("en_yesterday_close_price");
  const double close = std::atof(closeText.c_str());
  const double yesterdayClose = std::atof(yesterdayText.c_str());
  // For example, a close of 4040 after 4000 yields 40 / 4000 = 0.01. The zero test also keeps the
  // division from producing inf or nan.
  yield = yesterdayClose == 0 || closeText.empty() ? 0 : (close - yesterdayClose) / yesterdayClose;

  // A security's history row, with the settlement prices of the futures history.
  QuoteRow row = HistoryQuoteRow(rs, contractCode);
  // These two must be set after HistoryQuoteRow has built the row, or it would replace them. The
  // texts are stored as read, which avoids rounding through double.
  row.enPresettlePrice = preSettleText;
  row.enSettlePrice = settleText;
  CQuoteImport::GetInstance()->AddData(row);
  if (prices != nullptr) *prices = {preSettle, settle};
  return 0;
}
