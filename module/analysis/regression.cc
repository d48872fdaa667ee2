// hedging_regression and time_varying: a portfolio's yields regressed on an index over
// a window, and its beta and correlation over a rolling window.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>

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
  if (r == 100 && missingLinePrefix != nullptr) KX_ERROR("%s%s", missingLinePrefix, message.c_str());
  SetLoaderFailure(r, message);
  return r == 100 ? Answer(root, message) : Answer(root);
}

}  // namespace

std::string CHedgingManager::hedging_regression(const char* inParam) {
  constexpr const char* kRoot = "regression-out";
  XmlDocument doc;
  const XmlNode* root = RequestRoot(doc, inParam, "[CHedgingManager::hedging_regression]传入参数有误! ");
  if (root == nullptr) return Answer(kRoot);
  if (!HasAll(root,
              {{"fromdate", "未传入起始日期!", "[CHedgingManager::hedging_regression]未传入计算天数! "},
               {"todate", "未传入截止日期!", "[CHedgingManager::hedging_regression]未传入计算天数! "}},
              inParam)) {
    return Answer(kRoot);
  }
  const int fromdate = std::atoi(XmlAttrText(root, "fromdate").c_str());
  const int todate = std::atoi(XmlAttrText(root, "todate").c_str());

  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  CalendarScope scope;
  std::string message;
  if (calendar->SetSampleDays(fromdate, todate, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]取日期失败:%s", message.c_str());
    SetLastErrorMsg(-1, "取抽样日期失败:" + message);
    return Answer(kRoot);
  }
  const int n = calendar->GetSampleDayCount();
  if (!HasAll(root,
              {{"index", "未传入跟踪指数!", "[CHedgingManager::hedging_regression]未传入跟踪指数! "}},
              inParam)) {
    return Answer(kRoot);
  }
  const std::string index = XmlAttrText(root, "index");
  const std::string stockList = GetStockList(root);
  if (stockList.empty()) {
    KX_ERROR("[CHedgingManager::hedging_regression]未传入套保证券列表! %s", inParam);
    return Answer(kRoot);
  }

  KX_DEBUG("[CHedgingManager::hedging_regression]开始取现货收益率！");
  CBaseDataCombi combi(n, fromdate, todate);
  std::string failure = LoadPortfolio(combi, stockList, index, kRoot,
                                      "[CHedgingManager::hedging_regression]历史数据缺失：");
  if (!failure.empty()) return failure;

  message.clear();
  KX_DEBUG("[CHedgingManager::hedging_regression]开始计算Alpha,Beta！");
  double alpha = 0, beta = 0, se = 0, corr = 0;
  if (combi.GetCombiLinearRegression(alpha, beta, se, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]线性回归出错：%s", message.c_str());
    SetLastErrorMsg(-1, "线性回归出错");
    return Answer(kRoot);
  }
  if (combi.GetCombiCorr(corr, message) != 0) {
    KX_ERROR("[CHedgingManager::hedging_regression]计算相关系数出错：%s", message.c_str());
    SetLastErrorMsg(-1, "计算相关系数出错");
    return Answer(kRoot);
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
  XmlDocument doc;
  const XmlNode* root = RequestRoot(doc, inParam, "[CHedgingManager::time_varying]传入参数有误! ");
  if (root == nullptr) return Answer(kRoot);
  if (!HasAll(root,
              {{"fromdate", "未传入计算天数!", "[CHedgingManager::time_varying]未传入计算天数! "},
               {"todate", "未传入截止日期!", "[CHedgingManager::time_varying]未传入截止日期! "},
               {"vdays", "未传入计算天数!", "[CHedgingManager::time_varying]未传入回溯天数! "},
               {"index", "未传入跟踪指数!", "[CHedgingManager::time_varying]未传入跟踪指数! "}},
              inParam)) {
    return Answer(kRoot);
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
    SetLastErrorMsg(-1, "取抽样日期失败:" + message);
    return Answer(kRoot);
  }
  const int total = calendar->GetSampleDayCount();
  const int m = total - vdays;
  const std::string stockList = GetStockList(root);
  if (stockList.empty()) {
    KX_ERROR("[CHedgingManager::time_varying]未传入套保证券列表! %s", inParam);
    return Answer(kRoot);
  }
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
    XmlAppendAttr(payload, "beta", XmlFormatReal(CalcBeta(vdays, x + j, y + j)));
    XmlAppendAttr(payload, "corr", XmlFormatReal(CalcCorrelation(vdays, x + j, y + j)));
    payload += " />";
  }
  payload += "</timevarying>";
  return Answer(kRoot, payload);
}
