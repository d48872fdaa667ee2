// The exchanges' calendar of the demo data set. The holiday dates are approximate:
// the rules below follow the pattern of the Shanghai and Shenzhen exchanges' closures
// (New Year, Spring Festival week, Qingming, Labour Day, Dragon Boat, Mid-Autumn,
// National Day week) without the year-by-year decisions of the State Council. The
// lunar festivals are placed at a fixed distance from the Spring Festival, which is
// right in most years and about a month off in years with a leap lunar month.
#include "schema/demo/calendar.h"

#include <array>
#include <cstdio>

namespace ifdb::demo {
namespace {

int YearOf(int date) { return date / 10000; }
int MonthOf(int date) { return date / 100 % 100; }
int DayOf(int date) { return date % 100; }
int MakeDate(int year, int month, int day) { return year * 10000 + month * 100 + day; }

// The first day of the Spring Festival (lunar new year), as mmdd, from 2000 on.
constexpr std::array<int, kLastCalendarYear - kFirstCalendarYear + 1> kSpringFestival = {
    205, 124, 212, 201, 122, 209, 129, 218, 207, 126,  // 2000-2009
    214, 203, 123, 210, 131, 219, 208, 128, 216, 205,  // 2010-2019
    125, 212, 201, 122, 210, 129, 217, 206, 126, 213,  // 2020-2029
    203, 123, 211, 131, 219, 208, 128, 215, 204, 124,  // 2030-2039
    212, 201,                                          // 2040-2041
};

// Distances of the lunar festivals from the Spring Festival, in days (approximate).
constexpr int kDragonBoatOffset = 121;
constexpr int kMidAutumnOffset = 220;
// The Spring Festival closure: from its eve for eight days.
constexpr int kSpringFestivalFirst = -1;
constexpr int kSpringFestivalLast = 6;

int SpringFestival(int year) {
  if (year < kFirstCalendarYear || year > kLastCalendarYear) return MakeDate(year, 2, 1);
  const int mmdd = kSpringFestival[static_cast<size_t>(year - kFirstCalendarYear)];
  return MakeDate(year, mmdd / 100, mmdd % 100);
}

// A one-day holiday that falls on a weekend is made up on the Monday after.
int ObservedDay(int date) {
  switch (Weekday(date)) {
    case 6:
      return AddDays(date, 2);
    case 0:
      return AddDays(date, 1);
    default:
      return date;
  }
}

bool InSpan(int date, int first, int last) { return date >= first && date <= last; }

}  // namespace

bool IsValidDate(int date) {
  const int year = YearOf(date);
  const int month = MonthOf(date);
  const int day = DayOf(date);
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= LastDayOfMonth(year, month);
}

int64_t DayNumber(int date) {
  // Days from civil (H. Hinnant's algorithm).
  int64_t y = YearOf(date);
  const int64_t m = MonthOf(date);
  const int64_t d = DayOf(date);
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DateOfDayNumber(int64_t day) {
  const int64_t z = day + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return static_cast<int>(y * 10000 + m * 100 + d);
}

int AddDays(int date, int days) { return DateOfDayNumber(DayNumber(date) + days); }

int Weekday(int date) {
  // 1970-01-01 was a Thursday.
  const int64_t w = (DayNumber(date) + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int LastDayOfMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsExchangeHoliday(int date) {
  const int year = YearOf(date);
  const int month = MonthOf(date);
  const int day = DayOf(date);
  if (ObservedDay(MakeDate(year, 1, 1)) == date || (month == 1 && day == 1)) return true;
  const int festival = SpringFestival(year);
  if (InSpan(date, AddDays(festival, kSpringFestivalFirst),
             AddDays(festival, kSpringFestivalLast))) {
    return true;
  }
  // Qingming is April 4 or 5; the split by year follows the 2010s and 2020s.
  const int qingming = MakeDate(year, 4, year % 4 <= 1 ? 4 : 5);
  if (ObservedDay(qingming) == date) return true;
  if (month == 5 && day <= 3) return true;
  if (ObservedDay(AddDays(festival, kDragonBoatOffset)) == date) return true;
  if (ObservedDay(AddDays(festival, kMidAutumnOffset)) == date) return true;
  return month == 10 && day <= 7;
}

bool IsTradingDay(int date) {
  const int weekday = Weekday(date);
  return weekday != 0 && weekday != 6 && !IsExchangeHoliday(date);
}

int TradingDayOnOrAfter(int date) {
  while (!IsTradingDay(date)) date = AddDays(date, 1);
  return date;
}

int ThirdFriday(int year, int month) {
  const int first = Weekday(MakeDate(year, month, 1));
  return MakeDate(year, month, first == 6 ? 21 : 20 - first);
}

int SettlementDay(int year, int month) { return TradingDayOnOrAfter(ThirdFriday(year, month)); }

ContractMonth ListedContract(int date, int kind) {
  int year = YearOf(date);
  int month = MonthOf(date);
  if (SettlementDay(year, month) < date) {
    ++month;
    if (month == 13) {
      month = 1;
      ++year;
    }
  }
  switch (kind) {
    case 1:
      month += 1;
      break;
    case 2:
      month += 4 - (month + 1) % 3;
      break;
    case 3:
      month += 7 - (month + 1) % 3;
      break;
    default:
      break;
  }
  if (month > 12) {
    month -= 12;
    ++year;
  }
  return {year, month};
}

std::string ContractReportCode(std::string_view prefix, ContractMonth month) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d", month.year % 100, month.month);
  return std::string(prefix) + text;
}

std::string ContractCode(std::string_view prefix, ContractMonth month) {
  return ContractReportCode(prefix, month) + "ZJ";
}

}  // namespace ifdb::demo
