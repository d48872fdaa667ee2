// trend_analysis: a hedging scheme's day by day over the last back-test days: the
// accumulated profit of its stock and futures sides from its positions, the day's
// yield on the capital employed and its compounding, the beta of its holdings against
// an index over the sample days ending on each day, its model's hedge ratio and the
// ratio of futures to stock value.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/quote_sql.h"
#include "marketdata/rights_filter.h"
#include "marketdata/stock_quote.h"
#include "marketdata/statistics.h"
#include "tracking/tracking_support.h"

namespace {

// The series of the output days, index 0 the most recent, all zero to begin with.
struct TrendSeries {
  explicit TrendSeries(int n)
      : sprofit(Days(n)), fprofit(Days(n)), futuresValue(Days(n)), futuresMargin(Days(n)),
        futuresBuyMargin(Days(n)), futuresInvestMargin(Days(n)), stockValue(Days(n)),
        stockBuy(Days(n)), stockInvest(Days(n)), dayProfit(Days(n)), yield(Days(n)),
        totalyield(Days(n)), beta(Days(n)), bestratio(Days(n)), ratio(Days(n)) {}
  static std::size_t Days(int n) { return static_cast<std::size_t>(n); }

  std::vector<double> sprofit;              // stock side: accumulated profit
  std::vector<double> fprofit;              // futures side: accumulated profit
  std::vector<double> futuresValue;
  std::vector<double> futuresMargin;        // value x margin ratio
  std::vector<double> futuresBuyMargin;     // buy fee + buy amount x margin ratio
  std::vector<double> futuresInvestMargin;  // opening investment x margin ratio
  std::vector<double> stockValue;
  std::vector<double> stockBuy;             // buy amount + fee (long: today's cost)
  std::vector<double> stockInvest;          // opening investment (long: real cost)
  std::vector<double> dayProfit;
  std::vector<double> yield;
  std::vector<double> totalyield;
  std::vector<double> beta;
  std::vector<double> bestratio;
  std::vector<double> ratio;
};

// The scheme's hedge-ratio model; category 0 when it has none.
struct SchemeModel {
  std::string dllName;
  std::string functionName;
  int category = 0;
  double targetBeta = 0;
  double riskAversion = 0;
  double confidence = 0;
};

// The scheme's model: 0, or -1 with `message` when the query fails (which model, if
// any, decides what is computed: no answer is given without knowing it).
int ReadSchemeModel(int schemeId, SchemeModel& model, std::string& message) {
  const std::string sql =
      "select b.vc_dll_name, b.vc_function_name, coalesce(b.l_function_type, 0) as "
      "l_function_type, a.en_target_beta, a.en_a, a.en_alpha from tcl_hedgingscheme a "
      "left join tcl_hedgingmodel b on a.l_hedgingmodel = b.l_model_id and "
      "a.l_analysisalgorithm = b.l_algorithm_id and b.c_use = '1' where a.l_scheme_id = " +
      std::to_string(schemeId);
  model = SchemeModel();
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CHedgingManager::trend_analysis]查询方案模型出错：SQL=%s", sql.c_str());
    KX_ERROR("[CHedgingManager::trend_analysis]查询方案模型出错：返回=%s", error.c_str());
    message = "查询方案模型出错:" + error;
    return -1;
  }
  if (rs.IsEof()) return 0;  // no model
  model.dllName = rs.TextOf("vc_dll_name");
  model.functionName = rs.TextOf("vc_function_name");
  model.category = rs.IntOf("l_function_type");
  model.targetBeta = rs.RealOf("en_target_beta");
  model.riskAversion = rs.RealOf("en_a");
  model.confidence = rs.RealOf("en_alpha");
  return 0;
}

// The sample-day index of a row's date when it is one of the n output days, else -1.
int OutputDay(const CBaseDataAnalysis& calendar, ResultSet& rows, int n) {
  const int i = calendar.GetDateIndex(rows.TextOf("l_date"));
  return i >= 0 && i < n ? i : -1;
}

// A long scheme's purchase list on its days: the stock side's figures.
void AddLongStockRows(const CBaseDataAnalysis& calendar, ResultSet& rows, int n,
                      TrendSeries& s) {
  for (; !rows.IsEof(); rows.Next()) {
    const int i = OutputDay(calendar, rows, n);
    if (i < 0) continue;
    s.sprofit[i] += rows.RealOf("totalProfit");
    s.stockValue[i] += rows.RealOf("enUnfinMarketValue");
    s.stockBuy[i] += rows.RealOf("todayCost");
    s.stockInvest[i] += rows.RealOf("totalCost");
  }
}

// The positions on their days. A futures row's margin ratio is that of today's
// contract of the row's kind, the kind taken for the day after the row's date. 0, or
// -1 with `message` when the contract calendar cannot tell a contract or a margin
// ratio query fails (a ratio of 0 would count no margin).
int AddPositionRows(CBaseDataAnalysis& calendar, ResultSet& rows, const std::string& index, int n,
                    TrendSeries& s, std::string& message) {
  // Rows of one contract, account and direction share their figures over the days.
  TrackingLookups lookups;
  std::map<std::pair<int, std::string>, int> kinds;
  for (; !rows.IsEof(); rows.Next()) {
    const int i = OutputDay(calendar, rows, n);
    if (i < 0) continue;
    const double profit = rows.RealOf("en_acc_profit");
    const double value = rows.RealOf("en_market_value");
    const double buyBalance = rows.RealOf("en_buy_balance");
    const double buyFee = rows.RealOf("en_buy_fee");
    const double invest = rows.RealOf("en_begin_buy_invest");
    if (rows.TextOf("c_market_no") != "7") {
      s.sprofit[i] += profit;
      s.stockValue[i] += value;
      s.stockBuy[i] += buyBalance + buyFee;
      s.stockInvest[i] += invest;
      continue;
    }
    const int day = rows.IntOf("l_date") + 1;
    const std::string contract = rows.TextOf("vc_inter_code");
    auto [kind, added] = kinds.try_emplace({day, contract}, kCurrentMonth);
    if (added && calendar.GetContractType(day, index, contract, lookups.switchDays, kind->second,
                                          message) != 0) {
      message = "取合约代码失败:" + message;
      return -1;
    }
    std::string today;
    if (calendar.GetContractCode(calendar.GetSystemDate(), index, kind->second, 0,
                                 lookups.switchDays, today, message) != 0) {
      message = "取合约代码失败:" + message;
      return -1;
    }
    double r = 0;
    if (lookups.DepositRatio(today, rows.TextOf("vc_stockholder_id"),
                             rows.TextOf("c_position_flag"), r, message) != 0) {
      return -1;
    }
    s.fprofit[i] += profit;
    s.futuresValue[i] += value;
    s.futuresMargin[i] += value * r;
    s.futuresBuyMargin[i] += buyFee + buyBalance * r;
    s.futuresInvestMargin[i] += invest * r;
  }
  return 0;
}

// The capital employed on output day i: the previous day's margin and (scheme type 2)
// stock value, with the day's changes of the investments; the oldest day has no
// previous day.
double CapitalBase(const TrendSeries& s, int i, int n, int type) {
  const std::size_t d = static_cast<std::size_t>(i);
  if (i == n - 1) {
    const double futures = s.futuresBuyMargin[d] + s.futuresInvestMargin[d];
    return type == 2 ? futures + s.stockInvest[d] + s.stockBuy[d] : futures + s.stockBuy[d];
  }
  const auto change = [d](const std::vector<double>& v) { return v[d] - v[d + 1]; };
  const double futures = s.futuresMargin[d + 1] + change(s.futuresInvestMargin) +
                         change(s.futuresBuyMargin);
  if (type == 2) {
    return futures + s.stockValue[d + 1] + change(s.stockInvest) + change(s.stockBuy);
  }
  return futures + s.stockBuy[d];
}

// The quotes the position and purchase-list queries read on the history days and that
// tcl_quote lacks are read from the history tables and written into it first, as the
// portfolio loaders do: without them a held security counts 0 on such a day, and a
// purchase-list day drops out. A day the history lacks as well stays as it was.
void BackFillSchemeQuotes(int schemeId, const std::string& startDate, int calendarDays) {
  const std::string sql = SchemeQuoteGapsSql(schemeId);
  ResultSet gaps;
  std::string error;
  if (QueryRows(sql, {startDate, startDate, startDate, startDate}, gaps, error) != 0) {
    // The figures then stand as the table has them; the position query says more.
    KX_ERROR("[CHedgingManager::trend_analysis]查询缺失行情SQL出错：%s", error.c_str());
    return;
  }
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  std::map<std::string, std::vector<int32_t>> stockDays;
  for (; !gaps.IsEof(); gaps.Next()) {
    const std::string code = gaps.TextOf("vc_inter_code");
    const int date = gaps.IntOf("l_date");
    if (gaps.TextOf("c_market_no") == "7") {
      double ignored = 0;  // the day's yield; the history row is queued all the same
      static_cast<void>(calendar->ImportFutureQuote(code, date, ignored));
    } else {
      stockDays[code].push_back(date);
    }
  }
  for (const auto& [code, dates] : stockDays) {
    // A series of its own, not the cache's: only the rows it queues matter here.
    StockQuote quote;
    quote.code = code;
    static_cast<void>(CBaseDataStock::ReserveQuote(quote, 0, 0, calendarDays));  // sized: -1
    std::string missing;
    static_cast<void>(CBaseDataStock::LoadHistoryQuote(quote, dates, calendarDays, missing));
  }
  CQuoteImport* importer = CQuoteImport::GetInstance();
  if (importer->QueuedRows() > 0) static_cast<void>(importer->ImportData());  // logs its failure
}

// The caller may see the scheme by the rule of the scheme list (whatever the scheme's
// state: one no longer in force is still its organisation's): 0; else -1 with the
// last-error record set. An unknown scheme answers as a foreign one, so that no caller
// learns which ids exist; a failed query admits no one.
int CheckSchemeRights(int schemeId) {
  const std::string sql = "select a.l_scheme_id from tcl_hedgingscheme a where a.l_scheme_id = " +
                          std::to_string(schemeId) + " and " + GetSchemeRightsFilter("a");
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CHedgingManager::trend_analysis]查询方案权限出错：SQL=%s", sql.c_str());
    KX_ERROR("[CHedgingManager::trend_analysis]查询方案权限出错：错误信息=%s", error.c_str());
    SetLastErrorMsg(-1, "查询方案权限失败:" + error);
    return -1;
  }
  if (!rs.IsEof()) return 0;
  KX_ERROR("[CHedgingManager::trend_analysis]方案%d：%s! ", schemeId, kNoSchemeRight);
  SetLastErrorMsg(-1, kNoSchemeRight);
  return -1;
}

void DateFailure() {
  SetLastErrorMsg(-1, "日期错误");
  KX_ERROR("[CHedgingManager::trend_analysis]日期错误！");
}

// Both yield series of a portfolio hold the calendar's days, which the windows read.
bool CoversCalendar(const CBaseDataCombi& combi, int count) {
  const std::size_t days = static_cast<std::size_t>(count);
  return combi.Yields().size() >= days && combi.IndexYields().size() >= days;
}

}  // namespace

std::string CHedgingManager::trend_analysis(const char* inParam) {
  constexpr const char* kRoot = kTrendAnswerRoot;
  InParam param;
  const std::string refused = get_in_param(inParam, param);
  if (!refused.empty()) return refused;
  const int n = param.backTestDays;
  const int m = param.sampleDays;
  const int64_t days = static_cast<int64_t>(n) + m - 1;
  const char* invalid = nullptr;
  if (n < 0) {
    invalid = "回测天数不能小于0";
  } else if (m < 1) {
    invalid = "计算天数必须大于0";
  } else if (days > std::numeric_limits<int32_t>::max()) {
    invalid = "回测天数与计算天数之和超出范围";
  }
  if (invalid != nullptr) {
    KX_ERROR("[CHedgingManager::trend_analysis]%s! %s", invalid, LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, invalid);
    return Answer(kRoot);
  }

  if (CheckSchemeRights(param.schemeId) != 0) return Answer(kRoot);
  // The type decides which figures count: a failed query is no short scheme.
  int type = 0;
  std::string message;
  if (GetSchemeType(param.schemeId, type, message) != 0) {
    KX_ERROR("[CHedgingManager::trend_analysis]%s", message.c_str());
    SetLastErrorMsg(-1, message);
    return Answer(kRoot);
  }
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CalendarScope scope;
  if (!SetSampleWindow(static_cast<int>(days), "trend_analysis")) return Answer(kRoot);
  // The start date, and every day the beta windows of the output days read.
  const int count = calendar->GetSampleDayCount();
  std::string startDate;
  if (count < days || calendar->GetDate(n, startDate) != 0) {
    KX_ERROR("[CHedgingManager::trend_analysis]取方案起始日期失败！");
    SetLastErrorMsg(-1, "取方案起始日期失败");
    return Answer(kRoot);
  }

  BackFillSchemeQuotes(param.schemeId, startDate, count);
  const std::string positionSql = TrendPositionSql(param.schemeId);
  const std::string longSql = LongHedgeStockSql(param.schemeId);
  KX_DEBUG("[CHedgingManager::trend_analysis]查询累计收益率SQL=%s", positionSql.c_str());
  KX_DEBUG("[CHedgingManager::trend_analysis]查询多头现货收益率序列SQL=%s", longSql.c_str());
  ResultSet positions;
  std::string error;
  if (QueryRows(positionSql, {startDate, startDate}, positions, error) != 0) {
    SetLastErrorMsg(-1, "查询方案收益出错");
    KX_ERROR("[CHedgingManager::trend_analysis]查询方案收益率出错SQL出错：SQL=%s",
             positionSql.c_str());
    KX_ERROR("[CHedgingManager::trend_analysis]查询方案收益率出错SQL出错：错误信息=%s",
             error.c_str());
    return Answer(kRoot);
  }
  ResultSet longStocks;
  if (QueryRows(longSql, {startDate, startDate}, longStocks, error) != 0) {
    SetLastErrorMsg(-1, "查询多头套保方案收益出错");
    KX_ERROR("[CHedgingManager::trend_analysis]查询多头方案收益率出错SQL出错：SQL=%s",
             longSql.c_str());
    KX_ERROR("[CHedgingManager::trend_analysis]查询多头方案收益率出错SQL出错：错误信息=%s",
             error.c_str());
    return Answer(kRoot);
  }

  TrendSeries s(n);
  if (type == 1) AddLongStockRows(*calendar, longStocks, n, s);
  if (AddPositionRows(*calendar, positions, param.targetCode, n, s, message) != 0) {
    KX_ERROR("[CHedgingManager::trend_analysis]%s", message.c_str());
    SetLastErrorMsg(-1, message);
    return Answer(kRoot);
  }
  for (int i = 0; i + 1 < n; ++i) {
    s.dayProfit[i] = (s.sprofit[i] + s.fprofit[i]) - (s.sprofit[i + 1] + s.fprofit[i + 1]);
  }
  if (n > 0) s.dayProfit[n - 1] = s.sprofit[n - 1] + s.fprofit[n - 1];

  SchemeModel model;
  if (ReadSchemeModel(param.schemeId, model, message) != 0) {
    SetLastErrorMsg(-1, message);
    return Answer(kRoot);
  }
  const bool current = param.betaType == '1';
  std::string stream;
  bool failed = false;
  std::string holdings;
  CBaseDataCombi first(count, 0, 0);
  std::unique_ptr<CBaseDataCombi> today;  // the day's own portfolio, when it has one
  for (int i = 0; i < n; ++i) {
    std::string date;
    if (calendar->GetDate(i, date) != 0) {
      DateFailure();
      failed = true;
      break;
    }
    s.yield[i] = SafeDivide(s.dayProfit[i], CapitalBase(s, i, n, type));

    // The current holdings are read once; the holdings of a date every day. Holdings
    // that cannot be told (a failed type or holdings query) end the request.
    if ((!current || holdings.empty()) &&
        GetStockList(param.schemeId, param.betaType, date, holdings, message) != 0) {
      KX_ERROR("[CHedgingManager::trend_analysis]%s", message.c_str());
      SetLastErrorMsg(-1, message);
      return Answer(kRoot);
    }
    CBaseDataCombi* used = &first;
    int loaded = 0;
    message.clear();
    if (i == 0) {
      loaded = first.InitPowerCombi(holdings, param.targetCode, message);
    } else if (model.category != 0 || !current) {
      today.reset();
      today = std::make_unique<CBaseDataCombi>(count, 0, 0);
      used = today.get();
      loaded = today->InitPowerCombi(holdings, param.targetCode, message);
    }
    if (loaded == 0 && !(CoversCalendar(first, count) && CoversCalendar(*used, count))) {
      loaded = -1;
      message = "组合收益率序列不完整";
    }
    if (loaded != 0) {
      stream.clear();
      if (loaded == 100) {
        SetLastErrorMsg(100, "数据缺失");
        stream = message;
      } else {
        SetLastErrorMsg(loaded, message);
      }
      failed = true;
      break;
    }
    // The calendar is the same for every portfolio: the first one's index series
    // serves all days.
    const double* x = first.IndexYields().data() + i;
    const double* y = used->Yields().data() + i;
    s.beta[i] = CalcBeta(m, x, current ? first.Yields().data() + i : y);
    if (model.category != 0) {
      s.bestratio[i] = GetHedRatio(model.dllName, model.functionName, model.category, y, x, m,
                                   model.targetBeta, model.riskAversion, model.confidence);
    }
    // No stock value against futures is no ratio to speak of.
    if (s.futuresValue[i] != 0) s.ratio[i] = SafeDivide(s.futuresValue[i], s.stockValue[i]);
  }

  if (n > 0) s.totalyield[n - 1] = s.yield[n - 1];
  for (int i = n - 2; i >= 0; --i) s.totalyield[i] = (1 + s.yield[i]) * (1 + s.totalyield[i + 1]) - 1;

  for (int i = 0; i < n; ++i) {
    std::string date;
    if (calendar->GetDate(i, date) != 0) {
      DateFailure();
      failed = true;
      break;
    }
    stream += "<time";
    XmlAppendAttr(stream, "date", date);
    XmlAppendReal(stream, "beta", s.beta[i]);
    XmlAppendReal(stream, "profit", s.sprofit[i] + s.fprofit[i]);
    XmlAppendReal(stream, "sprofit", s.sprofit[i]);
    XmlAppendReal(stream, "fprofit", s.fprofit[i]);
    XmlAppendReal(stream, "yield", s.yield[i]);
    XmlAppendReal(stream, "totalyield", s.totalyield[i]);
    XmlAppendReal(stream, "bestratio", s.bestratio[i]);
    XmlAppendReal(stream, "ratio", s.ratio[i]);
    stream += " />";
  }

  const std::string answer =
      failed ? Answer(kRoot, stream) : Answer(kRoot, "<trend_analysis>" + stream + "</trend_analysis>");
  KX_ERROR("[CHedgingManager::trend_analysis]返回串 %s", answer.c_str());
  return answer;
}
