#include "atmi/margin_service.h"

#include <rapidxml/rapidxml.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

#include "abi/atmi.h"
#include "abi/sqlgate.h"
#include "schema/sqlgate_link.h"

namespace ifmargind {
namespace {

// Goes to connectDb and reLinkDb together with a buffer of this length, so the two uses must stay
// equal.
constexpr int32_t kMessageSize = 1024;
// How much of a caller's asset-unit text a log line shows.
constexpr std::size_t kLoggedUnitBytes = 32;

// Whether the caller's organisation may see a scheme that holds the unit, and the
// margin its index futures lots (c_stock_type 'R') occupy on the system date: amount
// x price x multiple (sf_avg_price) x margin ratio (sf_get_deposit_ratio), NULL
// without lots. No row for a unit that does not exist.
//
// A scheme is seen as the tracking lists it: in force (c_scheme_status '4' or '5'),
// hedged with index futures (c_future_type 'R') and added by an operator of the
// caller's organisation, whatever the department of the operator or of the fund. It
// holds the unit when a row of its instance's current holdings carries the unit.
constexpr const char* kMarginSql =
    "select case when exists (select 1 from tcl_hedgingscheme a "
    "join toperator o on o.l_operator_no = a.l_add_operator "
    "join tinstancestock b on b.l_batch_serial_no = a.l_instance_id "
    "where b.l_asset_id = u.l_asset_id and o.l_org_id = ? "
    "and a.c_scheme_status in ('4', '5') and a.c_future_type = 'R') "
    "then 1 else 0 end as l_visible, "
    "(select sum(h.l_holding_amount * "
    "sf_avg_price(h.l_fund_id, h.vc_inter_code, h.c_invest_type, h.l_date) * "
    "sf_get_deposit_ratio(h.l_fund_id, h.l_basecombi_id, h.c_invest_type, h.vc_inter_code, "
    "h.vc_stockholder_id)) "
    "from tholdingdetail h join tstockinfo s on s.vc_inter_code = h.vc_inter_code "
    "where h.l_date = sf_init_date() and h.l_asset_id = u.l_asset_id and s.c_stock_type = 'R') "
    "as en_holding_margin "
    "from tasset u where u.l_asset_id = ?";

// A digit, "-" or "." may follow but not begin a name: "a1" is one, "1a" is not.
bool IsNameChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return letter || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replaces the five entity references of a text; false for any other "&".
bool Unescape(std::string_view text, std::string* out) {
  // Output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
  static const struct { std::string_view entity; char c; } kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'},
  };
  out->clear();
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    // Without a further "&" the position is npos and substr takes the whole remainder, so the tail
    // is copied before the loop ends.
    out->append(text.substr(0, amp));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp);
    bool known = false;
    for (const auto& e : kEntities) {
      if (text.substr(0, e.entity.size()) == e.entity) {
        out->push_back(e.c);
        text.remove_prefix(e.entity.size());
        known = true;
        break;
      }
    }
    // *out then holds the text up to the bad reference, so it is of use only after true.
    if (!known) return false;
  }
  return true;
}

// Keeps the two texts apart: details such as a database message or the unit's real owner go into
// the reason, while the caller gets the answer alone.
ServiceOutcome Failure(std::string reason, std::string answer) {
  ServiceOutcome out;
  out.status = TPESVCFAIL;
  out.reason = std::move(reason);
  out.data = "<error>" + answer + "</error>";
  return out;
}

// A figure in fixed notation with the fewest digits that read back the same.
std::string FormatMargin(double value) {
  // The longest fixed form of a finite double stays below 330 characters, sign included, so the
  // buffer suffices. 1250000.5 comes out as "1250000.5", without an exponent or padding.
  char text[512];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// The columns of the first ROW of a query-library answer; empty for no row.
std::optional<std::vector<std::string>> ReadFirstRow(std::string answer) {
  // The parser works inside the text it is given: it writes terminators there and its nodes point
  // into it. Hence the answer is taken by value, and the columns are copied out before it goes.
  rapidxml::xml_document<char> doc;
  try {
    doc.parse<0>(answer.data());
  } catch (const rapidxml::parse_error&) {
    return std::nullopt;
  }
  const rapidxml::xml_node<char>* packet = doc.first_node();
  const rapidxml::xml_node<char>* rows = packet != nullptr ? packet->first_node("ROWDATA") : nullptr;
  // A missing ROWDATA means an unreadable answer, a missing ROW a readable one without a match.
  // MarginOf reports the first as a database failure and the second as an unknown unit.
  if (rows == nullptr) return std::nullopt;
  std::vector<std::string> columns;
  const rapidxml::xml_node<char>* row = rows->first_node("ROW");
  if (row == nullptr) return columns;
  // Values are taken in document order and their names ignored, so the order of the select list
  // decides what MarginOf finds at index 0, 1 and 2.
  for (const rapidxml::xml_attribute<char>* a = row->first_attribute(); a != nullptr;
       a = a->next_attribute()) {
    columns.emplace_back(a->value(), a->value_size());
  }
  return columns;
}

}  // namespace

namespace {

// The answer for the three ids of a parsed body.
ServiceOutcome MarginOf(SessionPool& db, const std::map<std::string, std::string>& elements) {
  auto id = [&](const char* name) -> std::optional<int64_t> {
    const auto found = elements.find(name);
    return found == elements.end() ? std::nullopt : ParseId(found->second);
  };
  const std::optional<int64_t> asset = id("l_asset_id");
  const std::optional<int64_t> org = id("l_org_id");
  const std::optional<int64_t> dept = id("l_dept_id");
  if (!asset || !org || !dept) {
    const char* missing = !asset ? "l_asset_id" : !org ? "l_org_id" : "l_dept_id";
    return Failure(std::string("no integer ") + missing,
                   std::string("the request needs an integer ") + missing);
  }
  const std::string unit = std::to_string(*asset);
  // An unknown unit and a foreign one answer alike: nobody learns which units exist.
  // The department decides nothing (the tracking shows every department's schemes to
  // the organisation) but stays a required integer of the message and of its refusal.
  const std::string refusal = "asset unit " + unit + " is not one of organisation " +
                              std::to_string(*org) + ", department " + std::to_string(*dept);
  std::string error;
  const std::optional<std::vector<std::string>> row =
      db.FirstRow(kMarginSql, {std::to_string(*org), unit}, &error);
  if (!row) return Failure("database: " + error, "the margin cannot be read from the database");
  if (row->empty()) return Failure("no such asset unit", refusal);
  if (row->size() != 2) return Failure("the database answered no margin", "the margin cannot be computed");
  if (ParseId((*row)[0]) != 1) {
    return Failure("no scheme of organisation " + std::to_string(*org) + " holds the unit", refusal);
  }
  double margin = 0;  // no lots today
  const std::string& text = (*row)[1];
  if (!text.empty()) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), margin);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(margin)) {
      return Failure("the margin reads as " + text, "the margin cannot be computed");
    }
  }
  ServiceOutcome out;
  out.data = "<en_holding_margin>" + FormatMargin(margin) + "</en_holding_margin>";
  return out;
}

}  // namespace

// One pass with `at` as the cursor. In "<a>1</a> <b>2</b>" the name starts at 1, the text at 3 and
// its end is found at 4; adding the 4 bytes of "</a>" puts the cursor at 8, and the blank moves it
// to 9, the next "<". After false, *elements may still hold the elements read before the error.
bool ParseServiceBody(std::string_view body, std::map<std::string, std::string>* elements,
                      std::string* error) {
  elements->clear();
  std::size_t at = 0;
  auto skipBlanks = [&] {
    while (at < body.size() && IsBlank(body[at])) ++at;
  };
  // Blanks are skipped before the first element and after each one, so trailing blanks pass, and
  // an empty body is valid with no elements.
  for (skipBlanks(); at < body.size(); skipBlanks()) {
    if (body[at] != '<') {
      *error = "text outside an element at byte " + std::to_string(at);
      return false;
    }
    const std::size_t nameStart = ++at;
    while (at < body.size() && IsNameChar(body[at], at == nameStart)) ++at;
    const std::string name(body.substr(nameStart, at - nameStart));
    if (name.empty() || at >= body.size() || body[at] != '>') {
      *error = "not an element of the form <name>text</name> at byte " + std::to_string(nameStart - 1);
      return false;
    }
    const std::size_t textStart = ++at;
    // The first "<" after the text has to begin the matching closing tag, which is what rules out
    // nesting. Blanks inside the text are kept.
    const std::size_t textEnd = body.find('<', textStart);
    const std::string close = "</" + name + ">";
    if (textEnd == std::string_view::npos || body.substr(textEnd, close.size()) != close) {
      *error = "element <" + name + "> is not closed by " + close;
      return false;
    }
    std::string text;
    if (!Unescape(body.substr(textStart, textEnd - textStart), &text)) {
      *error = "element <" + name + "> holds an unknown entity reference";
      return false;
    }
    // emplace leaves an existing entry alone and reports it, so a repeated name is an error and
    // neither value silently wins.
    if (!elements->emplace(name, std::move(text)).second) {
      *error = "element <" + name + "> given twice";
      return false;
    }
    at = textEnd + close.size();
  }
  return true;
}

std::optional<int64_t> ParseId(std::string_view text) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // Emptiness is tested first because the next test reads the first byte.
  if (text.empty() || (text[0] == '+')) return std::nullopt;
  const auto [end, ec] = std::from_chars(first, last, value);
  // The end has to be reached, so "12a" and "12 " fail; ec covers texts without digits and values
  // outside int64.
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

// All or nothing: one failed connection gives up the whole pool. `sessions` should be at least 1,
// since Borrow has nothing to wait for in an empty pool.
std::unique_ptr<SessionPool> SessionPool::Open(const DbLogin& login, int sessions,
                                               std::string* error) {
  // The constructor is private, out of reach of std::make_unique.
  std::unique_ptr<SessionPool> pool(new SessionPool());
  for (int i = 0; i < sessions; ++i) {
    char message[kMessageSize] = {};
    const int32_t context = connectDb(login.dbname.c_str(), login.user.c_str(),
                                      login.password.c_str(), message, kMessageSize);
    if (context < 0) {
      *error = "cannot connect to the database (" + std::to_string(context) + "): " + message;
      return nullptr;  // the destructor disconnects what was opened
    }
    // all_ keeps the context for the destructor, while idle_ loses it whenever it is lent out.
    pool->all_.push_back(context);
    pool->idle_.push_back(context);
  }
  return pool;
}

// Walks all_ and not idle_, so a lent context would be disconnected too; no query may be running
// when the pool is destroyed.
SessionPool::~SessionPool() {
  for (int32_t context : all_) static_cast<void>(disConnectDb(context));  // nothing to undo
}

int32_t SessionPool::Borrow() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested again after each wake-up, as another thread may have taken the context
  // first or the wake-up may be spurious.
  returned_.wait(lock, [this] { return !idle_.empty(); });
  const int32_t context = idle_.back();
  idle_.pop_back();
  return context;
}

void SessionPool::Return(int32_t context) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(context);
  }
  // One context came back, so one waiter is enough. The lock is already released, so the woken
  // thread does not run into it.
  returned_.notify_one();
}

std::optional<std::vector<std::string>> SessionPool::FirstRow(
    const std::string& sql, const std::vector<std::string>& params, std::string* error) {
  // These point into params, which must stay unchanged until the last attempt is over.
  std::vector<const char*> pointers;
  for (const std::string& p : params) pointers.push_back(p.c_str());
  const int32_t context = Borrow();
  std::optional<std::vector<std::string>> row;
  // A second round happens after a lost connection and a successful reLinkDb, on the same context
  // number; other failures end the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    char* answer = nullptr;
    const int32_t rc = fetchSqlBind(context, sql.c_str(), static_cast<int32_t>(pointers.size()),
                                    pointers.data(), &answer);
    // Copied before deleteP gives the library's memory back. On failure the same text holds the
    // message.
    std::string text = answer != nullptr ? answer : "";
    if (answer != nullptr) deleteP(answer);
    // After a successful retry *error still holds the first failure, so it has a meaning only when
    // the result is nullopt.
    if (rc == 0) {
      row = ReadFirstRow(std::move(text));
      if (!row) *error = "the database's answer cannot be read";
      break;
    }
    *error = "query failed (" + std::to_string(rc) + "): " + text;
    if (rc != kSqlLostConnection || attempt > 0) break;
    char message[kMessageSize] = {};
    if (reLinkDb(context, message, kMessageSize) != 0) {
      *error += "; reconnecting failed: " + std::string(message);
      break;
    }
  }
  // The loop is left by break, not by return, so that failed queries give their context back too.
  Return(context);
  return row;
}

ServiceOutcome HoldingMargin(SessionPool& db, std::string_view body) {
  std::map<std::string, std::string> elements;
  std::string error;
  // A malformed body ends here without borrowing a context, and the outcome keeps "-" as its asset
  // unit.
  if (!ParseServiceBody(body, &elements, &error)) {
    return Failure("malformed body: " + error, "malformed request: " + error);
  }
  ServiceOutcome out = MarginOf(db, elements);
  // The unit as the caller wrote it, for the log line; a long text is cut.
  if (const auto unit = elements.find("l_asset_id"); unit != elements.end()) {
    out.assetUnit = unit->second.substr(0, kLoggedUnitBytes);
  }
  return out;
}

// Uses no context, so it answers even while all of them are lent out.
ServiceOutcome Ping(std::string_view /*body*/) {
  ServiceOutcome out;
  out.data = "<pong/>";
  return out;
}

}  // namespace ifmargind
