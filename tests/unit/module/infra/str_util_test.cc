/*
 * Checks the text and number helpers: replacement, splitting, integer formatting, rounding, the
 * near-zero test and upper-casing. The tests are independent and mostly probe edges.
 */
#include "infra/str_util.h"

#include <gtest/gtest.h>

namespace {

TEST(StrUtil, ReplaceAllScansLeftToRight) {
  static const struct { const char* text; const char* from; const char* to; const char* out; } cases[] = {
      {"a,b,c", ",", ";", "a;b;c"},
      {"aaa", "aa", "b", "ba"},          // continues after each replacement
      {"aaa", "a", "aa", "aaaaaa"},      // replacement text is not scanned again
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"{ID}-{ID}", "{ID}", "42", "42-42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.out);
  }
}

TEST(StrUtil, SeparatedField) {
  // Indexes count from 0. A negative index, one past the end and an empty field between two
  // separators all give an empty string, so the result alone cannot tell them apart.
  static const struct { const char* text; int index; const char* out; } cases[] = {
      {"if-config.db.password", 0, "if-config"}, {"if-config.db.password", 2, "password"},
      {"if-config.db.password", 3, ""},          {"a..b", 1, ""},
      {"a..b", 2, "b"},                          {"", 0, ""},
      {"trailing.", 1, ""},                      {"one", 0, "one"},
      {"one", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " #" << c.index);
    EXPECT_EQ(GetSeparatedField(c.text, '.', c.index), c.out);
  }
}

TEST(StrUtil, NumbersAndCase) {
  // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus applies.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToStr(20240102), "20240102");
  EXPECT_DOUBLE_EQ(RoundTo6(1.23456789), 1.234568);
  EXPECT_DOUBLE_EQ(RoundTo6(-0.0000004), 0.0);
  EXPECT_TRUE(IsNearZero(9.9e-8));
  EXPECT_TRUE(IsNearZero(-9.9e-8));
  // The limit is exclusive on both sides.
  EXPECT_FALSE(IsNearZero(1e-7));
  EXPECT_FALSE(IsNearZero(-1e-7));
  // Bytes above 0x7F must pass through unchanged.
  EXPECT_EQ(UpperCopy("vc_inter_code\xD5\xFD"), "VC_INTER_CODE\xD5\xFD");
  EXPECT_TRUE(EqualsUpperCased("l_Date", "L_DATE"));
  EXPECT_FALSE(EqualsUpperCased("l_date", "l_dat"));
}

}  // namespace
