/*
 * Computes how much of a hedging scheme's futures balance is occupied by margin. GetFutureRiskRate
 * drives the work: it gets the scheme's asset units as one comma-separated text, passes that text
 * to the balance query, and then to the margin service, which is asked unit by unit. The two
 * sources fail differently: a failed query degrades to "0" or 0 and so to a rate of 0, while a
 * failed service call leaves the rate without a value. The caller's MarginCalls is carried through
 * the chain and remembers an unanswered call between schemes of one request.
 */
#include "tracking/futures_risk.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <exception>
#include <vector>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/number_text.h"
#include "infra/result_set.h"
#include "infra/str_util.h"
#include "infra/xml_doc.h"
#include "tuxedo/tuxedo_client.h"

namespace {

// Serves both as the first field of each unit list and as the whole list when there are no units,
// so callers test for "no units" by comparing the entire string.
constexpr const char* kNoUnits = "0";
constexpr const char* kMarginElement = "en_holding_margin";

// A null class name is replaced by an empty one, because building a std::string from a null
// pointer is undefined.
std::string Name(const char* schemeClass, const char* function) {
  return std::string(schemeClass != nullptr ? schemeClass : "") + "::" + function;
}

// The ids of a list, the leading "0" included, up to the first empty field.
std::vector<std::string> ListIds(const std::string& assetIds) {
  std::vector<std::string> ids;
  // There is no upper bound: the loop relies on GetSeparatedField giving an empty string past the
  // last field. "0,12,15" gives three ids, "0,12,,15" only 0 and 12.
  for (int i = 0;; ++i) {
    std::string id = GetSeparatedField(assetIds, ',', i);
    if (id.empty()) break;
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

bool ReadHoldingMargin(const std::string& answer, double* margin) {
  XmlDocument doc;
  try {
    CheckXmlDepth(answer.c_str());
    doc.Parse(answer);
  } catch (const rapidxml::parse_error&) {
    // Only a parse error is turned into false; another exception type would leave the function.
    return false;
  }
  for (const XmlNode* n = doc.Doc().first_node(); n != nullptr; n = n->next_sibling()) {
    if (n->type() != rapidxml::node_element || std::strcmp(n->name(), kMarginElement) != 0) {
      continue;
    }
    const std::optional<double> value = ParseReal(XmlText(n));
    // The first element with the right name decides. If its text is no number the search ends
    // here, later ones are not tried, and *margin keeps the caller's value.
    if (!value) return false;
    *margin = *value;
    return true;
  }
  return false;
}

std::string GetFutureAssertIds(const char* schemeClass, int32_t schemeId) {
  const std::string name = Name(schemeClass, "GetFutureAssertIds");
  const std::string sql =
      "select distinct b.l_asset_id from tcl_hedgingscheme a "
      "join tinstancestock b on a.l_instance_id = b.l_batch_serial_no "
      "join tstockinfo c on b.vc_inter_code = c.vc_inter_code "
      "where b.c_market_no = '7' and c.c_stock_type = 'R' and a.l_scheme_id = " +
      std::to_string(schemeId) + " order by b.l_asset_id";
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    SetLastErrorMsg(-1, "查询股指期货资产单元失败");
    KX_ERROR("[%s]查询股指期货资产单元失败：SQL=%s", name.c_str(), sql.c_str());
    KX_ERROR("[%s]%s", name.c_str(), error.c_str());
    return kNoUnits;
  }
  // The list grows from the leading "0": units 12 and 15 give "0,12,15". GetFuturesDeposit counts
  // on this layout when it starts at the second field.
  std::string list = kNoUnits;
  for (; !rs.IsEof(); rs.Next()) {
    // Appended in two steps: g++ 12 at -O3 reports a false -Wrestrict in the inlined
    // operator+(const char*, string&&).
    list += ',';
    list += rs.TextOf("l_asset_id");
  }
  KX_DEBUG("[%s]查询股指期货资产单元：SQL=%s; sAssertIds=%s", name.c_str(), sql.c_str(),
           list.c_str());
  return list;
}

// Sums the balance over the units in the database. In the floating profit a position flag of '1'
// counts positive and every other flag negative, so 2 contracts with a price difference of 300 add
// 600 or take off 600.
double GetFuturesBalance(const char* schemeClass, const std::string& assetIds) {
  const std::string name = Name(schemeClass, "GetFuturesBalance");
  const std::vector<std::string> ids = ListIds(assetIds);
  // One "?" per id; an empty list still binds the leading "0".
  SqlParams units(ids.begin(), ids.end());
  // Without this an empty list would produce "in ()", which is not valid SQL.
  if (units.empty()) units.push_back(kNoUnits);
  const std::string marks = SqlMarks(units.size());
  // b: the day's floating profit of each unit's lots, priced at sf_avg_price against
  // the open price (a lot opened today) or the previous settlement price. A unit
  // without lots keeps its balance (left join, 0 profit).
  const std::string sql =
      "select sum(a.en_futures_balance + coalesce(b.en_dsyk, 0)) as en_total_balance "
      "from VASSETDAY a left join ("
      "select a.l_date, a.l_fund_id, a.l_asset_id, "
      "coalesce(sum(a.l_holding_amount * (case when a.c_position_flag = '1' then 1 else -1 end) * "
      "(sf_avg_price(a.l_fund_id, a.vc_inter_code, a.c_invest_type, a.l_date) - b.l_multiple * "
      "(case when a.l_open_date = a.l_date then a.en_open_price else b.en_pre_price end))), 0) "
      "as en_dsyk "
      "from tholdingdetail a "
      "join tfuturesinfo b on a.l_date = b.l_date and a.vc_inter_code = b.vc_inter_code "
      "join tstockinfo c on b.l_date = c.l_date and b.vc_inter_code = c.vc_inter_code "
      "where a.l_date = sf_init_date() and a.l_asset_id in (" + marks + ") "
      "group by a.l_date, a.l_fund_id, a.l_asset_id) b "
      "on a.l_date = b.l_date and a.l_fund_id = b.l_fund_id and a.l_asset_id = b.l_asset_id "
      "where a.l_date = sf_init_date() and a.l_asset_id in (" + marks + ")";
  KX_DEBUG("[%s]查询期货保证金余额：SQL=%s; sAssertIds=%s", name.c_str(), sql.c_str(),
           assetIds.c_str());
  // The lots' profit only of the listed units (the list twice): a day's lots of every
  // unit priced for each scheme would cost the tracking of many schemes dearly.
  SqlParams params = units;
  // The number of values must equal the number of marks in the two "in" lists: "0,12,15" needs
  // three marks in each and six values in total.
  params.insert(params.end(), units.begin(), units.end());
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, params, rs, error) != 0) {
    SetLastErrorMsg(-1, "查询期货保证金余额出错");
    KX_ERROR("[%s]查询期货保证金余额出错：SQL=%s", name.c_str(), sql.c_str());
    KX_ERROR("[%s]%s", name.c_str(), error.c_str());
    return 0;
  }
  const double balance = rs.IsEof() ? 0 : rs.RealOf("en_total_balance");
  KX_DEBUG("[%s]查询期货保证金余额=%f", name.c_str(), balance);
  return balance;
}

std::optional<double> GetFuturesDeposit(const char* schemeClass, const std::string& assetIds,
                                        MarginCalls& calls) {
  const std::string name = Name(schemeClass, "GetFuturesDeposit");
  // Tested before calls.unanswered, so a scheme without futures still has a known margin of 0
  // after the service has stopped answering.
  if (assetIds == kNoUnits) return 0;
  if (calls.unanswered) {
    KX_ERROR("[%s]保证金服务本次请求未应答，不再调用：sAssertIds=%s", name.c_str(), assetIds.c_str());
    SetLastErrorMsg(-1, kDepositFailure);
    return std::nullopt;
  }
  const std::vector<std::string> ids = ListIds(assetIds);
  double sum = 0;
  bool known = true;
  // Starts at 1 to skip the leading "0", which is no asset unit.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const std::string body = "<l_asset_id>" + ids[i] + "</l_asset_id>";
    std::string answer;
    ServiceCallEnd end = ServiceCallEnd::kAnswered;
    if (CallService(body, answer, end) != 0) {
      KX_ERROR("[%s]保证金可用服务传入报文=%s;返回报文=%s", name.c_str(), body.c_str(),
               answer.c_str());
      SetLastErrorMsg(-1, kDepositFailure);
      // One failed unit voids the whole sum: with 100 for the first unit, a failure for the second
      // and 50 for the third, the result is no value, not 150.
      known = false;
      if (end == ServiceCallEnd::kNoAnswer) {
        // The flag outlives this call, so the next scheme of the same request returns at the check
        // above without calling the service.
        calls.unanswered = true;
        break;
      }
      continue;
    }
    KX_DEBUG("[%s]保证金可用服务传入报文=%s;返回报文=%s", name.c_str(), body.c_str(),
             answer.c_str());
    double margin = 0;
    if (!ReadHoldingMargin(answer, &margin)) {
      KX_ERROR("[%s]解析保证金占用错误，返回报文=%s", name.c_str(), answer.c_str());
      SetLastErrorMsg(-1, kDepositFailure);
      known = false;
      continue;
    }
    sum += margin;
  }
  if (!known) return std::nullopt;
  return sum;
}

std::optional<double> GetFutureRiskRate(const char* schemeClass, int32_t schemeId,
                                        MarginCalls& calls) {
  const std::string name = Name(schemeClass, "GetFutureRiskRate");
  const std::string ids = GetFutureAssertIds(schemeClass, schemeId);
  KX_DEBUG("[%s]查询股指期货资产单元：sAssertIds=%s", name.c_str(), ids.c_str());
  if (ids == kNoUnits) return 0;
  const double balance = GetFuturesBalance(schemeClass, ids);
  KX_DEBUG("[%s]查询股指期货余额：enFutureBalance=%f", name.c_str(), balance);
  // Guards the division below and comes before the service calls, which would be wasted. A failed
  // balance query also ends here, since it returns 0.
  if (IsNearZero(balance)) return 0;
  const std::optional<double> deposit = GetFuturesDeposit(schemeClass, ids, calls);
  if (!deposit) {
    KX_ERROR("[%s]期货保证金占用未知，风险度无法计算：sAssertIds=%s", name.c_str(), ids.c_str());
    return std::nullopt;
  }
  // An occupied margin of 100 against a balance of 300 gives 0.333333. This is a fraction; the
  // caller scales it to percent.
  const double rate = RoundTo6(*deposit / balance);
  KX_DEBUG("[%s]查询股指期货占用：enFuturesDeposit=%f,enRate=%f", name.c_str(), *deposit, rate);
  return rate;
}
