#include "analysis/hedging_manager.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "analysis/analysis_support.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/number_text.h"
#include "infra/result_set.h"
#include "marketdata/quote_sql.h"
#include "tracking/hedging_scheme.h"
#include "tracking/long_hedging_scheme.h"

CHedgingManager* CHedgingManager::GetInstance() {
  static CHedgingManager* instance = nullptr;  // lives to the end of the process
  // nothrow covers the allocation alone. An exception from the constructor would still reach the
  // caller and leave the pointer null, so the next call would construct again.
  if (instance == nullptr) instance = new (std::nothrow) CHedgingManager();
  return instance;
}

// A failed connection does not stop the construction, and GetInstance never runs the constructor
// again for an object it holds.
CHedgingManager::CHedgingManager() {
  static_cast<void>(CQrySQL::Connect(CQrySQL::GetDefaultContext()));  // outcome logged there
}

namespace {

// The most securities a request's list may have: more than all the shares listed in
// Shanghai, Shenzhen and Beijing together (some 5,400), so no real portfolio reaches
// it. Each distinct security is a bound parameter of the price query, of which
// PostgreSQL takes at most 65,535 and whose numbers SQLite looks up at a cost growing
// with the square of their count; 200,000 securities held a worker for 96 s on SQLite
// and failed on PostgreSQL after 30 s. The same limit holds on both backends.
constexpr std::size_t kMaxStocks = 10000;

// A stock's number attribute: absent reads 0; present, it must read as `parse` asks,
// else the last-error record names the stock and the text, and the line is written.
template <typename T>
bool ReadStockNumber(const XmlNode* stock, const char* attr, const char* what,
                     std::optional<T> (*parse)(std::string_view), const char* lineTag, T& out) {
  out = 0;
  if (!XmlHasAttr(stock, attr)) return true;
  const std::string text = XmlAttrText(stock, attr);
  const std::optional<T> value = parse(text);
  if (value) {
    out = *value;
    return true;
  }
  const std::string message = "证券" + XmlAttrText(stock, "code") + "的" + what + "有误：" + text;
  SetLastErrorMsg(-1, message);
  KX_ERROR("%s%s", lineTag, LoggedRequest(message).c_str());
  return false;
}

bool ReadStockAmount(const XmlNode* stock, const char* lineTag, int64_t& amount) {
  return ReadStockNumber<int64_t>(stock, "amount", "数量", ParseAmount, lineTag, amount);
}

bool ReadStockPrice(const XmlNode* stock, const char* lineTag, double& price) {
  return ReadStockNumber<double>(stock, "price", "价格", ParseReal, lineTag, price);
}

// One <stock code='CODE' amount='AMOUNT' /> of a StockList.
void AppendStock(std::string& list, const std::string& code, const std::string& amount) {
  list += "<stock";
  XmlAppendAttr(list, "code", code);
  XmlAppendAttr(list, "amount", amount);
  list += " />";
}

}  // namespace

int CHedgingManager::GetSchemeType(int schemeId) {
  int type = 0;
  std::string ignored;  // -1 says it
  return GetSchemeType(schemeId, type, ignored) == 0 ? type : -1;
}

int CHedgingManager::GetSchemeType(int schemeId, int& type, std::string& message) {
  type = 0;
  const std::string sql =
      "select a.c_scheme_type from tcl_hedgingscheme a where a.l_scheme_id = " +
      std::to_string(schemeId);
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CHedgingManager::GetSchemeType]查询套保方案类型SQL:%s", sql.c_str());
    message = "查询方案类型失败:" + error;
    return -1;
  }
  if (!rs.IsEof()) type = rs.IntOf("c_scheme_type");
  return 0;
}

std::string CHedgingManager::GetStockList(const XmlNode* element) {
  const XmlNode* stocks = XmlChild(element, "stocks");
  if (stocks == nullptr) {
    SetLastErrorMsg(-1, "未传入套保证券列表!");
    KX_ERROR("[CHedgingManager::GetStockList]未传入套保证券列表! ");
    return {};
  }
  std::size_t count = 0;
  for (const XmlNode* s = stocks->first_node(); s != nullptr; s = s->next_sibling()) {
    if (s->type() == rapidxml::node_element) ++count;
  }
  if (count > kMaxStocks) {
    const std::string message = "传入证券超过" + std::to_string(kMaxStocks) + "个!";
    SetLastErrorMsg(-1, message);
    KX_ERROR("[CHedgingManager::GetStockList]%s 共%zu个", message.c_str(), count);
    return {};
  }
  std::string list = "<stocks>";
  for (const XmlNode* s = stocks->first_node(); s != nullptr; s = s->next_sibling()) {
    if (s->type() != rapidxml::node_element) continue;
    int64_t amount = 0;
    if (!ReadStockAmount(s, "[CHedgingManager::GetStockList]", amount)) return {};
    AppendStock(list, XmlAttrText(s, "code"), std::to_string(amount));
  }
  return list + "</stocks>";
}

std::string CHedgingManager::GetStockList(int schemeId, char current, const std::string& date) {
  std::string list;
  std::string ignored;  // "" says it
  return GetStockList(schemeId, current, date, list, ignored) == 0 ? list : std::string();
}

int CHedgingManager::GetStockList(int schemeId, char current, const std::string& date,
                                  std::string& list, std::string& message) {
  list.clear();
  try {
    // The type decides which tables hold the holdings: a failed query is no short scheme.
    int type = 0;
    if (GetSchemeType(schemeId, type, message) != 0) return -1;
    const bool now = current == '1';
    const std::string id = std::to_string(schemeId);
    std::string sql;
    SqlParams params;
    if (!now) params.push_back(date);
    if (type == 1 && now) {
      sql = "select b.vc_inter_code, a.l_unfinished_amount as l_hed_amount from tcl_longhedgestock "
            "a join tstockinfo b on a.vc_report_code = b.vc_report_code and a.c_market_no = "
            "b.c_market_no where a.l_scheme_id = " + id;
    } else if (type == 1) {
      // A past day's share by its code of that day: one no longer listed has no row in
      // today's tstockinfo.
      sql = PastPurchaseListSql(schemeId);
    } else {
      sql = std::string("select a.vc_inter_code, sum(a.l_current_amount) as l_hed_amount from ") +
            (now ? "tinstancestock" : "thisinstancestock") +
            " a join tcl_hedgingscheme b on a.l_batch_serial_no = b.l_instance_id "
            "where b.l_scheme_id = " + id + " and a.c_market_no <> '7'" +
            (now ? "" : " and a.l_date = ?") + " group by a.vc_inter_code";
    }
    KX_DEBUG("[CHedgingManager::GetStockList]取证券明细SQL：%s", sql.c_str());
    ResultSet rs;
    std::string error;
    if (QueryRows(sql, params, rs, error) != 0) {
      KX_ERROR("[CHedgingManager::GetStockList]取证券明细SQL：%s", sql.c_str());
      KX_ERROR("[CHedgingManager::GetStockList]取证券明细错误%s", error.c_str());
      message = "取证券明细错误:" + error;
      return -1;
    }
    if (rs.IsEof()) return 0;
    list = "<stocks>";
    for (; !rs.IsEof(); rs.Next()) AppendStock(list, rs.TextOf("vc_inter_code"), rs.TextOf("l_hed_amount"));
    list += "</stocks>";
    return 0;
  } catch (const std::exception&) {
    KX_SEVERE("[CHedgingManager::GetStockList]查询证券列表时发生异常！");
    list.clear();
    message = "查询证券列表时发生异常";
    return -1;
  }
}

int CHedgingManager::GetStockValue(const XmlNode* element, double& value) {
  const XmlNode* stocks = XmlChild(element, "stocks");
  if (stocks == nullptr) {
    SetLastErrorMsg(-1, "未传入套保证券列表!");
    KX_ERROR("[CHedgingManager::GetStockValue]未传入套保证券列表! ");
    return -1;
  }
  value = 0;
  for (const XmlNode* s = stocks->first_node(); s != nullptr; s = s->next_sibling()) {
    if (s->type() != rapidxml::node_element) continue;
    int64_t amount = 0;
    double price = 0;
    if (!ReadStockAmount(s, "[CHedgingManager::GetStockValue]", amount) ||
        !ReadStockPrice(s, "[CHedgingManager::GetStockValue]", price)) {
      return -1;
    }
    // 100 at 12.5 and 200 at 8 add up to 1250 + 1600 = 2850. A stock without a price counts as 0.
    // After -1 for a bad number, `value` holds the sum of the stocks before it.
    value += static_cast<double>(amount) * price;
  }
  return 0;
}

std::string CHedgingManager::get_in_param(const char* inParam, InParam& out) {
  KX_ERROR("[CHedgingManager::get_in_param]传入参数 %s", LoggedRequest(inParam).c_str());
  XmlDocument doc;
  doc.Parse(inParam);
  const XmlNode* param = XmlChild(doc.Doc().first_node("in"), nullptr);
  while (param != nullptr && param->type() != rapidxml::node_element) param = param->next_sibling();
  if (param == nullptr) {
    SetLastErrorMsg(-1, "传入参数有误!");
    KX_ERROR("[CHedgingManager::get_in_param]传入参数有误! %s", LoggedRequest(inParam).c_str());
    return Answer(kTrendAnswerRoot);
  }

  const RequestAttrs attrs(param, inParam);
  if (!attrs.Int32({"l_scheme_id", "未传入方案ID!", "[CHedgingManager::get_in_param]未传入方案ID! "},
                   out.schemeId)) {
    return Answer(kTrendAnswerRoot);
  }
  if (XmlHasAttr(param, "c_beta_type")) {
    const std::string type = XmlAttrText(param, "c_beta_type");
    out.betaType = type.empty() ? '\0' : type[0];
  } else {
    out.betaType = '1';
  }
  if (!attrs.Int32({"vdays", "未传入回测天数!", "[CHedgingManager::get_in_param]未传入回测天数! "},
                   out.backTestDays) ||
      !attrs.Text({"targetcode", "未传入跟踪指数!", "[CHedgingManager::get_in_param]未传入跟踪指数! "},
                  out.targetCode) ||
      !attrs.Int32({"sampledays", "未传入计算天数!",
                    "[CHedgingManager::get_in_param]未传入计算天数指数! "},
                   out.sampleDays)) {
    return Answer(kTrendAnswerRoot);
  }
  return {};
}
