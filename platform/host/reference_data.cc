/*
 * Logs in to the module's database, reads the reference data a caller may see into one JSON
 * object, and builds the JSON Schema that describes that object. The settings come from the XML
 * config in the work directory; they open a first session that serves to look up a high-privilege
 * user, and the queries then run as that user. Rows arrive as text and are picked apart by column
 * position, figures becoming JSON numbers or null. Order matters: the system date bounds the
 * trading days, and the scheme list must exist before shares are attached to it. A failed step
 * ends the read with a message in the caller's error string.
 */
#include "host/reference_data.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "cipher/des_cipher.h"
#include "sqlgate/answer_writer.h"
#include "sqlgate/session.h"
#include "textcode/gbk.h"

namespace ifhost {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kConfigFile = "if-config.xml";
constexpr const char* kHighPrivilegeUserSql =
    "select a.vc_user_name, a.vc_password from kxuserpassword a where a.l_user_type = 5";
constexpr const char* kSystemDateSql = "select sf_init_date() as l_init_date";
// The parameter is the system date as text. The bound is inclusive, so the system date itself is
// listed when it is a trading day.
constexpr const char* kTradingDaysSql =
    "select l_date from tmarkettradeday where vc_tradeday_type = '00' and c_trade_flag = '1' "
    "and l_date <= ? order by l_date";
constexpr const char* kIndicesSql =
    "select vc_inter_code, vc_stock_name from tstockinfo where c_stock_type = 'Z' "
    "order by vc_inter_code";
// The column order is part of the contract with ReadReferenceData, which takes row[0] to row[5] by
// position; a column added in the middle would shift the members after it.
constexpr const char* kContractsSql =
    "select vc_inter_code, vc_target_code, l_kind_no, l_multiple, en_price, "
    "l_last_settlement_date from tfuturesinfo order by vc_target_code, l_kind_no, vc_inter_code";
// The schemes the tracking lists for the caller's organisation (the parameter),
// whatever their type; `a` is tcl_hedgingscheme. The operator condition is the
// module's rule of who may see a scheme (its trend and its replay too, in force or
// not); the two must keep describing the same rule.
constexpr std::string_view kVisibleSchemes =
    "a.c_scheme_status in ('4', '5') and a.c_future_type = 'R' and a.l_add_operator in "
    "(select r.l_operator_no from toperator r where r.l_operator_no = a.l_add_operator and "
    "r.l_org_id = ?)";

// kVisibleSchemes holds the single placeholder, so this query and the two stock queries below each
// take exactly one parameter, the organisation.
std::string SchemesSql() {
  return "select a.l_scheme_id, a.vc_scheme_name, a.c_scheme_type, a.l_fund_id, "
         "a.vc_target_code, a.l_add_date from tcl_hedgingscheme a where " +
         std::string(kVisibleSchemes) + " order by a.l_scheme_id";
}

// A short scheme's shares: its instance's current holdings (futures left out).
std::string HeldStocksSql() {
  // Holdings are summed per scheme and stock: rows of 300 and 200 shares come out as one of 500,
  // and a stock whose sum is 0 is dropped by the having clause. The price is not a grouping key,
  // so max() is there to give one value per group.
  return "select a.l_scheme_id, s.vc_inter_code, sum(s.l_current_amount) as l_amount, "
         "max(b.en_last_price) as en_price from tcl_hedgingscheme a "
         "join tinstancestock s on s.l_batch_serial_no = a.l_instance_id "
         "join tstockinfo b on b.vc_inter_code = s.vc_inter_code "
         "where s.c_market_no <> '7' and " + std::string(kVisibleSchemes) +
         " group by a.l_scheme_id, s.vc_inter_code having sum(s.l_current_amount) > 0 "
         "order by a.l_scheme_id, s.vc_inter_code";
}

// A long scheme's shares: its purchase list, the amounts it hedges.
std::string PurchaseListSql() {
  // The list is matched on report code and market together, and the join turns that pair into the
  // internal code. The four columns stand in the same order as in HeldStocksSql, so one loop can
  // read either result. Nothing is summed here: each joined row stays an entry of its own.
  return "select a.l_scheme_id, b.vc_inter_code, c.l_hedge_amount as l_amount, "
         "b.en_last_price as en_price from tcl_hedgingscheme a "
         "join tcl_longhedgestock c on c.l_scheme_id = a.l_scheme_id "
         "join tstockinfo b on b.vc_report_code = c.vc_report_code and "
         "b.c_market_no = c.c_market_no where c.l_hedge_amount > 0 and " +
         std::string(kVisibleSchemes) + " order by a.l_scheme_id, b.vc_inter_code";
}

// The scheme types whose stock side is a purchase list.
bool IsLongScheme(const std::string& type) { return type == "1" || type == "3" || type == "5"; }

// A query's rows with every value as text (NULL as "").
class TextRows : public sqlgate::RowSink {
 public:
  // Clearing here lets one TextRows be passed to several fetches in turn without rows of the
  // previous query staying behind.
  void Begin(std::span<const sqlgate::Column>) override { rows.clear(); }
  void AddRow(std::span<const sqlgate::Value> row) override {
    std::vector<std::string>& out = rows.emplace_back();
    for (const sqlgate::Value& v : row) sqlgate::AppendPlainValue(out.emplace_back(), v);
  }
  std::vector<std::vector<std::string>> rows;
};

// A database value as a JSON number: an integer or a finite real; null for none.
json Number(const std::string& text) {
  // The whole text must be consumed for a form to count. "20240105" becomes an integer; "12.5"
  // stops the integer parse at the point and is read as a real; an empty string, which is how NULL
  // arrives, fails both and gives null. An integer too large for int64_t also falls through to the
  // real.
  int64_t integer = 0;
  const char* end = text.data() + text.size();
  if (auto [at, ec] = std::from_chars(text.data(), end, integer); ec == std::errc() && at == end) {
    return integer;
  }
  double real = 0;
  // from_chars accepts "inf" and "nan", which JSON cannot express, so the finiteness test turns
  // them into null.
  if (auto [at, ec] = std::from_chars(text.data(), end, real);
      ec == std::errc() && at == end && std::isfinite(real)) {
    return real;
  }
  return nullptr;
}

// Holds one database session and the error string its methods write to. The string belongs to the
// caller and must outlive the reader. Fetch dereferences the session without a check, so it may be
// called only after Login has returned true.
class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}

  // Connects twice: first with the configured account, only to read the high-privilege user's name
  // and encrypted password, then with that user's own credentials. A false return can leave the
  // reader with no session at all.
  bool Login(const ModuleDbSettings& db) {
    if (!Open({db.dbname, db.user, db.password})) return false;
    TextRows users;
    if (!Fetch(kHighPrivilegeUserSql, {}, users)) return false;
    if (users.rows.empty() || users.rows[0].size() != 2) {
      *error_ = "the database holds no high-privilege user";
      return false;
    }
    // One byte more than the longest password, zeroed, so the text stays terminated.
    char plain[kMaxPasswordBytes + 1] = {};
    // The key is optional in the settings; without one the stored password cannot be read and the
    // login fails here, even if the configured password was plain.
    if (!db.key || DecryptPassword(users.rows[0][1].c_str(), db.key->c_str(), plain) != 0) {
      *error_ = "the high-privilege user's password cannot be decrypted";
      return false;
    }
    const std::string admin = users.rows[0][0];
    // Drops the first session before the second is opened, so the reader never holds two at once.
    session_.reset();
    return Open({db.dbname, admin, plain});
  }

  // Parameters fill the placeholders in order. The bound pointers point into `params`, which
  // therefore has to stay unchanged until FetchBind returns.
  bool Fetch(const std::string& sql, const std::vector<std::string>& params, TextRows& rows) {
    std::vector<const char*> bound;
    for (const std::string& p : params) bound.push_back(p.c_str());
    const sqlgate::Status status = session_->FetchBind(sql, bound, rows);
    if (!status.ok()) *error_ = status.message;
    return status.ok();
  }

 private:
  bool Open(const sqlgate::Credentials& credentials) {
    const sqlgate::Status status = sqlgate::Session::Open(credentials, &session_);
    if (!status.ok()) *error_ = "cannot connect: " + status.message;
    return status.ok();
  }

  std::string* error_;
  std::unique_ptr<sqlgate::Session> session_;
};

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string. Binary
// mode keeps the GBK bytes as they are.
std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

struct ModuleDbReader::Impl {
  explicit Impl(std::string* error) : reader(error) {}
  Reader reader;
};

ModuleDbReader::ModuleDbReader(std::string* error) : impl_(std::make_unique<Impl>(error)) {}
// Defined here rather than in the header because destroying Impl needs its complete type.
ModuleDbReader::~ModuleDbReader() = default;

bool ModuleDbReader::Login(const ModuleDbSettings& db) { return impl_->reader.Login(db); }

bool ModuleDbReader::Fetch(const std::string& sql, const std::vector<std::string>& params,
                           std::vector<std::vector<std::string>>* rows) {
  // Reads into a local first, so the caller's rows are replaced only on success and keep their old
  // content when the fetch fails.
  TextRows read;
  if (!impl_->reader.Fetch(sql, params, read)) return false;
  *rows = std::move(read.rows);
  return true;
}

std::optional<ModuleDbSettings> ReadModuleDbSettings(const fs::path& workdir, std::string* error) {
  const fs::path path = workdir / kConfigFile;
  std::optional<std::string> text = ReadFile(path);
  if (!text) {
    *error = "cannot read [" + path.string() + "]";
    return std::nullopt;
  }
  rapidxml::xml_document<char> doc;
  try {
    // rapidxml parses in place: it writes into this buffer and its nodes point into it, so `text`
    // must outlive `doc` and must not be changed while nodes are in use.
    doc.parse<0>(text->data());
  } catch (const rapidxml::parse_error& e) {
    *error = "[" + path.string() + "] is not XML: " + e.what();
    return std::nullopt;
  }
  const rapidxml::xml_node<char>* root = doc.first_node("if-config");
  const rapidxml::xml_node<char>* db = root != nullptr ? root->first_node("db") : nullptr;
  if (db == nullptr) {
    *error = "[" + path.string() + "] has no db element";
    return std::nullopt;
  }
  // The file is GBK, as the module writes it.
  auto child = [&](const char* name) -> std::optional<std::string> {
    // A missing element gives nullopt, while one that is present but empty still counts as given.
    const rapidxml::xml_node<char>* node = db->first_node(name);
    if (node == nullptr) return std::nullopt;
    return textcode::GbkToUtf8(std::string_view(node->value(), node->value_size()));
  };
  ModuleDbSettings settings;
  std::optional<std::string> dbname = child("dbname");
  std::optional<std::string> user = child("username");
  std::optional<std::string> password = child("password");
  if (!dbname || !user || !password) {
    *error = "[" + path.string() + "]: db needs dbname, username and password";
    return std::nullopt;
  }
  settings.dbname = std::move(*dbname);
  settings.user = std::move(*user);
  const std::optional<std::string> key = child("encryptkey");
  // Without an encryptkey element the default key applies. A key that could not be made is no
  // error yet; it matters only once something has to be decrypted.
  settings.key = key ? CipherKeyFor(*key) : DefaultCipherKey();
  // Length alone decides the form: a password of at least kCipherTextDigits bytes is taken as
  // cipher text, a shorter one as plain text. A plain password in the file must therefore be
  // shorter than that.
  if (password->size() >= kCipherTextDigits) {
    char plain[kMaxPasswordBytes + 1] = {};
    if (!settings.key || DecryptPassword(password->c_str(), settings.key->c_str(), plain) != 0) {
      *error = "[" + path.string() + "]: the database password cannot be decrypted";
      return std::nullopt;
    }
    settings.password = plain;
  } else {
    settings.password = std::move(*password);
  }
  return settings;
}

// Returns the complete object or nullopt, never a partial one. The single `rows` is reused, so
// whatever is needed later has to be copied out before the next fetch.
std::optional<json> ReadReferenceData(const ModuleDbSettings& db, const Caller& caller,
                                      std::string* error) {
  Reader reader(error);
  if (!reader.Login(db)) return std::nullopt;
  const std::string organisation = std::to_string(caller.corporation_id);

  TextRows rows;
  if (!reader.Fetch(kSystemDateSql, {}, rows)) return std::nullopt;
  // Kept as text as well as a number, because the trading-day query binds the text.
  const std::string today = rows.rows.empty() ? std::string() : rows.rows[0][0];
  const json systemDate = Number(today);
  // No row, NULL and a value that is not a whole number all end here, so the later queries can
  // rely on a real date.
  if (!systemDate.is_number_integer()) {
    *error = "the database has no system date (tsysteminfo)";
    return std::nullopt;
  }
  json out = {{"systemDate", systemDate}};

  if (!reader.Fetch(kTradingDaysSql, {today}, rows)) return std::nullopt;
  json days = json::array();
  for (const auto& row : rows.rows) days.push_back(Number(row[0]));
  out["tradingDays"] = std::move(days);

  if (!reader.Fetch(kIndicesSql, {}, rows)) return std::nullopt;
  json indices = json::array();
  for (const auto& row : rows.rows) indices.push_back({{"code", row[0]}, {"name", row[1]}});
  out["indices"] = std::move(indices);

  if (!reader.Fetch(kContractsSql, {}, rows)) return std::nullopt;
  json contracts = json::array();
  for (const auto& row : rows.rows) {
    contracts.push_back({{"code", row[0]}, {"index", row[1]}, {"kind", Number(row[2])},
                         {"multiple", Number(row[3])}, {"price", Number(row[4])},
                         {"lastSettlementDate", Number(row[5])}});
  }
  out["contracts"] = std::move(contracts);

  if (!reader.Fetch(SchemesSql(), {organisation}, rows)) return std::nullopt;
  json schemes = json::array();
  // Positions are stored rather than pointers, since `schemes` may reallocate while it grows.
  std::map<std::string, std::size_t> at;  // scheme id -> its place in `schemes`
  // The funds of those schemes: the margin service answers for the units of every
  // scheme the caller may see, so a tracking request over them answers them all.
  std::vector<int64_t> funds;
  for (const auto& row : rows.rows) {
    // Taken before the push_back below, so the size is the index the new scheme will get: 0 for
    // the first.
    at[row[0]] = schemes.size();
    const json fund = Number(row[3]);
    // A fund shared by several schemes is listed once, and a scheme without a fund number adds
    // nothing here, though its own "fund" member is still null.
    if (fund.is_number_integer() &&
        std::find(funds.begin(), funds.end(), fund.get<int64_t>()) == funds.end()) {
      funds.push_back(fund.get<int64_t>());
    }
    schemes.push_back({{"id", Number(row[0])}, {"name", row[1]}, {"type", row[2]},
                       {"fund", fund}, {"index", row[4]}, {"addDate", Number(row[5])},
                       {"stocks", json::array()}});
  }
  std::sort(funds.begin(), funds.end());
  // Both stock queries cover the visible schemes of either kind, and the type decides which rows
  // count. For a scheme of type "1" the first pass (holdings) is skipped and the second (purchase
  // list) kept; for type "2" it is the reverse. A scheme with no matching rows keeps its empty
  // array.
  for (const bool purchaseList : {false, true}) {
    if (!reader.Fetch(purchaseList ? PurchaseListSql() : HeldStocksSql(), {organisation}, rows)) {
      return std::nullopt;
    }
    for (const auto& row : rows.rows) {
      auto found = at.find(row[0]);
      // The queries run one after another, so a scheme may turn up here that the list read earlier
      // did not have; its rows are passed over.
      if (found == at.end()) continue;
      json& scheme = schemes[found->second];
      if (IsLongScheme(scheme["type"].get<std::string>()) != purchaseList) continue;
      scheme["stocks"].push_back(
          {{"code", row[1]}, {"amount", Number(row[2])}, {"price", Number(row[3])}});
    }
  }
  out["funds"] = std::move(funds);
  out["schemes"] = std::move(schemes);
  return out;
}

// Describes what ReadReferenceData builds, and the two must change together: the objects forbid
// additional properties and name their members as required, so a member added or dropped on one
// side only makes the answer break its schema.
nlohmann::ordered_json ReferenceDataSchema() {
  using J = nlohmann::ordered_json;
  // A figure read from the database is a number, or null when its text is not one.
  const auto number = [](const char* type, const char* description) {
    // The null alternative mirrors Number(), which gives null for text that is not a figure.
    return J{{"type", J::array({type, "null"})}, {"description", description}};
  };
  const auto object = [](J required, J properties) {
    // A braced list of bare strings becomes a JSON array and a list of name-value pairs an object,
    // which is how `required` and `properties` get their different shapes.
    return J{{"type", "object"}, {"required", std::move(required)}, {"additionalProperties", false},
             {"properties", std::move(properties)}};
  };
  const J text = {{"type", "string"}};
  J stock = object({"code", "amount", "price"},
                   {{"code", text}, {"amount", number("integer", "shares")}, {"price", number("number", "en_last_price; yuan")}});
  J scheme = object({"id", "name", "type", "fund", "index", "addDate", "stocks"},
                    {{"id", number("integer", "l_scheme_id")},
                     {"name", text},
                     {"type", {{"type", "string"}, {"description", "c_scheme_type: 1, 3 and 5 long, others short"}}},
                     {"fund", number("integer", "l_fund_id")},
                     {"index", {{"type", "string"}, {"description", "internal code of the index"}}},
                     {"addDate", number("integer", "the day it was added (yyyymmdd)")},
                     {"stocks", {{"type", "array"},
                                 {"description", "a short scheme's holdings, a long scheme's purchase list"},
                                 {"items", std::move(stock)}}}});
  J contract = object({"code", "index", "kind", "multiple", "price", "lastSettlementDate"},
                      {{"code", text},
                       {"index", text},
                       {"kind", number("integer", "l_kind_no: 0 current month … 3 the quarter month after")},
                       {"multiple", number("integer", "yuan per index point")},
                       {"price", number("number", "index points")},
                       {"lastSettlementDate", number("integer", "yyyymmdd")}});
  // systemDate and the funds are plain integers without null, because the reader refuses a date
  // that is not an integer and leaves out funds that are not. Trading days go through Number()
  // unchecked, so their items allow null.
  return object(
      {"systemDate", "tradingDays", "indices", "contracts", "funds", "schemes"},
      {{"systemDate", {{"type", "integer"}, {"description", "sf_init_date() (yyyymmdd)"}}},
       {"tradingDays", {{"type", "array"}, {"description", "the trading days up to the system date"},
                        {"items", {{"type", J::array({"integer", "null"})}}}}},
       {"indices", {{"type", "array"}, {"items", object({"code", "name"}, {{"code", text}, {"name", text}})}}},
       {"contracts", {{"type", "array"}, {"items", std::move(contract)}}},
       {"funds", {{"type", "array"}, {"items", {{"type", "integer"}}}}},
       {"schemes", {{"type", "array"}, {"description", "the schemes in force the caller may see"},
                    {"items", std::move(scheme)}}}});
}

}  // namespace ifhost
