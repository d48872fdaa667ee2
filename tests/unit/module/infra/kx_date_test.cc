/*
 * Checks how CKxDate splits a yyyymmdd integer and counts days with it, with cases gathered around
 * leap days and year ends.
 */
#include "infra/kx_date.h"

#include <gtest/gtest.h>

namespace {

TEST(KxDate, SplitsTheInteger) {
  CKxDate d(20240315);
  EXPECT_EQ(d.Year(), 2024);
  EXPECT_EQ(d.Month(), 3);
  EXPECT_EQ(d.Day(), 15);
}

// March 1 shows the leap day: 31 + 29 + 1 = 61 in 2000, but 31 + 28 + 1 = 60 in 1900.
TEST(KxDate, LeapYearsAndDayOfYear) {
  static const struct { int32_t date; bool leap; int dayOfYear; } cases[] = {
      {20000301, true, 61},   // divisible by 400
      {19000301, false, 60},  // divisible by 100 only
      {20160229, true, 60},  {20150101, false, 1}, {20151231, false, 365},
      {20161231, true, 366}, {20240229, true, 60},  {21000301, false, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    CKxDate d(c.date);
    EXPECT_EQ(d.IsLeapYear(), c.leap);
    EXPECT_EQ(d.DayOfYear(), c.dayOfYear);
  }
}

// The distance has no sign and leaves out one end: equal dates give 0, and 20160228 to 20160301
// gives 2 because February 29 lies between.
TEST(KxDate, DaysBetweenInEitherOrder) {
  static const struct { int32_t from; int32_t to; int days; } cases[] = {
      {20160228, 20160301, 2}, {20150228, 20150301, 1}, {20151231, 20160101, 1},
      {20240101, 20240101, 0}, {20000101, 20010101, 366}, {19990101, 20000101, 365},
      {20180321, 20241222, 2468}, {19000228, 19000301, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(CKxDate(c.from).DaysBetween(CKxDate(c.to)), c.days);
    EXPECT_EQ(CKxDate(c.to).DaysBetween(CKxDate(c.from)), c.days);
  }
}

}  // namespace
