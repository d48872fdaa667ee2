// The middleware's frames on the wire, shared by libwtuxws32.so and ifmargind
// (docs/middleware.md). Every message is one frame: a 12-byte header
//   bytes 0-1  magic "IM"
//   byte  2    version (kWireVersion)
//   byte  3    kind (FrameKind)
//   bytes 4-7  call descriptor, big-endian (0 outside calls)
//   bytes 8-11 payload length, big-endian
// and the payload, whose layout the kind fixes (the codecs below). Each side has its
// own limit on the payload length; a longer frame ends the connection. Pure
// functions, no state.
#ifndef IFHEDGE_ATMI_WIRE_H_
#define IFHEDGE_ATMI_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace atmi {

inline constexpr uint8_t kWireVersion = 1;
inline constexpr std::size_t kHeaderSize = 12;
// What a client accepts from the server in one reply.
inline constexpr uint32_t kClientMaxPayload = 16u << 20;
// The longest service name a call may carry.
inline constexpr std::size_t kMaxServiceName = 127;

enum class FrameKind : uint8_t {
  kJoin = 1,       // client: user, client, password, group
  kJoinReply = 2,  // server: status (0 or an error number) and a reason
  kCall = 3,       // client: service, buffer type, flags, data
  kReply = 4,      // server: status, user return code, buffer type, data
  kLeave = 5,      // client: the association ends; no payload, no answer
};

enum class BufferKind : uint8_t {
  kNone = 0,    // no data
  kString = 1,  // text without its NUL
  kBytes = 2,   // CARRAY / X_OCTET
};

struct FrameHeader {
  FrameKind kind = FrameKind::kLeave;
  uint32_t descriptor = 0;
  uint32_t length = 0;
};

enum class HeaderStatus { kOk, kBadMagic, kBadVersion, kBadKind, kTooLong };

// Reads the kHeaderSize bytes at `bytes`; a payload longer than `maxPayload` is
// kTooLong.
[[nodiscard]] HeaderStatus DecodeHeader(const unsigned char* bytes, uint32_t maxPayload,
                                        FrameHeader* header);
// The header and the payload as one text.
[[nodiscard]] std::string EncodeFrame(FrameKind kind, uint32_t descriptor,
                                      std::string_view payload);

// Payload of kJoin. Each field at most 255 bytes on the wire (TPINIT holds 31).
struct JoinRequest {
  std::string user;
  std::string client;
  std::string password;
  std::string group;
};
// Payload of kJoinReply.
struct JoinReply {
  int32_t status = 0;
  std::string reason;
};
// Payload of kCall.
struct CallRequest {
  std::string service;
  BufferKind kind = BufferKind::kNone;
  bool noReply = false;
  std::string data;
};
// Payload of kReply. `status` is 0 or an error number (TPENOENT, TPESVCFAIL, ...);
// the data travels with a failure too.
struct CallReply {
  int32_t status = 0;
  int64_t urcode = 0;
  BufferKind kind = BufferKind::kNone;
  std::string data;
};

[[nodiscard]] std::string EncodeJoin(const JoinRequest& join);
[[nodiscard]] std::string EncodeJoinReply(const JoinReply& reply);
[[nodiscard]] std::string EncodeCall(const CallRequest& call);
[[nodiscard]] std::string EncodeCallReply(const CallReply& reply);

// False for a payload that does not hold exactly one such record.
[[nodiscard]] bool DecodeJoin(std::string_view payload, JoinRequest* join);
[[nodiscard]] bool DecodeJoinReply(std::string_view payload, JoinReply* reply);
[[nodiscard]] bool DecodeCall(std::string_view payload, CallRequest* call);
[[nodiscard]] bool DecodeCallReply(std::string_view payload, CallReply* reply);

// The standard text of an error number ("TPENOENT - no entry found"), null for a
// number that is none; and its name alone ("TPENOENT"), "?" for none.
[[nodiscard]] const char* ErrorText(int error);
[[nodiscard]] std::string ErrorName(int error);

}  // namespace atmi

#endif  // IFHEDGE_ATMI_WIRE_H_
