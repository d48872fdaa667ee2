// The futures margin and risk rate of a hedging scheme: the asset units that hold
// its index futures, their margin balance (from the database), the margin their
// positions occupy (from the margin service through CallService) and the ratio of
// the two. Both scheme classes carry these four functions; they differ only in the
// class name their log lines start with, so one implementation takes it as its
// first argument (kShortSchemeClass, kLongSchemeClass).
//
// The asset-unit and balance queries set the last-error record on failure and count
// as "0" / 0. A unit whose margin the service does not give makes the margin, and so
// the rate, unknown: the caller answers no rate rather than one of the other units.
// The only state is the caller's MarginCalls; no lock.
#ifndef IFHEDGE_TRACKING_FUTURES_RISK_H_
#define IFHEDGE_TRACKING_FUTURES_RISK_H_

#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kShortSchemeClass = "CHedgingScheme";
inline constexpr const char* kLongSchemeClass = "CLongHedgingScheme";
// The last-error text, and the scheme's remark, of a margin that could not be had.
inline constexpr const char* kDepositFailure = "查询期货保证金占用失败";

// What one request has learnt of the margin service: once a call went unanswered
// (timed out, or no connection could be made) the request calls it no more, so that
// a hung service costs the request one timeout, not one per unit. Made by the
// request and dropped with it (the next request tries again); one thread.
struct MarginCalls {
  bool unanswered = false;
};

// "0" followed by ",ID" for each asset unit holding index futures ('R') in the
// scheme's instance, in id order; "0" alone when there is none or the query failed
// (last error (-1, "查询股指期货资产单元失败")).
[[nodiscard]] std::string GetFutureAssertIds(const char* schemeClass, int32_t schemeId);

// Today's futures balance of the listed units (the leading "0" included) plus the
// day's floating profit of their lots; 0 when the query fails (last error (-1,
// "查询期货保证金余额出错")) or finds nothing.
[[nodiscard]] double GetFuturesBalance(const char* schemeClass, const std::string& assetIds);

// The margin the listed units' positions occupy, one service call per unit after
// the leading "0"; 0 for "0" without any call. Unknown when a unit's call fails or
// its answer holds no en_holding_margin (the units after a refused one are still
// asked, each refusal logged), and without any call once `calls` says the service
// went unanswered in this request (set here by a call that times out or finds no
// connection; the rest of the list is then not called). An unknown margin sets the
// last error to (-1, "查询期货保证金占用失败").
[[nodiscard]] std::optional<double> GetFuturesDeposit(const char* schemeClass,
                                                      const std::string& assetIds,
                                                      MarginCalls& calls);

// The margin service's answer: the text of its first top-level element named
// en_holding_margin, read as a finite real. False when there is none (an element of
// that name inside another one does not count), when the text is no number or the
// answer is no XML.
[[nodiscard]] bool ReadHoldingMargin(const std::string& answer, double* margin);

// Occupied margin over balance, rounded to six decimals; 0 without index futures
// or with a balance within +-1e-7 (no call then); unknown when the margin is
// (GetFuturesDeposit).
[[nodiscard]] std::optional<double> GetFutureRiskRate(const char* schemeClass, int32_t schemeId,
                                                      MarginCalls& calls);

#endif  // IFHEDGE_TRACKING_FUTURES_RISK_H_
