// select_contract: the listed futures contracts of an index compared as the hedge of a
// portfolio over a planned period (price, roll dates and costs, liquidity, basis over
// the sample window), with the market figures it reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "analysis/analysis_support.h"
#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "infra/kx_date.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/quote_sql.h"
#include "marketdata/reference_lookups.h"
#include "marketdata/statistics.h"
#include "marketdata/stock_quote.h"

namespace {

// Trading days the average volume covers.
constexpr int kVolumeDays = 10;
// The share of a day's volume the position may take.
constexpr double kVolumeShare = 0.05;

// Calendar days per roll of the contract at `position`: only 000300SS has its own.
int RollPeriod(const std::string& index, int position) {
  static constexpr int kCsi300Periods[] = {30, 60, 90, 180};
  if (index == "000300SS" && position >= 0 && position < 4) return kCsi300Periods[position];
  return 1;
}

// The q quantile of n values sorted ascending.
double Quantile(const std::vector<double>& sorted, double q) {
  const int n = static_cast<int>(sorted.size());
  if (n == 0) return 0;
  const double pos = q * n;
  const int k = static_cast<int>(pos);
  if (k >= n - 1) return sorted[static_cast<std::size_t>(n - 1)];
  return (pos - k) * sorted[static_cast<std::size_t>(k) + 1] +
         (k + 1 - pos) * sorted[static_cast<std::size_t>(k)];
}

// Calendar days from a contract's last settlement to the planned end; 0 when it
// settles on or after the end, and for a settlement date that is no date (the day
// count would run off its month table).
int32_t DaysUncovered(int32_t settlement, int32_t enddate) {
  if (!IsCalendarDate(settlement) || settlement >= enddate) return 0;
  return CKxDate(settlement).DaysBetween(CKxDate(enddate));
}

std::string MissingDay(const std::string& code, const std::string& date) {
  std::string list = "<stocks>";
  AppendMissingDay(list, code, date);
  return list + "</stocks>";
}

}  // namespace

double CHedgingManager::GetBasis(const std::string& date, const std::string& contractCode,
                                 const std::string& indexCode) {
  const std::string sql = BasisSql(std::atoi(date.c_str()));
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {contractCode, indexCode}, rs, error) != 0) {
    KX_ERROR("[CHedgingManager::GetBasis]查询基差SQL：%s", sql.c_str());
    KX_ERROR("[CHedgingManager::GetBasis]查询基差失败：%s", error.c_str());
    return 0;
  }
  if (rs.IsEof()) {
    KX_ERROR("[CHedgingManager::GetBasis]查询基差SQL：%s", sql.c_str());
    KX_ERROR("[CHedgingManager::GetBasis]查询基差时无记录");
    return 0;
  }
  return rs.RealOf("en_basis");
}

int CHedgingManager::GetBasisMatrix(const std::string& indexCode, int positions,
                                    std::vector<double>& basis, std::string& message) {
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const int n = calendar->GetSampleDayCount();
  basis.assign(static_cast<std::size_t>(std::max(positions, 0)) * static_cast<std::size_t>(n), 0.0);
  if (n == 0 || positions <= 0) return 0;

  // The contract at each position on each sample day, asking for each month's switch
  // day once; the window's contracts are then read in one query instead of one per
  // day and position.
  std::vector<std::string> codes(basis.size());
  std::set<std::string> wanted;
  CBaseDataAnalysis::SwitchDayCache switchDays;
  for (int j = 0; j < positions; ++j) {
    for (int i = 0; i < n; ++i) {
      std::string& code = codes[static_cast<std::size_t>(j) * n + i];
      if (calendar->GetContractCode(calendar->GetDateValue(i), indexCode, j, 0, switchDays, code,
                                    message) != 0) {
        return -1;
      }
      // An index without futures has no code: GetBasis finds no row for it.
      if (!code.empty()) wanted.insert(code);
    }
  }
  if (wanted.empty()) return 0;

  const int newest = calendar->GetDateValue(0);
  const int oldest = calendar->GetDateValue(n - 1);
  const std::string sql = BasisWindowSql(oldest, newest, wanted.size());
  SqlParams params(wanted.begin(), wanted.end());
  params.push_back(indexCode);
  std::map<std::pair<int, std::string>, double> quoted;
  // False when the query failed: every basis is 0 then, as each GetBasis would answer.
  auto readWindow = [&]() {
    ResultSet rs;
    std::string error;
    if (QueryRows(sql, params, rs, error) != 0) {
      KX_ERROR("[CHedgingManager::GetBasis]查询基差SQL：%s", sql.c_str());
      KX_ERROR("[CHedgingManager::GetBasis]查询基差失败：%s", error.c_str());
      return false;
    }
    quoted.clear();
    for (; !rs.IsEof(); rs.Next()) {
      quoted.emplace(std::make_pair(rs.IntOf("l_date"), rs.TextOf("vc_inter_code")),
                     rs.RealOf("en_basis"));
    }
    return true;
  };
  if (!readWindow()) return 0;
  // A contract's day that tcl_quote lacks is read from the history tables and written
  // into it, as the futures yields do (the index's days the portfolio has back-filled):
  // otherwise the first request would count a basis of 0 that a later one reads in full.
  std::set<std::pair<int, std::string>> lacking;
  for (std::size_t at = 0; at < codes.size(); ++at) {
    const std::pair<int, std::string> cell{calendar->GetDateValue(static_cast<int>(at % n)),
                                           codes[at]};
    if (!cell.second.empty() && quoted.count(cell) == 0) lacking.insert(cell);
  }
  if (!lacking.empty()) {
    bool imported = false;
    for (const auto& [date, code] : lacking) {
      double ignored = 0;  // the yield; only the queued row matters here
      imported = calendar->ImportFutureQuote(code, date, ignored) == 0 || imported;
    }
    CQuoteImport* importer = CQuoteImport::GetInstance();
    if (importer->QueuedRows() > 0 && importer->ImportData() == 0 && imported) {
      if (!readWindow()) return 0;
    }
  }
  for (int j = 0; j < positions; ++j) {
    for (int i = 0; i < n; ++i) {
      const std::size_t at = static_cast<std::size_t>(j) * n + i;
      const auto found = quoted.find({calendar->GetDateValue(i), codes[at]});
      if (found != quoted.end()) {
        basis[at] = found->second;
      } else {
        KX_ERROR("[CHedgingManager::GetBasis]查询基差时无记录 %d %s", calendar->GetDateValue(i),
                 codes[at].c_str());
      }
    }
  }
  return 0;
}

int CHedgingManager::GetLastDealAmount(std::string& message, const std::string& contractCode,
                                       const std::string& date, int& volume) {
  const int day = std::atoi(date.c_str());
  const std::string sql = DealAmountSql(day);
  for (bool imported = false;; imported = true) {
    ResultSet rs;
    std::string error;
    if (QueryRows(sql, {contractCode}, rs, error) != 0) {
      KX_ERROR("[CHedgingManager::GetLastDealAmount]查询前交易量SQL：%s", sql.c_str());
      KX_ERROR("[CHedgingManager::GetLastDealAmount]查询前交易量失败：%s", error.c_str());
      message = "查询前交易量失败:" + error;
      return -1;
    }
    if (!rs.IsEof()) {
      volume = rs.IntOf("l_market_deal_amount");
      return 0;
    }
    KX_ERROR("[CHedgingManager::GetLastDealAmount]查询前交易量SQL：%s", sql.c_str());
    KX_ERROR("[CHedgingManager::GetLastDealAmount]查询前交易量时无记录");
    // Still absent after a back-fill (the database refused the row): as missing as
    // before it.
    if (imported) break;
    double yield = 0;
    if (CBaseDataAnalysis::GetInstance()->ImportFutureQuote(contractCode, day, yield) != 0) break;
    CQuoteImport* importer = CQuoteImport::GetInstance();
    if (importer->QueuedRows() > 0) static_cast<void>(importer->ImportData());  // logs its failure
  }
  message = MissingDay(contractCode, date);
  return 100;
}

int CHedgingManager::GetFirstTradeDate(int date, int n) {
  // The calendar's question; a 0 from it is no date, and says so here.
  int day = 0;
  std::string message;
  if (CBaseDataAnalysis::GetInstance()->GetBeforeTradeDate(n, date, day, message) != 0) {
    KX_ERROR("[CHedgingManager::GetFirstTradeDate]获取交易日失败：%s", message.c_str());
    return 0;
  }
  return day;
}

int CHedgingManager::GetAvgDealAmount(int todate, const std::string& indexCode,
                                      const std::string& contractCode, int n, double& average,
                                      std::string& message) {
  average = 0;
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CBaseDataAnalysis::SwitchDayCache switchDays;
  int kind = kCurrentMonth;
  if (calendar->GetContractType(todate, indexCode, contractCode, switchDays, kind, message) != 0) {
    KX_ERROR("[CHedgingManager::GetAvgDealAmount]%s", message.c_str());
    message = "取合约代码失败:" + message;
    return -1;
  }
  // The window's trading days themselves: a day tcl_quote has no row of is one too.
  const std::string daysSql =
      "select a.l_date from tmarkettradeday a where a.l_date < " + std::to_string(todate) +
      " and a.c_trade_flag = '1' and a.vc_tradeday_type = '00' order by a.l_date desc limit " +
      std::to_string(n < 0 ? 0 : n);
  ResultSet dayRows;
  std::string error;
  if (QueryRows(daysSql, {}, dayRows, error) != 0) {
    KX_ERROR("[CHedgingManager::GetAvgDealAmount]获取交易日失败，SQL：%s", daysSql.c_str());
    message = "获取交易日失败:" + error;
    return -1;
  }
  // Without a first day the window would reach back to the first quote of history.
  if (dayRows.IsEof()) return 0;
  std::map<int, std::string> codes;  // the window's days and the contract of the kind on each
  for (; !dayRows.IsEof(); dayRows.Next()) {
    const int date = dayRows.IntOf("l_date");
    std::string code;
    if (calendar->GetContractCode(date, indexCode, kind, 0, switchDays, code, message) != 0) {
      KX_ERROR("[CHedgingManager::GetAvgDealAmount]%s", message.c_str());
      message = "取合约代码失败:" + message;
      return -1;
    }
    codes.emplace(date, std::move(code));
  }
  const std::string sql = FutureVolumesSql(codes.begin()->first, todate);
  int64_t sum = 0;
  std::set<int> lacking;  // days whose contract tcl_quote has no row of
  auto readVolumes = [&]() {
    ResultSet rs;
    if (QueryRows(sql, {}, rs, error) != 0) {
      KX_ERROR("[CHedgingManager::GetAvgDealAmount]获取交易日失败，SQL：%s", sql.c_str());
      message = "查询成交量失败:" + error;
      return false;
    }
    sum = 0;
    lacking.clear();
    for (const auto& [date, code] : codes) {
      if (!code.empty()) lacking.insert(date);
    }
    for (; !rs.IsEof(); rs.Next()) {
      const auto day = codes.find(rs.IntOf("l_date"));
      if (day == codes.end() || rs.TextOf("vc_inter_code") != day->second) continue;
      sum += rs.IntOf("l_market_deal_amount");
      lacking.erase(day->first);
    }
    return true;
  };
  if (!readVolumes()) return -1;
  // A day tcl_quote lacks is read from the history tables and written into it, as the
  // futures yields do: otherwise the first request would count no volume that day and a
  // later one would count it.
  if (!lacking.empty()) {
    bool imported = false;
    for (const int date : lacking) {
      double ignored = 0;  // the yield; only the queued row matters here
      imported = calendar->ImportFutureQuote(codes[date], date, ignored) == 0 || imported;
    }
    CQuoteImport* importer = CQuoteImport::GetInstance();
    if (importer->QueuedRows() > 0 && importer->ImportData() == 0 && imported) {
      if (!readVolumes()) return -1;
    }
  }
  // What the history lacks too stays uncounted.
  for (const int date : lacking) {
    KX_ERROR("[CHedgingManager::GetAvgDealAmount]合约%s在%d没有成交量，不计入平均成交量",
             codes[date].c_str(), date);
  }
  average = SafeDivide(static_cast<double>(sum), n);
  return 0;
}

std::string CHedgingManager::select_contract(const char* inParam) {
  constexpr const char* kRoot = kContractAnswerRoot;
  XmlDocument doc;
  const XmlNode* root = RequestRoot(doc, inParam, "[CHedgingManager::select_contract]传入参数有误! ");
  if (root == nullptr) return Answer(kRoot);
  const RequestAttrs attrs(root, inParam);
  int32_t fromdate = 0;
  int32_t todate = 0;
  std::string index;
  if (!attrs.Date({"fromdate", "未传入起始日期!", "[CHedgingManager::select_contract]未传入计算天数! "},
                  fromdate) ||
      !attrs.Date({"todate", "未传入截止日期!", "[CHedgingManager::select_contract]未传入计算天数! "},
                  todate) ||
      !attrs.Text({"index", "未传入跟踪指数!", "[CHedgingManager::select_contract]未传入跟踪指数! "},
                  index)) {
    return Answer(kRoot);
  }

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CalendarScope scope;
  if (!SetSampleWindow(fromdate, todate, "select_contract")) return Answer(kRoot);
  const int n = calendar->GetSampleDayCount();

  int32_t enddate = 0;
  int32_t amount = 0;
  if (!attrs.Date({"enddate", "未传入结束日期!", "[CHedgingManager::select_contract]未传入结束日期! "},
                  enddate) ||
      !attrs.Int32({"amount", "未传入期货张数!", "[CHedgingManager::select_contract]未传入期货张数! "},
                   amount)) {
    return Answer(kRoot);
  }
  if (amount <= 0) {
    KX_ERROR("[CHedgingManager::select_contract]期货张数必须大于0! %s", LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "期货张数必须大于0!");
    return Answer(kRoot);
  }
  // The index's contracts before its portfolio: an index without any has nothing to
  // compare, and every number of contracts divides by the multiple.
  if (index.empty()) {
    KX_ERROR("[CHedgingManager::select_contract]传入指数为空! %s", LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "传入指数为空");
    return Answer(kRoot);
  }
  const std::string countSql =
      "select count(*) as l_count from tfuturesinfo a where a.c_status in ('1', '2') and "
      "a.vc_target_code = ?";
  KX_DEBUG("[CHedgingManager::select_contract]取指数%s的期货数SQL:%s", index.c_str(), countSql.c_str());
  ResultSet counted;
  std::string error;
  if (QueryRows(countSql, {index}, counted, error) != 0) {
    KX_ERROR("[CHedgingManager::select_contract]取指数%s的期货数失败！%s", index.c_str(), error.c_str());
    SetLastErrorMsg(-1, "取指数期货数失败!");
    return Answer(kRoot);
  }
  const int k = counted.IntOf("l_count");
  if (k <= 0) {
    KX_ERROR("[CHedgingManager::select_contract]指数%s的期货数为0！%s", LoggedRequest(index).c_str(),
             LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "指数下期货数为0!");
    return Answer(kRoot);
  }
  int m = 0;
  std::string message;
  if (getMultipleByIndex(index, m, message) != 0) {
    KX_ERROR("[CHedgingManager::select_contract]%s", message.c_str());
    SetLastErrorMsg(-1, message);
    return Answer(kRoot);
  }
  if (m == 0) {
    KX_ERROR("[CHedgingManager::select_contract]指数对应的期货不存在或合约乘数为0! %s",
             LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "指数对应的期货不存在或合约乘数为0!");
    return Answer(kRoot);
  }

  const std::string stockList = RequestStockList(
      *this, root, "[CHedgingManager::select_contract]未传入套保证券列表! ", inParam);
  if (stockList.empty()) return Answer(kRoot);
  double sv = 0;
  if (GetStockValue(root, sv) != 0) return Answer(kRoot);
  // Nothing to hedge: the uncovered exposure and the rates would mean nothing.
  if (!StockValueToHedge(sv, "select_contract")) return Answer(kRoot);

  CBaseDataCombi combi(n, fromdate, todate);
  message.clear();
  const int loaded = combi.InitPowerCombi(stockList, index, message);
  if (loaded != 0) {
    KX_ERROR("[CHedgingManager::select_contract]取现货组合收益率序列失败：%s", message.c_str());
    SetLoaderFailure(loaded, message);
    return loaded == 100 ? Answer(kRoot, message) : Answer(kRoot);
  }
  double beta = 0;
  message.clear();
  if (const int r = combi.GetCombiBeta(beta, message); r != 0) {
    KX_ERROR("[CHedgingManager::select_contract]计算Beta失败！%s", message.c_str());
    SetLastErrorMsg(r, message);
    return Answer(kRoot);
  }

  std::vector<double> basis;
  if (GetBasisMatrix(index, k, basis, message) != 0) {
    KX_ERROR("[CHedgingManager::select_contract]%s", message.c_str());
    SetLastErrorMsg(-1, "取合约代码失败:" + message);
    return Answer(kRoot);
  }

  // Settlement ties are ordered by code, so that both backends list them alike.
  const std::string infoSql =
      "select a.vc_inter_code, b.c_stock_type, b.c_market_no, b.vc_report_code, "
      "a.en_position_amount_pre, a.l_last_settlement_date, b.en_last_price "
      "from tfuturesinfo a join tstockinfo b on a.vc_inter_code = b.vc_inter_code "
      "where a.c_status in ('1', '2') and a.vc_target_code = ? "
      "order by a.l_last_settlement_date, a.vc_inter_code";
  KX_DEBUG("[CHedgingManager::select_contract]取期货信息SQL:%s", infoSql.c_str());
  ResultSet rows;
  if (QueryRows(infoSql, {index}, rows, error) != 0) {
    KX_ERROR("[CHedgingManager::select_contract]取期货信息失败！%s", error.c_str());
    SetLastErrorMsg(-1, "取期货信息失败!");
    return Answer(kRoot);
  }
  std::string listed;
  for (; !rows.IsEof(); rows.Next()) {
    listed += rows.TextOf("vc_inter_code") + "," + rows.TextOf("l_last_settlement_date") + "," +
              rows.TextOf("en_last_price") + ";";
  }
  rows.Rewind();
  KX_DEBUG("[CHedgingManager::select_contract]取期货信息结果：%s", listed.c_str());
  if (rows.RowCount() != static_cast<std::size_t>(k)) {
    KX_ERROR("[CHedgingManager::select_contract]取不到正确的期货信息");
    SetLastErrorMsg(-1, "取不到正确的期货信息!");
    return Answer(kRoot);
  }

  const std::string marketNo = rows.TextOf("c_market_no");
  const std::string stockType = rows.TextOf("c_stock_type");
  const std::string firstCode = rows.TextOf("vc_inter_code");
  // A fee query that failed is no fee of 0.
  double buyFee = 0;
  double saleFee = 0;
  if (getFeeRatio(marketNo, stockType, "1", firstCode, buyFee, message) != 0 ||
      getFeeRatio(marketNo, stockType, "2", firstCode, saleFee, message) != 0) {
    KX_ERROR("[CHedgingManager::select_contract]%s", message.c_str());
    SetLastErrorMsg(-1, message);
    return Answer(kRoot);
  }
  const double feeRatio = buyFee + saleFee;

  // The previous-day volume is the last trading day's up to todate: on a todate that is
  // no trading day, todate itself has no quote.
  std::string lastDay;
  static_cast<void>(calendar->GetDate(0, lastDay));  // n >= 1 once the calendar is set
  const int lastDate = calendar->GetDateValue(0);
  CBaseDataAnalysis::SwitchDayCache switchDays;

  std::string contracts = "<contracts>";
  for (int j = 0; !rows.IsEof(); rows.Next(), ++j) {
    const std::string code = rows.TextOf("vc_inter_code");
    const double price = rows.RealOf("en_last_price");
    const double notional = price * amount * m;
    const double ricku = beta * sv - notional;
    const double tradef = notional * feeRatio;
    const int32_t dateu = DaysUncovered(rows.IntOf("l_last_settlement_date"), enddate);
    const int period = RollPeriod(index, j);
    const int32_t shiftt = (dateu + period - 1) / period;
    const double shiftc = shiftt * tradef;

    std::string dealCode;
    if (calendar->GetContractCode(lastDate, index, j, 0, switchDays, dealCode, message) != 0) {
      KX_ERROR("[CHedgingManager::select_contract]%s", message.c_str());
      SetLastErrorMsg(-1, "取合约代码失败:" + message);
      return Answer(kRoot);
    }
    int predeal = 0;
    message.clear();
    const int dealt = GetLastDealAmount(message, dealCode, lastDay, predeal);
    if (dealt == 100) {
      KX_ERROR("[CHedgingManager::select_contract]取昨成交量时数据缺失！");
      SetLastErrorMsg(100, "历史数据缺失");
      return Answer(kRoot, message);
    }
    if (dealt != 0) {
      KX_ERROR("[CHedgingManager::select_contract]取昨成交量失败:%s", message.c_str());
      SetLastErrorMsg(dealt, message);
      return Answer(kRoot);
    }
    // Stored as a real, and open interest beyond an int32 is no open interest.
    const double openInterest = rows.RealOf("en_position_amount_pre");
    if (!(std::fabs(openInterest) < 2147483648.0)) {
      KX_ERROR("[CHedgingManager::select_contract]期货%s的昨持仓量超出范围：%g", code.c_str(),
               openInterest);
      SetLastErrorMsg(-1, "期货" + code + "的昨持仓量超出范围");
      return Answer(kRoot);
    }
    const int32_t prepos = static_cast<int32_t>(openInterest);
    const double dealrate = predeal == 0 ? 0 : static_cast<double>(amount) / predeal;
    const double posrate = prepos == 0 ? 0 : static_cast<double>(amount) / prepos;
    double average = 0;
    if (GetAvgDealAmount(todate, index, code, kVolumeDays, average, message) != 0) {
      KX_ERROR("[CHedgingManager::select_contract]%s", message.c_str());
      SetLastErrorMsg(-1, message);
      return Answer(kRoot);
    }
    const double futureBuyDays = SafeDivide(amount, kVolumeShare * average);

    std::vector<double> values(basis.begin() + static_cast<std::ptrdiff_t>(j) * n,
                               basis.begin() + static_cast<std::ptrdiff_t>(j + 1) * n);
    SortAscending(values.data(), n);
    const double maxbasis = values.back();
    const double minbasis = values.front();
    const double avgbasis = CalcMean(n, values.data());
    const double midbasis = values[static_cast<std::size_t>(n / 2)];
    const double stdbasis = CalcStdDev(n, values.data());

    contracts += "<contract type='1'";
    XmlAppendAttr(contracts, "name", code);
    XmlAppendReal(contracts, "price", price);
    XmlAppendAttr(contracts, "amount", std::to_string(amount));
    XmlAppendAttr(contracts, "enddate", std::to_string(enddate));
    XmlAppendAttr(contracts, "dateu", std::to_string(dateu));
    XmlAppendReal(contracts, "ricku", ricku);
    XmlAppendReal(contracts, "tradef", tradef);
    XmlAppendAttr(contracts, "shiftt", std::to_string(shiftt));
    XmlAppendReal(contracts, "shiftc", shiftc);
    XmlAppendAttr(contracts, "predeal", std::to_string(predeal));
    XmlAppendAttr(contracts, "prepos", std::to_string(prepos));
    XmlAppendReal(contracts, "dealrate", dealrate);
    XmlAppendReal(contracts, "posrate", posrate);
    XmlAppendReal(contracts, "maxbasis", maxbasis);
    XmlAppendReal(contracts, "minbasis", minbasis);
    XmlAppendReal(contracts, "avgbasis", avgbasis);
    XmlAppendReal(contracts, "midbasis", midbasis);
    XmlAppendReal(contracts, "stdbasis", stdbasis);
    XmlAppendReal(contracts, "varubasis", Quantile(values, 0.95));
    XmlAppendReal(contracts, "vardbasis", Quantile(values, 0.05));
    XmlAppendReal(contracts, "futureBuyDays", futureBuyDays);
    contracts += "/>";
  }
  contracts += "</contracts>";
  return Answer(kRoot, contracts);
}
