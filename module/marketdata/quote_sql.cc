#include "marketdata/quote_sql.h"

std::string StocksQuoteSql(int beginDate, int endDate, std::size_t codeCount) {
  const std::string begin = std::to_string(beginDate);
  const std::string end = std::to_string(endDate);
  std::string sql =
      "select a.l_date, a.vc_inter_code, "
      "case when a.c_market_no = '7' then a.en_presettle_price else a.en_yesterday_close_price "
      "end as en_presettle_price, "
      "case when a.c_market_no = '7' then a.en_settle_price else a.en_close_price end as "
      "en_settle_price "
      "from tcl_quote a where a.vc_inter_code in (";
  for (std::size_t i = 0; i < codeCount; ++i) sql += i == 0 ? "?" : ", ?";
  // The trading days as a subquery, not a join: a join lets SQLite take the calendar
  // as the outer loop and probe the key once per day and code; this way each code's
  // date range is read in key order and the days are a list built once.
  sql += ") and a.l_date >= " + begin + " and a.l_date <= " + end +
         " and a.l_date in (select b.l_date from tmarkettradeday b "
         "where b.vc_tradeday_type = '00' and b.c_trade_flag = '1' and b.l_date >= " +
         begin + " and b.l_date <= " + end + ")";
  return sql;
}

std::string HistoryQuoteSql(const std::vector<int32_t>& dates) {
  std::string sql =
      "select a.l_date, a.c_market_no, a.vc_report_code, a.c_stop_flag, "
      "a.en_yesterday_close_price, a.en_open_price, a.en_last_price, a.en_max_price, "
      "a.en_min_price, a.l_market_deal_amount, a.en_market_deal_balance, a.l_total_amount, "
      "a.l_turnover_amount, a.c_stock_type from thisstockinfo a "
      "where a.vc_inter_code = ? and a.l_date in (";
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (i != 0) sql += ", ";
    sql += std::to_string(dates[i]);
  }
  sql += ")";
  return sql;
}

std::string FutureQuoteSql(int newestDate, int oldestDate) {
  return "select a.l_date, a.vc_inter_code, a.en_yesterday_close_price, a.en_close_price, "
         "case when a.en_yesterday_close_price = 0 then 0 else (a.en_close_price - "
         "a.en_yesterday_close_price) / a.en_yesterday_close_price end as en_yield "
         "from tcl_quote a where a.c_stock_type = 'R' and a.l_date <= " +
         std::to_string(newestDate) + " and a.l_date >= " + std::to_string(oldestDate) +
         " order by a.l_date desc, a.vc_inter_code";
}

std::string FutureHistorySql(int date) {
  return "select a.l_date, a.c_market_no, a.vc_report_code, a.c_stock_type, a.c_stop_flag, "
         "a.en_yesterday_close_price, a.en_open_price, a.en_max_price, a.en_min_price, "
         "a.l_market_deal_amount, a.en_market_deal_balance, a.l_total_amount, "
         "a.l_turnover_amount, a.en_last_price, b.en_price, b.en_pre_price "
         "from thisstockinfo a join thisfuturesinfo b on a.vc_inter_code = b.vc_inter_code "
         "and a.l_date = b.l_date where a.l_date = " +
         std::to_string(date) + " and a.vc_inter_code = ?";
}

std::string BasisSql(int date) {
  const std::string day = std::to_string(date);
  return "select a.en_settle_price - b.en_close_price as en_basis from tcl_quote a "
         "join tcl_quote b on b.l_date = a.l_date "
         "where a.vc_inter_code = ? and a.l_date = " + day + " and b.vc_inter_code = ? and "
         "b.l_date = " + day;
}

std::string BasisWindowSql(int beginDate, int endDate, std::size_t codeCount) {
  const std::string begin = std::to_string(beginDate);
  const std::string end = std::to_string(endDate);
  std::string sql =
      "select a.l_date, a.vc_inter_code, a.en_settle_price - b.en_close_price as en_basis "
      "from tcl_quote a join tcl_quote b on b.l_date = a.l_date where a.vc_inter_code in (";
  for (std::size_t i = 0; i < codeCount; ++i) sql += i == 0 ? "?" : ", ?";
  // The range on both sides, so that each is read by its key within the window.
  sql += ") and a.l_date >= " + begin + " and a.l_date <= " + end +
         " and b.vc_inter_code = ? and b.l_date >= " + begin + " and b.l_date <= " + end;
  return sql;
}

std::string DealAmountSql(int date) {
  return "select a.l_market_deal_amount from tcl_quote a where a.vc_inter_code = ? and "
         "a.l_date = " + std::to_string(date);
}

std::string FutureVolumesSql(int firstDate, int beforeDate) {
  return "select a.l_date, a.vc_inter_code, a.l_market_deal_amount from tcl_quote a "
         "where a.c_stock_type = 'R' and a.l_date < " + std::to_string(beforeDate) +
         " and a.l_date >= " + std::to_string(firstDate) + " order by a.l_date desc";
}
