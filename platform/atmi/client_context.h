// One association of libwtuxws32.so with the application: a TCP connection to the
// listener that has been joined with the application password, its call
// descriptors and the replies that arrived for asynchronous calls not collected yet.
//
// A context is used by one thread at a time (its mutex serialises callers sharing a
// single-context process). Once the connection has failed (closed by the server, a
// socket error, a reply that did not come in time) the context stays broken: every
// later call fails with TPESYSTEM until the caller leaves (tpterm) and joins again.
#ifndef IFHEDGE_ATMI_CLIENT_CONTEXT_H_
#define IFHEDGE_ATMI_CLIENT_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "atmi/socket_io.h"
#include "atmi/wire.h"

namespace atmi {

inline constexpr Millis kConnectTimeout{5000};
inline constexpr Millis kJoinTimeout{10000};
// How long a call waits for its reply unless TPNOTIME is given or the caller names
// another limit when it joins.
inline constexpr Millis kReplyTimeout{30000};
// Asynchronous calls a context may have outstanding.
inline constexpr std::size_t kMaxOutstanding = 64;

// An error number with the reason behind it (for the library's own diagnostics).
struct CallFailure {
  int error = 0;
  std::string reason;
};

class ClientContext {
 public:
  // Connects to the first address of `addresses` ("//HOST:PORT", several separated by
  // ",") that answers and joins. Null with the failure: TPEINVAL for an address that
  // cannot be read, TPESYSTEM when no listener answers or the connection fails,
  // TPETIME when a listener took the connection but sent no join answer in time,
  // TPEPERM for a refused password, TPELIMIT when the server is full, TPEPROTO for
  // an answer that is not of this protocol. A call of the context waits at most
  // `replyTimeout` for its reply (and for its frame to be sent).
  [[nodiscard]] static std::unique_ptr<ClientContext> Join(std::string_view addresses,
                                                           const JoinRequest& join,
                                                           Millis replyTimeout,
                                                           CallFailure* failure);
  ~ClientContext();
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  // Sends a call and waits for its reply (waitForever: TPNOTIME). True with the
  // reply (whose status may still be a service's failure); false with the failure.
  [[nodiscard]] bool Call(const CallRequest& call, bool waitForever, CallReply* reply,
                          CallFailure* failure);
  // Sends a call whose reply GetReply collects: the descriptor (> 0), or 0 for a
  // call without reply; -1 with the failure.
  [[nodiscard]] int ACall(const CallRequest& call, CallFailure* failure);
  // The reply of *descriptor, or of any outstanding call when `any` (then
  // *descriptor receives it). TPEBADDESC for a descriptor that is not outstanding.
  [[nodiscard]] bool GetReply(int* descriptor, bool any, bool waitForever, CallReply* reply,
                              CallFailure* failure);

  // Tells the server the association ends and closes the connection.
  void Leave();

 private:
  ClientContext(Socket socket, Millis replyTimeout);

  // Requires mutex_. Sends one call frame, marking the descriptor outstanding.
  bool SendLocked(const CallRequest& call, uint32_t descriptor, CallFailure* failure);
  // Requires mutex_. Reads replies until the one for `descriptor` (any outstanding
  // one when 0) arrives, stashing the others.
  bool AwaitLocked(uint32_t descriptor, bool waitForever, uint32_t* got, CallReply* reply,
                   CallFailure* failure);
  // Requires mutex_. Closes the connection for good, with the failure to report.
  bool BreakLocked(int error, std::string reason, CallFailure* failure);
  uint32_t NextDescriptorLocked();

  const Millis replyTimeout_;
  std::mutex mutex_;
  Socket socket_;                             // guarded by mutex_
  std::string broken_;                        // why the connection ended; guarded by mutex_
  uint32_t lastDescriptor_ = 0;               // guarded by mutex_
  std::set<uint32_t> outstanding_;            // asynchronous calls; guarded by mutex_
  std::map<uint32_t, CallReply> arrived_;     // their replies not yet collected; guarded by mutex_
};

}  // namespace atmi

#endif  // IFHEDGE_ATMI_CLIENT_CONTEXT_H_
