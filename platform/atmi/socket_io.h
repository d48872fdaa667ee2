// TCP for the middleware, loopback only: addresses, connecting and listening, and
// whole frames read and written against deadlines (poll), so that neither side
// waits for ever on a peer that stalls. Used by libwtuxws32.so and ifmargind; no
// state beyond the descriptors the caller owns.
#ifndef IFHEDGE_ATMI_SOCKET_IO_H_
#define IFHEDGE_ATMI_SOCKET_IO_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "atmi/wire.h"

namespace atmi {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// A point in time after which an operation gives up; none waits for ever.
using Deadline = std::optional<Clock::time_point>;
[[nodiscard]] Deadline DeadlineIn(Millis timeout);
// The earlier of two deadlines.
[[nodiscard]] Deadline Earlier(const Deadline& a, const Deadline& b);

// Owns one descriptor and closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

// "HOST:PORT" (a host name, an IPv4 address or "[IPv6]"), with the port 0-65535.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
[[nodiscard]] std::optional<HostPort> ParseHostPort(std::string_view text);

// Connects to the first loopback address `where` resolves to. Addresses that are not
// loopback are refused: the frames carry the application password in the clear.
// False with the reason in *error.
[[nodiscard]] bool ConnectLoopback(const HostPort& where, Millis timeout, Socket* out,
                                   std::string* error);

// Listens on `where`, which must resolve to a loopback address (port 0: the system
// chooses); *port receives the port bound. SO_REUSEADDR, so a restart finds its port
// again at once.
[[nodiscard]] bool ListenLoopback(const HostPort& where, int backlog, Socket* out, uint16_t* port,
                                  std::string* error);

// "127.0.0.1:40211" for the peer of a connected socket.
[[nodiscard]] std::string PeerName(int fd);

enum class IoStatus {
  kOk,
  kClosed,    // the peer closed the connection (at a frame boundary when reading)
  kTimeout,   // the deadline passed
  kError,     // a socket error
  kBadFrame,  // bad magic, version or kind
  kTooLong,   // the payload is longer than the limit
};
[[nodiscard]] const char* IoStatusText(IoStatus status);

struct Frame {
  FrameHeader header;
  std::string payload;
};

// Reads one frame. The first byte must arrive before `first`; the rest of the frame
// within `rest` of the first byte and before `hard`. A peer that closes half-way
// through a frame is kError.
[[nodiscard]] IoStatus ReadFrame(int fd, uint32_t maxPayload, const Deadline& first, Millis rest,
                                 const Deadline& hard, Frame* frame);

// Writes all of `bytes` before `deadline` (MSG_NOSIGNAL: a closed peer is kError,
// never SIGPIPE).
[[nodiscard]] IoStatus WriteAll(int fd, std::string_view bytes, const Deadline& deadline);

// True when the peer has closed the connection or it has failed, seen without
// waiting and without consuming data.
[[nodiscard]] bool PeerHasClosed(int fd);

}  // namespace atmi

#endif  // IFHEDGE_ATMI_SOCKET_IO_H_
