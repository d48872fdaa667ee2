/*
 * Opens loopback TCP connections and listeners and moves whole frames over them without waiting
 * past a deadline. Reads and writes try the system call first and turn to WaitFor when it would
 * block; WaitFor polls with a timeout worked out afresh from the deadline. ReadFrame takes a
 * fixed-size header, has it checked and then sizes and reads the payload, one deadline running
 * through both parts. Nothing is kept between calls but the descriptor a Socket owns.
 */
#include "atmi/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace atmi {
namespace {

// Milliseconds poll may wait before `deadline`: -1 for none, 0 once it has passed.
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  // The cast cuts towards zero: 5.7 ms left becomes 5 and poll gets 6, while 0.4 ms becomes 0 and
  // counts as passed.
  const auto left = std::chrono::duration_cast<Millis>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Rounded up, so that a wake-up never comes a little early and spins.
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left) + 1;
}

// Waits for `events` on fd: kOk, kTimeout or kError.
IoStatus WaitFor(int fd, short events, const Deadline& deadline) {
  // The timeout is computed again in every round, so interrupting signals do not lengthen the
  // wait.
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = PollTimeout(deadline);
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return IoStatus::kOk;  // readiness or a hang-up: the read or write tells
    // A long wait is cut to 1,000,000 ms, about 17 minutes, so poll may return 0 well before a
    // distant deadline; the loop then goes on.
    if (n == 0) {
      if (timeout == 0 || (deadline && Clock::now() >= *deadline)) return IoStatus::kTimeout;
      continue;
    }
    if (errno != EINTR) return IoStatus::kError;
  }
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// The addresses `where` resolves to (numeric or through the resolver, which for
// "localhost" reads /etc/hosts). Null with the reason on failure.
addrinfo* Resolve(const HostPort& where, bool passive, std::string* error) {
  // The caller owns the returned list and has to release it with freeaddrinfo.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name needs looking up.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  const std::string port = std::to_string(where.port);
  const int rc = ::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    *error = "cannot resolve " + where.host + ": " + ::gai_strerror(rc);
    return nullptr;
  }
  return list;
}

// Reads errno, so it has to be called before another system call can change it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads exactly `size` bytes before *deadline. The data is asked for first and waited
// for only when none is there: most frames have arrived whole by the time they are
// read. With `rest`, the first byte moves *deadline to `rest` from then (cut at
// `hard`), and a peer that closes before it is kClosed; otherwise any close is kError.
IoStatus ReadExactly(int fd, char* into, std::size_t size, Deadline* deadline,
                     const std::optional<Millis>& rest, const Deadline& hard) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, into + done, size - done, MSG_DONTWAIT);
    // True while a frame's header is awaited and no byte of it has come: the one moment at which a
    // peer may leave without cutting a frame short.
    const bool atBoundary = rest.has_value() && done == 0;
    if (n > 0) {
      // With a `rest` of 2 s and `hard` 1 s away, the new deadline is 1 s away. Later bytes do not
      // move it, so a peer sending byte by byte gains no time.
      if (atBoundary) *deadline = Earlier(DeadlineIn(*rest), hard);
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return atBoundary ? IoStatus::kClosed : IoStatus::kError;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const IoStatus waited = WaitFor(fd, POLLIN, *deadline); waited != IoStatus::kOk) {
        return waited;
      }
      // Readiness is a hint and no data has been taken yet, so recv is tried again.
      continue;
    }
    // A reset between frames is treated like an orderly close; inside a frame it is an error.
    if (errno == ECONNRESET && atBoundary) return IoStatus::kClosed;
    return IoStatus::kError;
  }
  return IoStatus::kOk;
}

}  // namespace

// A fixed point in time rather than a duration, so that several waits can share one allowance.
Deadline DeadlineIn(Millis timeout) { return Clock::now() + timeout; }

Deadline Earlier(const Deadline& a, const Deadline& b) {
  // No deadline counts as later than any other; when both are absent the result is absent too.
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? a : b;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep -1.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

// Hands the descriptor over: the caller has to close it, as this object's destructor no longer
// will.
int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless; the system may have given the same number to another file by
  // then.
  fd_ = -1;
}

std::optional<HostPort> ParseHostPort(std::string_view text) {
  HostPort out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // In "[::1]:80" the bracket is at 4 and the colon at 5, so the host is "::1" and the port
    // starts at 6. The length is tested before the byte after the bracket is read.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    out.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (out.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
  }
  if (out.host.empty() || port.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The range is tested before the cast, which would turn 65536 into 0. A minus sign fails in
  // from_chars because the value is unsigned.
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  out.port = static_cast<uint16_t>(value);
  return out;
}

bool ConnectLoopback(const HostPort& where, Millis timeout, Socket* out, std::string* error) {
  addrinfo* list = Resolve(where, false, error);
  if (list == nullptr) return false;
  // One deadline covers all addresses tried, not one for each; the name lookup above is not
  // counted.
  const Deadline deadline = DeadlineIn(timeout);
  *error = where.host + " is not a loopback address";
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // If no address passes this test, the message set before the loop is the one reported.
    if (!IsLoopback(a->ai_addr)) continue;
    // Non-blocking, so that connect returns at once and the wait below can be bounded. On each
    // `continue` the destructor of `s` closes the descriptor.
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!s.valid()) {
      *error = SystemError("socket");
      continue;
    }
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        *error = SystemError("connect to " + where.host + ":" + std::to_string(where.port));
        continue;
      }
      if (WaitFor(s.fd(), POLLOUT, deadline) != IoStatus::kOk) {
        *error = "connect to " + where.host + ":" + std::to_string(where.port) + " timed out";
        continue;
      }
      int failure = 0;
      socklen_t size = sizeof failure;
      // A writable socket means that the attempt has ended, not that it succeeded; SO_ERROR tells
      // which.
      if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
        // SystemError takes its text from errno, while SO_ERROR delivers the code in a variable.
        errno = failure;
        *error = SystemError("connect to " + where.host + ":" + std::to_string(where.port));
        continue;
      }
    }
    const int one = 1;
    // Calls are small request/reply pairs: no waiting for more bytes to fill a packet.
    static_cast<void>(::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
    *out = std::move(s);
    ::freeaddrinfo(list);
    return true;
  }
  ::freeaddrinfo(list);
  return false;
}

bool ListenLoopback(const HostPort& where, int backlog, Socket* out, uint16_t* port,
                    std::string* error) {
  addrinfo* list = Resolve(where, true, error);
  if (list == nullptr) return false;
  *error = where.host + " is not a loopback address";
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (!IsLoopback(a->ai_addr)) continue;
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!s.valid()) {
      *error = SystemError("socket");
      continue;
    }
    const int one = 1;
    // Has to come before bind to have an effect on it. A failure is ignored here, and bind reports
    // the address if it is taken.
    static_cast<void>(::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    if (::bind(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      *error = SystemError("bind " + where.host + ":" + std::to_string(where.port));
      continue;
    }
    if (::listen(s.fd(), backlog) != 0) {
      *error = SystemError("listen");
      continue;
    }
    // With port 0 the number is known only after bind, so it is asked for here; sockaddr_storage
    // has room for either address family.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
      *error = SystemError("getsockname");
      continue;
    }
    *port = bound.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    *out = std::move(s);
    ::freeaddrinfo(list);
    return true;
  }
  ::freeaddrinfo(list);
  return false;
}

std::string PeerName(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  // The name serves as a description, so a socket that is no longer connected gives "?" rather
  // than an error.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    // Brackets keep the port apart from the colons of the address, in the form ParseHostPort
    // reads.
    return std::string("[") + host + "]:" + std::to_string(port);
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
  ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  port = ntohs(v4->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

const char* IoStatusText(IoStatus status) {
  switch (status) {
    case IoStatus::kOk:
      return "ok";
    case IoStatus::kClosed:
      return "connection closed";
    case IoStatus::kTimeout:
      return "timed out";
    case IoStatus::kError:
      return "connection failed";
    case IoStatus::kBadFrame:
      return "not a frame of this protocol";
    case IoStatus::kTooLong:
      return "frame longer than the limit";
  }
  return "?";
}

IoStatus ReadFrame(int fd, uint32_t maxPayload, const Deadline& first, Millis rest,
                   const Deadline& hard, Frame* frame) {
  unsigned char header[kHeaderSize];
  // Bounds the wait for the first byte; ReadExactly replaces it once that byte is there.
  Deadline deadline = Earlier(first, hard);
  IoStatus status =
      ReadExactly(fd, reinterpret_cast<char*>(header), kHeaderSize, &deadline, rest, hard);
  if (status != IoStatus::kOk) return status;
  // The announced length is compared with maxPayload here, before the payload is allocated. After
  // a refusal the payload stays unread, so the stream is no longer at a frame boundary.
  switch (DecodeHeader(header, maxPayload, &frame->header)) {
    case HeaderStatus::kOk:
      break;
    case HeaderStatus::kTooLong:
      return IoStatus::kTooLong;
    default:
      return IoStatus::kBadFrame;
  }
  frame->payload.resize(frame->header.length);
  if (frame->header.length == 0) return IoStatus::kOk;
  // The deadline the header's first byte set holds for the payload too.
  return ReadExactly(fd, frame->payload.data(), frame->payload.size(), &deadline, std::nullopt,
                     hard);
}

// On kTimeout or kError a part of the bytes may already be sent, so the stream can stand in the
// middle of a frame and should not carry another one.
IoStatus WriteAll(int fd, std::string_view bytes, const Deadline& deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // send may take less than offered; the next round continues from there.
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const IoStatus waited = WaitFor(fd, POLLOUT, deadline); waited != IoStatus::kOk) {
        return waited;
      }
      continue;
    }
    return IoStatus::kError;
  }
  return IoStatus::kOk;
}

bool PeerHasClosed(int fd) {
  // POLLRDHUP is reported only when asked for, unlike POLLHUP, POLLERR and POLLNVAL.
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Zero bytes means an orderly close. The three errno values excluded here mean that nothing
  // could be read just now, so the connection counts as open.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace atmi
