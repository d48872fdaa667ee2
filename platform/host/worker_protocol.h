// The frames `ifhost serve` and its worker processes exchange over a socketpair, and
// what each frame carries. A frame is a 4-byte little-endian payload length, a
// 1-byte type and the payload. A worker sends kHello once its module has started,
// then answers each kRequest with one kAnswer carrying the request's id; it serves
// one request at a time and never sends unasked. Used by worker_main.cc and
// worker_pool.cc; the functions hold no state and may be called from any thread, one
// thread per descriptor at a time.
#ifndef IFHEDGE_HOST_WORKER_PROTOCOL_H_
#define IFHEDGE_HOST_WORKER_PROTOCOL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/message.h"

namespace ifhost {

enum class FrameType : uint8_t { kHello = 1, kRequest = 2, kAnswer = 3 };

// Larger frames are refused on both sides: no honest answer comes near it, and a
// broken peer cannot make the other allocate without bound.
inline constexpr size_t kMaxFramePayload = size_t{512} << 20;

struct Frame {
  FrameType type = FrameType::kHello;
  std::string payload;
};

enum class FrameStatus {
  kOk,
  kClosed,    // the peer closed its end (a worker that exited) before a whole frame
  kUnread,    // the peer ended with bytes we sent it still unread (it never took them)
  kTimedOut,  // the deadline passed
  kInvalid,   // unknown type or a length over kMaxFramePayload
  kFailed,    // a system call failed (errno tells)
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // none: wait

// Writes one whole frame (retries short writes and EINTR; no SIGPIPE).
[[nodiscard]] FrameStatus WriteFrame(int fd, FrameType type, std::string_view payload,
                                     Deadline deadline = std::nullopt);
// Reads one whole frame into *frame.
[[nodiscard]] FrameStatus ReadFrame(int fd, Frame* frame, Deadline deadline = std::nullopt);

[[nodiscard]] const char* FrameStatusName(FrameStatus status);

// What a worker tells the server when its module has started.
struct WorkerFunction {
  int32_t number = 0;
  std::string name;  // GBK, as the module registered it
};
struct Hello {
  int32_t pid = 0;
  std::string error;         // not empty: the module did not start, and why
  int32_t start_result = 0;  // OnStart's answer
  std::string version;       // GetLibVersion's text
  std::vector<WorkerFunction> functions;
};

// One call: the function's registered name and the host request.
struct CallFrame {
  uint64_t id = 0;
  std::string function;
  Message request;
};

enum class CallOutcome : uint8_t {
  kAnswered = 0,  // the entry routine ran; the response is the answer
  kUnknown = 1,   // the module has no such function
  kThrew = 2,     // the entry routine let an exception out
};
struct AnswerFrame {
  uint64_t id = 0;
  CallOutcome outcome = CallOutcome::kAnswered;
  Message answer;
};

[[nodiscard]] std::string EncodeHello(const Hello& hello);
[[nodiscard]] std::optional<Hello> DecodeHello(std::string_view payload);
[[nodiscard]] std::string EncodeCall(const CallFrame& call);
[[nodiscard]] std::optional<CallFrame> DecodeCall(std::string_view payload);
[[nodiscard]] std::string EncodeAnswer(const AnswerFrame& answer);
[[nodiscard]] std::optional<AnswerFrame> DecodeAnswer(std::string_view payload);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_WORKER_PROTOCOL_H_
