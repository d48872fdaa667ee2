// Reading hedging_tracking answers in the tests (in process and through the host):
// the answer's parts, a scheme's hed element, and the comparison of an element with
// one computed elsewhere.
#ifndef IFHEDGE_TESTS_UNIT_MODULE_TRACKING_TRACKING_ANSWER_H_
#define IFHEDGE_TESTS_UNIT_MODULE_TRACKING_TRACKING_ANSWER_H_

#include <string>
#include <vector>

#include "db_env.h"

struct TrackingAnswer {
  bool framed = false;     // <hedging-out> ... </hedging-out> around the rest
  std::string errorMsg;    // the ErrorMsg element
  std::string stockLists;  // what stands between the ErrorMsg and <hedging>
  bool listed = false;     // a <hedging> ... </hedging> part is there
  std::vector<std::string> elements;  // the hed elements, in order
};

TrackingAnswer SplitTrackingAnswer(const std::string& answer);

// The ids of the answer's elements, in order.
std::vector<int> SchemeIds(const TrackingAnswer& answer);
// The element of scheme `id`, "" when there is none.
std::string SchemeElement(const TrackingAnswer& answer, int id);
// The value of attribute `name` (written as the element writes it, blanks included),
// "" when the element has none.
std::string AttrOf(const std::string& element, const std::string& name);
// `element` with the value of attribute `name` replaced.
std::string WithAttr(std::string element, const std::string& name, const std::string& value);

// The texts between the values (names, blanks, quotes) byte for byte; each value as
// text, or within 2e-6 where both read as numbers (the six decimals of two
// computations of the same figure in other orders of summation).
void ExpectSameElement(const std::string& actual, const std::string& expected);

#endif  // IFHEDGE_TESTS_UNIT_MODULE_TRACKING_TRACKING_ANSWER_H_
