// The SQL texts of the module's quote queries (tcl_quote and the history tables),
// built here so that the code that runs them and the plan tests read the same text.
// docs/database.md ("Quote queries") says which shapes plan well on both backends
// and why; a new quote query follows it and gets its builder here.
//
// Codes reach SQL as bound `?` parameters, in the order the caller passes them;
// dates are integers written into the text.
#ifndef IFHEDGE_MARKETDATA_QUOTE_SQL_H_
#define IFHEDGE_MARKETDATA_QUOTE_SQL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Prices of `codeCount` securities (the parameters) on the trading days of
// [beginDate, endDate]: l_date, vc_inter_code, en_presettle_price, en_settle_price
// (settlement prices for futures, market '7'; closes otherwise). No order.
std::string StocksQuoteSql(int beginDate, int endDate, std::size_t codeCount);

// The history rows of one security (the parameter) on the listed dates. No order.
std::string HistoryQuoteSql(const std::vector<int32_t>& dates);

// Every index futures row (c_stock_type 'R') of [oldestDate, newestDate] with its
// close-to-close yield, most recent date first, then by code.
std::string FutureQuoteSql(int newestDate, int oldestDate);

// The history and settlement prices of one contract (the parameter) on one date.
std::string FutureHistorySql(int date);

// A contract's basis on one date: en_basis, its settlement price less the index's
// close. Parameters: the contract, the index. No row when either quote is missing.
std::string BasisSql(int date);

// The basis of `codeCount` contracts (the first parameters) against the index (the
// last one) on every day of [beginDate, endDate] where both are quoted: l_date,
// vc_inter_code, en_basis, computed as BasisSql does. No order.
std::string BasisWindowSql(int beginDate, int endDate, std::size_t codeCount);

// The traded volume of one contract (the parameter) on one date: l_market_deal_amount.
std::string DealAmountSql(int date);

// Every index futures row (c_stock_type 'R') from firstDate up to, not including,
// beforeDate: l_date, vc_inter_code, l_market_deal_amount, most recent date first.
std::string FutureVolumesSql(int firstDate, int beforeDate);

// The trend analysis's positions of a scheme's instance (its current and history
// holdings, the history after the start date, which is bound twice), futures rows by
// contract and account, every other market's rows of a day in one group:
// l_date, vc_inter_code, c_market_no, vc_stockholder_id, c_position_flag, en_buy_fee,
// en_buy_balance, en_begin_buy_invest, en_acc_profit, en_cost, en_market_value, by date.
std::string TrendPositionSql(int schemeId);

// A long scheme's purchase list by day (its history from the start date on, which is
// bound twice, and its current rows): l_date, todayProfit, totalProfit, todayCost,
// todayProfitRatio, enUnfinMarketValue, totalCost, by date; the two parts are not
// merged, so a date may come twice.
std::string LongHedgeStockSql(int schemeId);

// The internal code of the share of a dated purchase-list row `row` (an alias with
// vc_report_code, c_market_no, l_date): its code of that day in thisstockinfo, else
// today's in tstockinfo, else null. Both tables are probed by their report-code index.
std::string PastShareCode(const std::string& row);

// A long scheme's purchase list of a past day (the parameter): vc_inter_code (by
// PastShareCode; a row whose share neither table names is left out), l_hed_amount (the
// amount still to buy). The scheme number is an integer in the text. No order.
std::string PastPurchaseListSql(int schemeId);

// The history days (after the start date, the parameter, four times) on which a scheme's
// positions or, for a long scheme, its purchase list hold a security that tcl_quote
// has no price for (no row, or both prices 0): vc_inter_code, c_market_no, l_date,
// ordered by code and date. A purchase-list row is named by PastShareCode; a row whose
// share neither table names is left out.
std::string SchemeQuoteGapsSql(int schemeId);

// Scheme tracking (module/tracking/).

// The day price of `codeCount` securities (the parameters) on every day of
// [beginDate, endDate] they are quoted: vc_inter_code, l_date, en_close_price (the
// settlement price, the close when there is none). No order.
std::string DayPricesSql(int beginDate, int endDate, std::size_t codeCount);

// The index and multiple of `codeCount` contracts (the parameters) on each day of
// [beginDate, endDate] they have a history row: vc_inter_code, l_date, vc_target_code,
// l_multiple.
std::string HisFuturesIndexSql(int beginDate, int endDate, std::size_t codeCount);

// The multiples of `codeCount` contracts (the parameters, twice): vc_inter_code, l_date,
// l_multiple, l_today; l_today 0 for their history rows of [beginDate, endDate], 1 for
// today's rows, whose l_date is the system date. No order.
std::string FuturesMultipleSql(int beginDate, int endDate, std::size_t codeCount);

// A long scheme's stock side by date: l_date, todayProfit, todayCost, totalProfit,
// todayProfitRatio (todayProfit / todayCost to two decimals, 0 without a cost),
// enUnfinMarketValue; ordered by date. The history form reads the purchase list's
// history of [firstDate, lastDate] priced by the day's quotes (whether or not the share
// is still listed), the other today's list priced by tstockinfo. The scheme number is an
// integer in the text.
std::string LongStockHistorySql(int32_t schemeId, int firstDate, int lastDate);
std::string LongStockTodaySql(int32_t schemeId);

// A long scheme's futures side by date: l_date, en_market_value, en_today_profit,
// en_total_profit, en_buy_balance, en_desposit_buy, en_desposit_market_value; ordered
// by date. The history form reads the futures rows (market '7') of the scheme's instance
// of [firstDate, lastDate] priced by the day's quotes, each contract with its multiple of
// that day (thisfuturesinfo), else today's (tfuturesinfo), else 1; it answers by date and
// contract (vc_inter_code), with l_no_multiple 1 for a contract neither table has a
// multiple of, ordered by date and contract. The other form reads today's holdings
// priced by tfuturesinfo. The margin ratios are those of the scheme's fund. The numbers
// are integers in the text.
std::string LongFuturesHistorySql(int32_t instanceId, int32_t fundId, int firstDate,
                                  int lastDate);
std::string LongFuturesTodaySql(int32_t instanceId, int32_t fundId);

#endif  // IFHEDGE_MARKETDATA_QUOTE_SQL_H_
