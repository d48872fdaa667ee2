// Reference figures of futures and securities: the contract multiple of an index's
// futures, the margin ratio of a contract for an account and direction, and the fee
// ratio of a trade. Texts from callers reach SQL as bound parameters. None of these
// sets the last-error record; 0 is their "none" answer.
//
// Each has a checked form that tells a failed query from a figure of 0: a caller whose
// answer the figure decides uses it and fails the request rather than compute with 0.
//
// The fee ratios of every stock kind and listed contract come from the database's
// sf_fee_total in one query a day, kept in the process-wide FeeRatioTable (created
// on first use, never released, not locked: one request at a time).
#ifndef IFHEDGE_MARKETDATA_REFERENCE_LOOKUPS_H_
#define IFHEDGE_MARKETDATA_REFERENCE_LOOKUPS_H_

#include <string>

#include "infra/result_set.h"

struct FeeRatioTable {
  ResultSet rows;   // c_stock_type, c_market_no, vc_inter_code, en_buy_direction, en_Sale_direction
  std::string stamp;  // "MMDD" of the local day the rows were built
};

// The process-wide table (test hook: tests may empty it).
FeeRatioTable& GetFeeRatioTable();

// The multiple of the index's futures; 0 when there is none.
int getMultipleByIndex(const std::string& indexCode);
// The margin ratio as a fraction: direction "1" buying, "2" selling; the account's
// own row beats the '-1' default, the smallest broker number wins among an account's
// rows; without rows system parameter 60213 (per cent) for both directions.
double getDepositRatio(const std::string& interCode, const std::string& stockholderId,
                       const std::string& direction);
// The fee as a fraction of the traded value; 0 when none.
double getFeeRatio(const std::string& marketNo, const std::string& stockType,
                   const std::string& direction, const std::string& interCode);
double getFeeRatioFromTable(const std::string& marketNo, const std::string& stockType,
                            const std::string& direction, const std::string& interCode);
// The checked forms: 0 with the figure (0 where the plain form finds none), or -1 when a
// query failed, with `message` saying which ("查询合约乘数失败:" and the query library's
// text, "查询保证金比例失败:…", "查询交易费率失败:…"); the error line is written as the
// plain form writes it.
[[nodiscard]] int getMultipleByIndex(const std::string& indexCode, int& multiple,
                                     std::string& message);
[[nodiscard]] int getDepositRatio(const std::string& interCode, const std::string& stockholderId,
                                  const std::string& direction, double& ratio,
                                  std::string& message);
[[nodiscard]] int getFeeRatio(const std::string& marketNo, const std::string& stockType,
                              const std::string& direction, const std::string& interCode,
                              double& ratio, std::string& message);
// Today's local month and day, "%02d%02d".
std::string GetTodayMonthDay();

#endif  // IFHEDGE_MARKETDATA_REFERENCE_LOOKUPS_H_
