/*
 * Implements the shared text and number helpers as functions without state. Those that return text
 * build a new string, so results never point into the arguments.
 */
#include "infra/str_util.h"

#include <cstdio>
#include <cstdlib>

std::string UpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsUpperCased(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string IntToStr(int32_t value) { return std::to_string(value); }

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position without moving pos, so the loop below would never
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba".
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}

std::string GetSeparatedField(std::string_view text, char separator, int index) {
  if (index < 0) return {};
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    std::size_t next = text.find(separator, start);
    if (next == std::string_view::npos) return {};
    // For "a,b,c" and index 1, start becomes 2 and the next separator is at 3, giving "b". After a
    // trailing separator start equals the size, which substr accepts and answers with "".
    start = next + 1;
  }
  std::size_t end = text.find(separator, start);
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

double RoundTo6(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  return std::atof(buf);
}

bool IsNearZero(double value) { return value > -1e-7 && value < 1e-7; }
