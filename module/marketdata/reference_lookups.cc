/*
 * Answers three kinds of figure by SQL: contract multiples, margin ratios and fee ratios. Each
 * plain form calls its checked overload and turns a -1 into 0, while the checked form sets its
 * figure to 0 first and fills the message only when a query fails. Multiples and margins are
 * queried on every call. Fees go through one shared table: getFeeRatio fills it when it is empty
 * or stamped with another day, then getFeeRatioFromTable scans it with the table's own cursor.
 */
#include "marketdata/reference_lookups.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "marketdata/rights_filter.h"

namespace {

// Bound as text when the contract has no margin row at all; the value it selects is per cent and
// is divided by 100 before it is returned.
constexpr const char* kMarginFallbackParameter = "60213";

// The fee query for one fund and combination: one representative per stock type
// and market of the securities, and every listed futures contract.
std::string FeeQuery(int fund, int combi) {
  const std::string ids = std::to_string(fund) + ", " + std::to_string(combi);
  // Each fee is divided by the same 10000, or 10000 times the multiple, that was passed to
  // sf_fee_total, which leaves a fraction: with a multiple of 300 the divisor is 3000000, so a fee
  // of 69 becomes 0.000023. The result takes its column names from the first select, so both
  // halves must list their columns in the same order. Only the two integer ids are spliced into
  // the text.
  return "select s.c_stock_type, s.c_market_no, s.vc_inter_code, "
         "sf_fee_total(" + ids + ", s.c_market_no, 'dummy', 'dummy', s.c_stock_type, "
         "s.vc_inter_code, 1000, 10, 10000, '1', '1', '1') / 10000 as en_buy_direction, "
         "sf_fee_total(" + ids + ", s.c_market_no, 'dummy', 'dummy', s.c_stock_type, "
         "s.vc_inter_code, 1000, 10, 10000, '1', '1', '2') / 10000 as en_Sale_direction "
         "from (select c_stock_type, max(vc_inter_code) as vc_inter_code, c_market_no "
         "from tstockinfo where c_market_no in ('1', '2') and c_stock_type in ('1', '2', 'F') "
         "group by c_stock_type, c_market_no) s "
         "union all "
         "select y.c_stock_type, y.c_market_no, x.vc_inter_code, "
         "sf_fee_total(" + ids + ", y.c_market_no, 'dummy', 'dummy', y.c_stock_type, "
         "x.vc_inter_code, 1000, 10, (10000 * x.l_multiple), '4', '1', '1', 0, 0, 0, "
         "x.l_kind_no, '0') / (10000 * x.l_multiple) as en_buy_direction, "
         "sf_fee_total(" + ids + ", y.c_market_no, 'dummy', 'dummy', y.c_stock_type, "
         "x.vc_inter_code, 1000, 10, (10000 * x.l_multiple), '4', '1', '2', 0, 0, 0, "
         "x.l_kind_no, '0') / (10000 * x.l_multiple) as en_Sale_direction "
         "from tfuturesinfo x join tstockinfo y on x.vc_inter_code = y.vc_inter_code "
         "where x.c_status in ('1', '2')";
}

}  // namespace

// The table is held by pointer and never deleted, so no destructor runs at exit and late callers
// still find it valid. Callers get the live object and change it in place.
FeeRatioTable& GetFeeRatioTable() {
  static FeeRatioTable* table = new FeeRatioTable();  // lives to the end of the process
  return *table;
}

int getMultipleByIndex(const std::string& indexCode) {
  int multiple = 0;
  std::string ignored;  // the plain form's failure is its 0
  return getMultipleByIndex(indexCode, multiple, ignored) == 0 ? multiple : 0;
}

int getMultipleByIndex(const std::string& indexCode, int& multiple, std::string& message) {
  multiple = 0;
  // An empty code is logged but counts as "none": it returns 0 with a multiple of 0 and leaves the
  // message untouched, without running a query.
  if (indexCode.empty()) {
    KX_ERROR("[getMultipleByIndex]未传入目标指数：szTargetInterCode =%s", indexCode.c_str());
    return 0;
  }
  // No order is given, so any one contract of the index may answer; this relies on an index's
  // contracts sharing one multiple.
  const std::string sql = "select tfs.l_multiple from tfuturesinfo tfs where tfs.vc_target_code = ? limit 1";
  ResultSet rs;
  std::string error;
  const bool queried = QueryRows(sql, {indexCode}, rs, error) == 0;
  if (!queried || rs.IsEof()) {
    // No contract of the index reads as a failure with an empty reason.
    KX_ERROR("[getMultipleByIndex]执行SQL出错：%s\nSQL=%s", queried ? "" : error.c_str(), sql.c_str());
    // An index without contracts shares the log line above with a failed query, but only the
    // failed query returns -1.
    if (queried) return 0;
    message = "查询合约乘数失败:" + error;
    return -1;
  }
  multiple = rs.IntOf("l_multiple");
  return 0;
}

double getDepositRatio(const std::string& interCode, const std::string& stockholderId,
                       const std::string& direction) {
  double ratio = 0;
  std::string ignored;  // the plain form's failure is its 0
  return getDepositRatio(interCode, stockholderId, direction, ratio, ignored) == 0 ? ratio : 0;
}

int getDepositRatio(const std::string& interCode, const std::string& stockholderId,
                    const std::string& direction, double& ratio, std::string& message) {
  ratio = 0;
  const std::string sql =
      "select vc_stockholder_id, en_ratio, en_sale_ratio, vc_inter_code, vc_broker_no "
      "from tfuturedepositratio where vc_inter_code = ? and (vc_stockholder_id = '-1' or "
      "vc_stockholder_id = ?) order by vc_stockholder_id, vc_broker_no";
  KX_DEBUG("[getDepositRatio]取保证金比例SQL = %s", sql.c_str());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {interCode, stockholderId}, rs, error) != 0) {
    KX_ERROR("[getDepositRatio]执行SQL出错：%s\nSQL=%s", error.c_str(), sql.c_str());
    message = "查询保证金比例失败:" + error;
    return -1;
  }
  if (!rs.IsEof()) {
    // The first row seeds both ratios and the loop replaces them if the account has a row of its
    // own, so the seed survives only when every row is the '-1' default. The sort by broker makes
    // the first match the one to keep. With rows '-1' 0.12, A 0.10 and A 0.11, account A gets 0.10
    // and account B gets 0.12.
    double buy = rs.RealOf("en_ratio");
    double sell = rs.RealOf("en_sale_ratio");
    for (; !rs.IsEof(); rs.Next()) {
      if (rs.TextOf("vc_stockholder_id") != stockholderId) continue;
      buy = rs.RealOf("en_ratio");
      sell = rs.RealOf("en_sale_ratio");
      break;
    }
    // Any direction other than "1" or "2" leaves the ratio at 0 and still returns success.
    if (direction == "1") ratio = buy;
    if (direction == "2") ratio = sell;
    return 0;
  }
  const std::string fallback = "select t.vc_value from tsysparameter t where t.l_serial_no = ?";
  ResultSet parameter;
  if (QueryRows(fallback, {kMarginFallbackParameter}, parameter, error) != 0) {
    KX_ERROR("[getDepositRatio]执行SQL出错：%s\nSQL=%s", error.c_str(), fallback.c_str());
    message = "查询保证金比例失败:" + error;
    return -1;
  }
  // The parameter applies whatever the direction: a value of 12 gives 0.12. Without a parameter
  // row the ratio stays 0, which is not a failure.
  if (!parameter.IsEof()) ratio = parameter.RealOf("vc_value") / 100;
  return 0;
}

double getFeeRatio(const std::string& marketNo, const std::string& stockType,
                   const std::string& direction, const std::string& interCode) {
  double ratio = 0;
  std::string ignored;  // the plain form's failure is its 0
  return getFeeRatio(marketNo, stockType, direction, interCode, ratio, ignored) == 0 ? ratio : 0;
}

int getFeeRatio(const std::string& marketNo, const std::string& stockType,
                const std::string& direction, const std::string& interCode, double& ratio,
                std::string& message) {
  ratio = 0;
  FeeRatioTable& table = GetFeeRatioTable();
  // An empty table never counts as current, even with today's stamp, so a fee query that returned
  // no rows is run again on the next call.
  if (table.rows.RowCount() > 0 && table.stamp == GetTodayMonthDay()) {
    ratio = getFeeRatioFromTable(marketNo, stockType, direction, interCode);
    return 0;
  }
  // The fees are computed for a single combination, taken from the lowest fund id among those with
  // status '1' that pass the rights filter.
  const std::string combiSql = "select t.l_fund_id, t.l_combi_id from tcombi t where "
                               "t.c_combi_status = '1' and " +
                               GetFundRightsFilter(3, "t.l_fund_id") +
                               " order by t.l_fund_id limit 1";
  ResultSet combi;
  std::string error;
  if (QueryRows(combiSql, {}, combi, error) != 0) {
    KX_ERROR("[getFeeRatio]查询基金组合出错：%s\nSQL=%s", error.c_str(), combiSql.c_str());
    message = "查询交易费率失败:" + error;
    return -1;
  }
  // Without a combination the caller may see, there is no fee to compute.
  if (combi.IsEof()) return 0;
  const std::string feeSql = FeeQuery(combi.IntOf("l_fund_id"), combi.IntOf("l_combi_id"));
  table.stamp = GetTodayMonthDay();
  ResultSet rows;
  if (QueryRows(feeSql, {}, rows, error) != 0) {
    KX_ERROR("[getFeeRatio]执行SQL出错：%s\nSQL=%s", error.c_str(), feeSql.c_str());
    message = "查询交易费率失败:" + error;
    return -1;
  }
  table.rows = std::move(rows);
  ratio = getFeeRatioFromTable(marketNo, stockType, direction, interCode);
  return 0;
}

// Reads whatever the table holds without checking its stamp or filling it, so getFeeRatio is the
// entry point when the rows must be today's. An empty table or no matching row gives 0.
double getFeeRatioFromTable(const std::string& marketNo, const std::string& stockType,
                            const std::string& direction, const std::string& interCode) {
  ResultSet& rows = GetFeeRatioTable().rows;
  if (rows.RowCount() == 0) return 0;
  const bool futures = !marketNo.empty() && marketNo[0] == '7';
  const bool buying = !direction.empty() && direction[0] == '1';
  // The cursor belongs to the shared table and stays where the previous lookup stopped, so without
  // the rewind earlier rows would be missed.
  rows.Rewind();
  for (; !rows.IsEof(); rows.Next()) {
    if (rows.TextOf("c_market_no") != marketNo || rows.TextOf("c_stock_type") != stockType) continue;
    // Only futures are matched by code. Other securities have one representative row per type and
    // market, whose code is rarely the one asked for, so comparing it would turn most lookups into
    // 0.
    if (futures && rows.TextOf("vc_inter_code") != interCode) continue;
    // Any direction that does not start with '1', including an empty one, reads the sale column.
    return rows.RealOf(buying ? "en_buy_direction" : "en_Sale_direction");
  }
  return 0;
}

std::string GetTodayMonthDay() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  // tm_mon counts from 0, hence the + 1; 7 March gives "0307". Zero padding keeps the text at four
  // digits, so 11 January ("0111") and 1 November ("1101") stay distinct as stamps.
  std::snprintf(text, sizeof text, "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
  return text;
}
