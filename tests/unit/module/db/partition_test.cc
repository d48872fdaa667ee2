#include <gtest/gtest.h>

#include "db/quote_import.h"

namespace {

TEST(QuotePartitions, TargetOfADate) {
  static const struct { int32_t date; int32_t target; } cases[] = {
      {20091231, 0}, {19900101, 0}, {20100101, 1}, {20100630, 1}, {20100701, 2},
      {20101231, 2}, {20110101, 3}, {20110630, 3}, {20110701, 4}, {20111115, 4},
      {20241222, 30}, {20240101, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(PartitionTarget(c.date), c.target);
  }
}

// Each partition ends where the next half-year starts, so a date always lies below
// its target's bound and at or above the bound before it.
TEST(QuotePartitions, BoundsFollowHalfYears) {
  static const struct { int32_t partition; int32_t bound; } cases[] = {
      {0, 20100101}, {1, 20100701}, {2, 20110101}, {3, 20110701}, {4, 20120101},
      {29, 20240701}, {30, 20250101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partition);
    EXPECT_EQ(PartitionBound(c.partition), c.bound);
  }
  for (int32_t date : {20100101, 20100630, 20100701, 20111231, 20240630, 20240701}) {
    SCOPED_TRACE(date);
    const int32_t p = PartitionTarget(date);
    EXPECT_LT(date, PartitionBound(p));
    EXPECT_GE(date, PartitionBound(p - 1));
  }
}

}  // namespace
