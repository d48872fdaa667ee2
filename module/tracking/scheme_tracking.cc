// hedging_tracking: the state, profit, risk and effectiveness figures of every hedging
// scheme in force that the caller may see, one hed element per scheme, short schemes
// by CHedgingScheme and long ones by CLongHedgingScheme, both kept in the manager's
// scheme cache between requests.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/number_text.h"
#include "infra/result_set.h"
#include "infra/str_util.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/rights_filter.h"
#include "tracking/hedging_scheme.h"
#include "tracking/long_hedging_scheme.h"

namespace {

constexpr const char* kRoot = kTrackingAnswerRoot;
constexpr const char* kEveryone = "-1";
// The most elements a fund, type or operator list may have, on either backend: each
// one is a bound parameter of the scheme query, numbered ?1, ?2, ..., and SQLite looks
// each number up among the others, a cost growing with the square of their count
// (150,000 operators held a worker for 24 s).
constexpr std::size_t kMaxListItems = 1000;
constexpr const char* kOperatorsWhat = "传入操作员";

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The elements of a list separated by commas; "" has one empty element.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    items.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

// The number of elements of a list, as SplitList would give them.
std::size_t ListLength(std::string_view list) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

// A list of numbers (fund ids, operator numbers) as the one number reader reads them,
// rewritten in plain decimal; none when an element is no 32-bit integer (the line says
// which). "-1" stands for every one and stays as it is.
std::optional<std::string> NumberList(const char* name, const std::string& list) {
  if (list == kEveryone) return list;
  std::string numbers;
  for (const std::string& item : SplitList(list)) {
    const std::optional<int32_t> value = ParseInt32(item);
    if (!value) {
      KX_ERROR("[CHedgingManager::get_hedtrack_in_param]%s='%s'中的'%s'不是32位整数", name,
               LoggedRequest(list).c_str(), LoggedRequest(item).c_str());
      return std::nullopt;
    }
    if (!numbers.empty()) numbers += ',';
    numbers += std::to_string(*value);
  }
  return numbers;
}

}  // namespace

int CHedgingManager::get_hedtrack_in_param(const char* inParam, HedTrackParam& param,
                                           std::string& answer) {
  XmlDocument doc;
  const XmlNode* root =
      RequestRoot(doc, inParam, "[CHedgingManager::get_hedtrack_in_param]传入参数有误! ");
  const auto fail = [&] {
    answer = Answer(kRoot);
    return -1;
  };
  if (root == nullptr) return fail();
  const RequestAttrs attrs(root, inParam);
  // A list longer than the scheme query takes is refused before any query; the line
  // says how long it was instead of repeating it.
  const auto bounded = [&](const char* name, const std::string& list, const char* what) {
    const std::size_t length = ListLength(list);
    if (length <= kMaxListItems) return true;
    const std::string message = std::string(what) + "超过" + std::to_string(kMaxListItems) + "个!";
    SetLastErrorMsg(-1, message);
    KX_ERROR("[CHedgingManager::get_hedtrack_in_param]%s %s共%zu个", message.c_str(), name, length);
    return false;
  };
  // A list that is empty, or holds something other than numbers, names no fund
  // (operator) the scheme query could ask for.
  const auto numbers = [&](const RequiredAttr& attr, bool emptyAllowed, const char* what,
                           std::string& out) {
    if (!attrs.Text(attr, out)) return false;
    if (!emptyAllowed && out.empty()) {
      SetLastErrorMsg(-1, attr.message);
      KX_ERROR("%s%s", attr.linePrefix, LoggedRequest(inParam).c_str());
      return false;
    }
    if (!bounded(attr.name, out, what)) return false;
    const std::optional<std::string> list = NumberList(attr.name, out);
    if (!list) {
      SetLastErrorMsg(-1, attr.message);
      KX_ERROR("%s%s", attr.linePrefix, LoggedRequest(inParam).c_str());
      return false;
    }
    out = *list;
    return true;
  };
  if (!numbers({"fund", "传入基金号为空!", "[CHedgingManager::get_hedtrack_in_param]传入基金号为空! "},
               false, "传入基金号", param.funds)) {
    return fail();
  }
  param.types = XmlAttrText(root, "type");
  if (param.types.empty()) {
    SetLastErrorMsg(-1, "传入套保类型为空!");
    KX_ERROR("[CHedgingManager::get_hedtrack_in_param]传入套保类型为空! %s",
             LoggedRequest(inParam).c_str());
    return fail();
  }
  if (!bounded("type", param.types, "传入套保类型")) return fail();
  // The operators' length too, before the calendar's query below.
  if (XmlHasAttr(root, "op") && !bounded("op", XmlAttrText(root, "op"), kOperatorsWhat)) {
    return fail();
  }

  // Missing days read 0, which no calendar has; so do days that are no number.
  param.sampleDays = 0;
  if (XmlHasAttr(root, "days")) {
    const std::string days = XmlAttrText(root, "days");
    const std::optional<int32_t> value = ParseInt32(days);
    if (value) {
      param.sampleDays = *value;
    } else {
      KX_ERROR("[CHedgingManager::get_hedtrack_in_param]days='%s'不是32位整数",
               LoggedRequest(days).c_str());
    }
  }
  std::string message;
  if (CBaseDataAnalysis::GetInstance()->SetSampleDays(param.sampleDays, message) != 0) {
    CBaseDataAnalysis::GetInstance()->Clear();
    SetLastErrorMsg(-1, "取抽样日期失败");
    KX_ERROR("[CHedgingManager::get_hedtrack_in_param]取日期失败:%s", message.c_str());
    return fail();
  }

  double interest = 0;
  if (!attrs.Real({"interest", "未传入无风险利率!", "[CHedgingManager::hedging_tracking]未传入无风险利率! "},
                  interest)) {
    return fail();
  }
  param.riskFreeRate = interest / 100;
  if (!numbers({"op", "未传入操作员!", "[CHedgingManager::hedging_tracking]未传入操作员! "}, true,
               kOperatorsWhat, param.operators)) {
    return fail();
  }
  return 0;
}

int CHedgingManager::QrySchemeList(ResultSet& schemes, std::string& message,
                                   const HedTrackParam& param) {
  const auto start = std::chrono::steady_clock::now();
  std::string sql = SchemeQuerySql() +
                    " where a.c_scheme_status in ('4', '5') and a.c_future_type = 'R' "
                    "and a.c_scheme_type in (";
  SqlParams params = SplitList(param.types);
  sql += SqlMarks(params.size()) + ") and " + GetSchemeRightsFilter("a");
  for (const auto& [list, column] : {std::pair{&param.funds, "a.l_fund_id"},
                                     std::pair{&param.operators, "a.l_add_operator"}}) {
    if (*list == kEveryone) continue;
    const std::vector<std::string> items = SplitList(*list);
    sql += std::string(" and ") + column + " in (" + SqlMarks(items.size()) + ")";
    params.insert(params.end(), items.begin(), items.end());
  }
  sql += " order by a.l_scheme_id";
  KX_DEBUG("[CHedgingManager::QrySchemeList]查询套保方案SQL:%s", sql.c_str());
  if (QueryRows(sql, params, schemes, message) != 0) return -1;
  KX_DEBUG("[CHedgingManager::QrySchemeList]查询方案列表用时：%d", static_cast<int>(ElapsedMs(start)));
  return 0;
}

int CHedgingManager::calShortHedgTrack(std::string& stockLists, ResultSet& scheme,
                                       std::string& elements, const HedTrackParam& param,
                                       TrackingLookups& lookups) {
  KX_DEBUG("[CHedgingManager::calShortHedgTrack]enter ");
  const auto start = std::chrono::steady_clock::now();
  const int32_t id = scheme.IntOf("l_scheme_id");
  std::unique_ptr<CHedgingScheme>& cached = m_shortSchemes[id];
  if (cached) {
    KX_DEBUG("[CHedgingManager::calShortHedgTrack]find in map ");
  } else {
    KX_DEBUG("[CHedgingManager::calShortHedgTrack]create new ");
    cached = std::make_unique<CHedgingScheme>();
  }
  CHedgingScheme& s = *cached;
  std::string message;
  const bool settingsRead = ReadSchemeSettings(scheme, s.Settings(), message) == 0;
  s.Settings().riskFreeRate = param.riskFreeRate;

  // Measured over the days the calendar has, whatever the request asked for.
  const int days = CBaseDataAnalysis::GetInstance()->GetSampleDayCount();
  if (!settingsRead) {
    // Without the index's multiple no futures value can be told.
    s.FailLookup(message);
  } else if (s.CalcSchemeIndex(days, message, lookups) == 100) {
    stockLists += ReplaceAll(message, "<stocks>",
                             "<stocks scheme='" + XmlEscape(scheme.TextOf("l_scheme_id")) + "'>");
    KX_ERROR("[CHedgingManager::calShortHedgTrack]计算方案【%d】指标出错！历史数据缺失：%s", id,
             message.c_str());
    SetLastErrorMsg(100, "历史数据缺失");
  }
  elements += s.BuildHedElement(lookups);
  KX_DEBUG("[CHedgingManager::calShortHedgTrack]计算一个方案用时：%d", static_cast<int>(ElapsedMs(start)));
  return 0;
}

int CHedgingManager::calLongHedgTrack(std::string& /*stockLists*/, ResultSet& scheme,
                                      std::string& elements, const HedTrackParam& param,
                                      TrackingLookups& lookups) {
  const auto start = std::chrono::steady_clock::now();
  const int32_t id = scheme.IntOf("l_scheme_id");
  const int days = CBaseDataAnalysis::GetInstance()->GetSampleDayCount();
  std::unique_ptr<CLongHedgingScheme>& cached = m_longSchemes[id];
  if (!cached) cached = std::make_unique<CLongHedgingScheme>(id, param.riskFreeRate, days);
  CLongHedgingScheme& s = *cached;
  std::string failure;
  const bool settingsRead = ReadSchemeSettings(scheme, s.Settings(), failure) == 0;
  s.Settings().riskFreeRate = param.riskFreeRate;
  s.SetSampleDays(days);

  if (settingsRead) {
    static_cast<void>(s.InitScheme(lookups));  // always 0: the outcome is in the element
  } else {
    s.FailLookup(failure);
  }
  LongHedIndex index;
  static_cast<void>(s.CalcHedTrackingIndex(index, lookups));  // always 0
  const std::string element = s.BuildHedElement(index);
  KX_DEBUG("[CHedgingManager::calLongHedgTrack]方案结果集：%s", element.c_str());
  elements += element;
  KX_DEBUG("[CHedgingManager::calLongHedgTrack]计算一个方案用时：%d", static_cast<int>(ElapsedMs(start)));
  return 0;
}

std::string CHedgingManager::hedging_tracking(const char* inParam) {
  const std::lock_guard<std::mutex> lock(m_trackingMutex);
  // Whatever way the request ends once the calendar is set, no series of this
  // request's window is read by a later one as its own.
  CalendarScope scope;
  HedTrackParam param;
  std::string answer;
  if (get_hedtrack_in_param(inParam, param, answer) != 0) return answer;

  ResultSet schemes;
  std::string message;
  if (QrySchemeList(schemes, message, param) != 0) {
    SetLastErrorMsg(-1, "查询套保方案失败：" + message);
    KX_ERROR("[CHedgingManager::hedging_tracking]查询套保方案失败： %s", message.c_str());
    return Answer(kRoot);
  }

  TrackingLookups lookups;
  std::string stockLists;
  std::string elements;
  for (; !schemes.IsEof(); schemes.Next()) {
    const std::string type = schemes.TextOf("c_scheme_type");
    if (type == "1" || type == "3" || type == "5") {
      static_cast<void>(calLongHedgTrack(stockLists, schemes, elements, param, lookups));  // 0
    } else {
      static_cast<void>(calShortHedgTrack(stockLists, schemes, elements, param, lookups));  // 0
    }
  }
  answer = Answer(kRoot, stockLists + "<hedging>" + elements + "</hedging>");
  KX_DEBUG("[CHedgingManager::hedging_tracking]返回XML结果串：%s", answer.c_str());
  return answer;
}
