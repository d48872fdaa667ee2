#include "sqlgate/postgres_backend.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sqlgate {
namespace {

// Type OIDs of pg_type that decide how a column is shown.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kVarcharOid = 1043;
constexpr Oid kNumericOid = 1700;
constexpr int kTypmodHeader = 4;  // VARHDRSZ, added to every declared length

// Kept statements are named "sg_PID_1", "sg_PID_2", ... on their connection: a child
// process that goes on with its parent's connection (fork) names its own apart.
constexpr const char* kKeptStatementPrefix = "sg_";
// Statements dropped from the cache are deallocated this many at a time, in one
// round trip, once the connection is outside a transaction.
constexpr size_t kDeallocateBatch = 16;

// One line, no trailing line end: libpq's messages end with "\n" and may hold several.
std::string OneLine(const char* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Whether a kept statement failing with `state` may answer otherwise when prepared
// again: the names it read were looked up anew (class 42: a table renamed, a column
// changed, a parameter's type no longer fitting), its result type changed ("cached
// plan must not change result type", 0A000), or the server forgot it (26000).
bool OutdatedState(const char* state) {
  if (state == nullptr) return false;
  return std::strncmp(state, "42", 2) == 0 || std::strcmp(state, "0A000") == 0 ||
         std::strcmp(state, "26000") == 0;
}

int32_t CodeOfSqlState(const char* state) {
  if (state == nullptr) return kOtherError;
  static constexpr struct {
    const char* state;
    int32_t code;
  } kCodes[] = {
      {"42P01", kNoSuchTable},     {"42703", kUnknownColumn},  {"42883", kUnknownColumn},
      {"42601", kSyntaxError},     {"23505", kUniqueViolated}, {"23502", kNotNullViolated},
      {"28P01", kLoginRefused},    {"28000", kLoginRefused},   {"3D000", kCannotOpen},
      {"57P01", kLostConnection},  {"57P02", kLostConnection}, {"57P03", kLostConnection},
  };
  for (const auto& entry : kCodes) {
    if (std::strcmp(state, entry.state) == 0) return entry.code;
  }
  if (std::strncmp(state, "08", 2) == 0) return kLostConnection;  // connection exception
  return kOtherError;
}

// A numeric's text with the zeros a declared scale adds removed: "10.5000" -> "10.5",
// "10.000" -> "10"; the value stays exact. Always a prefix of the input.
std::string_view TrimNumeric(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return text;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '0') --end;
  if (end > 0 && text[end - 1] == '.') --end;
  std::string_view trimmed = text.substr(0, end);
  if (trimmed == "-0") return "0";
  return trimmed;
}

struct ColumnFormat {
  enum class Kind { kPlain, kFloat, kNumeric, kBytea } kind = Kind::kPlain;
};

Column DescribeColumn(const PGresult* result, int i, ColumnFormat* format) {
  Column column;
  column.name = PQfname(result, i);
  const Oid type = PQftype(result, i);
  const int typmod = PQfmod(result, i);
  switch (type) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      column.kind = ColumnKind::kInteger;
      break;
    case kFloat4Oid:
    case kFloat8Oid:
      column.kind = ColumnKind::kReal;
      format->kind = ColumnFormat::Kind::kFloat;
      break;
    case kNumericOid:
      // numeric(p, 0) holds integers; the scale is the low half of typmod - 4.
      column.kind = typmod >= kTypmodHeader && ((typmod - kTypmodHeader) & 0xffff) == 0
                        ? ColumnKind::kInteger
                        : ColumnKind::kReal;
      format->kind = ColumnFormat::Kind::kNumeric;
      break;
    case kByteaOid:
      column.kind = ColumnKind::kBinary;
      format->kind = ColumnFormat::Kind::kBytea;
      break;
    case kBpcharOid:
    case kVarcharOid:
      column.kind = ColumnKind::kText;
      if (typmod > kTypmodHeader) column.width = typmod - kTypmodHeader;
      break;
    case kBoolOid:
    default:
      column.kind = ColumnKind::kText;
      break;
  }
  if (column.width == 0) column.width = DefaultWidth(column.kind);
  return column;
}

Value ReadValue(const PGresult* result, int row, int i, const ColumnFormat& format) {
  Value value;
  if (PQgetisnull(result, row, i) != 0) return value;
  const char* text = PQgetvalue(result, row, i);
  const auto length = static_cast<size_t>(PQgetlength(result, row, i));
  value.form = Value::Form::kText;
  value.text = std::string_view(text, length);
  switch (format.kind) {
    case ColumnFormat::Kind::kFloat: {
      // Reformatted so that both backends write one shortest form.
      double real = 0;
      auto [end, ec] = std::from_chars(text, text + length, real);
      if (ec == std::errc() && end == text + length) {
        value.form = Value::Form::kReal;
        value.real = real;
      }
      break;
    }
    case ColumnFormat::Kind::kNumeric:
      value.text = TrimNumeric(value.text);
      break;
    case ColumnFormat::Kind::kBytea:
      // The hex output form "\x0a1b" shows as the digits alone, as SQLite's blobs do.
      if (value.text.substr(0, 2) == "\\x") value.text.remove_prefix(2);
      break;
    case ColumnFormat::Kind::kPlain:
      break;
  }
  return value;
}

class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result) {}
  ~PgResult() { PQclear(result_); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PGresult* get() const { return result_; }

 private:
  PGresult* result_;
};

void IgnoreNotice(void* /*arg*/, const char* /*message*/) {}

class PostgresBackend final : public Backend {
 public:
  explicit PostgresBackend(PGconn* conn) : conn_(conn) {
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);  // notices are not errors
  }
  // The server rolls back what is open and forgets the connection's statements.
  ~PostgresBackend() override { PQfinish(conn_); }
  PostgresBackend(const PostgresBackend&) = delete;
  PostgresBackend& operator=(const PostgresBackend&) = delete;

  PlaceholderStyle placeholder_style() const override { return PlaceholderStyle::kDollar; }
  bool failure_aborts_transaction() const override { return true; }

  Status Run(std::string_view sql, Params params, const RunOptions& options) override {
    if (Status lost = CheckConnection(); !lost.ok()) return lost;
    const std::string text(sql);
    PgResult result(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                                 params.data(), nullptr, nullptr, 0));
    return Finish(result.get(), options);
  }

  Status Prepare(std::string_view sql, StatementLife life,
                 std::unique_ptr<PreparedStatement>* out) override;

  Status Begin() override { return Control("BEGIN"); }
  Status Commit() override {
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      // COMMIT would quietly roll back; say so instead.
      Status rolled_back = Control("ROLLBACK");
      if (!rolled_back.ok()) return rolled_back;
      return Status::Error(kOtherError, "the transaction had failed and was rolled back");
    }
    return Control("COMMIT");
  }
  Status Rollback() override { return Control("ROLLBACK"); }
  Status Control(const char* sql) override {
    if (Status lost = CheckConnection(); !lost.ok()) return lost;
    PgResult result(PQexec(conn_, sql));
    return Finish(result.get(), RunOptions{});
  }
  bool InTransaction() const override {
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  PGconn* conn() const { return conn_; }

  // A kept statement is gone from the cache: deallocated with the next batch.
  void Forget(std::string name) { forgotten_.push_back(std::move(name)); }

  Status CheckConnection() const {
    if (PQstatus(conn_) == CONNECTION_OK) return Status::Ok();
    return Status::Error(kLostConnection, "the connection to the database server is lost");
  }

  // The SQLSTATE of a failed result, or null.
  static const char* StateOf(const PGresult* result) {
    return result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  }

  // Turns a result into a status, handing its rows to the sink.
  Status Finish(PGresult* result, const RunOptions& options) const {
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    switch (status) {
      case PGRES_TUPLES_OK:
        if (options.sink != nullptr) Deliver(result, options);
        if (options.changed != nullptr) *options.changed = std::atoll(PQcmdTuples(result));
        return Status::Ok();
      case PGRES_COMMAND_OK:
        if (options.sink != nullptr) options.sink->Begin({});
        if (options.changed != nullptr) {
          *options.changed = std::atoll(PQcmdTuples(result));
        }
        return Status::Ok();
      case PGRES_EMPTY_QUERY:
        return Status::Error(kSyntaxError, "the SQL text holds no statement");
      default:
        return ErrorOf(result);
    }
  }

 private:
  Status ErrorOf(const PGresult* result) const {
    const char* primary =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = OneLine(primary != nullptr ? primary : PQerrorMessage(conn_));
    if (message.empty()) message = "the database server gave no answer";
    if (PQstatus(conn_) != CONNECTION_OK) return Status::Error(kLostConnection, message);
    return Status::Error(CodeOfSqlState(StateOf(result)), message);
  }

  // Deallocates the forgotten statements once enough of them wait, outside a
  // transaction only: a failing DEALLOCATE must not spoil the caller's.
  void DeallocateForgotten() {
    if (forgotten_.size() < kDeallocateBatch || PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      return;
    }
    std::string sql;
    for (const std::string& name : forgotten_) sql += "DEALLOCATE " + name + ";";
    forgotten_.clear();
    // Not deallocated, a statement only holds server memory until the connection ends.
    PgResult ignored(PQexec(conn_, sql.c_str()));
  }

  static void Deliver(const PGresult* result, const RunOptions& options) {
    const int columns = PQnfields(result);
    std::vector<Column> described(static_cast<size_t>(columns));
    std::vector<ColumnFormat> formats(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      const auto at = static_cast<size_t>(i);
      described[at] = DescribeColumn(result, i, &formats[at]);
    }
    options.sink->Begin(described);
    int rows = PQntuples(result);
    if (options.max_rows >= 0 && options.max_rows < rows) rows = static_cast<int>(options.max_rows);
    std::vector<Value> row(static_cast<size_t>(columns));
    for (int r = 0; r < rows; ++r) {
      for (int i = 0; i < columns; ++i) {
        row[static_cast<size_t>(i)] = ReadValue(result, r, i, formats[static_cast<size_t>(i)]);
      }
      options.sink->AddRow(row);
    }
  }

  PGconn* conn_;
  uint64_t last_kept_ = 0;               // the number of the last kept statement's name
  std::vector<std::string> forgotten_;   // kept statements not yet deallocated
};

// A prepared statement of the connection. The unnamed one (a batch's) lasts until
// the next statement without a name is parsed, which the session does not do while
// a batch runs; a named one until it is dropped from the cache.
class PostgresStatement final : public PreparedStatement {
 public:
  PostgresStatement(PostgresBackend* backend, std::string name)
      : backend_(backend), name_(std::move(name)) {}
  ~PostgresStatement() override {
    if (!name_.empty()) backend_->Forget(std::move(name_));
  }
  PostgresStatement(const PostgresStatement&) = delete;
  PostgresStatement& operator=(const PostgresStatement&) = delete;

  Status Execute(Params params, const RunOptions& options) override {
    outdated_ = false;
    if (Status lost = backend_->CheckConnection(); !lost.ok()) return lost;
    PgResult result(PQexecPrepared(backend_->conn(), name_.c_str(),
                                   static_cast<int>(params.size()), params.data(), nullptr,
                                   nullptr, 0));
    Status status = backend_->Finish(result.get(), options);
    if (!status.ok() && status.code != kLostConnection) {
      outdated_ = OutdatedState(PostgresBackend::StateOf(result.get()));
    }
    return status;
  }
  bool outdated() const override { return outdated_; }

 private:
  PostgresBackend* backend_;
  std::string name_;
  bool outdated_ = false;
};

Status PostgresBackend::Prepare(std::string_view sql, StatementLife life,
                                std::unique_ptr<PreparedStatement>* out) {
  if (Status lost = CheckConnection(); !lost.ok()) return lost;
  std::string name;
  if (life == StatementLife::kKept) {
    DeallocateForgotten();
    name = kKeptStatementPrefix + std::to_string(getpid()) + "_" + std::to_string(++last_kept_);
  }
  const std::string text(sql);
  PgResult result(PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr));
  Status status = Finish(result.get(), RunOptions{});
  if (status.ok()) *out = std::make_unique<PostgresStatement>(this, std::move(name));
  return status;
}

// Connection failures carry no SQLSTATE in libpq, only the server's text.
int32_t CodeOfConnectFailure(const std::string& message) {
  if (Contains(message, "authentication failed") || Contains(message, "no password supplied") ||
      (Contains(message, "role \"") && Contains(message, "does not exist"))) {
    return kLoginRefused;
  }
  return kCannotOpen;
}

}  // namespace

Status OpenPostgres(const std::string& url, const std::string& user, const std::string& password,
                    std::unique_ptr<Backend>* out) {
  // dbname first: with expand_dbname its URL is unpacked, and the later entries
  // (the given user and password) override what the URL says.
  std::vector<const char*> keys = {"dbname", "client_encoding", "connect_timeout",
                                   "application_name"};
  std::vector<const char*> values = {url.c_str(), "UTF8", "10", "sqlgate"};
  if (!user.empty()) {
    keys.push_back("user");
    values.push_back(user.c_str());
  }
  if (!password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
  if (conn == nullptr) return Status::Error(kCannotOpen, "out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = OneLine(PQerrorMessage(conn));
    PQfinish(conn);
    return Status::Error(CodeOfConnectFailure(message), message);
  }
  *out = std::make_unique<PostgresBackend>(conn);
  return Status::Ok();
}

}  // namespace sqlgate
