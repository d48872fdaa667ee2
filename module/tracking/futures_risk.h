// The futures margin and risk rate of a hedging scheme: the asset units that hold
// its index futures, their margin balance (from the database), the margin their
// positions occupy (from the margin service through CallService) and the ratio of
// the two. Both scheme classes carry these four functions; they differ only in the
// class name their log lines start with, so one implementation takes it as its
// first argument (kShortSchemeClass, kLongSchemeClass).
//
// Failures are not returned: the asset-unit and balance queries and the margin
// service set the last-error record and count as "0" / 0, so that the rate comes
// out lower but the scheme's other figures are still answered. No state; no lock.
#ifndef IFHEDGE_TRACKING_FUTURES_RISK_H_
#define IFHEDGE_TRACKING_FUTURES_RISK_H_

#include <cstdint>
#include <string>

inline constexpr const char* kShortSchemeClass = "CHedgingScheme";
inline constexpr const char* kLongSchemeClass = "CLongHedgingScheme";

// "0" followed by ",ID" for each asset unit holding index futures ('R') in the
// scheme's instance, in id order; "0" alone when there is none or the query failed
// (last error (-1, "查询股指期货资产单元失败")).
[[nodiscard]] std::string GetFutureAssertIds(const char* schemeClass, int32_t schemeId);

// Today's futures balance of the listed units (the leading "0" included) plus the
// day's floating profit of their lots; 0 when the query fails (last error (-1,
// "查询期货保证金余额出错")) or finds nothing.
[[nodiscard]] double GetFuturesBalance(const char* schemeClass, const std::string& assetIds);

// The margin the listed units' positions occupy, one service call per unit after
// the leading "0"; 0 for "0" without any call. A unit whose call fails or whose
// answer holds no en_holding_margin counts 0, and the last error becomes (-1,
// "查询期货保证金占用失败"): the sum then understates the margin.
[[nodiscard]] double GetFuturesDeposit(const char* schemeClass, const std::string& assetIds);

// The margin service's answer: the text of its first top-level element named
// en_holding_margin, read as a finite real. False when there is none (an element of
// that name inside another one does not count), when the text is no number or the
// answer is no XML.
[[nodiscard]] bool ReadHoldingMargin(const std::string& answer, double* margin);

// Occupied margin over balance, rounded to six decimals; 0 without index futures
// or with a balance within +-1e-7.
[[nodiscard]] double GetFutureRiskRate(const char* schemeClass, int32_t schemeId);

#endif  // IFHEDGE_TRACKING_FUTURES_RISK_H_
