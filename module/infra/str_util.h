// Small text and number helpers shared across the module.
#ifndef IFHEDGE_INFRA_STR_UTIL_H_
#define IFHEDGE_INFRA_STR_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when both texts are equal once upper-cased as UpperCopy does.
bool EqualsUpperCased(std::string_view a, std::string_view b);

// Copy with every ASCII letter upper-cased, byte by byte (GBK bytes stay as they are).
std::string UpperCopy(std::string_view text);

// Decimal text of an int32.
std::string IntToStr(int32_t value);

// Replaces every occurrence of `from` in `text`, left to right, continuing after each
// replacement. An empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The n-th (0-based) field of `text` split at `separator`; "" when there are fewer
// fields. The last field runs to the end of the text.
std::string GetSeparatedField(std::string_view text, char separator, int index);

// Writes `value` with six decimals and reads it back.
double RoundTo6(double value);

// True when -1e-7 < value < 1e-7.
bool IsNearZero(double value);

#endif  // IFHEDGE_INFRA_STR_UTIL_H_
