// The result of a query-library operation: 0, or one of the negative error codes below
// with the backend's message (UTF-8, never holding a password). The codes are the
// ones the platform's database answers, so the module reacts to them as it would
// there; changing a value breaks the module's reconnect and error handling.
#ifndef IFHEDGE_SQLGATE_STATUS_H_
#define IFHEDGE_SQLGATE_STATUS_H_

#include <cstdint>
#include <string>
#include <utility>

namespace sqlgate {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kUniqueViolated = -1;
inline constexpr int32_t kSyntaxError = -900;
inline constexpr int32_t kUnknownColumn = -904;
inline constexpr int32_t kNoSuchTable = -942;      // table or view does not exist
inline constexpr int32_t kLoginRefused = -1017;    // bad user or password
inline constexpr int32_t kNotNullViolated = -1400;
inline constexpr int32_t kLostConnection = -3113;  // same as abi's kSqlLostConnection
inline constexpr int32_t kPartitionNameExists = -14012;
inline constexpr int32_t kPartitionBoundTooLow = -14074;
inline constexpr int32_t kCannotOpen = -12154;     // no such file, host or database
inline constexpr int32_t kOtherError = -20000;

struct Status {
  int32_t code = kOk;
  std::string message;

  [[nodiscard]] bool ok() const { return code == kOk; }
  [[nodiscard]] static Status Ok() { return {}; }
  [[nodiscard]] static Status Error(int32_t code, std::string message) {
    return Status{code, std::move(message)};
  }
};

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_STATUS_H_
