/*
 * Takes a tracking answer apart by plain string search and compares single elements of it, without
 * an XML parser. SplitTrackingAnswer cuts from the outside in and returns early when the frame,
 * the error element or the list is not found, so later fields keep their defaults. SchemeElement
 * picks one element out of the result through AttrOf, and ExpectSameElement cuts two elements at
 * their quotes and compares them piece by piece.
 */
#include "tracking_answer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

constexpr char kRootOpen[] = "<hedging-out>";
constexpr char kRootClose[] = "</hedging-out>";
constexpr char kListOpen[] = "<hedging>";
constexpr char kListClose[] = "</hedging>";

std::optional<double> Number(const std::string& text) {
  // Without this check "" would read as 0, because strtod stops at the start, which is also the
  // end.
  if (text.empty()) return std::nullopt;
  // strtod sets errno on overflow but does not clear it, so an old error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// The element split at its quotes: texts between values at even places, values at odd.
std::vector<std::string> Pieces(const std::string& element) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t quote; (quote = element.find('\'', start)) != std::string::npos;
       start = quote + 1) {
    pieces.push_back(element.substr(start, quote - start));
  }
  pieces.push_back(element.substr(start));
  return pieces;
}

}  // namespace

TrackingAnswer SplitTrackingAnswer(const std::string& answer) {
  TrackingAnswer parts;
  const std::size_t root = sizeof kRootOpen - 1;
  // The size check comes before the compare because the subtraction there would wrap on a short
  // answer; it also keeps the two tags from sharing characters (at least 13 + 14 = 27).
  parts.framed = answer.rfind(kRootOpen, 0) == 0 && answer.size() >= root + sizeof kRootClose - 1 &&
                 answer.compare(answer.size() - (sizeof kRootClose - 1), std::string::npos,
                                kRootClose) == 0;
  if (!parts.framed) return parts;
  const std::string body = answer.substr(root, answer.size() - root - (sizeof kRootClose - 1));
  const std::size_t error = body.find("/>");
  if (body.rfind("<ErrorMsg ", 0) != 0 || error == std::string::npos) return parts;
  parts.errorMsg = body.substr(0, error + 2);
  const std::string rest = body.substr(error + 2);
  const std::size_t list = rest.find(kListOpen);
  if (list == std::string::npos) {
    parts.stockLists = rest;
    return parts;
  }
  parts.stockLists = rest.substr(0, list);
  const std::size_t close = rest.rfind(kListClose);
  // The closing tag counts only at the very end of the answer's body; otherwise the elements are
  // read up to the end of the text and listed stays false.
  parts.listed = close != std::string::npos && close + sizeof kListClose - 1 == rest.size();
  const std::string elements = rest.substr(list + sizeof kListOpen - 1,
                                           (parts.listed ? close : rest.size()) - list -
                                               (sizeof kListOpen - 1));
  // The blank in "<hed " keeps "<hedging>" from matching. An element cut off before " />" is
  // dropped.
  for (std::size_t at = 0; (at = elements.find("<hed ", at)) != std::string::npos;) {
    const std::size_t end = elements.find(" />", at);
    if (end == std::string::npos) break;
    parts.elements.push_back(elements.substr(at, end + 3 - at));
    at = end + 3;
  }
  return parts;
}

std::vector<int> SchemeIds(const TrackingAnswer& answer) {
  std::vector<int> ids;
  for (const std::string& e : answer.elements) ids.push_back(std::atoi(AttrOf(e, "id").c_str()));
  return ids;
}

std::string SchemeElement(const TrackingAnswer& answer, int id) {
  for (const std::string& e : answer.elements) {
    if (AttrOf(e, "id") == std::to_string(id)) return e;
  }
  return {};
}

std::string AttrOf(const std::string& element, const std::string& name) {
  // The leading blank keeps a name from matching the tail of a longer one; id is found only as the
  // first attribute.
  const std::string head = (name == "id" ? "<hed " : " ") + name + "='";
  const std::size_t at = element.find(head);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + head.size();
  return element.substr(begin, element.find('\'', begin) - begin);
}

std::string WithAttr(std::string element, const std::string& name, const std::string& value) {
  const std::string head = " " + name + "='";
  const std::size_t at = element.find(head);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no attribute " << name << " in " << element;
    return element;
  }
  const std::size_t begin = at + head.size();
  return element.replace(begin, element.find('\'', begin) - begin, value);
}

void ExpectSameElement(const std::string& actual, const std::string& expected) {
  const std::vector<std::string> a = Pieces(actual);
  const std::vector<std::string> e = Pieces(expected);
  // A fatal check, since the loop indexes both vectors by the size of one.
  ASSERT_EQ(a.size(), e.size()) << actual << "\n expected\n" << expected;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(a[i], e[i]) << "between values " << i / 2 << " and " << i / 2 + 1;
      continue;
    }
    if (a[i] == e[i]) continue;
    const std::optional<double> x = Number(a[i]);
    const std::optional<double> y = Number(e[i]);
    const std::string& name = e[i - 1];
    if (x && y) {
      // The relative part matters for large figures: at 1e9 it adds 0.001 to the 2e-6.
      EXPECT_NEAR(*x, *y, 2e-6 + 1e-12 * std::fabs(*y)) << name;
    } else {
      EXPECT_EQ(a[i], e[i]) << name;
    }
  }
}
