// A connection as the module sees it: one backend chosen by the database name, the
// credentials to make it again (reLinkDb), and the platform database's rules on top:
//   - a data change (INSERT, UPDATE, DELETE, MERGE, a batch) opens a transaction when
//     none is open; it stays open until Commit() or Rollback();
//   - a schema statement (CREATE, ALTER, DROP, TRUNCATE, the partition statement)
//     commits the open transaction first and runs on its own;
//   - queries run inside the open transaction, if any;
//   - a failing statement fails alone: the transaction keeps its earlier changes;
//   - an empty parameter text binds NULL, as the platform's database treats '' as NULL.
// Queries and data changes run through the connection's statement cache: a text
// run again reuses its prepared statement. A kept statement that fails is dropped;
// one that failed because the schema changed under it is prepared again and run
// once more, so that the cache never answers otherwise than a fresh statement would.
// Every message is scrubbed of the password. The methods take the session's own lock,
// so a session may be called from any thread, one call at a time.
#ifndef IFHEDGE_SQLGATE_SESSION_H_
#define IFHEDGE_SQLGATE_SESSION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sqlgate/backend.h"
#include "sqlgate/row_sink.h"
#include "sqlgate/statement_cache.h"
#include "sqlgate/status.h"

namespace sqlgate {

struct Credentials {
  std::string dbname;  // "sqlite:PATH" or "postgresql://HOST:PORT/DB"
  std::string user;
  std::string password;
};

// The rows of a batch, as the caller offers them (UTF-8 values).
class BatchRows {
 public:
  virtual ~BatchRows() = default;
  // Makes row `index` current; false when there is no such row.
  virtual bool Select(uint32_t index) = 0;
  // The current row's value of `name` into *value ("" binds NULL).
  [[nodiscard]] virtual Status Value(const std::string& name, std::string* value) = 0;
};

class Session {
 public:
  // Connects; on failure *out stays empty and the status tells why.
  [[nodiscard]] static Status Open(const Credentials& credentials, std::unique_ptr<Session>* out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Without parameters: the SQL text runs as it is. max_rows < 0: every row.
  [[nodiscard]] Status Fetch(std::string_view sql, RowSink& sink, int64_t max_rows = -1);
  [[nodiscard]] Status Execute(std::string_view sql, int64_t* changed = nullptr);
  // With parameters: params[i] binds the i-th "?" (null binds NULL).
  [[nodiscard]] Status FetchBind(std::string_view sql, Params params, RowSink& sink);
  [[nodiscard]] Status ExecuteBind(std::string_view sql, Params params, int64_t* changed = nullptr);
  // Runs `sql` once per row, binding each ":NAME" from the row; all rows or none.
  [[nodiscard]] Status ExecuteBatch(std::string_view sql, BatchRows& rows);

  [[nodiscard]] Status Commit();
  [[nodiscard]] Status Rollback();
  // Replaces the connection by a new one made with the same credentials; the open
  // transaction, if any, is lost, and so are the kept statements. On failure the old
  // connection stays.
  [[nodiscard]] Status Reconnect();

  // What the statement cache did since the session was opened.
  [[nodiscard]] StatementStats statement_stats();

  [[nodiscard]] bool InTransaction();
  // `text` with every trace of the password replaced.
  [[nodiscard]] std::string Scrub(std::string text) const;

 private:
  Session(Credentials credentials, std::unique_ptr<Backend> backend, bool is_sqlite);

  struct Call {
    std::string_view sql;
    const Params* params;  // null: the text runs without rewriting
    RunOptions options;
    bool reusable = false;  // through the statement cache
  };
  Status Run(const Call& call);
  Status RunAlone(const Call& call);
  Status RunInTransaction(const Call& call);
  // One statement; a kept one outdated by a schema change is run again freshly
  // prepared.
  Status RunStatement(const Call& call);
  // One attempt; *outdated tells that it failed on a kept statement that a fresh
  // one might not fail on (the kept one is dropped).
  Status RunOnce(const Call& call, bool* outdated);
  Status AddPartition(const PartitionStatement& statement);
  Status Clean(Status status) const;

  std::mutex mutex_;
  const Credentials credentials_;
  std::unique_ptr<Backend> backend_;  // guarded by mutex_
  // Statements of backend_'s connection, declared after it so that they go first.
  StatementCache statements_;         // guarded by mutex_
  const bool is_sqlite_;
};

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_SESSION_H_
