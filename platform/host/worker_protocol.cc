/*
 * Carries length-prefixed frames over a stream socket and converts hello, call and answer structs
 * to and from their payloads. An encoder builds the payload with WireWriter and WriteFrame puts
 * the header in front of it; on the other side ReadFrame rebuilds the frame and the matching
 * decoder walks the payload with WireReader. Encoder and decoder share no schema, so each pair
 * must list the same fields in the same order. A deadline is one absolute time for the whole
 * frame, however many partial reads or writes it takes.
 */
#include "host/worker_protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ifhost {
namespace {

using Clock = std::chrono::steady_clock;

// Four length bytes and one type byte; must match what WriteFrame puts before the payload.
constexpr size_t kHeaderBytes = 5;

// Waits until `fd` is ready for `events`; false with errno ETIMEDOUT past the deadline.
bool WaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    // Without a deadline, poll gets -1 and blocks until the descriptor is ready.
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      // Rounded up, so that a wait never ends just before its deadline.
      timeout_ms = static_cast<int>(left.count()) + 1;
    }
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready > 0) return true;  // readiness or an error; the next call tells which
    // An expired poll (0) or a signal goes round again: the time left is recomputed, so signals
    // cannot stretch the wait, and the check at the top reports the timeout.
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Call it straight after WaitReady fails, since any system call in between could overwrite errno.
FrameStatus StatusOfErrno() { return errno == ETIMEDOUT ? FrameStatus::kTimedOut : FrameStatus::kFailed; }

// Loops because a stream socket may deliver a frame in pieces. A length of 0 returns kOk without
// touching the socket, which is how an empty payload is read.
FrameStatus ReadExactly(int fd, char* out, size_t length, const Deadline& deadline) {
  size_t done = 0;
  while (done < length) {
    if (!WaitReady(fd, POLLIN, deadline)) return StatusOfErrno();
    ssize_t n = ::recv(fd, out + done, length - done, 0);
    if (n == 0) return FrameStatus::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // Linux tells the survivor of a Unix socket pair ECONNRESET when the other end
      // was closed with data still in its receive queue.
      if (errno == ECONNRESET) return FrameStatus::kUnread;
      return FrameStatus::kFailed;
    }
    done += static_cast<size_t>(n);
  }
  return FrameStatus::kOk;
}

FrameStatus WriteAll(int fd, const char* data, size_t length, const Deadline& deadline) {
  size_t done = 0;
  while (done < length) {
    if (!WaitReady(fd, POLLOUT, deadline)) return StatusOfErrno();
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE here instead of a SIGPIPE that would by
    // default end the process.
    ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE || errno == ECONNRESET) return FrameStatus::kClosed;
      return FrameStatus::kFailed;
    }
    done += static_cast<size_t>(n);
  }
  return FrameStatus::kOk;
}

// Little-endian integers and length-prefixed texts.
class WireWriter {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  // Shifting makes the byte order independent of the host: 258 (0x102) is written as 02 01 00 00.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  // "ab" becomes 02 00 00 00 61 62; the length prefix lets a text hold any byte, zero included.
  void Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    out_.append(text);
  }
  // Writes no length, so it must be the last field: the reader takes everything up to the end of
  // the payload.
  void Rest(std::string_view bytes) { out_.append(bytes); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what WireWriter wrote; every read fails (and keeps failing) past the end.
class WireReader {
 public:
  // Keeps only a view, so the payload must outlive the reader and whatever Rest() returns; Text()
  // copies.
  explicit WireReader(std::string_view in) : in_(in) {}
  bool U8(uint8_t* v) {
    if (!Need(1)) return false;
    *v = static_cast<uint8_t>(in_[at_++]);
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Need(4)) return false;
    *v = 0;
    // The cast to uint8_t comes first because char may be signed: a byte of 0xff would otherwise
    // widen with its upper bits set and spoil the bytes above it.
    for (int i = 0; i < 4; ++i) *v |= uint32_t{static_cast<uint8_t>(in_[at_++])} << (8 * i);
    return true;
  }
  bool U64(uint64_t* v) {
    if (!Need(8)) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= uint64_t{static_cast<uint8_t>(in_[at_++])} << (8 * i);
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool Text(std::string* text) {
    uint32_t length = 0;
    if (!U32(&length) || !Need(length)) return false;
    text->assign(in_.substr(at_, length));
    at_ += length;
    return true;
  }
  std::string_view Rest() {
    std::string_view rest = in_.substr(at_);
    at_ = in_.size();
    return rest;
  }
  bool AtEnd() const { return at_ == in_.size(); }

 private:
  // at_ never passes the size, so the subtraction cannot wrap, whereas at_ + n could with a huge
  // length read from the wire.
  bool Need(size_t n) const { return in_.size() - at_ >= n; }
  std::string_view in_;
  size_t at_ = 0;
};

// ReadFrame casts the type byte to FrameType only after this check; a new frame type must be added
// here or it is refused as kInvalid.
bool KnownType(uint8_t type) {
  return type == static_cast<uint8_t>(FrameType::kHello) ||
         type == static_cast<uint8_t>(FrameType::kRequest) ||
         type == static_cast<uint8_t>(FrameType::kAnswer);
}

}  // namespace

FrameStatus WriteFrame(int fd, FrameType type, std::string_view payload, Deadline deadline) {
  // Checked before anything is sent, so a refused payload leaves the stream at a frame boundary.
  if (payload.size() > kMaxFramePayload) return FrameStatus::kInvalid;
  WireWriter header;
  header.U32(static_cast<uint32_t>(payload.size()));
  header.U8(static_cast<uint8_t>(type));
  std::string bytes = header.Take();
  // One write for a small frame; a large one needs no copy.
  if (payload.size() <= 64 * 1024) {
    bytes.append(payload);
    return WriteAll(fd, bytes.data(), bytes.size(), deadline);
  }
  // A failure from here on may leave part of a frame sent, and the peer would take the next
  // frame's bytes for the rest of it.
  FrameStatus status = WriteAll(fd, bytes.data(), bytes.size(), deadline);
  if (status != FrameStatus::kOk) return status;
  return WriteAll(fd, payload.data(), payload.size(), deadline);
}

FrameStatus ReadFrame(int fd, Frame* frame, Deadline deadline) {
  char header[kHeaderBytes];
  FrameStatus status = ReadExactly(fd, header, sizeof(header), deadline);
  if (status != FrameStatus::kOk) return status;
  WireReader in(std::string_view(header, sizeof(header)));
  uint32_t length = 0;
  uint8_t type = 0;
  static_cast<void>(in.U32(&length));  // the header is whole: both reads succeed
  static_cast<void>(in.U8(&type));
  // Must precede the resize, which would otherwise allocate whatever length the peer claims. The
  // payload stays unread in the socket, so after kInvalid the next read would not start at a
  // header.
  if (!KnownType(type) || length > kMaxFramePayload) return FrameStatus::kInvalid;
  frame->type = static_cast<FrameType>(type);
  frame->payload.resize(length);
  // The type and size are already set in *frame here, so its content counts only when this returns
  // kOk.
  return ReadExactly(fd, frame->payload.data(), length, deadline);
}

const char* FrameStatusName(FrameStatus status) {
  switch (status) {
    case FrameStatus::kOk: return "ok";
    case FrameStatus::kClosed: return "closed";
    case FrameStatus::kUnread: return "closed unread";
    case FrameStatus::kTimedOut: return "timed out";
    case FrameStatus::kInvalid: return "invalid frame";
    case FrameStatus::kFailed: return "failed";
  }
  return "unknown";
}

std::string EncodeHello(const Hello& hello) {
  WireWriter out;
  out.I32(hello.pid);
  out.Text(hello.error);
  out.I32(hello.start_result);
  out.Text(hello.version);
  out.U32(static_cast<uint32_t>(hello.functions.size()));
  for (const WorkerFunction& function : hello.functions) {
    out.I32(function.number);
    out.Text(function.name);
  }
  return out.Take();
}

std::optional<Hello> DecodeHello(std::string_view payload) {
  WireReader in(payload);
  Hello hello;
  uint32_t count = 0;
  if (!in.I32(&hello.pid) || !in.Text(&hello.error) || !in.I32(&hello.start_result) || !in.Text(&hello.version) ||
      !in.U32(&count)) {
    return std::nullopt;
  }
  // The count is not used to reserve memory; one that is too large just runs out of bytes and
  // fails, as each function needs at least 8.
  for (uint32_t i = 0; i < count; ++i) {
    WorkerFunction function;
    if (!in.I32(&function.number) || !in.Text(&function.name)) return std::nullopt;
    hello.functions.push_back(std::move(function));
  }
  // Leftover bytes mean the two sides disagree about the layout, so the whole hello is refused.
  if (!in.AtEnd()) return std::nullopt;
  return hello;
}

std::string EncodeCall(const CallFrame& call) {
  WireWriter out;
  out.U64(call.id);
  out.Text(call.function);
  // For a function named "ab" the packed message starts at byte 14: 8 for the id, 4 for the
  // length, 2 for the name.
  out.Rest(PackMessage(call.request));
  return out.Take();
}

std::optional<CallFrame> DecodeCall(std::string_view payload) {
  WireReader in(payload);
  CallFrame call;
  if (!in.U64(&call.id) || !in.Text(&call.function)) return std::nullopt;
  std::string_view packed = in.Rest();
  std::optional<Message> request = UnpackMessage(packed.data(), packed.size());
  if (!request) return std::nullopt;
  call.request = std::move(*request);
  return call;
}

std::string EncodeAnswer(const AnswerFrame& answer) {
  WireWriter out;
  out.U64(answer.id);
  out.U8(static_cast<uint8_t>(answer.outcome));
  out.Rest(PackMessage(answer.answer));
  return out.Take();
}

std::optional<AnswerFrame> DecodeAnswer(std::string_view payload) {
  WireReader in(payload);
  AnswerFrame answer;
  uint8_t outcome = 0;
  // Compares with the highest outcome, so 3 is refused before the cast; an outcome added after
  // kThrew needs this bound moved.
  if (!in.U64(&answer.id) || !in.U8(&outcome) || outcome > static_cast<uint8_t>(CallOutcome::kThrew)) {
    return std::nullopt;
  }
  answer.outcome = static_cast<CallOutcome>(outcome);
  std::string_view packed = in.Rest();
  std::optional<Message> message = UnpackMessage(packed.data(), packed.size());
  if (!message) return std::nullopt;
  answer.answer = std::move(*message);
  return answer;
}

}  // namespace ifhost
