// hedging_regression and time_varying: a portfolio's yields regressed on an index over
// a window, and its beta and correlation over a rolling window.
#include <algorithm>
#include <cstdint>

#include "analysis/analysis_support.h"
#include "analysis/hedging_manager.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/statistics.h"

namespace {

// Builds the portfolio; "" on success, else the answer of the failure (100 carries
// the missing days).
std::string LoadPortfolio(CBaseDataCombi& combi, const std::string& stockList,
                          const std::string& index, const char* root,
                          const char* missingLinePrefix) {
  std::string message;
  const int r = combi.InitPowerCombi(stockList, index, message);
  if (r == 0) return {};
  // Missing days are logged here when the caller supplies a prefix; time_varying passes null and
  // gets no line from this helper.
  if (r == 100 && missingLinePrefix != nullptr) KX_ERROR("%s%s", missingLinePrefix, message.c_str());
  SetLoaderFailure(r, message);
  // For code 100 the loader's text becomes the body of the answer; other codes answer with the
  // root alone.
  return r == 100 ? Answer(root, message) : Answer(root);
}

}  // namespace

// Fits the portfolio's yields to the index over the sample window, then writes the coefficients as
// attributes and the daily pairs as child elements. Any failed step returns at once, so the answer
// holds either a whole regression or a failure.
std::string CHedgingManager::hedging_regression(const char* inParam) {
  constexpr const char* kRoot = kRegressionAnswerRoot;
  XmlDocument doc;
  const XmlNode* root = RequestRoot(doc, inParam, "[CHedgingManager::hedging_regression]传入参数有误! ");
  if (root == nullptr) return Answer(kRoot);
  const RequestAttrs attrs(root, inParam);
  int32_t fromdate = 0;
  int32_t todate = 0;
  if (!attrs.Date({"fromdate", "未传入起始日期!", "[CHedgingManager::hedging_regression]未传入计算天数! "},
                  fromdate) ||
      !attrs.Date({"todate", "未传入截止日期!", "[CHedgingManager::hedging_regression]未传入计算天数! "},
                  todate)) {
    return Answer(kRoot);
  }

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  // Declared before the window is set, so that each return from here on, early or not, ends the
  // calendar's use through its destructor.
  CalendarScope scope;
  if (!SetSampleWindow(fromdate, todate, "hedging_regression")) return Answer(kRoot);
  // Valid once SetSampleWindow has succeeded; it sizes the portfolio and bounds the output loop.
  const int n = calendar->GetSampleDayCount();
  std::string index;
  if (!attrs.Text({"index", "未传入跟踪指数!", "[CHedgingManager::hedging_regression]未传入跟踪指数! "},
                  index)) {
    return Answer(kRoot);
  }
  const std::string stockList = RequestStockList(
      *this, root, "[CHedgingManager::hedging_regression]未传入套保证券列表! ", inParam);
  if (stockList.empty()) return Answer(kRoot);

  KX_DEBUG("[CHedgingManager::hedging_regression]开始取现货收益率！");
  CBaseDataCombi combi(n, fromdate, todate);
  std::string failure = LoadPortfolio(combi, stockList, index, kRoot,
                                      "[CHedgingManager::hedging_regression]历史数据缺失：");
  if (!failure.empty()) return failure;

  std::string message;
  KX_DEBUG("[CHedgingManager::hedging_regression]开始计算Alpha,Beta！");
  double alpha = 0, beta = 0, se = 0, corr = 0;
  // Works on the series held by combi, so LoadPortfolio must have succeeded first.
  if (combi.GetCombiLinearRegression(alpha, beta, se, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]线性回归出错：%s", message.c_str());
    SetLastErrorMsg(-1, "线性回归出错");
    return Answer(kRoot);
  }
  // Unlike in scenario_analysis, a correlation that cannot be computed fails the request here,
  // because it is one of the reported results.
  if (combi.GetCombiCorr(corr, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]计算相关系数出错：%s", message.c_str());
    SetLastErrorMsg(-1, "计算相关系数出错");
    return Answer(kRoot);
  }

  KX_DEBUG("[CHedgingManager::hedging_regression]开始输出结果！");
  std::string payload = "<regression";
  XmlAppendReal(payload, "alpha", alpha);
  XmlAppendReal(payload, "beta", beta);
  XmlAppendReal(payload, "corr", corr);
  XmlAppendReal(payload, "se", se);
  payload += ">";
  const std::vector<double>& yields = combi.Yields();
  const std::vector<double>& indexYields = combi.IndexYields();
  // Day i of the calendar and element i of both series belong together, and both series must hold
  // n entries for the indexing below.
  for (int i = 0; i < n; ++i) {
    std::string date;
    // A day without a date is left out together with its two yields, so the remaining rows stay
    // paired; time_varying stops at such a day instead.
    if (calendar->GetDate(i, date) != 0) continue;
    payload += "<yield";
    XmlAppendAttr(payload, "date", date);
    XmlAppendReal(payload, "combi", yields[static_cast<std::size_t>(i)]);
    XmlAppendReal(payload, "index", indexYields[static_cast<std::size_t>(i)]);
    payload += " />";
  }
  payload += "</regression>";
  return Answer(kRoot, payload);
}

std::string CHedgingManager::time_varying(const char* inParam) {
  constexpr const char* kRoot = kTimeVaryingAnswerRoot;
  XmlDocument doc;
  const XmlNode* root = RequestRoot(doc, inParam, "[CHedgingManager::time_varying]传入参数有误! ");
  if (root == nullptr) return Answer(kRoot);
  const RequestAttrs attrs(root, inParam);
  int32_t fromdate = 0;
  int32_t todate = 0;
  int32_t vdays = 0;
  std::string index;
  if (!attrs.Date({"fromdate", "未传入计算天数!", "[CHedgingManager::time_varying]未传入计算天数! "},
                  fromdate) ||
      !attrs.Date({"todate", "未传入截止日期!", "[CHedgingManager::time_varying]未传入截止日期! "},
                  todate) ||
      !attrs.Int32({"vdays", "未传入计算天数!", "[CHedgingManager::time_varying]未传入回溯天数! "},
                   vdays)) {
    return Answer(kRoot);
  }
  // A window needs at least one yield; 0 would ask the calendar for no day at all.
  if (vdays <= 0) {
    KX_ERROR("[CHedgingManager::time_varying]回溯天数必须大于0! %s", LoggedRequest(inParam).c_str());
    SetLastErrorMsg(-1, "回溯天数必须大于0");
    return Answer(kRoot);
  }
  if (!attrs.Text({"index", "未传入跟踪指数!", "[CHedgingManager::time_varying]未传入跟踪指数! "},
                  index)) {
    return Answer(kRoot);
  }

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CalendarScope scope;
  std::string message;
  // A 0 is no date: the window would then run from the first day of the calendar.
  int begin = 0;
  if (calendar->GetTradeDateBefore(fromdate, vdays, begin, message) != 0) {
    KX_ERROR("[CHedgingManager::time_varying]取回溯起始日期失败:%s", message.c_str());
    SetLastErrorMsg(-1, "取抽样日期失败:" + message);
    return Answer(kRoot);
  }
  if (!SetSampleWindow(begin, todate, "time_varying")) return Answer(kRoot);
  const int total = calendar->GetSampleDayCount();
  const int m = total - vdays;
  const std::string stockList =
      RequestStockList(*this, root, "[CHedgingManager::time_varying]未传入套保证券列表! ", inParam);
  if (stockList.empty()) return Answer(kRoot);
  CBaseDataCombi combi(total, begin, todate);
  std::string failure = LoadPortfolio(combi, stockList, index, kRoot, nullptr);
  if (!failure.empty()) return failure;

  if (combi.IndexYields().size() < static_cast<std::size_t>(std::max(total, 0)) ||
      combi.Yields().size() < static_cast<std::size_t>(std::max(total, 0))) {
    SetLastErrorMsg(-1, "组合收益率序列不完整");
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
    XmlAppendReal(payload, "beta", CalcBeta(vdays, x + j, y + j));
    XmlAppendReal(payload, "corr", CalcCorrelation(vdays, x + j, y + j));
    payload += " />";
  }
  payload += "</timevarying>";
  return Answer(kRoot, payload);
}
