// The module's middleware client. OnStart loads libwtuxws32.so, takes the listener
// address and the application password from the configuration record (reading
// if-config.xml, which also encrypts a plain database password in place) and joins
// the application; CallService then sends a text to the margin service
// "svc_if_balance" and hands back its answer, joining again when the connection was
// lost.
//
// The client's state (the library, its entry points, the address and password) is
// process-wide, created at the first OnStart and kept to the end of the process; one
// mutex guards it, so a call from any thread sees it whole. The library is never
// unloaded.
#ifndef IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_
#define IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_

#include <cstdint>
#include <string>

inline constexpr const char* kMarginServiceName = "svc_if_balance";

// 0 when the client was loaded and joined, -1 otherwise (the error lines say why).
// The module serves every other function either way.
int32_t initTuxedoRuntimeEnviroment();

// Leaves any earlier association and joins with the configured address and password
// (up to ten attempts, 50 ms apart; none after one whose join answer did not come in
// time): 0 or -1.
int32_t TuxedoInit();

// How a call of CallService ended, for a caller that decides whether to call again.
enum class ServiceCallEnd {
  kAnswered,
  // The service refused this call, or the client could not make it (buffers); another
  // call may still be answered.
  kRefused,
  // No reply came in time (TPETIME), or no connection to the service could be made
  // (the client is not ready, joining again failed, or the connection was lost again
  // at once): a further call would most likely wait or fail the same way.
  kNoAnswer,
};

// Sends `body`, followed by the caller's organisation and department elements, to
// "svc_if_balance": 0 with the service's answer in `answer`, or -1 with a failure text
// in `answer` (also when OnStart never loaded the client). A call that timed out is
// not tried again: a second wait would double the time a hung service costs.
[[nodiscard]] int32_t CallService(const std::string& body, std::string& answer);
// The same, saying how the call ended in `end`.
[[nodiscard]] int32_t CallService(const std::string& body, std::string& answer,
                                  ServiceCallEnd& end);

// The message CallService sends: `body`, then "<l_org_id>N</l_org_id>" when the
// organisation id is 0 or more, then "<l_dept_id>N</l_dept_id>" likewise.
[[nodiscard]] std::string BuildServiceMessage(const std::string& body, int32_t organisation,
                                              int32_t department);

#endif  // IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_
