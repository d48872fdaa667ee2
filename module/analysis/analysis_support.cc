/*
 * Carries an analysis request from its XML text to its framed answer. RequestRoot parses the text,
 * RequestAttrs and RequestStockList read what the element holds, and SetSampleWindow prepares the
 * shared calendar that CalendarScope clears at the end. A helper that fails leaves its reason in
 * the last-error record, and Answer later turns that record into the ErrorMsg element, so a caller
 * can simply return Answer(root) after a failure.
 */
#include "analysis/analysis_support.h"

#include "analysis/hedging_manager.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/number_text.h"
#include "marketdata/base_data_analysis.h"

namespace {

bool SampleWindowSet(int code, const std::string& message, const char* function) {
  if (code == 0) return true;
  KX_ERROR("[CHedgingManager::%s]取日期失败:%s", function, message.c_str());
  SetLastErrorMsg(-1, "取抽样日期失败:" + message);
  return false;
}

}  // namespace

bool SetSampleWindow(int32_t from, int32_t to, const char* function) {
  std::string message;
  const int code = CBaseDataAnalysis::GetInstance()->SetSampleDays(from, to, message);
  return SampleWindowSet(code, message, function);
}

bool SetSampleWindow(int days, const char* function) {
  std::string message;
  const int code = CBaseDataAnalysis::GetInstance()->SetSampleDays(days, message);
  return SampleWindowSet(code, message, function);
}

bool StockValueToHedge(double sv, const char* function) {
  if (!(sv <= 0)) return true;
  const char* text = sv == 0 ? "套保证券市值为0!" : "套保证券市值必须大于0!";
  KX_ERROR("[CHedgingManager::%s]%s", function, text);
  SetLastErrorMsg(-1, text);
  return false;
}

// Declared before the window is set, as in select_contract, it also clears the calendar when
// SetSampleWindow fails.
CalendarScope::~CalendarScope() { CBaseDataAnalysis::GetInstance()->Clear(); }

// The payload goes in as it stands, so the caller must have escaped it.
std::string Answer(const char* root, const std::string& payload) {
  return std::string("<") + root + ">" + BuildErrorMsg() + payload + "</" + root + ">";
}

// The node returned belongs to `doc`, which must outlive every read through it.
const XmlNode* RequestRoot(XmlDocument& doc, const char* inParam, const char* linePrefix) {
  doc.Parse(inParam);
  const XmlNode* root = doc.Root();
  if (root == nullptr) {
    SetLastErrorMsg(-1, "传入参数有误!");
    KX_ERROR("%s%s", linePrefix, LoggedRequest(inParam).c_str());
  }
  return root;
}

// Returns false in every case, so that a reader can log, record and fail in one return statement.
bool RequestAttrs::Missing(const RequiredAttr& attr) const {
  SetLastErrorMsg(-1, attr.message);
  if (attr.linePrefix != nullptr) {
    KX_ERROR("%s%s", attr.linePrefix, LoggedRequest(inParam_).c_str());
  } else {
    KX_ERROR("%s%s %s", lineTag_, attr.message, LoggedRequest(inParam_).c_str());
  }
  return false;
}

bool RequestAttrs::Text(const RequiredAttr& attr, std::string& out) const {
  // Only absence fails here: index='' passes as an empty string, which select_contract then
  // refuses itself.
  if (!XmlHasAttr(element_, attr.name)) return Missing(attr);
  out = XmlAttrText(element_, attr.name);
  return true;
}

template <typename T>
bool RequestAttrs::Number(const RequiredAttr& attr, std::optional<T> (*parse)(std::string_view),
                          const char* expected, T& out) const {
  if (!XmlHasAttr(element_, attr.name)) return Missing(attr);
  const std::string text = XmlAttrText(element_, attr.name);
  const std::optional<T> value = parse(text);
  if (!value) {
    KX_ERROR("[RequestAttrs::Number]%s='%s'不是%s", attr.name, LoggedRequest(text).c_str(),
             expected);
    // Unreadable text gets the same answer as a missing attribute, and `out` keeps its old value.
    return Missing(attr);
  }
  out = *value;
  return true;
}

bool RequestAttrs::Date(const RequiredAttr& attr, int32_t& out) const {
  return Number<int32_t>(attr, ParseDate, "yyyymmdd格式的日期", out);
}

bool RequestAttrs::Int32(const RequiredAttr& attr, int32_t& out) const {
  return Number<int32_t>(attr, ParseInt32, "32位整数", out);
}

bool RequestAttrs::Real(const RequiredAttr& attr, double& out) const {
  return Number<double>(attr, ParseReal, "有限的实数", out);
}

std::string RequestStockList(CHedgingManager& manager, const XmlNode* element,
                             const char* missingLinePrefix, const char* inParam) {
  std::string list = manager.GetStockList(element);
  // An empty list alone does not tell the cause, so the child is looked up before the request is
  // logged.
  if (list.empty() && XmlChild(element, "stocks") == nullptr) {
    KX_ERROR("%s%s", missingLinePrefix, LoggedRequest(inParam).c_str());
  }
  return list;
}

void SetLoaderFailure(int code, const std::string& message) {
  // With code 100 the message is a list of missing days rather than an error text; select_contract
  // sends it as the answer's payload instead.
  if (code == 100) {
    SetLastErrorMsg(100, "历史数据缺失");
  } else {
    SetLastErrorMsg(code, message);
  }
}
