// The query library's entry points (libsqlgate.so), as the module looks them up by
// name with dlsym, and the callbacks of its batch execution. Plain C.
//
// Texts in and out are GBK. Answers of fetches are
//   <DATAPACKET><METADATA><FIELD attrname='..' fieldtype='..' WIDTH='..'/>...</METADATA>
//   <ROWDATA><ROW c0='..' c1='..'/>...</ROWDATA></DATAPACKET>
// with every column of every row, NULL as '', values escaped, reals in the shortest
// form that reads back to the same double. Results are 0 or a negative error code;
// a lost connection is kSqlLostConnection. Statements that change data open a
// transaction that commit/rollback end; schema statements commit.
// In the SQL texts "?" is a positional parameter of the *Bind calls and ":NAME" a
// named placeholder of batchExecuteSql.
#ifndef IFHEDGE_ABI_SQLGATE_H_
#define IFHEDGE_ABI_SQLGATE_H_

#include <cstdint>

class IMessageBuilder;

// Error codes the module relies on.
inline constexpr int32_t kSqlLostConnection = -3113;  // server gone, socket closed

// Size of the destination buffer handed to a value provider, terminating NUL included.
inline constexpr int32_t kSqlValueBufferSize = 4000;

extern "C" {

// Nonzero while row `row` (0-based) exists; makes it the current row.
using SqlRowSelector = int32_t (*)(uint32_t row);
// Copies the current row's value of `column` with its NUL into `dest`
// (kSqlValueBufferSize bytes); leaves dest untouched for an unknown column.
using SqlValueProvider = void (*)(const char* column, char* dest);

// dbname: "sqlite:PATH" (the file must exist) or "postgresql://HOST:PORT/DB".
// Answers a context index >= 0, or a negative error code (-1017 login refused,
// -12154 database not reachable, ...) with a message in msg (never a password).
using ConnectDbFn = int32_t (*)(const char* dbname, const char* user, const char* password,
                                char* msg, int32_t msgSize);
// 0 with the answer in *answer, or an error code with the message in *answer; the
// text (when not null) is the library's, freed with deleteP.
using FetchSqlFn = int32_t (*)(int32_t ctx, const char* sql, char** answer);
using ExecuteSqlFn = int32_t (*)(int32_t ctx, const char* sql, char* msg, int32_t msgSize);
using DisConnectDbFn = int32_t (*)(int32_t ctx);
using DeletePFn = void (*)(char* text);
// As fetchSql, answering at most maxRows rows.
using FetchSqlExFn = int32_t (*)(int32_t ctx, const char* sql, int32_t maxRows, char** answer);
// Runs `sql` once per row the selector offers, binding each ":NAME" from the value
// provider, all in the connection's transaction; msg holds the library's message.
using BatchExecuteSqlFn = int32_t (*)(int32_t ctx, const char* sql, SqlRowSelector selector,
                                      SqlValueProvider provider, char* msg, int32_t msgSize);
// As executeSql, answering the number of rows changed in *rows.
using ExecuteSqlExFn = int32_t (*)(int32_t ctx, const char* sql, int32_t* rows, char* msg,
                                   int32_t msgSize);
using CommitFn = int32_t (*)(int32_t ctx);
using RollbackFn = int32_t (*)(int32_t ctx);
// Re-establishes the context's connection with the credentials it was made with.
using ReLinkDbFn = int32_t (*)(int32_t ctx, char* msg, int32_t msgSize);
// Fills `builder` with the answer as one record set (fields declared 'S').
using FetchSqlIF2Fn = int32_t (*)(int32_t ctx, const char* sql, IMessageBuilder* builder,
                                  int32_t reserved);
using FetchSqlExIF2Fn = int32_t (*)(int32_t ctx, const char* sql, IMessageBuilder* builder,
                                    int32_t maxRows);

// Bound-parameter forms: params[i] binds the i-th "?" (null binds SQL NULL).
using FetchSqlBindFn = int32_t (*)(int32_t ctx, const char* sql, int32_t paramCount,
                                   const char* const* params, char** answer);
using ExecuteSqlBindFn = int32_t (*)(int32_t ctx, const char* sql, int32_t paramCount,
                                     const char* const* params, char* msg, int32_t msgSize);
using FetchSqlIF2BindFn = int32_t (*)(int32_t ctx, const char* sql, int32_t paramCount,
                                      const char* const* params, IMessageBuilder* builder);

}  // extern "C"

// The entry points as one record, in the order the module looks them up by name;
// null until resolved. Declaration only: each loader fills it with dlsym.
struct SqlGateEntryPoints {
  ConnectDbFn connectDb = nullptr;
  FetchSqlFn fetchSql = nullptr;
  ExecuteSqlFn executeSql = nullptr;
  DisConnectDbFn disConnectDb = nullptr;
  DeletePFn deleteP = nullptr;
  FetchSqlExFn fetchSqlEx = nullptr;
  BatchExecuteSqlFn batchExecuteSql = nullptr;
  ExecuteSqlExFn executeSqlEx = nullptr;
  CommitFn commit = nullptr;
  RollbackFn rollback = nullptr;
  ReLinkDbFn reLinkDb = nullptr;
  FetchSqlIF2Fn fetchSqlIF2 = nullptr;
  FetchSqlExIF2Fn fetchSqlExIF2 = nullptr;
  FetchSqlBindFn fetchSqlBind = nullptr;
  ExecuteSqlBindFn executeSqlBind = nullptr;
  FetchSqlIF2BindFn fetchSqlIF2Bind = nullptr;
};

#endif  // IFHEDGE_ABI_SQLGATE_H_
