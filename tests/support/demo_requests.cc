/*
 * Turns values read from a demo database into ready-made requests, so that no scheme id, code or
 * date is written into the tests. MakeDemoRequests looks up the system date, two schemes, some
 * trading days, contract data and a few stocks, then assembles each request twice from shared
 * pieces: as the text or fields to send and as typed JSON. It reaches the data only through the
 * query function it is given; SqliteQuery makes one for a file. DemoRequest::Body later renders
 * the HTTP body from what was stored, without touching the database.
 */
#include "support/demo_requests.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace {

// Body uses it for names and values alike. A quote or backslash gets a backslash before it, so a"b
// becomes "a\"b"; other bytes, UTF-8 sequences included, are copied unchanged.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The first value of the first row, or "".
std::string Value(const DemoQuery& query, const std::string& sql) {
  DemoRows rows = query(sql);
  // An aggregate such as min() returns one row even when nothing matched. SqliteQuery delivers its
  // null as "", so both cases look the same to the caller.
  return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

}  // namespace

std::string DemoRequest::Body() const {
  if (!message) return xml;
  std::string body = "{";
  // Fields keep their order in the vector and go out as strings: l_future_index is sent as "4"
  // here, while `json` holds the number 4.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body += ',';
    body += JsonString(fields[i].first);
    body += ':';
    body += JsonString(fields[i].second);
  }
  body += '}';
  return body;
}

std::vector<DemoRequest> MakeDemoRequests(const DemoQuery& query) {
  const std::string today = Value(query, "select l_init_date from tsysteminfo");
  // Ends inside the where clause with a trailing space, so whoever uses it must append a condition
  // beginning with "and".
  const std::string trading =
      "from tmarkettradeday where vc_tradeday_type = '00' and c_trade_flag = '1' ";
  // The inner query takes the latest `days` trading days and min() picks the oldest of them. With
  // trading days 3, 4, 5, 6 and 7 before the system date, before(1) gives 7 and before(4) gives 4.
  // When fewer days exist, the earliest one comes back.
  auto before = [&](int days) {  // the days-th trading day before the system date
    return Value(query, "select min(l_date) from (select l_date " + trading + "and l_date < " +
                            today + " order by l_date desc limit " + std::to_string(days) + ") t");
  };
  const std::string short_id =
      Value(query, "select min(l_scheme_id) from tcl_hedgingscheme where c_scheme_type = '2'");
  const std::string long_id =
      Value(query, "select min(l_scheme_id) from tcl_hedgingscheme where c_scheme_type = '1'");
  // These values go unquoted into the SQL below, where an empty one would leave a malformed
  // statement, so the check has to come first.
  if (today.empty() || short_id.empty() || long_id.empty()) {
    throw std::runtime_error("not a demo data set: no system date or schemes");
  }
  // This code feeds the common window, the contract lookups and the deposit request; the replay
  // uses long_index instead.
  const std::string index =
      Value(query, "select vc_target_code from tcl_hedgingscheme where l_scheme_id = " + short_id);
  const std::string long_index =
      Value(query, "select vc_target_code from tcl_hedgingscheme where l_scheme_id = " + long_id);
  // Both ends count, so the window covers 120 trading days when the calendar has that many.
  const std::string fromdate = before(120);
  const std::string todate = before(1);
  // The replay reads tcl_quote as it is, which lacks the last days until an analysis
  // back-fills them; it follows the far quarter month, whose first contract is still listed.
  const std::string hist_end = before(4);
  // The "<=" counts hist_end itself, so the replay spans up to 60 trading days ending on it.
  const std::string hist_begin =
      Value(query, "select min(l_date) from (select l_date " + trading + "and l_date <= " +
                       hist_end + " order by l_date desc limit 60) t");
  const std::string contract = Value(query, "select vc_inter_code from tfuturesinfo where vc_target_code = '" +
                                                index + "' and l_kind_no = 1");
  const std::string enddate =
      Value(query, "select l_last_settlement_date from tfuturesinfo where vc_target_code = '" +
                       index + "' and l_kind_no = 3");
  // One loop fills three forms, which keeps the same stocks in the same order: the XML, always
  // with a price, and two JSON lists, without and with it.
  std::string stocks = "<stocks>";
  nlohmann::json stock_list = nlohmann::json::array();
  nlohmann::json priced_list = nlohmann::json::array();
  for (const auto& row : query(
           "select a.vc_inter_code, a.l_current_amount, b.en_last_price from tinstancestock a "
           "join tstockinfo b on b.vc_inter_code = a.vc_inter_code join tcl_hedgingscheme h on "
           "h.l_instance_id = a.l_batch_serial_no where h.l_scheme_id = " + short_id +
           " and a.c_market_no <> '7' order by a.vc_inter_code limit 5")) {
    // The XML keeps the database's text, while the JSON needs numbers; stoll and stod throw when a
    // column holds none.
    stocks += "<stock code='" + row.at(0) + "' amount='" + row.at(1) + "' price='" + row.at(2) + "'/>";
    stock_list.push_back({{"code", row.at(0)}, {"amount", std::stoll(row.at(1))}});
    priced_list.push_back({{"code", row.at(0)}, {"amount", std::stoll(row.at(1))}, {"price", std::stod(row.at(2))}});
  }
  stocks += "</stocks>";
  const std::string window =
      "fromdate='" + fromdate + "' todate='" + todate + "' index='" + index + "'";

  // stoll throws on an empty text, so a date that was not found ends the build instead of going
  // out blank.
  const auto number = [](const std::string& text) { return std::stoll(text); };
  const nlohmann::json window_json = {
      {"fromdate", number(fromdate)}, {"todate", number(todate)}, {"index", index}};
  // `object` is a copy, so window_json stays as it is for the next request; a key in `more`
  // replaces one of the same name.
  auto with = [](nlohmann::json object, const nlohmann::json& more) {
    object.update(more);
    return object;
  };

  std::vector<DemoRequest> requests;
  // The XML and the JSON of a call are written separately, so a value changed in one must be
  // changed in the other.
  auto text = [&](const char* function, std::string xml, nlohmann::json json) {
    requests.push_back({function, false, std::move(xml), {}, std::move(json)});
  };
  text("hedging_tracking",
       "<tracking-in fund='-1' type='1,2,4' days='60' interest='3' op='-1'/>",
       {{"fund", -1}, {"type", {1, 2, 4}}, {"days", 60}, {"interest", 3}, {"op", -1}});
  text("hedging_regression", "<regression-in " + window + ">" + stocks + "</regression-in>",
       with(window_json, {{"stocks", stock_list}}));
  text("time_varying", "<time-in " + window + " vdays='20'>" + stocks + "</time-in>",
       with(window_json, {{"vdays", 20}, {"stocks", stock_list}}));
  text("calc_position", "<position-in " + window +
                            " useFutureTrackFlag='0' future='0' futureInterCode='" + contract +
                            "' beta='1' A='3' alpha='0.95' beforedays='0'>" + stocks + "</position-in>",
       with(window_json, {{"useFutureTrackFlag", 0}, {"future", 0}, {"futureInterCode", contract},
                          {"beta", 1}, {"A", 3}, {"alpha", 0.95}, {"beforedays", 0},
                          {"stocks", priced_list}}));
  text("select_contract", "<contract-in " + window + " enddate='" + enddate + "' amount='10'>" +
                              stocks + "</contract-in>",
       with(window_json, {{"enddate", number(enddate)}, {"amount", 10}, {"stocks", priced_list}}));
  text("scenario_analysis",
       "<scenario-in " + window + " future='0' hedRatio='1'>" + stocks + "</scenario-in>",
       with(window_json, {{"future", 0}, {"hedRatio", 1}, {"stocks", priced_list}}));
  text("trend_analysis", "<in><trend-in l_scheme_id='" + short_id +
                             "' c_beta_type='1' vdays='20' targetcode='" + index +
                             "' sampledays='60'/></in>",
       {{"l_scheme_id", number(short_id)}, {"c_beta_type", "1"}, {"vdays", 20}, {"targetcode", index},
        {"sampledays", 60}});
  // A message request leaves `xml` empty. The first list is what Body sends, the second the typed
  // form; positionFlag stays a string in both.
  requests.push_back({"deposit_analysis", true, "",
                      {{"indexRange", "0.05"},
                       {"futureAmount", "10"},
                       {"depositRatio", "0.12"},
                       {"targetCode", index},
                       {"positionFlag", "1"}},
                      {{"indexRange", 0.05},
                       {"futureAmount", 10},
                       {"depositRatio", 0.12},
                       {"targetCode", index},
                       {"positionFlag", "1"}}});
  requests.push_back({"history_reprodcut", true, "",
                      {{"l_scheme_id", long_id},
                       {"c_scheme_type", "1"},
                       {"vc_index_code", long_index},
                       {"l_future_index", "4"},
                       {"l_future_amount", "5"},
                       {"en_margin_rate", "0.12"},
                       {"l_begin_date", hist_begin},
                       {"l_end_date", hist_end}},
                      {{"l_scheme_id", number(long_id)},
                       {"c_scheme_type", "1"},
                       {"vc_index_code", long_index},
                       {"l_future_index", 4},
                       {"l_future_amount", 5},
                       {"en_margin_rate", 0.12},
                       {"l_begin_date", number(hist_begin)},
                       {"l_end_date", number(hist_end)}}});
  return requests;
}

DemoQuery SqliteQuery(const std::filesystem::path& file) {
  // The path is captured by value, so the function may outlive the caller's. Each call opens its
  // own connection, and read-only mode makes a missing file an error instead of creating it.
  return [file](const std::string& sql) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and it must still be closed;
      // closing null does nothing.
      sqlite3_close(raw);
      throw std::runtime_error("cannot open " + file.string());
    }
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db.get())) + " in " + sql);
    }
    DemoRows rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* value = sqlite3_column_text(statement, c);
        // The text is copied at once because SQLite's pointer does not outlast the next step.
        row.emplace_back(value != nullptr ? reinterpret_cast<const char*>(value) : "");
      }
    }
    // Must happen before `db` goes out of scope: sqlite3_close refuses a connection that still has
    // an open statement.
    sqlite3_finalize(statement);
    return rows;
  };
}
