// CKxDate: a calendar date built from a yyyymmdd integer, for counting the calendar
// days between two dates. Holds what it was built from; nothing is validated.
#ifndef IFHEDGE_INFRA_KX_DATE_H_
#define IFHEDGE_INFRA_KX_DATE_H_

#include <cstdint>

// True when yyyymmdd names a day of the Gregorian calendar (year 1 to 9999).
[[nodiscard]] bool IsCalendarDate(int32_t yyyymmdd);

class CKxDate {
 public:
  explicit CKxDate(int32_t yyyymmdd)
      : day_(yyyymmdd % 100), month_((yyyymmdd % 10000) / 100), year_(yyyymmdd / 10000) {}
  virtual ~CKxDate() = default;

  bool IsLeapYear() const;
  // 1 for 1 January. A month outside 1-12 counts no days before it.
  int DayOfYear() const;
  // Calendar days from the earlier to the later date; never negative.
  int DaysBetween(const CKxDate& other) const;

  int32_t Day() const { return day_; }
  int32_t Month() const { return month_; }
  int32_t Year() const { return year_; }

 private:
  bool IsBefore(const CKxDate& other) const;

  int32_t day_;
  int32_t month_;
  int32_t year_;
};

#endif  // IFHEDGE_INFRA_KX_DATE_H_
