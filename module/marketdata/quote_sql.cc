#include "marketdata/quote_sql.h"

#include "db/qry_sql.h"

std::string StocksQuoteSql(int beginDate, int endDate, std::size_t codeCount) {
  const std::string begin = std::to_string(beginDate);
  const std::string end = std::to_string(endDate);
  std::string sql =
      "select a.l_date, a.vc_inter_code, "
      "case when a.c_market_no = '7' then a.en_presettle_price else a.en_yesterday_close_price "
      "end as en_presettle_price, "
      "case when a.c_market_no = '7' then a.en_settle_price else a.en_close_price end as "
      "en_settle_price "
      "from tcl_quote a where a.vc_inter_code in (" + SqlMarks(codeCount);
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
      "from tcl_quote a join tcl_quote b on b.l_date = a.l_date where a.vc_inter_code in (" +
      SqlMarks(codeCount);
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

namespace {

// One position row of the trend analysis from `table` a (its scheme joined as b) with
// the price `price` and the multiple `multiple`: the columns as stored, stock rows
// folded into one group per day, and the inputs of the cost, profit and value.
std::string TrendPositionRows(const char* table, const char* price, const char* multiple) {
  const std::string futures = "case when a.c_market_no = '7' then ";
  const std::string sign = "(case when a.c_position_flag = '1' then 1 else -1 end)";
  return std::string("select a.l_date, a.en_buy_balance, a.en_buy_fee, a.en_begin_buy_invest, "
                     "a.c_market_no, a.c_position_flag, ") +
         futures + "a.vc_stockholder_id else '1' end as vc_stockholder_id, " + futures +
         "a.l_fund_id else 1 end as l_fund_id, " + futures +
         "a.l_basecombi_id else 1 end as l_basecombi_id, " + futures +
         "a.vc_inter_code else '1' end as vc_inter_code, " + sign + " as l_position_flag, " +
         "a.en_begin_invest + a.en_buy_balance + " + sign + " * a.en_buy_fee as en_gross, "
         "a.l_current_amount + a.l_dividend_right_amount as l_held, a.l_current_amount, "
         "a.l_sale_amount, a.en_begin_total_profit, a.en_shareout_right, a.en_sale_balance, "
         "a.en_sale_fee, " + price + " as en_price, " + multiple + " as l_multiple from " + table +
         " a join tcl_hedgingscheme b on a.l_batch_serial_no = b.l_instance_id ";
}

}  // namespace

std::string TrendPositionSql(int schemeId) {
  const std::string scheme =
      "b.l_scheme_id = " + std::to_string(schemeId) + " and b.c_future_type = 'R'";
  const std::string current =
      TrendPositionRows("tinstancestock", "coalesce(c.en_last_price, 0)",
                        "case when a.c_market_no = '7' then coalesce(f.l_multiple, 1) else 1 end") +
      "left join tstockinfo c on c.vc_inter_code = a.vc_inter_code "
      "left join tfuturesinfo f on f.vc_inter_code = a.vc_inter_code where " + scheme;
  // The quote's date is bounded as the position's is, so that only the partitions
  // after the start date are read. The multiple is a probe of the futures history by
  // its key for each row: joined, PostgreSQL hashes the whole table.
  const std::string history =
      TrendPositionRows("thisinstancestock",
                        "coalesce(case when c.en_settle_price = 0 then c.en_close_price else "
                        "c.en_settle_price end, 0)",
                        "coalesce((select f.l_multiple from thisfuturesinfo f where "
                        "f.vc_inter_code = a.vc_inter_code and f.l_date = a.l_date), 1)") +
      "left join tcl_quote c on c.vc_inter_code = a.vc_inter_code and c.l_date = a.l_date and "
      "c.l_date > ? where " + scheme + " and a.l_date > ?";
  const std::string valued =
      "select p.l_date, p.vc_inter_code, p.c_market_no, p.vc_stockholder_id, p.l_fund_id, "
      "p.l_basecombi_id, p.l_position_flag, p.c_position_flag, p.en_buy_fee, p.en_buy_balance, "
      "p.en_begin_buy_invest, "
      "case when p.l_current_amount + p.l_sale_amount > 0 then p.en_gross - p.l_sale_amount * "
      "p.en_gross / (p.l_current_amount + p.l_sale_amount) else p.en_gross end as en_cost, "
      "p.en_begin_total_profit + p.en_shareout_right + p.l_position_flag * (p.en_sale_balance - "
      "p.l_position_flag * p.en_sale_fee - case when p.l_held + p.l_sale_amount > 0 then "
      "p.l_sale_amount * p.en_gross / (p.l_held + p.l_sale_amount) else 0 end) as "
      "en_realized_profit, "
      "p.l_held * p.en_price * p.l_multiple as en_market_value from (" + current +
      " union all " + history + ") p";
  // Ties of a date in a fixed order, so that both backends add the rows alike.
  return "select q.l_date, q.vc_inter_code, q.c_market_no, q.vc_stockholder_id, "
         "q.c_position_flag, sum(q.en_buy_fee) as en_buy_fee, sum(q.en_buy_balance) as "
         "en_buy_balance, sum(q.en_begin_buy_invest) as en_begin_buy_invest, "
         "sum(q.l_position_flag * (q.en_market_value - q.en_cost) + q.en_realized_profit) as "
         "en_acc_profit, sum(q.en_cost) as en_cost, sum(q.en_market_value) as en_market_value "
         "from (" + valued + ") q group by q.l_date, q.vc_inter_code, q.c_market_no, "
         "q.vc_stockholder_id, q.l_fund_id, q.l_basecombi_id, q.l_position_flag, "
         "q.c_position_flag order by q.l_date, q.c_market_no, q.vc_inter_code, "
         "q.vc_stockholder_id, q.l_fund_id, q.l_basecombi_id, q.c_position_flag";
}

std::string LongHedgeStockSql(int schemeId) {
  // The scheme on both sides, so that each is read by its key.
  const std::string id = std::to_string(schemeId);
  const std::string history =
      "select a.l_date, sum(a.en_virtualprofit - a.en_pre_virtualprofit) as todayProfit, "
      "sum(a.en_virtualprofit) as totalProfit, "
      "sum((a.l_unfinished_amount + a.l_todaybuy_amount) * c.en_yesterday_close_price) as "
      "todayCost, sum(a.l_unfinished_amount * c.en_close_price) as enUnfinMarketValue, "
      "sum(a.en_real_cost) as totalCost from thiscl_longhedgestock a "
      "join tcl_hedgingscheme b on b.l_scheme_id = a.l_scheme_id "
      "join tcl_quote c on c.vc_report_code = a.vc_report_code and c.c_market_no = "
      "a.c_market_no and c.l_date = a.l_date and c.l_date >= ? "
      "where a.l_scheme_id = " + id + " and b.l_scheme_id = " + id +
      " and a.l_date >= ? group by a.l_date";
  const std::string unfinished = "a.l_unfinished_amount * d.en_last_price";
  const std::string current =
      "select a.l_date, sum(a.en_designed_cost - a.en_real_cost - " + unfinished +
      " - a.en_pre_virtualprofit), sum(a.en_designed_cost - a.en_real_cost - " + unfinished +
      "), sum((a.l_unfinished_amount + a.l_todaybuy_amount) * d.en_yesterday_close_price), "
      "sum(" + unfinished + "), sum(a.en_real_cost) from tcl_longhedgestock a "
      "join tcl_hedgingscheme b on b.l_scheme_id = a.l_scheme_id "
      "join tstockinfo d on d.vc_report_code = a.vc_report_code and d.c_market_no = "
      "a.c_market_no where a.l_scheme_id = " + id + " and b.l_scheme_id = " + id +
      " group by a.l_date";
  // PostgreSQL rounds a numeric, not a double.
  return "select t.l_date, t.todayProfit, t.totalProfit, t.todayCost, "
         "case when t.todayCost = 0 then 0 else round(cast(t.todayProfit / t.todayCost as "
         "numeric), 4) end as todayProfitRatio, t.enUnfinMarketValue, t.totalCost from (" +
         history + " union all " + current + ") t order by t.l_date";
}

std::string PastShareCode(const std::string& row) {
  const std::string report = row + ".vc_report_code";
  const std::string market = row + ".c_market_no";
  return "coalesce((select min(h.vc_inter_code) from thisstockinfo h where h.vc_report_code = " +
         report + " and h.c_market_no = " + market + " and h.l_date = " + row + ".l_date), "
         "(select s.vc_inter_code from tstockinfo s where s.vc_report_code = " + report +
         " and s.c_market_no = " + market + "))";
}

std::string PastPurchaseListSql(int schemeId) {
  return "select s.vc_inter_code, s.l_hed_amount from (select " + PastShareCode("a") +
         " as vc_inter_code, a.l_unfinished_amount as l_hed_amount from thiscl_longhedgestock a "
         "where a.l_scheme_id = " + std::to_string(schemeId) +
         " and a.l_date = ?) s where s.vc_inter_code is not null";
}

std::string SchemeQuoteGapsSql(int schemeId) {
  const std::string id = std::to_string(schemeId);
  // A stored row with both prices 0 is as good as none, as for the loaders. The quote's
  // date is bounded as the position's is, so that only the partitions after the start
  // date are read.
  const std::string priced =
      "(c.en_close_price <> 0 or c.en_yesterday_close_price <> 0 or c.en_settle_price <> 0)";
  const std::string positions =
      "select a.vc_inter_code, a.c_market_no, a.l_date from thisinstancestock a "
      "join tcl_hedgingscheme b on a.l_batch_serial_no = b.l_instance_id "
      "where b.l_scheme_id = " + id + " and b.c_future_type = 'R' and a.l_date > ? "
      "and not exists (select 1 from tcl_quote c where c.vc_inter_code = a.vc_inter_code "
      "and c.l_date = a.l_date and c.l_date > ? and " + priced + ")";
  // A past row's share by its code of that day (a share no longer listed has no row in
  // today's tstockinfo), else today's; neither names none, and the row is left out.
  const std::string purchases =
      "select " + PastShareCode("a") + " as vc_inter_code, a.c_market_no, a.l_date "
      "from thiscl_longhedgestock a where a.l_scheme_id = " + id + " and a.l_date > ? "
      "and not exists (select 1 from tcl_quote c where c.vc_report_code = a.vc_report_code "
      "and c.c_market_no = a.c_market_no and c.l_date = a.l_date and c.l_date > ? and " +
      priced + ")";
  return "select g.vc_inter_code, g.c_market_no, g.l_date from (" + positions + " union " +
         purchases + ") g where g.vc_inter_code is not null order by g.vc_inter_code, g.l_date";
}

namespace {

// A day's settlement price of tcl_quote row `q`, its close when there is none, 0
// without a row.
std::string DayPrice(const char* q) {
  const std::string p(q);
  return "(case when " + p + ".en_settle_price <> 0 then " + p + ".en_settle_price else coalesce(" +
         p + ".en_close_price, 0) end)";
}

std::string DateRange(const char* column, int firstDate, int lastDate) {
  return std::string(column) + " >= " + std::to_string(firstDate) + " and " + column +
         " <= " + std::to_string(lastDate);
}

// The stock side's sums of the rows of `from` (alias a, priced by the day's quote c or,
// today, by tstockinfo d), with the database's rounding of the day's ratio (numeric on
// PostgreSQL: half away from zero).
std::string LongStockDays(bool history, int32_t schemeId, const std::string& from,
                          const std::string& where) {
  const std::string id = std::to_string(schemeId);
  // History: the day's virtual profit as booked, the amounts at the day's closes.
  // Today: designed less real cost less what is still to buy at the latest price.
  const std::string profit =
      history ? "sum(a.en_virtualprofit - a.en_pre_virtualprofit)"
              : "sum(a.en_designed_cost - a.en_real_cost - a.l_unfinished_amount * d.en_last_price - "
                "a.en_pre_virtualprofit)";
  const std::string cost = std::string("sum((a.l_unfinished_amount + a.l_todaybuy_amount) * ") +
                           (history ? "c.en_yesterday_close_price" : "d.en_yesterday_close_price") +
                           ")";
  const std::string total =
      history ? "sum(a.en_virtualprofit)"
              : "sum(a.en_designed_cost - a.en_real_cost - a.l_unfinished_amount * d.en_last_price)";
  const std::string unfinished = std::string("sum(a.l_unfinished_amount * ") +
                                 (history ? "c.en_close_price" : "d.en_last_price") + ")";
  return "select a.l_date, " + profit + " as todayProfit, " + cost + " as todayCost, " + total +
         " as totalProfit, case when " + cost + " = 0 then 0 else round(cast(" + profit + " / " +
         cost + " as numeric), 2) end as todayProfitRatio, " + unfinished +
         " as enUnfinMarketValue from " + from + " where a.l_scheme_id = " + id + where +
         " and exists (select 1 from tcl_hedgingscheme b where b.l_scheme_id = " + id +
         ") group by a.l_date order by a.l_date";
}

// The margin ratio of holding `h` (an alias) of a scheme of fund `fundId`.
std::string HoldingRatio(int32_t fundId, const std::string& h) {
  return "sf_get_deposit_ratio(" + std::to_string(fundId) + ", " + h + ".l_basecombi_id, " + h +
         ".c_invest_type, " + h + ".vc_inter_code, " + h + ".vc_stockholder_id)";
}

// The sums both forms of the futures side take alike over holdings `h`: the buying
// balance with the fee signed by the position, the margin on the money invested.
std::string FuturesCommonSums(int32_t fundId, const std::string& h) {
  return "sum(" + h + ".en_buy_balance + case " + h + ".c_position_flag when '1' then " + h +
         ".en_buy_fee when '2' then -" + h + ".en_buy_fee else 0 end) as en_buy_balance, "
         "sum((" + h + ".en_buy_balance + " + h + ".en_buy_fee + " + h +
         ".en_begin_buy_invest) * " + HoldingRatio(fundId, h) + ") as en_desposit_buy, ";
}

}  // namespace

std::string DayPricesSql(int beginDate, int endDate, std::size_t codeCount) {
  return "select a.vc_inter_code, a.l_date, " + DayPrice("a") +
         " as en_close_price from tcl_quote a where a.vc_inter_code in (" + SqlMarks(codeCount) +
         ") and " + DateRange("a.l_date", beginDate, endDate);
}

std::string HisFuturesIndexSql(int beginDate, int endDate, std::size_t codeCount) {
  return "select a.vc_inter_code, a.l_date, a.vc_target_code, a.l_multiple from thisfuturesinfo a "
         "where a.vc_inter_code in (" + SqlMarks(codeCount) + ") and " +
         DateRange("a.l_date", beginDate, endDate);
}

std::string FuturesMultipleSql(int beginDate, int endDate, std::size_t codeCount) {
  return "select a.vc_inter_code, a.l_date, a.l_multiple, 0 as l_today from thisfuturesinfo a "
         "where a.vc_inter_code in (" + SqlMarks(codeCount) + ") and " +
         DateRange("a.l_date", beginDate, endDate) +
         " union all select b.vc_inter_code, s.l_init_date, b.l_multiple, 1 from tfuturesinfo b "
         "cross join tsysteminfo s where b.vc_inter_code in (" + SqlMarks(codeCount) + ")";
}

std::string LongStockHistorySql(int32_t schemeId, int firstDate, int lastDate) {
  // The range on both sides, so that each is read by its key within the scheme's days.
  // Nothing of today's tstockinfo: a share no longer listed has no row there.
  return LongStockDays(true, schemeId,
                       "thiscl_longhedgestock a join tcl_quote c on c.vc_report_code = "
                       "a.vc_report_code and c.c_market_no = a.c_market_no and c.l_date = a.l_date",
                       " and " + DateRange("a.l_date", firstDate, lastDate) + " and " +
                           DateRange("c.l_date", firstDate, lastDate));
}

std::string LongStockTodaySql(int32_t schemeId) {
  return LongStockDays(false, schemeId,
                       "tcl_longhedgestock a join tstockinfo d on d.vc_report_code = "
                       "a.vc_report_code and d.c_market_no = a.c_market_no",
                       "");
}

std::string LongFuturesHistorySql(int32_t instanceId, int32_t fundId, int firstDate,
                                  int lastDate) {
  // A past day's contract counts with its own multiple of that day; a contract no longer
  // listed has no row in today's tables. The multiple is a probe of each table by its
  // key (joined, PostgreSQL hashes the whole history table); null when neither has one.
  const std::string rows =
      "select a.l_date, a.vc_inter_code, a.vc_stockholder_id, a.l_basecombi_id, a.c_invest_type, "
      "a.c_position_flag, a.en_buy_balance, a.en_buy_fee, a.en_begin_buy_invest, a.en_acc_profit, "
      "a.en_pre_acc_profit, a.l_current_amount * " + DayPrice("c") + " as en_amount_value, "
      "coalesce((select f.l_multiple from thisfuturesinfo f where f.vc_inter_code = a.vc_inter_code "
      "and f.l_date = a.l_date), (select m.l_multiple from tfuturesinfo m where m.vc_inter_code = "
      "a.vc_inter_code)) as l_multiple "
      "from thisinstancestock a "
      "join tcl_quote c on c.vc_inter_code = a.vc_inter_code and c.l_date = a.l_date "
      "where a.l_batch_serial_no = " + std::to_string(instanceId) + " and a.c_market_no = '7' and " +
      DateRange("a.l_date", firstDate, lastDate) + " and " +
      DateRange("c.l_date", firstDate, lastDate);
  const std::string value = "p.en_amount_value * coalesce(p.l_multiple, 1)";
  // By date and contract, so that a contract without a multiple can be named.
  return "select p.l_date, p.vc_inter_code, coalesce(sum(" + value + "), 0) as en_market_value, "
         "sum(p.en_acc_profit - p.en_pre_acc_profit) as en_today_profit, "
         "sum(p.en_acc_profit) as en_total_profit, " + FuturesCommonSums(fundId, "p") +
         "coalesce(sum(" + value + " * " + HoldingRatio(fundId, "p") +
         "), 0) as en_desposit_market_value, "
         "max(case when p.l_multiple is null then 1 else 0 end) as l_no_multiple "
         "from (" + rows + ") p group by p.l_date, p.vc_inter_code order by p.l_date, p.vc_inter_code";
}

std::string LongFuturesTodaySql(int32_t instanceId, int32_t fundId) {
  // The position's sign, its gross cost and what the sales took of it.
  const std::string sign = "(case when a.c_position_flag = '1' then 1 else -1 end)";
  const std::string c0 = "(a.en_begin_invest + a.en_buy_balance + " + sign + " * a.en_buy_fee)";
  const std::string held = "(a.l_current_amount + a.l_sale_amount)";
  const std::string value =
      "a.l_current_amount * (case when e.en_price <> 0 then e.en_price else "
      "coalesce(d.en_last_price, 0) end) * coalesce(e.l_multiple, 1)";
  const std::string inner =
      "select a.l_date, sum(" + value + ") as en_market_value, "
      "sum(case when " + held + " = 0 then 0 else " + c0 + " * a.l_current_amount / " + held +
      " end) as en_total_cost, "
      "sum(a.en_begin_total_profit + a.en_shareout_right + " + sign + " * (a.en_sale_balance - " +
      sign + " * a.en_sale_fee - (case when " + held + " = 0 then 0 else a.l_sale_amount * " + c0 +
      " / " + held + " end))) as en_realised, "
      "sum(a.en_pre_acc_profit) as en_pre_profit, " + FuturesCommonSums(fundId, "a") +
      "sum(" + value + " * " + HoldingRatio(fundId, "a") + ") as en_desposit_market_value "
      "from tinstancestock a "
      "left join tstockinfo d on d.vc_inter_code = a.vc_inter_code "
      "join tfuturesinfo e on e.vc_inter_code = a.vc_inter_code and e.l_date = a.l_date "
      "where a.l_batch_serial_no = " + std::to_string(instanceId) + " group by a.l_date";
  return "select t.l_date, t.en_market_value, "
         "t.en_realised + t.en_market_value - t.en_total_cost - t.en_pre_profit as en_today_profit, "
         "t.en_realised + t.en_market_value - t.en_total_cost as en_total_profit, "
         "t.en_buy_balance, t.en_desposit_buy, t.en_desposit_market_value from (" +
         inner + ") t order by t.l_date";
}
