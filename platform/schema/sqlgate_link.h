// Declarations of the libsqlgate.so entry points that ifdb, ifmargind and their
// tests call by linking the library (the module looks them up with dlsym instead). The
// static_asserts hold them to the types of abi/sqlgate.h.
#ifndef IFHEDGE_SCHEMA_SQLGATE_LINK_H_
#define IFHEDGE_SCHEMA_SQLGATE_LINK_H_

#include <cstdint>
#include <type_traits>

#include "abi/sqlgate.h"

extern "C" {
int32_t connectDb(const char* dbname, const char* user, const char* password, char* msg,
                  int32_t msgSize);
int32_t fetchSql(int32_t ctx, const char* sql, char** answer);
int32_t executeSql(int32_t ctx, const char* sql, char* msg, int32_t msgSize);
int32_t disConnectDb(int32_t ctx);
void deleteP(char* text);
int32_t commit(int32_t ctx);
int32_t rollback(int32_t ctx);
int32_t reLinkDb(int32_t ctx, char* msg, int32_t msgSize);
int32_t fetchSqlBind(int32_t ctx, const char* sql, int32_t paramCount, const char* const* params,
                     char** answer);
}

static_assert(std::is_same_v<decltype(&connectDb), ConnectDbFn>);
static_assert(std::is_same_v<decltype(&fetchSql), FetchSqlFn>);
static_assert(std::is_same_v<decltype(&executeSql), ExecuteSqlFn>);
static_assert(std::is_same_v<decltype(&disConnectDb), DisConnectDbFn>);
static_assert(std::is_same_v<decltype(&deleteP), DeletePFn>);
static_assert(std::is_same_v<decltype(&commit), CommitFn>);
static_assert(std::is_same_v<decltype(&rollback), RollbackFn>);
static_assert(std::is_same_v<decltype(&reLinkDb), ReLinkDbFn>);
static_assert(std::is_same_v<decltype(&fetchSqlBind), FetchSqlBindFn>);

#endif  // IFHEDGE_SCHEMA_SQLGATE_LINK_H_
