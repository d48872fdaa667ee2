/*
 * Checks the parsers that turn text into integers, reals, amounts and dates, and the calendar
 * check on plain integers. A parser answers with a value only when the whole text is a number in
 * range; otherwise it gives nullopt, so bad input cannot pass for 0 or for a shortened number.
 */
#include "infra/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "infra/kx_date.h"

namespace {

// Blanks around the number are allowed, blanks inside it are not, and one sign at most. The limits
// of int64_t parse, while one above the maximum is refused and not clamped.
TEST(NumberText, Integers) {
  static const struct { const char* text; std::optional<int64_t> value; } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {" 12\t", 12},
      {"3000000000", 3000000000LL},  // atoi wraps it
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},  // atoi reads 12
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInteger(c.text), c.value);
  }
  EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
  // 4294967316 is 2^32 + 20, so cutting it to 32 bits would leave 20.
  EXPECT_EQ(ParseInt32("4294967316"), std::nullopt);  // atoi: 20
}

// Too large a value is refused, yet a tiny one such as 1e-300 is kept. Words for infinity and
// not-a-number, and hexadecimal, are refused although strtod reads them.
TEST(NumberText, Reals) {
  static const struct { const char* text; std::optional<double> value; } cases[] = {
      {"12.5", 12.5},
      {"-3", -3.0},
      {"+0.25", 0.25},
      {".5", 0.5},
      {"1e-3", 0.001},
      {"1E3", 1000.0},
      {" 2.5 ", 2.5},
      {"1e308", 1e308},
      {"1e-300", 1e-300},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"0x1p3", std::nullopt},
      {"", std::nullopt},
      {"1.5.2", std::nullopt},
      {"12,5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseReal(c.text), c.value);
  }
}

// Holdings have always been read with their decimals cut off.
TEST(NumberText, Amounts) {
  // The cut is towards zero, so -12.9 gives -12 and not -13. 9.3e18 is just past the int64_t
  // maximum of about 9.22e18 and must be refused before conversion.
  static const struct { const char* text; std::optional<int64_t> value; } cases[] = {
      {"1000", 1000},
      {"12.9", 12},
      {"-12.9", -12},
      {"3000000000", 3000000000LL},
      {"1e3", 1000},
      {"1e30", std::nullopt},
      {"9.3e18", std::nullopt},
      {"nan", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAmount(c.text), c.value);
  }
}

// Exactly eight digits are needed besides blanks, so "+2016010" fails even though it has eight
// characters. The day must also exist in its month.
TEST(NumberText, Dates) {
  static const struct { const char* text; std::optional<int32_t> value; } cases[] = {
      {"20160104", 20160104},
      {" 20160229", 20160229},  // a leap year
      {"20000229", 20000229},   // divisible by 400
      {"19000229", std::nullopt},  // divisible by 100 only
      {"20150229", std::nullopt},
      {"20160230", std::nullopt},
      {"20160431", std::nullopt},
      {"20161301", std::nullopt},
      {"20160001", std::nullopt},
      {"20160100", std::nullopt},
      {"00000101", std::nullopt},
      {"4294967296", std::nullopt},  // atoi: 0
      {"2016014", std::nullopt},
      {"2016-01-04", std::nullopt},
      {"+2016010", std::nullopt},
      {"201601041", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDate(c.text), c.value);
  }
  EXPECT_TRUE(IsCalendarDate(99991231));
  EXPECT_FALSE(IsCalendarDate(-20160104));
}

}  // namespace
