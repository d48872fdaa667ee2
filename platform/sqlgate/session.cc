#include "sqlgate/session.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "sqlgate/answer_writer.h"
#include "sqlgate/postgres_backend.h"
#include "sqlgate/sql_text.h"
#include "sqlgate/sqlite_backend.h"

namespace sqlgate {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kStatementSavepoint = "sg_statement";

// The password a "scheme://user:password@host" name carries, or "".
std::string UrlPassword(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t start = scheme + 3;
  const size_t at = url.find('@', start);
  if (at == std::string_view::npos) return {};
  const size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return {};
  return std::string(url.substr(colon + 1, at - colon - 1));
}

void ReplaceAll(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

// Keeps every value of a small query as text.
class RowCollector final : public RowSink {
 public:
  void Begin(std::span<const Column> /*columns*/) override {}
  void AddRow(std::span<const Value> row) override {
    std::vector<std::optional<std::string>>& out = rows.emplace_back();
    for (const Value& value : row) {
      if (value.form == Value::Form::kNull) {
        out.emplace_back();
      } else {
        std::string text;
        AppendPlainValue(text, value);
        out.emplace_back(std::move(text));
      }
    }
  }
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The platform's database treats an empty text as NULL.
std::vector<const char*> NullForEmpty(Params params) {
  std::vector<const char*> out(params.begin(), params.end());
  for (const char*& value : out) {
    if (value != nullptr && *value == '\0') value = nullptr;
  }
  return out;
}

}  // namespace

Status Session::Open(const Credentials& credentials, std::unique_ptr<Session>* out) {
  std::unique_ptr<Backend> backend;
  Status status;
  const bool is_sqlite = StartsWith(credentials.dbname, kSqlitePrefix);
  if (is_sqlite) {
    status = OpenSqlite(credentials.dbname.substr(kSqlitePrefix.size()), &backend);
  } else if (StartsWith(credentials.dbname, "postgresql://") ||
             StartsWith(credentials.dbname, "postgres://")) {
    status = OpenPostgres(credentials.dbname, credentials.user, credentials.password, &backend);
  } else {
    status = Status::Error(kCannotOpen,
                           "unknown database name: expected sqlite:PATH or "
                           "postgresql://HOST:PORT/DB");
  }
  if (!status.ok()) {
    Session scrubber(credentials, nullptr, is_sqlite);
    return scrubber.Clean(std::move(status));
  }
  out->reset(new Session(credentials, std::move(backend), is_sqlite));
  return Status::Ok();
}

Session::Session(Credentials credentials, std::unique_ptr<Backend> backend, bool is_sqlite)
    : credentials_(std::move(credentials)), backend_(std::move(backend)), is_sqlite_(is_sqlite) {}

Session::~Session() = default;

std::string Session::Scrub(std::string text) const {
  ReplaceAll(text, credentials_.password);
  ReplaceAll(text, UrlPassword(credentials_.dbname));
  return text;
}

Status Session::Clean(Status status) const {
  status.message = Scrub(std::move(status.message));
  return status;
}

Status Session::Fetch(std::string_view sql, RowSink& sink, int64_t max_rows) {
  std::lock_guard lock(mutex_);
  return Clean(Run(Call{sql, nullptr, RunOptions{&sink, max_rows, nullptr}, IsReusable(sql)}));
}

Status Session::Execute(std::string_view sql, int64_t* changed) {
  std::lock_guard lock(mutex_);
  return Clean(Run(Call{sql, nullptr, RunOptions{nullptr, -1, changed}, IsReusable(sql)}));
}

Status Session::FetchBind(std::string_view sql, Params params, RowSink& sink) {
  std::lock_guard lock(mutex_);
  return Clean(Run(Call{sql, &params, RunOptions{&sink, -1, nullptr}, IsReusable(sql)}));
}

Status Session::ExecuteBind(std::string_view sql, Params params, int64_t* changed) {
  std::lock_guard lock(mutex_);
  return Clean(Run(Call{sql, &params, RunOptions{nullptr, -1, changed}, IsReusable(sql)}));
}

Status Session::Commit() {
  std::lock_guard lock(mutex_);
  return Clean(backend_->InTransaction() ? backend_->Commit() : Status::Ok());
}

Status Session::Rollback() {
  std::lock_guard lock(mutex_);
  return Clean(backend_->InTransaction() ? backend_->Rollback() : Status::Ok());
}

bool Session::InTransaction() {
  std::lock_guard lock(mutex_);
  return backend_->InTransaction();
}

Status Session::Reconnect() {
  std::lock_guard lock(mutex_);
  std::unique_ptr<Session> fresh;
  Status status = Open(credentials_, &fresh);
  if (!status.ok()) return status;  // already scrubbed
  statements_.Clear();  // they belong to the connection that goes
  backend_ = std::move(fresh->backend_);
  return Status::Ok();
}

StatementStats Session::statement_stats() {
  std::lock_guard lock(mutex_);
  return statements_.stats();
}

Status Session::Run(const Call& call) {
  if (std::optional<PartitionStatement> partition = ParsePartitionStatement(call.sql)) {
    return AddPartition(*partition);
  }
  switch (Classify(call.sql)) {
    case StatementKind::kCommit:
      return backend_->InTransaction() ? backend_->Commit() : Status::Ok();
    case StatementKind::kRollback:
      return backend_->InTransaction() ? backend_->Rollback() : Status::Ok();
    case StatementKind::kBegin:
      return backend_->InTransaction() ? Status::Ok() : backend_->Begin();
    case StatementKind::kSchema:
      return RunAlone(call);
    case StatementKind::kDataChange:
      if (!backend_->InTransaction()) {
        // The statement opens the transaction; failing, it fails alone and leaves
        // the transaction open and usable, as any later statement would.
        if (Status begun = backend_->Begin(); !begun.ok()) return begun;
      }
      return RunInTransaction(call);
    case StatementKind::kQuery:
    case StatementKind::kOther:
      break;
  }
  return backend_->InTransaction() ? RunInTransaction(call) : RunStatement(call);
}

Status Session::RunAlone(const Call& call) {
  if (backend_->InTransaction()) {
    if (Status committed = backend_->Commit(); !committed.ok()) return committed;
  }
  if (is_sqlite_) {
    if (std::optional<std::string> table = ParseTruncate(call.sql)) {
      // A checked name, not a value: SQLite's form of TRUNCATE.
      const std::string sql = "DELETE FROM " + *table;
      return RunStatement(Call{sql, call.params, call.options, false});
    }
  }
  return RunStatement(call);
}

Status Session::RunInTransaction(const Call& call) {
  if (!backend_->failure_aborts_transaction()) return RunStatement(call);
  const std::string savepoint = "SAVEPOINT " + std::string(kStatementSavepoint);
  const std::string release = "RELEASE SAVEPOINT " + std::string(kStatementSavepoint);
  const std::string undo = "ROLLBACK TO SAVEPOINT " + std::string(kStatementSavepoint);
  if (Status set = backend_->Control(savepoint.c_str()); !set.ok()) return set;
  Status status;
  for (bool again = true; again;) {
    bool outdated = false;
    status = RunOnce(call, &outdated);
    if (status.ok()) break;
    if (status.code == kLostConnection) return status;
    if (Status undone = backend_->Control(undo.c_str()); !undone.ok()) return status;
    // The failed attempt is undone; a fresh statement gets its own chance.
    again = outdated;
  }
  Status released = backend_->Control(release.c_str());
  return status.ok() ? released : status;
}

Status Session::RunStatement(const Call& call) {
  bool outdated = false;
  Status status = RunOnce(call, &outdated);
  // Outside a transaction, or on SQLite, the failure left nothing to undo.
  if (outdated) status = RunOnce(call, &outdated);
  return status;
}

Status Session::RunOnce(const Call& call, bool* outdated) {
  *outdated = false;
  std::string_view sql = call.sql;
  RewrittenSql rewritten;
  std::vector<const char*> values;
  if (call.params != nullptr) {
    rewritten = RewritePositional(sql, backend_->placeholder_style());
    if (rewritten.count != call.params->size()) {
      return Status::Error(kOtherError, "the statement has " + std::to_string(rewritten.count) +
                                            " placeholders but " +
                                            std::to_string(call.params->size()) +
                                            " values were given");
    }
    sql = rewritten.sql;
    values = NullForEmpty(*call.params);
  }
  if (!call.reusable) return backend_->Run(sql, values, call.options);

  PreparedStatement* statement = statements_.Find(sql);
  const bool kept = statement != nullptr;
  if (!kept) {
    std::unique_ptr<PreparedStatement> prepared;
    if (Status status = backend_->Prepare(sql, StatementLife::kKept, &prepared); !status.ok()) {
      return status;
    }
    statement = statements_.Add(sql, std::move(prepared));
  }
  Status status = statement->Execute(values, call.options);
  if (!status.ok()) {
    // Whatever the failure, the next run starts from a fresh statement.
    *outdated = kept && statement->outdated();
    statements_.Drop(sql);
  }
  return status;
}

Status Session::ExecuteBatch(std::string_view sql, BatchRows& rows) {
  std::lock_guard lock(mutex_);
  if (!rows.Select(0)) return Status::Ok();  // no row: nothing to run
  const RewrittenSql rewritten = RewriteNamed(sql, backend_->placeholder_style());
  if (!backend_->InTransaction()) {
    if (Status begun = backend_->Begin(); !begun.ok()) return Clean(std::move(begun));
  }
  // A savepoint makes the batch all or nothing and keeps the transaction usable.
  if (Status set = backend_->Control("SAVEPOINT sg_batch"); !set.ok()) return Clean(std::move(set));
  Status status;
  std::unique_ptr<PreparedStatement> statement;
  status = backend_->Prepare(rewritten.sql, StatementLife::kBatch, &statement);
  std::vector<std::string> texts(rewritten.names.size());
  std::vector<const char*> values(rewritten.names.size());
  for (uint32_t index = 0; status.ok(); ++index) {
    if (index > 0 && !rows.Select(index)) break;
    for (size_t i = 0; i < rewritten.names.size() && status.ok(); ++i) {
      status = rows.Value(rewritten.names[i], &texts[i]);
      values[i] = texts[i].empty() ? nullptr : texts[i].c_str();
    }
    if (status.ok()) status = statement->Execute(values, RunOptions{});
  }
  statement.reset();
  if (!status.ok()) {
    if (status.code != kLostConnection) {
      // The batch's own error is the answer; a failing undo adds nothing to it.
      (void)backend_->Control("ROLLBACK TO SAVEPOINT sg_batch");
      (void)backend_->Control("RELEASE SAVEPOINT sg_batch");
    }
    return Clean(std::move(status));
  }
  return Clean(backend_->Control("RELEASE SAVEPOINT sg_batch"));
}

Status Session::AddPartition(const PartitionStatement& statement) {
  if (backend_->InTransaction()) {
    if (Status committed = backend_->Commit(); !committed.ok()) return committed;
  }
  if (Status begun = backend_->Begin(); !begun.ok()) return begun;
  auto fail = [this](Status status) {
    if (status.code != kLostConnection && backend_->InTransaction()) {
      (void)backend_->Rollback();  // the statement's own error is the answer
    }
    return status;
  };

  const std::string bound = std::to_string(statement.bound);
  const char* const lookup_values[] = {statement.table.c_str()};
  const Params lookup(lookup_values);
  RowCollector existing;
  Status status = RunStatement(Call{
      "SELECT partition_name, high_value, position FROM sg_partitions WHERE table_name = ?",
      &lookup, RunOptions{&existing, -1, nullptr}});
  if (!status.ok()) return fail(std::move(status));

  std::optional<int64_t> highest;
  int64_t last_position = 0;
  for (const auto& row : existing.rows) {
    if (row.size() < 3) continue;
    if (row[0] && *row[0] == statement.partition) {
      return fail(Status::Error(kPartitionNameExists, "partition " + statement.partition +
                                                          " of table " + statement.table +
                                                          " already exists"));
    }
    if (row[1]) {
      const int64_t high = std::stoll(*row[1]);
      if (!highest || high > *highest) highest = high;
    }
    if (row[2]) last_position = std::max<int64_t>(last_position, std::stoll(*row[2]));
  }
  if (highest && statement.bound <= *highest) {
    return fail(Status::Error(kPartitionBoundTooLow,
                              "partition bound " + bound + " of " + statement.partition +
                                  " is not above the highest bound " + std::to_string(*highest) +
                                  " of table " + statement.table));
  }

  const std::string position = std::to_string(last_position + 1);
  const char* const row_values[] = {statement.table.c_str(), statement.partition.c_str(),
                                    bound.c_str(), position.c_str()};
  const Params row(row_values);
  status = RunStatement(Call{
      "INSERT INTO sg_partitions (table_name, partition_name, high_value, position) "
      "VALUES (?, ?, ?, ?)",
      &row, RunOptions{}});
  if (status.code == kUniqueViolated) status.code = kPartitionNameExists;  // added meanwhile
  if (!status.ok()) return fail(std::move(status));

  if (!is_sqlite_) {
    // DDL takes no parameters: the names are checked identifiers, the bounds numbers.
    const std::string from = highest ? std::to_string(*highest) : std::string("MINVALUE");
    status = backend_->Run("CREATE TABLE " + statement.partition + " PARTITION OF " +
                               statement.table + " FOR VALUES FROM (" + from + ") TO (" + bound +
                               ")",
                           {}, RunOptions{});
    if (!status.ok()) {
      if (status.message.find("already exists") != std::string::npos) {
        status.code = kPartitionNameExists;
      }
      return fail(std::move(status));
    }
  }
  status = backend_->Commit();
  return status.ok() ? status : fail(std::move(status));
}

}  // namespace sqlgate
