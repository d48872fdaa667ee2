// The demo data set's calendar: civil date arithmetic on yyyymmdd integers, the
// exchanges' holidays (approximate rules, see calendar.cc), trading days, and the
// index futures' contract calendar as the module reads it (third-Friday settlement
// moved to the next trading day; four listed contracts a day). Pure functions, no
// state: safe from any thread.
#ifndef IFHEDGE_SCHEMA_DEMO_CALENDAR_H_
#define IFHEDGE_SCHEMA_DEMO_CALENDAR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ifdb::demo {

// The holiday rules know the Spring Festival of these years only.
inline constexpr int kFirstCalendarYear = 2000;
inline constexpr int kLastCalendarYear = 2041;

[[nodiscard]] bool IsValidDate(int date);
// Days since 1970-01-01 (negative before).
[[nodiscard]] int64_t DayNumber(int date);
[[nodiscard]] int DateOfDayNumber(int64_t day);
[[nodiscard]] int AddDays(int date, int days);
// 0 Sunday … 6 Saturday.
[[nodiscard]] int Weekday(int date);
[[nodiscard]] int LastDayOfMonth(int year, int month);

// A day the exchanges close although it is a weekday (approximate dates).
[[nodiscard]] bool IsExchangeHoliday(int date);
// A weekday that is no holiday.
[[nodiscard]] bool IsTradingDay(int date);
// `date` when it is a trading day, else the first trading day after it.
[[nodiscard]] int TradingDayOnOrAfter(int date);

// The third Friday of the month.
[[nodiscard]] int ThirdFriday(int year, int month);
// A contract month's settlement day: the third Friday, or the next trading day when
// that is a holiday.
[[nodiscard]] int SettlementDay(int year, int month);

struct ContractMonth {
  int year = 0;  // four digits
  int month = 0;

  friend bool operator==(const ContractMonth&, const ContractMonth&) = default;
};

// The contract of `kind` listed on the trading day `date`: 0 the current month, 1 the
// next month, 2 and 3 the two quarter months (March, June, September, December) after
// the next month. The current month rolls on the day after its settlement day.
[[nodiscard]] ContractMonth ListedContract(int date, int kind);

inline constexpr int kListedKinds = 4;

// "IF2412ZJ" for prefix "IF" and December 2024; the report code drops the "ZJ".
[[nodiscard]] std::string ContractCode(std::string_view prefix, ContractMonth month);
[[nodiscard]] std::string ContractReportCode(std::string_view prefix, ContractMonth month);

}  // namespace ifdb::demo

#endif  // IFHEDGE_SCHEMA_DEMO_CALENDAR_H_
