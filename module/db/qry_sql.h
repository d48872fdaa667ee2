// CQrySQL: the module's only path to the database, through the query library
// libsqlgate.so loaded at run time.
//
// One process-wide default context, created by the first GetDefaultContext() and
// never destroyed, holds the connection every business function uses. Connect() opens
// it once per process: first as the configured user, then as the platform's
// high-privilege user read from kxuserpassword. Every library call on the default context is serialised
// by one mutex; a call failing with a communication error reconnects in place and is
// retried once.
//
// Every text that comes from a request or a stored row reaches SQL through the
// bound-parameter overloads ("?" placeholders), never spliced into the text.
#ifndef IFHEDGE_DB_QRY_SQL_H_
#define IFHEDGE_DB_QRY_SQL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "abi/sqlgate.h"

class IMessageBuilder;
class ResultSet;

// A connection context: the index the query library answered at connection, -1
// while not connected.
struct CQryContext {
  int32_t index = -1;
};

using SqlParams = std::vector<std::string>;

// The placeholders of `count` bound parameters, "?, ?, ?" ("" for none).
[[nodiscard]] std::string SqlMarks(std::size_t count);

class CQrySQL {
 public:
  // The default context; the first call loads the query library (InitImpProcs).
  static CQryContext* GetDefaultContext();

  // 0 when connected (also when it already was), -1 on failure. A connection the
  // library refuses ends the process with exit code -1, after an error line.
  [[nodiscard]] static int32_t Connect(CQryContext* context);

  // 0 with the answer; -1 with the library's message in `answer` (left as it was
  // when the library gave none).
  [[nodiscard]] static int32_t Fetch(const std::string& sql, CQryContext* context,
                                     std::string& answer);
  [[nodiscard]] static int32_t Fetch(const std::string& sql, const SqlParams& params,
                                     CQryContext* context, std::string& answer);

  // 0, or the library's error code with its message in `message` (untouched on success).
  [[nodiscard]] static int32_t Execute(CQryContext* context, const std::string& sql,
                                       std::string& message);
  [[nodiscard]] static int32_t Execute(CQryContext* context, const std::string& sql,
                                       const SqlParams& params, std::string& message);

  // 0 or the error code; `message` receives the library's message in both cases.
  [[nodiscard]] static int32_t BatchExecute(CQryContext* context, const std::string& sql,
                                            SqlRowSelector selector, SqlValueProvider provider,
                                            std::string& message);

  // Fills `builder` with the answer as a record set: 0, or -1.
  [[nodiscard]] static int32_t FetchPacket(CQryContext* context, const std::string& sql,
                                           IMessageBuilder* builder);
  [[nodiscard]] static int32_t FetchPacket(CQryContext* context, const std::string& sql,
                                           const SqlParams& params, IMessageBuilder* builder);

  static void Commit(CQryContext* context);
  static void Rollback(CQryContext* context);

  // 0, -1 when the context is not connected, or the library's code.
  static int32_t Release(CQryContext* context);
};

// Loads the query library and its entry points once: 0, or -1 with an error line.
[[nodiscard]] int32_t InitImpProcs();

// The query helper the business functions use: fetches with bound parameters and
// parses the answer into `rows`. 0, or -1 with the reason (library message or parse error) in
// `error`.
[[nodiscard]] int32_t QueryRows(const std::string& sql, const SqlParams& params, ResultSet& rows,
                                std::string& error);

#endif  // IFHEDGE_DB_QRY_SQL_H_
