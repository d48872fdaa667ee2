// Pieces the analyses' business functions share: the end-of-request clean-up of the
// sample calendar, the answer frame with its ErrorMsg element, the reading of request
// attributes, and the error record of a failed series loader.
#ifndef IFHEDGE_ANALYSIS_ANALYSIS_SUPPORT_H_
#define IFHEDGE_ANALYSIS_ANALYSIS_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/xml_doc.h"

class CHedgingManager;

// Sets the sample calendar to the trading days from `from` to `to`, or to the last
// `days` of them: false, with the last-error record (-1, "取抽样日期失败:" + why) set
// and "[CHedgingManager::FUNCTION]取日期失败:why" logged, when the calendar cannot.
[[nodiscard]] bool SetSampleWindow(int32_t from, int32_t to, const char* function);
[[nodiscard]] bool SetSampleWindow(int days, const char* function);

// The stock value a hedge is sized against: false, with the last-error record (-1,
// "套保证券市值为0!" or "套保证券市值必须大于0!") set and "[CHedgingManager::FUNCTION]" and
// that text logged, when it is 0 or less.
[[nodiscard]] bool StockValueToHedge(double sv, const char* function);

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

// A required attribute: its name, the answer's message when it is missing or does not
// read as what is asked for, and the error line, written as the prefix followed by
// the request text (null: the reader's line tag, the message, a blank and the text).
struct RequiredAttr {
  const char* name;
  const char* message;
  const char* linePrefix = nullptr;
};

// The attributes of a request's element, numbers read by the module's one number
// reader (infra/number_text.h). Each read answers false, with the last-error record
// (-1, attr.message) set and the error line written, when the attribute is missing or
// its text is not such a number (a further line then says what was wrong with it).
class RequestAttrs {
 public:
  RequestAttrs(const XmlNode* element, const char* inParam, const char* lineTag = "")
      : element_(element), inParam_(inParam), lineTag_(lineTag) {}

  [[nodiscard]] bool Text(const RequiredAttr& attr, std::string& out) const;
  [[nodiscard]] bool Date(const RequiredAttr& attr, int32_t& out) const;
  [[nodiscard]] bool Int32(const RequiredAttr& attr, int32_t& out) const;
  [[nodiscard]] bool Real(const RequiredAttr& attr, double& out) const;

 private:
  template <typename T>
  bool Number(const RequiredAttr& attr, std::optional<T> (*parse)(std::string_view),
              const char* expected, T& out) const;
  bool Missing(const RequiredAttr& attr) const;

  const XmlNode* element_;
  const char* inParam_;
  const char* lineTag_;
};

// The request's StockList (CHedgingManager::GetStockList): "" with the last-error
// record set when the element has no "stocks" child (then `missingLinePrefix` and the
// request text are logged as well) or a stock's amount is unreadable.
std::string RequestStockList(CHedgingManager& manager, const XmlNode* element,
                             const char* missingLinePrefix, const char* inParam);

// The last-error record of a portfolio or futures loader that answered `code`: missing
// history is (100, "历史数据缺失"), anything else the loader's code and message.
void SetLoaderFailure(int code, const std::string& message);

#endif  // IFHEDGE_ANALYSIS_ANALYSIS_SUPPORT_H_
