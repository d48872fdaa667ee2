// hedging_regression and time_varying: a portfolio's yields regressed on an index over
// a window, and its beta and correlation over a rolling window.
#include <cstdlib>

#include "analysis/hedging_manager.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/statistics.h"

namespace {

// Clears the sample calendar and quote cache when the request ends, whatever way.
class CalendarScope {
 public:
  CalendarScope() = default;
  CalendarScope(const CalendarScope&) = delete;
  CalendarScope& operator=(const CalendarScope&) = delete;
  ~CalendarScope() { CBaseDataAnalysis::GetInstance()->Clear(); }
};

// "<ROOT>" + ErrorMsg + payload + "</ROOT>".
std::string Answer(const char* root, const std::string& payload = {}) {
  return std::string("<") + root + ">" + BuildErrorMsg() + payload + "</" + root + ">";
}

}  // namespace

std::string CHedgingManager::hedging_regression(const char* inParam) {
  constexpr const char* kRoot = "regression-out";
  auto fail = [&](int code, const std::string& message, const char* line) {
    SetLastErrorMsg(code, message);
    if (line != nullptr) KX_ERROR(line, inParam);
    return Answer(kRoot);
  };

  XmlDocument doc;
  doc.Parse(inParam);  // a malformed request is answered by the adapter
  const XmlNode* root = doc.Root();
  if (root == nullptr) {
    return fail(-1, "传入参数有误!", "[CHedgingManager::hedging_regression]传入参数有误! %s");
  }
  if (!XmlHasAttr(root, "fromdate")) {
    return fail(-1, "未传入起始日期!", "[CHedgingManager::hedging_regression]未传入计算天数! %s");
  }
  if (!XmlHasAttr(root, "todate")) {
    return fail(-1, "未传入截止日期!", "[CHedgingManager::hedging_regression]未传入计算天数! %s");
  }
  const int fromdate = std::atoi(XmlAttrText(root, "fromdate").c_str());
  const int todate = std::atoi(XmlAttrText(root, "todate").c_str());

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CalendarScope scope;
  std::string message;
  if (calendar->SetSampleDays(fromdate, todate, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]取日期失败:%s", message.c_str());
    return fail(-1, "取抽样日期失败:" + message, nullptr);
  }
  const int n = calendar->GetSampleDayCount();
  if (!XmlHasAttr(root, "index")) {
    return fail(-1, "未传入跟踪指数!", "[CHedgingManager::hedging_regression]未传入跟踪指数! %s");
  }
  const std::string index = XmlAttrText(root, "index");
  const std::string stockList = GetStockList(root);
  if (stockList.empty()) {
    KX_ERROR("[CHedgingManager::hedging_regression]未传入套保证券列表! %s", inParam);
    return Answer(kRoot);
  }

  KX_DEBUG("[CHedgingManager::hedging_regression]开始取现货收益率！");
  message.clear();
  CBaseDataCombi combi(n, fromdate, todate);
  const int r = combi.InitPowerCombi(stockList, index, message);
  if (r == 100) {
    KX_ERROR("[CHedgingManager::hedging_regression]历史数据缺失：%s", message.c_str());
    SetLastErrorMsg(100, "历史数据缺失");
    return Answer(kRoot, message);
  }
  if (r != 0) {
    SetLastErrorMsg(r, message);
    return Answer(kRoot);
  }

  message.clear();
  KX_DEBUG("[CHedgingManager::hedging_regression]开始计算Alpha,Beta！");
  double alpha = 0, beta = 0, se = 0, corr = 0;
  if (combi.GetCombiLinearRegression(alpha, beta, se, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]线性回归出错：%s", message.c_str());
    return fail(-1, "线性回归出错", nullptr);
  }
  if (combi.GetCombiCorr(corr, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]计算相关系数出错：%s", message.c_str());
    return fail(-1, "计算相关系数出错", nullptr);
  }

  KX_DEBUG("[CHedgingManager::hedging_regression]开始输出结果！");
  std::string payload = "<regression";
  XmlAppendAttr(payload, "alpha", XmlFormatReal(alpha));
  XmlAppendAttr(payload, "beta", XmlFormatReal(beta));
  XmlAppendAttr(payload, "corr", XmlFormatReal(corr));
  XmlAppendAttr(payload, "se", XmlFormatReal(se));
  payload += ">";
  const std::vector<double>& yields = combi.Yields();
  const std::vector<double>& indexYields = combi.IndexYields();
  for (int i = 0; i < n; ++i) {
    std::string date;
    if (calendar->GetDate(i, date) != 0) continue;
    payload += "<yield";
    XmlAppendAttr(payload, "date", date);
    XmlAppendAttr(payload, "combi", XmlFormatReal(yields[static_cast<std::size_t>(i)]));
    XmlAppendAttr(payload, "index", XmlFormatReal(indexYields[static_cast<std::size_t>(i)]));
    payload += " />";
  }
  payload += "</regression>";
  return Answer(kRoot, payload);
}

std::string CHedgingManager::time_varying(const char* inParam) {
  constexpr const char* kRoot = "timevarying-out";
  auto fail = [&](int code, const std::string& message, const char* line) {
    SetLastErrorMsg(code, message);
    if (line != nullptr) KX_ERROR(line, inParam);
    return Answer(kRoot);
  };

  XmlDocument doc;
  doc.Parse(inParam);  // a malformed request is answered by the adapter
  const XmlNode* root = doc.Root();
  if (root == nullptr) {
    return fail(-1, "传入参数有误!", "[CHedgingManager::time_varying]传入参数有误! %s");
  }
  if (!XmlHasAttr(root, "fromdate")) {
    return fail(-1, "未传入计算天数!", "[CHedgingManager::time_varying]未传入计算天数! %s");
  }
  if (!XmlHasAttr(root, "todate")) {
    return fail(-1, "未传入截止日期!", "[CHedgingManager::time_varying]未传入截止日期! %s");
  }
  if (!XmlHasAttr(root, "vdays")) {
    return fail(-1, "未传入计算天数!", "[CHedgingManager::time_varying]未传入回溯天数! %s");
  }
  if (!XmlHasAttr(root, "index")) {
    return fail(-1, "未传入跟踪指数!", "[CHedgingManager::time_varying]未传入跟踪指数! %s");
  }
  const int fromdate = std::atoi(XmlAttrText(root, "fromdate").c_str());
  const int todate = std::atoi(XmlAttrText(root, "todate").c_str());
  const int vdays = std::atoi(XmlAttrText(root, "vdays").c_str());
  const std::string index = XmlAttrText(root, "index");

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  const int begin = calendar->GetTradeDateBefore(fromdate, vdays);
  CalendarScope scope;
  std::string message;
  if (calendar->SetSampleDays(begin, todate, message) != 0) {
    KX_ERROR("[CHedgingManager::time_varying]取日期失败:%s", message.c_str());
    return fail(-1, "取抽样日期失败:" + message, nullptr);
  }
  const int total = calendar->GetSampleDayCount();
  const int m = total - vdays;
  const std::string stockList = GetStockList(root);
  if (stockList.empty()) {
    KX_ERROR("[CHedgingManager::time_varying]未传入套保证券列表! %s", inParam);
    return Answer(kRoot);
  }

  message.clear();
  CBaseDataCombi combi(total, begin, todate);
  const int r = combi.InitPowerCombi(stockList, index, message);
  if (r == 100) {
    SetLastErrorMsg(100, "历史数据缺失");
    return Answer(kRoot, message);
  }
  if (r != 0) {
    SetLastErrorMsg(r, message);
    return Answer(kRoot);
  }

  const double* x = combi.IndexYields().data();
  const double* y = combi.Yields().data();
  std::string payload = "<timevarying>";
  for (int j = 0; j < m; ++j) {
    std::string date;
    if (calendar->GetDate(j, date) != 0) {
      KX_ERROR("[CHedgingManager::time_varying]日期错误！");
      break;
    }
    payload += "<time";
    XmlAppendAttr(payload, "date", date);
    XmlAppendAttr(payload, "beta", XmlFormatReal(CalcBeta(vdays, x + j, y + j)));
    XmlAppendAttr(payload, "corr", XmlFormatReal(CalcCorrelation(vdays, x + j, y + j)));
    payload += " />";
  }
  payload += "</timevarying>";
  return Answer(kRoot, payload);
}
