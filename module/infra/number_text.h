// The one reader of the numbers a request carries: integers as 64-bit, reals as
// finite doubles, dates as yyyymmdd calendar dates. Blanks around a number are
// allowed; text that is not such a number, overflows or is out of range reads as
// no value, so that the request is refused instead of computed with a guess (the C
// runtime's atoi and atof read "3000000000" as a negative int and "abc" as 0).
#ifndef IFHEDGE_INFRA_NUMBER_TEXT_H_
#define IFHEDGE_INFRA_NUMBER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

// Decimal digits with an optional sign, within int64.
[[nodiscard]] std::optional<int64_t> ParseInteger(std::string_view text);
// The same within int32: day counts, flags, contract kinds.
[[nodiscard]] std::optional<int32_t> ParseInt32(std::string_view text);
// A decimal real ("12.5", "-3", "1e-3") whose value is finite: no nan, no inf, no
// hexadecimal form, nothing beyond the range of a double.
[[nodiscard]] std::optional<double> ParseReal(std::string_view text);
// A quantity: an integer, or a real cut toward zero to its integer part ("12.9" is
// 12, as holdings have always been read), within int64.
[[nodiscard]] std::optional<int64_t> ParseAmount(std::string_view text);
// Exactly eight digits yyyymmdd naming a day of the Gregorian calendar.
[[nodiscard]] std::optional<int32_t> ParseDate(std::string_view text);

#endif  // IFHEDGE_INFRA_NUMBER_TEXT_H_
