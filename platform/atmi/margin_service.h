// The services of ifmargind and what they stand on: the request body's elements,
// the pool of query-library contexts on the platform database, and the two
// services, "svc_if_balance" (the margin an asset unit's index-futures lots occupy
// today) and "svc_ping" (a liveness answer). docs/middleware.md says how the margin
// is computed.
//
// A service runs on the connection thread of its caller; the pool hands each one a
// database context of its own and makes the others wait while all are busy.
#ifndef IFHEDGE_ATMI_MARGIN_SERVICE_H_
#define IFHEDGE_ATMI_MARGIN_SERVICE_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ifmargind {

inline constexpr const char* kBalanceService = "svc_if_balance";
inline constexpr const char* kPingService = "svc_ping";

// The elements of a body made of "<name>text</name>" one after another (blanks
// between them allowed), without a root, a declaration, attributes or nesting; the
// five entity references are read in a text. False with the reason for anything
// else, an element named twice included.
[[nodiscard]] bool ParseServiceBody(std::string_view body,
                                    std::map<std::string, std::string>* elements,
                                    std::string* error);

// Decimal digits with an optional "-", within int64; blanks are not allowed.
[[nodiscard]] std::optional<int64_t> ParseId(std::string_view text);

struct DbLogin {
  std::string dbname;    // "sqlite:PATH" or "postgresql://HOST:PORT/DB"
  std::string user;      // PostgreSQL: the login role
  std::string password;  // PostgreSQL: its password
};

// Contexts of libsqlgate.so, opened at start and disconnected at destruction. Any
// thread may run a query; mutex_ guards the idle list.
class SessionPool {
 public:
  // Opens `sessions` contexts. Null with the library's message in *error.
  [[nodiscard]] static std::unique_ptr<SessionPool> Open(const DbLogin& login, int sessions,
                                                         std::string* error);
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The first row of a query with bound parameters, its columns in order (NULL as
  // ""); an empty vector for no row. A lost connection is re-established and the
  // query run once more. Nullopt with the library's message in *error.
  [[nodiscard]] std::optional<std::vector<std::string>> FirstRow(
      const std::string& sql, const std::vector<std::string>& params, std::string* error);

 private:
  SessionPool() = default;
  int32_t Borrow();
  void Return(int32_t context);

  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<int32_t> idle_;  // guarded by mutex_
  std::vector<int32_t> all_;   // set at Open, read-only afterwards
};

// What a service answers, and what its log line says about it.
struct ServiceOutcome {
  int status = 0;             // 0, or TPESVCFAIL (the data then says why)
  std::string data;           // the reply's STRING body
  std::string assetUnit = "-";
  std::string reason;         // why it failed, for the log only
};

// svc_if_balance: "<l_asset_id>N</l_asset_id><l_org_id>O</l_org_id><l_dept_id>D</l_dept_id>"
// answers "<en_holding_margin>M</en_holding_margin>" when organisation O may see a
// scheme that holds unit N, by the rule of the tracking's scheme list: a scheme in
// force (c_scheme_status '4' or '5') hedged with index futures (c_future_type 'R'),
// added by an operator (toperator) of organisation O of any department, one of whose
// instance's current holdings (tinstancestock) carries the unit. The department D
// is required but decides nothing. A unit no such scheme holds, an unknown unit, a
// body without the three integer ids or a database failure is a TPESVCFAIL; an
// unknown and a foreign unit answer the same text.
[[nodiscard]] ServiceOutcome HoldingMargin(SessionPool& db, std::string_view body);

// svc_ping: answers "<pong/>" whatever the body.
[[nodiscard]] ServiceOutcome Ping(std::string_view body);

}  // namespace ifmargind

#endif  // IFHEDGE_ATMI_MARGIN_SERVICE_H_
