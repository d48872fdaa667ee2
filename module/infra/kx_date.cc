/*
 * Validates yyyymmdd integers and counts the days between two dates from whole years plus the
 * difference of their days of the year.
 */
#include "infra/kx_date.h"

namespace {

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool IsCalendarDate(int32_t yyyymmdd) {
  static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int32_t year = yyyymmdd / 10000;
  const int32_t month = (yyyymmdd / 100) % 100;
  const int32_t day = yyyymmdd % 100;
  if (yyyymmdd < 0 || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // The table is indexed only after the month is known to be 1 to 12.
  const int32_t last = kDaysInMonth[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  return day <= last;
}

bool CKxDate::IsLeapYear() const { return IsLeap(year_); }

int CKxDate::DayOfYear() const {
  const int before = (month_ >= 1 && month_ <= 12) ? kDaysBeforeMonth[month_ - 1] : 0;
  // The table gives February 28 days, so 1 March 2024 is 59 + 1 + 1 = 61.
  return before + day_ + ((month_ >= 3 && IsLeapYear()) ? 1 : 0);
}

bool CKxDate::IsBefore(const CKxDate& other) const {
  if (year_ != other.year_) return year_ < other.year_;
  if (month_ != other.month_) return month_ < other.month_;
  return day_ < other.day_;
}

int CKxDate::DaysBetween(const CKxDate& other) const {
  // Swaps the operands at most once, so the loop below runs forwards.
  if (other.IsBefore(*this)) return other.DaysBetween(*this);
  int days = 0;
  for (int32_t y = year_; y < other.year_; ++y) days += IsLeap(y) ? 366 : 365;
  // From 20231231 to 20240301: 365 + 61 - 365 = 61.
  return days + other.DayOfYear() - DayOfYear();
}
