// Pieces the analyses' business functions share: the end-of-request clean-up of the
// sample calendar, the answer frame with its ErrorMsg element, the checks of required
// request attributes, and the error record of a failed series loader.
#ifndef IFHEDGE_ANALYSIS_ANALYSIS_SUPPORT_H_
#define IFHEDGE_ANALYSIS_ANALYSIS_SUPPORT_H_

#include <initializer_list>
#include <string>

#include "infra/xml_doc.h"

// Clears the sample calendar and the quote cache when the request ends, whatever way,
// so that no series filled under this request's calendar is read by the next one.
class CalendarScope {
 public:
  CalendarScope() = default;
  CalendarScope(const CalendarScope&) = delete;
  CalendarScope& operator=(const CalendarScope&) = delete;
  ~CalendarScope();
};

// "<ROOT>" + the ErrorMsg element (which resets the last-error record) + payload +
// "</ROOT>".
std::string Answer(const char* root, const std::string& payload = {});

// Parses the request into `doc` and answers its document element; null, with the
// last-error record (-1, "传入参数有误!") set and the line written as the prefix
// followed by the request text, when there is none. A malformed text throws
// rapidxml::parse_error, which the adapter answers.
const XmlNode* RequestRoot(XmlDocument& doc, const char* inParam, const char* linePrefix);

// A required attribute: its name, the answer's message when it is missing, and the
// error line, written as the prefix followed by the request text.
struct RequiredAttr {
  const char* name;
  const char* message;
  const char* linePrefix;
};

// False, with the last-error record set and the line written, at the first attribute
// the element lacks.
bool HasAll(const XmlNode* element, std::initializer_list<RequiredAttr> required,
            const char* inParam);

// The last-error record of a portfolio or futures loader that answered `code`: missing
// history is (100, "历史数据缺失"), anything else the loader's code and message.
void SetLoaderFailure(int code, const std::string& message);

#endif  // IFHEDGE_ANALYSIS_ANALYSIS_SUPPORT_H_
