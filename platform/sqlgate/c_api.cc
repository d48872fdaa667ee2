// The exported entry points of libsqlgate.so (abi/sqlgate.h): a thin skin over the
// core that converts every text coming in from GBK to UTF-8 and every text going out
// from UTF-8 to GBK, and catches every exception before it reaches the caller.
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/host_services.h"
#include "abi/sqlgate.h"
#include "sqlgate/answer_writer.h"
#include "sqlgate/code_page.h"
#include "sqlgate/context_table.h"
#include "sqlgate/session.h"

#define SQLGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace sqlgate {
namespace {

// The core's code goes out unchanged as a return value, so it must equal the constant the callers
// compare with.
static_assert(kLostConnection == kSqlLostConnection);

// A string_view must not be built from a null pointer, so a null text from the caller counts as
// empty.
std::string_view OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A text coming in, as UTF-8; an error status names what was not GBK.
Status Incoming(const char* gbk, std::string_view what, std::string* out) {
  // `what` completes the message, as in "the SQL text is not valid GBK"; *out keeps its old
  // content on failure.
  std::optional<std::string> utf8 = GbkIn(OrEmpty(gbk));
  if (!utf8) {
    return Status::Error(kOtherError, "the " + std::string(what) + " is not valid GBK");
  }
  *out = std::move(*utf8);
  return Status::Ok();
}

void Report(const Status& status, char* msg, int32_t msg_size) {
  // CopyOut cuts a long message at a whole character and writes nothing for a null or zero-sized
  // buffer. The entry points call this after success as well, so msg is rewritten each time.
  CopyOut(GbkOut(status.message), msg, msg_size);
}

// Runs `body` (which answers a Status) and turns any exception into a status.
template <typename Body>
Status Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Status::Error(kOtherError, "out of memory");
  } catch (const std::exception& error) {
    return Status::Error(kOtherError, std::string("internal error: ") + error.what());
  } catch (...) {
    return Status::Error(kOtherError, "internal error");
  }
}

Status FindSession(int32_t ctx, std::shared_ptr<Session>* out) {
  *out = ContextTable::Instance().Find(ctx);
  // The caller keeps this shared reference for the whole call, so a disConnectDb on another thread
  // cannot destroy the session while it is in use.
  if (*out) return Status::Ok();
  return Status::Error(kOtherError, "no open connection has context " + std::to_string(ctx));
}

// The parameters of the *Bind calls, in UTF-8, with their pointers.
struct BoundParams {
  // Owns the converted texts that `pointers` refers to; it must not be resized once pointers have
  // been taken.
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

Status ConvertParams(int32_t count, const char* const* params, BoundParams* out) {
  // A null array is accepted when the count is 0.
  if (count < 0 || (count > 0 && params == nullptr)) {
    return Status::Error(kOtherError, "no parameter array for " + std::to_string(count) +
                                          " parameters");
  }
  // Sized before the loop, because growing the vector later would move the strings and leave
  // earlier pointers dangling.
  out->texts.resize(static_cast<size_t>(count));
  out->pointers.assign(static_cast<size_t>(count), nullptr);
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    // A null parameter keeps its null pointer and binds SQL NULL, while "" gets a pointer to an
    // empty text; the two stay distinct.
    if (params[i] == nullptr) continue;
    if (Status status = Incoming(params[i], "parameter text", &out->texts[i]); !status.ok()) {
      return status;
    }
    out->pointers[i] = out->texts[i].c_str();
  }
  return Status::Ok();
}

// `plain()` for a call without parameters; for a *Bind call, `bound(values)` with the
// parameters converted to UTF-8.
template <typename Plain, typename Bound>
Status BindOrNot(bool bind, int32_t count, const char* const* params, Plain&& plain,
                 Bound&& bound) {
  // The flag decides, not the count: a *Bind call with 0 parameters still goes through `bound`,
  // with an empty span.
  if (!bind) return plain();
  BoundParams converted;
  if (Status status = ConvertParams(count, params, &converted); !status.ok()) return status;
  // `converted` lives in this frame, so the span is valid only until `bound` returns.
  return bound(Params(converted.pointers));
}

// Fetch through the answer writer: 0 with the answer in *answer, or the error code
// with the message in *answer.
int32_t AnswerFetch(int32_t ctx, const char* sql, int32_t param_count, const char* const* params,
                    bool bind, int64_t max_rows, char** answer) {
  // Cleared first, so that the caller does not keep an old pointer if no answer can be allocated.
  if (answer != nullptr) *answer = nullptr;
  std::string text;
  MallocText written;  // an ASCII answer, which is its own GBK form
  Status status = Guarded([&] {
    std::shared_ptr<Session> session;
    if (Status found = FindSession(ctx, &session); !found.ok()) return found;
    std::string utf8;
    if (Status in = Incoming(sql, "SQL text", &utf8); !in.ok()) return in;
    AnswerWriter writer;
    // FetchBind takes no row limit, so max_rows counts only for the plain form; the bind entry
    // point passes -1.
    Status run = BindOrNot(
        bind, param_count, params, [&] { return session->Fetch(utf8, writer, max_rows); },
        [&](Params values) { return session->FetchBind(utf8, values, writer); });
    // After a failed run the rows written so far are dropped with the writer, and the error
    // message becomes the answer instead.
    if (run.ok()) {
      MallocText answered = writer.Finish();
      // Exactly one of `written` and `text` gets the answer, and the size test after the guarded
      // part tells which. A finished packet has at least its tags, so an ASCII answer is never
      // empty.
      if (IsAscii(answered.view())) {
        written = std::move(answered);
      } else {
        text = GbkOut(answered.view());
      }
    }
    return run;
  });
  if (status.ok() && written.size() > 0) {
    // Handed out as written: large answers are not copied again.
    if (answer != nullptr) *answer = written.Release();
    return status.code;
  }
  if (!status.ok()) {
    // This conversion runs outside Guarded and may allocate, so it needs its own handler to keep
    // the exception from the caller.
    try {
      text = GbkOut(status.message);
    } catch (...) {
      text.clear();  // out of memory: the code alone answers
    }
  }
  return HandOut(status.code, text, answer);
}

int32_t ExecuteInto(int32_t ctx, const char* sql, int32_t param_count, const char* const* params,
                    bool bind, int32_t* rows, char* msg, int32_t msg_size) {
  int64_t changed = 0;
  Status status = Guarded([&] {
    std::shared_ptr<Session> session;
    if (Status found = FindSession(ctx, &session); !found.ok()) return found;
    std::string utf8;
    if (Status in = Incoming(sql, "SQL text", &utf8); !in.ok()) return in;
    return BindOrNot(
        bind, param_count, params, [&] { return session->Execute(utf8, &changed); },
        [&](Params values) { return session->ExecuteBind(utf8, values, &changed); });
  });
  // A failed statement reports 0 rows, even if the session had already set `changed`.
  if (rows != nullptr) *rows = status.ok() ? static_cast<int32_t>(changed) : 0;
  Report(status, msg, msg_size);
  return status.code;
}

// Fills a host message builder: one record set, every field 'S', values in GBK.
class BuilderSink final : public RowSink {
 public:
  // The builder stays the caller's: it is not released here and must outlive the sink.
  explicit BuilderSink(IMessageBuilder* builder) : builder_(builder) {}

  void Begin(std::span<const Column> columns) override {
    Check(builder_->BeginSet());
    for (const Column& column : columns) {
      // The temporary GBK name lives until the end of the full expression, so its pointer is valid
      // throughout the AddField call.
      Check(builder_->AddField(GbkOut(column.name).c_str(), 'S', kFieldWidth, kFieldScale));
    }
  }
  void AddRow(std::span<const Value> row) override {
    for (const Value& value : row) {
      // One string serves all cells and keeps its capacity. NULL leaves it empty, so the builder
      // receives "" for it, and a binary value arrives as hex.
      cell_.clear();
      AppendPlainValue(cell_, value);
      if (IsAscii(cell_)) {
        Check(builder_->AddString(cell_.c_str()));
      } else {
        Check(builder_->AddString(GbkOut(cell_).c_str()));
      }
    }
  }
  [[nodiscard]] bool refused() const { return refused_; }

 private:
  static constexpr int32_t kFieldWidth = 255;
  static constexpr int32_t kFieldScale = 4;
  void Check(int32_t rc) {
    // Begin and AddRow return nothing, so a refusal is remembered here and BuilderFetch turns it
    // into an error after the run. A later success does not clear it.
    if (rc != 0) refused_ = true;
  }

  IMessageBuilder* builder_;
  std::string cell_;
  bool refused_ = false;
};

int32_t BuilderFetch(int32_t ctx, const char* sql, int32_t param_count, const char* const* params,
                     bool bind, int64_t max_rows, IMessageBuilder* builder) {
  Status status = Guarded([&] {
    if (builder == nullptr) return Status::Error(kOtherError, "no message builder");
    std::shared_ptr<Session> session;
    if (Status found = FindSession(ctx, &session); !found.ok()) return found;
    std::string utf8;
    if (Status in = Incoming(sql, "SQL text", &utf8); !in.ok()) return in;
    BuilderSink sink(builder);
    Status run = BindOrNot(
        bind, param_count, params, [&] { return session->Fetch(utf8, sink, max_rows); },
        [&](Params values) { return session->FetchBind(utf8, values, sink); });
    // A database error takes precedence; the refusal is reported only when the run itself
    // succeeded.
    if (run.ok() && sink.refused()) {
      return Status::Error(kOtherError, "the message builder refused the answer");
    }
    return run;
  });
  // These calls have no message buffer, so only the code reaches the caller.
  return status.code;
}

// The batch rows, through the module's two callbacks.
class CallbackRows final : public BatchRows {
 public:
  // The buffer is allocated once and reused for every value. The provider gets a bare pointer
  // without a length, so the size must remain kSqlValueBufferSize.
  CallbackRows(SqlRowSelector selector, SqlValueProvider provider)
      : selector_(selector), provider_(provider), buffer_(kSqlValueBufferSize) {}

  bool Select(uint32_t index) override { return selector_(index) != 0; }

  Status Value(const std::string& name, std::string* value) override {
    // Without this, such a column would show the value left from the previous call.
    buffer_[0] = '\0';  // stays empty (NULL) for a column the provider does not know
    provider_(GbkOut(name).c_str(), buffer_.data());
    // Ends the text even when the provider filled the buffer to its last byte.
    buffer_.back() = '\0';
    // The message names the column, as in "the value of :NAME is not valid GBK".
    return Incoming(buffer_.data(), "value of :" + name, value);
  }

 private:
  SqlRowSelector selector_;
  SqlValueProvider provider_;
  std::vector<char> buffer_;
};

}  // namespace
}  // namespace sqlgate

using sqlgate::Status;

SQLGATE_EXPORT int32_t connectDb(const char* dbname, const char* user, const char* password,
                                 char* msg, int32_t msgSize) {
  // Set only once the session is in the table; on failure the status code is returned in its
  // place.
  int32_t context = -1;
  Status status = sqlgate::Guarded([&] {
    sqlgate::Credentials credentials;
    Status in = sqlgate::Incoming(dbname, "database name", &credentials.dbname);
    if (!in.ok()) return in;
    if (in = sqlgate::Incoming(user, "user name", &credentials.user); !in.ok()) return in;
    // A password that cannot be converted counts as a refused login, unlike the other two texts,
    // which give kOtherError.
    if (!sqlgate::Incoming(password, "password", &credentials.password).ok()) {
      return Status::Error(sqlgate::kLoginRefused, "the password is not valid GBK");
    }
    std::unique_ptr<sqlgate::Session> session;
    if (Status opened = sqlgate::Session::Open(credentials, &session); !opened.ok()) return opened;
    // The last step, so that a failed conversion or login leaves no entry in the table.
    context = sqlgate::ContextTable::Instance().Add(std::move(session));
    return Status::Ok();
  });
  sqlgate::Report(status, msg, msgSize);
  return status.ok() ? context : status.code;
}

// -1 asks for all rows.
SQLGATE_EXPORT int32_t fetchSql(int32_t ctx, const char* sql, char** answer) {
  return sqlgate::AnswerFetch(ctx, sql, 0, nullptr, false, -1, answer);
}

SQLGATE_EXPORT int32_t fetchSqlEx(int32_t ctx, const char* sql, int32_t maxRows, char** answer) {
  return sqlgate::AnswerFetch(ctx, sql, 0, nullptr, false, maxRows, answer);
}

SQLGATE_EXPORT int32_t fetchSqlBind(int32_t ctx, const char* sql, int32_t paramCount,
                                    const char* const* params, char** answer) {
  return sqlgate::AnswerFetch(ctx, sql, paramCount, params, true, -1, answer);
}

SQLGATE_EXPORT int32_t executeSql(int32_t ctx, const char* sql, char* msg, int32_t msgSize) {
  return sqlgate::ExecuteInto(ctx, sql, 0, nullptr, false, nullptr, msg, msgSize);
}

SQLGATE_EXPORT int32_t executeSqlEx(int32_t ctx, const char* sql, int32_t* rows, char* msg,
                                    int32_t msgSize) {
  // `rows` may be null; executeSql passes null for it.
  return sqlgate::ExecuteInto(ctx, sql, 0, nullptr, false, rows, msg, msgSize);
}

SQLGATE_EXPORT int32_t executeSqlBind(int32_t ctx, const char* sql, int32_t paramCount,
                                      const char* const* params, char* msg, int32_t msgSize) {
  return sqlgate::ExecuteInto(ctx, sql, paramCount, params, true, nullptr, msg, msgSize);
}

// A call still running on this context holds its own reference, so the session object lives until
// that call ends. An unknown context gives kOtherError.
SQLGATE_EXPORT int32_t disConnectDb(int32_t ctx) {
  Status status = sqlgate::Guarded([&] {
    // Dropping the session closes it, which rolls back an open transaction.
    if (sqlgate::ContextTable::Instance().Remove(ctx)) return Status::Ok();
    return Status::Error(sqlgate::kOtherError, "no open connection");
  });
  return status.code;
}

// Answers come from malloc or realloc, so they must come back here and not go to delete. A null
// pointer is accepted.
SQLGATE_EXPORT void deleteP(char* text) { std::free(text); }

SQLGATE_EXPORT int32_t batchExecuteSql(int32_t ctx, const char* sql, SqlRowSelector selector,
                                       SqlValueProvider provider, char* msg, int32_t msgSize) {
  Status status = sqlgate::Guarded([&] {
    // Checked before anything else, because CallbackRows calls both pointers without testing them.
    if (selector == nullptr || provider == nullptr) {
      return Status::Error(sqlgate::kOtherError, "no row selector or value provider");
    }
    std::shared_ptr<sqlgate::Session> session;
    if (Status found = sqlgate::FindSession(ctx, &session); !found.ok()) return found;
    std::string utf8;
    if (Status in = sqlgate::Incoming(sql, "SQL text", &utf8); !in.ok()) return in;
    // Lives on the stack, so the callbacks are used only while ExecuteBatch runs, on behalf of
    // this call.
    sqlgate::CallbackRows rows(selector, provider);
    return session->ExecuteBatch(utf8, rows);
  });
  sqlgate::Report(status, msg, msgSize);
  return status.code;
}

// Without a message buffer, an unknown context and a failed commit are told apart by the code
// alone.
SQLGATE_EXPORT int32_t commit(int32_t ctx) {
  return sqlgate::Guarded([&] {
           std::shared_ptr<sqlgate::Session> session;
           if (Status found = sqlgate::FindSession(ctx, &session); !found.ok()) return found;
           return session->Commit();
         })
      .code;
}

SQLGATE_EXPORT int32_t rollback(int32_t ctx) {
  return sqlgate::Guarded([&] {
           std::shared_ptr<sqlgate::Session> session;
           if (Status found = sqlgate::FindSession(ctx, &session); !found.ok()) return found;
           return session->Rollback();
         })
      .code;
}

SQLGATE_EXPORT int32_t reLinkDb(int32_t ctx, char* msg, int32_t msgSize) {
  Status status = sqlgate::Guarded([&] {
    std::shared_ptr<sqlgate::Session> session;
    if (Status found = sqlgate::FindSession(ctx, &session); !found.ok()) return found;
    // Works on the session already in the table, so the caller goes on using the same context
    // number.
    return session->Reconnect();
  });
  sqlgate::Report(status, msg, msgSize);
  return status.code;
}

SQLGATE_EXPORT int32_t fetchSqlIF2(int32_t ctx, const char* sql, IMessageBuilder* builder,
                                   int32_t /*reserved*/) {
  // The last argument is accepted for the signature and ignored; the fetch has no row limit.
  return sqlgate::BuilderFetch(ctx, sql, 0, nullptr, false, -1, builder);
}

SQLGATE_EXPORT int32_t fetchSqlExIF2(int32_t ctx, const char* sql, IMessageBuilder* builder,
                                     int32_t maxRows) {
  return sqlgate::BuilderFetch(ctx, sql, 0, nullptr, false, maxRows, builder);
}

SQLGATE_EXPORT int32_t fetchSqlIF2Bind(int32_t ctx, const char* sql, int32_t paramCount,
                                       const char* const* params, IMessageBuilder* builder) {
  return sqlgate::BuilderFetch(ctx, sql, paramCount, params, true, -1, builder);
}

// The exports keep the signatures the module looks them up with.
static_assert(std::is_same_v<decltype(&connectDb), ConnectDbFn>);
// A lookup by name carries no type information, so a changed parameter would show up only at run
// time without these checks.
static_assert(std::is_same_v<decltype(&fetchSql), FetchSqlFn>);
static_assert(std::is_same_v<decltype(&executeSql), ExecuteSqlFn>);
static_assert(std::is_same_v<decltype(&disConnectDb), DisConnectDbFn>);
static_assert(std::is_same_v<decltype(&deleteP), DeletePFn>);
static_assert(std::is_same_v<decltype(&fetchSqlEx), FetchSqlExFn>);
static_assert(std::is_same_v<decltype(&batchExecuteSql), BatchExecuteSqlFn>);
static_assert(std::is_same_v<decltype(&executeSqlEx), ExecuteSqlExFn>);
static_assert(std::is_same_v<decltype(&commit), CommitFn>);
static_assert(std::is_same_v<decltype(&rollback), RollbackFn>);
static_assert(std::is_same_v<decltype(&reLinkDb), ReLinkDbFn>);
static_assert(std::is_same_v<decltype(&fetchSqlIF2), FetchSqlIF2Fn>);
static_assert(std::is_same_v<decltype(&fetchSqlExIF2), FetchSqlExIF2Fn>);
static_assert(std::is_same_v<decltype(&fetchSqlBind), FetchSqlBindFn>);
static_assert(std::is_same_v<decltype(&executeSqlBind), ExecuteSqlBindFn>);
static_assert(std::is_same_v<decltype(&fetchSqlIF2Bind), FetchSqlIF2BindFn>);
