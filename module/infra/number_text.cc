/*
 * Turns text into numbers through one template that trims blanks, drops a leading plus and demands
 * that from_chars use up the rest. The public readers add their own limits on top: finiteness, the
 * int64 range after cutting, or eight digits and a calendar check. They share no state.
 */
#include "infra/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

#include "infra/kx_date.h"

namespace {

constexpr std::size_t kDateDigits = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// from_chars takes no '+': drop one that starts a number.
std::string_view DropPlus(std::string_view text) {
  // "+5" becomes "5", but "+-5" keeps its plus, so from_chars refuses it instead of reading -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  return text;
}

template <typename T>
std::optional<T> ParseWhole(std::string_view text, std::chars_format format = {}) {
  text = DropPlus(Trim(text));
  if (text.empty()) return std::nullopt;
  T value{};
  const char* end = text.data() + text.size();
  std::from_chars_result r;
  if constexpr (std::is_floating_point_v<T>) {
    r = std::from_chars(text.data(), end, value, format);
  } else {
    r = std::from_chars(text.data(), end, value, 10);
  }
  // An overflow sets ec; "12abc" sets none but stops at 'a', so the end has to be compared too.
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view text) { return ParseWhole<int64_t>(text); }

std::optional<int32_t> ParseInt32(std::string_view text) { return ParseWhole<int32_t>(text); }

std::optional<double> ParseReal(std::string_view text) {
  const std::optional<double> value = ParseWhole<double>(text, std::chars_format::general);
  // from_chars accepts "inf" and "nan" as doubles, hence the extra check.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseAmount(std::string_view text) {
  // Tried first because a double is exact only up to 2^53: 9007199254740993 would come back as
  // 9007199254740992.
  if (const std::optional<int64_t> whole = ParseInteger(text)) return whole;
  const std::optional<double> real = ParseReal(text);
  if (!real) return std::nullopt;
  const double cut = std::trunc(*real);
  // 2^63 is exact as a double; the int64 range is [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  // Casting an out-of-range double is undefined, so this test comes first. "9223372036854775808"
  // fails as an integer, reads as 2^63 and is refused here.
  if (cut >= kLimit || cut < -kLimit) return std::nullopt;
  return static_cast<int64_t>(cut);
}

std::optional<int32_t> ParseDate(std::string_view text) {
  text = Trim(text);
  if (text.size() != kDateDigits) return std::nullopt;
  // The length alone would let a sign through, as in "-1234567".
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::optional<int32_t> date = ParseWhole<int32_t>(text);
  if (!date || !IsCalendarDate(*date)) return std::nullopt;
  return date;
}
