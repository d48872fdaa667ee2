#include "schema/sqlite_functions.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/sqlite_function_guard.h"

namespace {

using schema::GuardedSqlFunction;
using schema::SqlFunction;

// One argument of a call as the lookups bind it: absent (SQL NULL), integer or text.
struct Arg {
  enum class Kind { kNull, kInteger, kText };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  std::string text;

  static Arg Null() { return {}; }
  static Arg Integer(int64_t v) {
    Arg a;
    a.kind = Kind::kInteger;
    a.integer = v;
    return a;
  }
  static Arg Text(std::string v) {
    Arg a;
    a.kind = Kind::kText;
    a.text = std::move(v);
    return a;
  }
};

Arg TextArg(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return Arg::Null();
  const unsigned char* text = sqlite3_value_text(v);
  return Arg::Text(text == nullptr
                       ? std::string()
                       : std::string(reinterpret_cast<const char*>(text), sqlite3_value_bytes(v)));
}

Arg IntegerArg(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return Arg::Null();
  return Arg::Integer(sqlite3_value_int64(v));
}

// A number argument; NULL counts 0, as coalesce(p, 0) does on PostgreSQL.
double NumberArg(sqlite3_value* v) {
  return sqlite3_value_type(v) == SQLITE_NULL ? 0.0 : sqlite3_value_double(v);
}

// A prepared statement of the calling connection, finalized at scope exit. The
// functions prepare per call: a statement kept across calls would make
// sqlite3_close() of the connection fail with SQLITE_BUSY.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    status_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  [[nodiscard]] bool Bind(const std::vector<Arg>& args) {
    for (size_t i = 0; i < args.size() && status_ == SQLITE_OK; ++i) {
      const int index = static_cast<int>(i) + 1;
      const Arg& a = args[i];
      switch (a.kind) {
        case Arg::Kind::kNull:
          status_ = sqlite3_bind_null(stmt_, index);
          break;
        case Arg::Kind::kInteger:
          status_ = sqlite3_bind_int64(stmt_, index, a.integer);
          break;
        case Arg::Kind::kText:
          status_ = sqlite3_bind_text(stmt_, index, a.text.data(), static_cast<int>(a.text.size()),
                                      SQLITE_TRANSIENT);
          break;
      }
    }
    return status_ == SQLITE_OK;
  }

  // True with a row to read; false at the end or on an error (see Failed()).
  [[nodiscard]] bool Step() {
    if (status_ != SQLITE_OK && status_ != SQLITE_ROW) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      status_ = SQLITE_ROW;
      return true;
    }
    status_ = rc == SQLITE_DONE ? SQLITE_DONE : rc;
    return false;
  }

  [[nodiscard]] bool Failed() const {
    return status_ != SQLITE_OK && status_ != SQLITE_ROW && status_ != SQLITE_DONE;
  }
  [[nodiscard]] bool IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  [[nodiscard]] double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  [[nodiscard]] int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  [[nodiscard]] std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int status_ = SQLITE_OK;
};

// Reports the connection's message as the function's error, so that a missing table
// fails the statement instead of answering a made-up value.
void ResultDbError(sqlite3_context* ctx, const char* function) {
  std::string message =
      std::string(function) + ": " + sqlite3_errmsg(sqlite3_context_db_handle(ctx));
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

double Coalesce(const Statement& s, int column) { return s.IsNull(column) ? 0.0 : s.Real(column); }

// A parameter text read as a number; 0 unless the text, blanks at both ends removed,
// is one decimal number (the rule of sf_parameter_number on PostgreSQL).
double ParameterNumber(std::string_view text) {
  // Blanks only, as btrim() removes on PostgreSQL.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  if (i != text.size()) return 0;
  return std::strtod(std::string(text).c_str(), nullptr);
}

// sf_init_date(): l_init_date of tsysteminfo, NULL when the table is empty.
void InitDate(sqlite3_context* ctx, int /*argc*/, sqlite3_value** /*argv*/) {
  Statement s(sqlite3_context_db_handle(ctx), "select max(l_init_date) from tsysteminfo");
  if (!s.Step()) return ResultDbError(ctx, "sf_init_date");
  if (s.IsNull(0)) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, s.Integer(0));
}

// sf_get_deposit_ratio(fund, basecombi, invest_type, inter_code, stockholder).
void GetDepositRatio(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  const Arg code = TextArg(argv[3]);
  const Arg holder = TextArg(argv[4]);
  {
    Statement s(
        db,
        "select max(coalesce(r.en_ratio, 0), coalesce(r.en_sale_ratio, 0)) "
        "from tfuturedepositratio r "
        "where r.vc_inter_code = ?1 and (r.vc_stockholder_id = '-1' or r.vc_stockholder_id = ?2) "
        "order by case when r.vc_stockholder_id = ?2 then 0 else 1 end, "
        "r.vc_broker_no collate binary limit 1");
    if (!s.Bind({code, holder})) return ResultDbError(ctx, "sf_get_deposit_ratio");
    if (s.Step()) return sqlite3_result_double(ctx, s.Real(0));
    if (s.Failed()) return ResultDbError(ctx, "sf_get_deposit_ratio");
  }
  Statement p(db, "select t.vc_value from tsysparameter t where t.l_serial_no = 60213");
  if (p.Step()) {
    return sqlite3_result_double(ctx, p.IsNull(0) ? 0.0 : ParameterNumber(p.Text(0)) / 100);
  }
  if (p.Failed()) return ResultDbError(ctx, "sf_get_deposit_ratio");
  sqlite3_result_double(ctx, 0);
}

// sf_avg_price(fund, inter_code, invest_type, date): one contract's value at the
// day's settlement price (latest price while it is 0).
void AvgPrice(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  const std::vector<Arg> keys = {TextArg(argv[1]), IntegerArg(argv[3])};
  static const char* const kQueries[] = {
      "select f.en_price, s.en_last_price, f.l_multiple from tfuturesinfo f "
      "left join tstockinfo s on s.vc_inter_code = f.vc_inter_code "
      "where f.vc_inter_code = ?1 and f.l_date = ?2",
      "select f.en_price, s.en_last_price, f.l_multiple from thisfuturesinfo f "
      "left join thisstockinfo s on s.vc_inter_code = f.vc_inter_code and s.l_date = f.l_date "
      "where f.vc_inter_code = ?1 and f.l_date = ?2",
  };
  for (const char* sql : kQueries) {
    Statement s(db, sql);
    if (!s.Bind(keys)) return ResultDbError(ctx, "sf_avg_price");
    if (s.Step()) {
      double price = Coalesce(s, 0);
      if (price == 0) price = Coalesce(s, 1);
      const double multiple = s.IsNull(2) ? 1.0 : s.Real(2);
      return sqlite3_result_double(ctx, price * multiple);
    }
    if (s.Failed()) return ResultDbError(ctx, "sf_avg_price");
  }
  sqlite3_result_double(ctx, 0);
}

// sf_fee_total(fund, combi, market, stockholder, seat, stock_type, inter_code, amount,
// price, balance, business_class, entrust_type, direction [, three amounts, kind_no,
// flag]): both arities compute the same fee.
void FeeTotal(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  Statement s(
      sqlite3_context_db_handle(ctx),
      "select f.en_commission_ratio, f.en_stamp_ratio, f.en_transfer_ratio, f.en_fee_per_unit "
      "from tfeerate f "
      "where f.c_market_no = ?2 and f.c_stock_type = ?3 and f.c_entrust_direction = ?5 "
      "and (f.l_fund_id = ?1 or f.l_fund_id = -1) "
      "and (f.vc_inter_code = ?4 or f.vc_inter_code = '-1') "
      "order by case when f.l_fund_id = ?1 then 0 else 1 end, "
      "case when f.vc_inter_code = ?4 then 0 else 1 end limit 1");
  if (!s.Bind({IntegerArg(argv[0]), TextArg(argv[2]), TextArg(argv[5]), TextArg(argv[6]),
               TextArg(argv[12])})) {
    return ResultDbError(ctx, "sf_fee_total");
  }
  if (!s.Step()) {
    if (s.Failed()) return ResultDbError(ctx, "sf_fee_total");
    return sqlite3_result_double(ctx, 0);
  }
  const double amount = NumberArg(argv[7]);
  const double balance = NumberArg(argv[9]);
  // Same order of operations as the PostgreSQL function, so both round alike.
  const double fee =
      (Coalesce(s, 0) + Coalesce(s, 1) + Coalesce(s, 2)) * balance + Coalesce(s, 3) * amount;
  sqlite3_result_double(ctx, fee);
}

struct FunctionEntry {
  const char* name;
  int arity;
  SqlFunction function;
};

// Each registered through the guard: the bodies build strings and vectors, and no
// exception may unwind through sqlite3_step().
constexpr FunctionEntry kFunctions[] = {
    {"sf_init_date", 0, GuardedSqlFunction<InitDate>},
    {"sf_get_deposit_ratio", 5, GuardedSqlFunction<GetDepositRatio>},
    {"sf_avg_price", 4, GuardedSqlFunction<AvgPrice>},
    {"sf_fee_total", 13, GuardedSqlFunction<FeeTotal>},
    {"sf_fee_total", 18, GuardedSqlFunction<FeeTotal>},
};

}  // namespace

void RegisterPlatformFunctions(sqlite3* db) {
  for (const FunctionEntry& f : kFunctions) {
    // Registration fails only for a closed handle or out of memory; the first call
    // then reports "no such function", which names the problem well enough.
    (void)sqlite3_create_function_v2(db, f.name, f.arity, SQLITE_UTF8, nullptr, f.function, nullptr,
                                     nullptr, nullptr);
  }
}
