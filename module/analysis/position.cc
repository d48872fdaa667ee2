// calc_position: the number of index futures contracts that hedge a portfolio, one
// answer per active hedge-ratio model; with the request's prepared input and the
// bridge to the model libraries.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "abi/hedge_models.h"
#include "analysis/analysis_support.h"
#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/library_loader.h"
#include "infra/result_set.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"
#include "marketdata/reference_lookups.h"
#include "marketdata/statistics.h"

// Fills `data` in dependency order: the dates fix the sample window, the flag decides whether
// futures or the index is the hedge side, and the attributes, stock list, multiple and market
// value follow. The yield series and price are loaded next, and the statistics are computed last
// from both series. The first failing step ends it, so after a nonzero return `data` is only
// partly filled and calc_position must not use it.
int CHedgingManager::GetOriginalData(const char* inParam, OriginalData& data,
                                     std::string& message) {
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  // For failures found here: it sets the caller's message, the last-error record and the log line
  // together, and returns -1 so that a check can end in one statement. Reads that have already
  // recorded their own failure go through failedRead instead, which keeps their text.
  auto fail = [&](const std::string& text) {
    message = text;
    SetLastErrorMsg(-1, text);
    KX_ERROR("[CHedgingManager::GetOriginalData]%s %s", text.c_str(), LoggedRequest(inParam).c_str());
    return -1;
  };
  // A read that failed has set the record and written its line.
  auto failedRead = [&]() {
    message = GetLastErrorText();
    return -1;
  };

  XmlDocument doc;
  doc.Parse(inParam);  // a malformed request is answered by the adapter
  const XmlNode* root = doc.Root();
  if (root == nullptr) return fail("传入参数有误!");
  // The error line of a missing attribute is the message and the request text.
  const RequestAttrs attrs(root, inParam, "[CHedgingManager::GetOriginalData]");

  if (!attrs.Date({"fromdate", "未传入起始日期！"}, data.fromdate) ||
      !attrs.Date({"todate", "未传入结束日期！"}, data.todate)) {
    return failedRead();
  }
  std::string calendarMessage;
  // The window is set on the shared calendar object, so this has to come before the count is read
  // and before any series is loaded. Every later length in this function derives from that count.
  if (calendar->SetSampleDays(data.fromdate, data.todate, calendarMessage) != 0) {
    return fail("取日期失败:" + calendarMessage);
  }
  data.sampleCount = calendar->GetSampleDayCount();

  if (!attrs.Int32({"useFutureTrackFlag", "未传入期货跟踪标志"}, data.useFutureTrackFlag)) {
    return failedRead();
  }
  // The contract number and its code are required only when the flag is exactly 1. With any other
  // value the request may omit them, and the index serves as the hedge side.
  if (data.TracksFutures()) {
    if (!attrs.Int32({"future", "未传入合约！"}, data.future) ||
        !attrs.Text({"futureInterCode", "未传入期货内码！"}, data.futureInterCode)) {
      calendar->Clear();
      return failedRead();
    }
  }
  if (!attrs.Real({"beta", "未传入目标beta！"}, data.targetBeta) ||
      !attrs.Real({"A", "未传入厌恶系数！"}, data.A) ||
      !attrs.Real({"alpha", "未传入置信度！"}, data.alpha) ||
      !attrs.Text({"index", "未传入跟踪指数！"}, data.index) ||
      !attrs.Int32({"beforedays", "未传入提前天数！"}, data.beforedays)) {
    return failedRead();
  }

  data.stockList = GetStockList(root);
  if (data.stockList.empty()) {
    // A stock whose amount is unreadable has said so; only a missing list is this one.
    if (XmlChild(root, "stocks") != nullptr) return failedRead();
    return fail("未传入套保证券列表！");
  }
  // A failed query is no multiple of 0.
  std::string lookup;
  if (getMultipleByIndex(data.index, data.multiple, lookup) != 0) return fail(lookup);
  // The multiple is a divisor in calc_position, so a zero is refused here and the sizing there
  // need not test for it.
  if (data.multiple == 0) return fail("指数对应的期货不存在或合约乘数为0!");
  if (GetStockValue(root, data.stockValue) != 0) return failedRead();

  const int n = data.sampleCount;
  CBaseDataCombi combi(n, data.fromdate, data.todate);
  std::string loaderMessage;
  const int r = combi.InitPowerCombi(data.stockList, data.index, loaderMessage);
  if (r != 0) {
    KX_ERROR("[CHedgingManager::GetOriginalData]取现货组合收益率序列失败：%s", loaderMessage.c_str());
    calendar->Clear();
    message = loaderMessage;
    SetLoaderFailure(r, loaderMessage);
    // The loader's own code is returned, not a plain -1, because calc_position treats 100
    // differently: it then puts the message into the answer as the list of missing days.
    return r;
  }

  std::string buffer;
  // Needs the flag and the matching code already read, since they select which instrument is
  // priced and which price field is filled.
  if (GetFutureOrIndexHQ(data, buffer) != 0) return -1;

  if (data.TracksFutures()) {
    // The loader receives a bare pointer, so the vector must already hold n elements before the
    // call.
    data.futuresYields.assign(static_cast<std::size_t>(n), 0.0);
    loaderMessage.clear();
    const int f = calendar->GetFutureYieldData(data.future, data.index, data.futuresYields.data(),
                                               data.beforedays, loaderMessage);
    if (f != 0) {
      KX_ERROR("[CHedgingManager::GetOriginalData]取期货收益率序列失败：%s", loaderMessage.c_str());
      data.futuresYields.clear();
      message = loaderMessage;
      SetLoaderFailure(f, loaderMessage);
      return f;
    }
  }

  // Both series are the calendar's length once InitPowerCombi succeeded; copy no more.
  auto firstDays = [n](const std::vector<double>& series) {
    return std::vector<double>(series.begin(),
                               series.begin() + std::min<std::size_t>(series.size(), n));
  };
  data.portfolioYields = firstDays(combi.Yields());
  data.indexYields = firstDays(combi.IndexYields());
  // Pads a short series with zeros, so both vectors hold exactly n elements. The statistics below
  // and the model functions read n values through raw pointers and cannot see a vector's real
  // size.
  data.portfolioYields.resize(static_cast<std::size_t>(n), 0.0);
  data.indexYields.resize(static_cast<std::size_t>(n), 0.0);
  // The pointers are taken only after the resizing above, which may move the vectors' storage and
  // leave earlier pointers dangling.
  const double* h = data.HedgeYields().data();
  const double* p = data.portfolioYields.data();
  const double hedgeVariance = CalcVariance(n, h);
  // Beta is the covariance of the hedge side and the portfolio divided by the hedge side's
  // variance. For example, a covariance of 0.00036 over a variance of 0.0004 gives 0.9. An empty
  // window or a hedge series that never moves gives 0 instead of a division by zero.
  data.beta = (n == 0 || hedgeVariance == 0) ? 0 : CalcCovariance(n, h, p) / hedgeVariance;
  data.correlation = CalcCorrelation(n, h, p);
  (data.TracksFutures() ? data.futuresVariance : data.indexVariance) = hedgeVariance;
  data.portfolioVariance = CalcVariance(n, p);

  const double latest = n > 0 ? data.portfolioYields[0] : 0;
  if (data.TracksFutures()) {
    KX_DEBUG("[CHedgingManager::GetOriginalData]合约号：%d,合约代码：%s,最新价：%f, beta:%f,市值：%f,收益：%f",
             data.future, data.futureInterCode.c_str(), data.futuresPrice, data.beta,
             data.stockValue, latest);
  } else {
    KX_DEBUG("[CHedgingManager::GetOriginalData]指数：%s,最新价：%f, beta:%f,市值：%f,收益：%f",
             data.index.c_str(), data.indexPrice, data.beta, data.stockValue, latest);
  }
  return 0;
}

// Reads the last price of the hedge instrument, the futures contract or the index by the tracking
// flag, into the matching field of `data`. A failed query, a missing row and a zero price each
// return -1 with the last-error record set. The zero is refused because calc_position divides by
// this price.
int CHedgingManager::GetFutureOrIndexHQ(OriginalData& data, std::string& buffer) {
  const std::string& code = data.TracksFutures() ? data.futureInterCode : data.index;
  ResultSet rs;
  if (QueryRows("select en_last_price from tstockinfo where vc_inter_code = ?", {code}, rs,
                buffer) != 0) {
    KX_ERROR("[CHedgingManager::GetFutureOrIndexHQ]获取合约行情失败！");
    SetLastErrorMsg(-1, "获取合约行情失败");
    return -1;
  }
  if (rs.IsEof()) {
    KX_ERROR("[CHedgingManager::GetFutureOrIndexHQ]获取合约行情失败,记录为空！");
    SetLastErrorMsg(-1, "获取合约行情失败");
    return -1;
  }
  const double price = rs.RealOf("en_last_price");
  if (data.TracksFutures()) {
    data.futuresPrice = price;
    if (price == 0) {
      KX_ERROR("[CHedgingManager::GetFutureOrIndexHQ]合约行情为0！");
      SetLastErrorMsg(-1, "合约行情为0");
      return -1;
    }
  } else {
    data.indexPrice = price;
    // Every flag but 1 hedges against the index, so every one needs its price.
    if (price == 0) {
      KX_ERROR("[CHedgingManager::GetFutureOrIndexHQ]指数行情为0！");
      SetLastErrorMsg(-1, "指数行情为0");
      return -1;
    }
  }
  return 0;
}

namespace {

// The model library's log lines (HedgeModelsSetLog): GBK texts, as the module's own.
// Called inside a model call; nothing may leave it.
void ModelLogLine(int32_t level, const char* text) {
  try {
    // The levels collapse into two: error and above is logged as an error, and everything lower as
    // a warning.
    if (level >= kHedgeModelLogError) {
      KX_ERROR("[CHedgingManager::GetHedRatio]%s", text);
    } else {
      KX_WARN("[CHedgingManager::GetHedRatio]%s", text);
    }
  } catch (...) {
    // a line the host could not take is lost; the model call goes on
  }
}

}  // namespace

// Finds the model function by library and name, then calls it with the argument list its category
// calls for. Library handles are kept in m_libraries, so a library is loaded on first use and
// reused by later requests. Each failure is logged and gives 0, which lets calc_position carry on
// with the remaining models.
double CHedgingManager::GetHedRatio(const std::string& dllName, const std::string& functionName,
                                    int functionType, const double* stockYields,
                                    const double* hedgeYields, int count, double targetBeta,
                                    double riskAversion, double confidence) {
  // A reference into the map, so the assignment below stores the handle for later calls. A name
  // seen for the first time gets a null entry, and a failed load leaves it null, so the next call
  // tries again.
  void*& handle = m_libraries[dllName];
  if (handle == nullptr) {
    std::string error;
    // Stored names are loaded as the system finds them; a path is not accepted.
    if (dllName.find('/') != std::string::npos) {
      error = "library names may not hold a path";
    } else {
      handle = LoadModuleLibrary(dllName, &error);
    }
    if (handle == nullptr) {
      KX_ERROR("load dll(%s)失败:%s", dllName.c_str(), error.c_str());
      return 0;
    }
    // A library that can log hands its lines to ours; one without the hook logs nothing.
    if (void* setLog = FindLibrarySymbol(handle, kHedgeModelSetLogName, dllName, nullptr)) {
      // Reached only when the library has just been loaded. Later calls find the handle set and
      // skip this block, so the hook is installed once per library.
      reinterpret_cast<HedgeModelsSetLogFunction>(setLog)(ModelLogLine);
    }
  }
  void* function = nullptr;
  // A category outside the known range leaves `function` null and ends in the same error as a
  // missing symbol. The switch below therefore only sees categories it has a case for.
  if (functionType >= kHedgeModelCategoryFirst && functionType <= kHedgeModelCategoryLast) {
    function = FindLibrarySymbol(handle, functionName.c_str(), dllName, nullptr);
  }
  if (function == nullptr) {
    KX_ERROR("[CHedgingManager::GetHedRatio]没找到对应模型,dll：%s,算法：%s，参数类别：%d",
             dllName.c_str(), functionName.c_str(), functionType);
    return 0;
  }
  const int32_t n = count;
  // A looked-up symbol carries no type, so the stored category alone decides the signature used
  // for the cast. A category that does not match the library's function would call it with the
  // wrong arguments, so a new category needs its own case and function type here.
  switch (static_cast<HedgeModelCategory>(functionType)) {
    case HedgeModelCategory::kNoArgs:
      return reinterpret_cast<HedgeModelNoArgs>(function)();
    case HedgeModelCategory::kTargetBeta:
      return reinterpret_cast<HedgeModelTargetBeta>(function)(stockYields, hedgeYields, n,
                                                              targetBeta);
    case HedgeModelCategory::kSeries:
      return reinterpret_cast<HedgeModelSeries>(function)(stockYields, hedgeYields, n);
    case HedgeModelCategory::kRiskAversion:
      return reinterpret_cast<HedgeModelRiskAversion>(function)(stockYields, hedgeYields, n,
                                                                riskAversion);
    case HedgeModelCategory::kConfidence:
      return reinterpret_cast<HedgeModelConfidence>(function)(stockYields, hedgeYields, n,
                                                              confidence);
    case HedgeModelCategory::kCombined:
      return reinterpret_cast<HedgeModelCombined>(function)(stockYields, hedgeYields, n,
                                                            targetBeta, riskAversion, confidence);
  }
  return 0;  // unreachable: the category was checked above
}

// Prepares the input once, then runs each active model on the same series and writes one position
// element per model. The ratio is the only figure that comes from the model; contract count,
// effectiveness and remaining exposure are derived from it here.
std::string CHedgingManager::calc_position(const char* inParam) {
  // Whatever way the request ends, no calendar or quote series outlives it.
  CalendarScope scope;
  OriginalData data;
  std::string message;
  const int r = GetOriginalData(inParam, data, message);
  constexpr const char* kRoot = kPositionAnswerRoot;
  if (r == 100) return Answer(kRoot, message);  // the loader's missing days, as they are
  if (r != 0) return Answer(kRoot);

  const std::string sql =
      "select l_model_id, l_algorithm_id, vc_model_name, vc_algorithm_name, vc_dll_name, "
      "vc_function_name, l_function_type from tcl_hedgingmodel where c_use = '1'";
  ResultSet models;
  std::string error;
  if (QueryRows(sql, {}, models, error) != 0) {
    KX_ERROR("[CHedgingManager::calc_position]查询套保模型失败，SQL：%s", sql.c_str());
    KX_ERROR("[CHedgingManager::calc_position]查询套保模型失败，错误信息：%s", error.c_str());
    SetLastErrorMsg(-1, "查询套保模型失败");
    return Answer(kRoot);
  }

  const double sv = data.stockValue;
  const double price = data.HedgePrice();
  const double hedgeVariance = data.HedgeVariance();
  const int m = data.multiple;
  // A contract worth no finite amount would size every hedge at 0 contracts.
  if (!std::isfinite(price * m)) throw NonFiniteFigure("futureamount");
  std::string set;
  for (; !models.IsEof(); models.Next()) {
    HedgingModel model;
    model.modelId = models.IntOf("l_model_id");
    model.algorithmId = models.IntOf("l_algorithm_id");
    model.modelName = models.TextOf("vc_model_name");
    model.algorithmName = models.TextOf("vc_algorithm_name");
    model.dllName = models.TextOf("vc_dll_name");
    model.functionName = models.TextOf("vc_function_name");
    model.functionType = models.IntOf("l_function_type");

    // A model that could not be called yields 0 and still gets its element: no contracts,
    // effectiveness 0, and a risk equal to the whole beta exposure.
    const double h = GetHedRatio(model.dllName, model.functionName, model.functionType,
                                 data.portfolioYields.data(), data.HedgeYields().data(),
                                 data.sampleCount, data.targetBeta, data.A, data.alpha);
    // The value to hedge divided by the worth of one contract. With h 0.9, a stock value of
    // 10,000,000, a multiple of 300 and a price of 4000 this is 9,000,000 / 300 / 4000 = 7.5
    // contracts, and adding 0.5 and truncating gives 8.
    const double futureAmount = (h * sv / m) / price;
    // A figure that is not finite fails the request when it is written; a finite one
    // beyond an int32 is no number of contracts either.
    const double rounded = futureAmount + 0.5;
    if (std::isfinite(rounded) && !(std::fabs(rounded) < 2147483648.0)) {
      KX_ERROR("[CHedgingManager::calc_position]模型%s的合约数量超出范围：%g", model.modelName.c_str(),
               futureAmount);
      SetLastErrorMsg(-1, "模型" + model.modelName + "的合约数量超出范围");
      // One model out of range fails the whole request: the elements already collected in `set`
      // for earlier models are dropped.
      return Answer(kRoot);
    }
    // Converting a non-finite double to an integer is undefined in C++, so 0 stands in until the
    // unrounded figure is written and fails the request.
    const int32_t roundAmount = std::isfinite(rounded) ? static_cast<int32_t>(rounded) : 0;
    double hei = 0;  // no variance to remove when the portfolio has none
    if (data.portfolioVariance != 0) {
      const double sp = std::sqrt(data.portfolioVariance);
      const double sh = std::sqrt(hedgeVariance);
      // The share of the portfolio's variance that the hedge removes, 1 - Var(p - h * f) / Var(p),
      // written out with the correlation. With both variances 0.0004, a correlation of 0.9 and h
      // 0.9 it is (0.000648 - 0.000324) / 0.0004 = 0.81. A ratio far from the optimum can make it
      // negative.
      hei = (2 * h * data.correlation * sp * sh - h * h * hedgeVariance) / data.portfolioVariance;
      if (data.TracksFutures()) {
        KX_DEBUG("Beta:%f, 相关系数：%f;现货方差:%f, 期货方差:%f,套保比：%f", data.beta,
                 data.correlation, data.portfolioVariance, hedgeVariance, h);
      } else {
        KX_DEBUG("Beta:%f, 相关系数：%f;现货方差:%f, 指数方差:%f,套保比：%f", data.beta,
                 data.correlation, data.portfolioVariance, hedgeVariance, h);
      }
    }
    // The beta exposure left after the hedge, using the whole number of contracts and not the
    // fractional one. With a stock value of 10,000,000, beta 0.9 and 8 contracts worth 1,200,000
    // each it is 9,000,000 - 9,600,000 = -600,000, which means slightly over-hedged.
    const double risk = sv * data.beta - static_cast<double>(roundAmount) * m * price;

    set += "<position type='1'";
    XmlAppendReal(set, "stockvalue", sv);
    XmlAppendReal(set, "beta", data.beta);
    XmlAppendReal(set, "corr", data.correlation);
    XmlAppendAttr(set, "algorithm", model.algorithmName);
    XmlAppendAttr(set, "model", model.modelName);
    XmlAppendAttr(set, "algorithmid", std::to_string(model.algorithmId));
    XmlAppendAttr(set, "modelid", std::to_string(model.modelId));
    XmlAppendReal(set, "hedratio", h);
    XmlAppendReal(set, "futureamount", futureAmount);
    XmlAppendAttr(set, "roundamount", std::to_string(roundAmount));
    XmlAppendReal(set, "hei", hei);
    XmlAppendReal(set, "risk", risk);
    set += " />";
  }
  // With no active model the loop adds nothing and the answer holds an empty positionset, which is
  // not treated as an error.
  return Answer(kRoot, "<positionset>" + set + "</positionset>");
}
