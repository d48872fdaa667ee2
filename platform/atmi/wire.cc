/*
 * Turns frames and their payloads into bytes and back, without touching a socket. Integers go out
 * with the highest byte first, short texts behind a one-byte length, and call data last without a
 * length, since the frame's own length bounds it. A receiver runs DecodeHeader first and then the
 * decoder that fits the frame's kind. Payload fields carry no names, so an encoder and its decoder
 * must keep the same order and widths. The standard error texts are looked up here too.
 */
#include "atmi/wire.h"

namespace atmi {
namespace {

constexpr unsigned char kMagic0 = 'I';
constexpr unsigned char kMagic1 = 'M';
// The largest number a one-byte length can hold.
constexpr std::size_t kMaxShortText = 255;

void PutU8(std::string& out, uint8_t value) { out.push_back(static_cast<char>(value)); }

void PutU32(std::string& out, uint32_t value) {
  // 0x01020304 goes out as 01 02 03 04, whatever the byte order of the machine.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void PutU64(std::string& out, uint64_t value) {
  // The high half goes first, as U64 expects; the cast in the next line drops it from the low
  // half.
  PutU32(out, static_cast<uint32_t>(value >> 32));
  PutU32(out, static_cast<uint32_t>(value));
}

// A text of at most kMaxShortText bytes behind its one-byte length; longer texts are
// cut (the callers' fields are shorter).
void PutShortText(std::string& out, std::string_view text) {
  // Cutting comes before the length is written, so the length byte and the appended text agree.
  if (text.size() > kMaxShortText) text = text.substr(0, kMaxShortText);
  PutU8(out, static_cast<uint8_t>(text.size()));
  out.append(text);
}

uint32_t ReadU32At(const unsigned char* p) {
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
  // 0x80 or more would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Reads a payload front to back; every read past its end fails and stays failed.
class PayloadReader {
 public:
  // Keeps a view and no copy, so the payload must outlive the reader.
  explicit PayloadReader(std::string_view payload) : rest_(payload) {}

  bool U8(uint8_t* value) {
    if (rest_.empty()) return Fail();
    *value = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool U32(uint32_t* value) {
    if (rest_.size() < 4) return Fail();
    *value = ReadU32At(reinterpret_cast<const unsigned char*>(rest_.data()));
    rest_.remove_prefix(4);
    return true;
  }
  bool U64(uint64_t* value) {
    uint32_t high = 0;
    uint32_t low = 0;
    // A failed half has already put the reader into its failed state, so there is no call to Fail
    // here.
    if (!U32(&high) || !U32(&low)) return false;
    *value = (uint64_t{high} << 32) | low;
    return true;
  }
  bool ShortText(std::string* text) {
    uint8_t size = 0;
    // A length of 5 with 3 bytes left fails; *text is then unchanged.
    if (!U8(&size) || rest_.size() < size) return Fail();
    text->assign(rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }
  // Everything left.
  std::string Rest() {
    std::string text(rest_);
    rest_ = {};
    return text;
  }
  // ok_ is needed because Fail empties rest_ as well: emptiness alone would make a failed read
  // look complete.
  bool AtEnd() const { return ok_ && rest_.empty(); }

 private:
  bool Fail() {
    ok_ = false;
    // With nothing left, later reads fail by their own length tests.
    rest_ = {};
    return false;
  }

  std::string_view rest_;
  bool ok_ = true;
};

bool ValidBufferKind(uint8_t kind) {
  // Takes every number from 0 to kBytes as a kind, so a kind placed after kBytes would be refused
  // until this bound moves.
  return kind <= static_cast<uint8_t>(BufferKind::kBytes);
}

// The standard texts, indexed by error number; they cannot change without a
// compatibility break.
const char* const kErrorTexts[] = {
    nullptr,
    "TPEABORT - transaction cannot commit",
    "TPEBADDESC - bad communication descriptor",
    "TPEBLOCK - blocking condition found",
    "TPEINVAL - invalid arguments given",
    "TPELIMIT - a system limit has been reached",
    "TPENOENT - no entry found",
    "TPEOS - operating system error",
    "TPEPERM - bad permissions",
    "TPEPROTO - protocol error",
    "TPESVCERR - server error while handling request",
    "TPESVCFAIL - application level service failure",
    "TPESYSTEM - internal system error",
    "TPETIME - timeout occurred",
    "TPETRAN - error starting transaction",
    "TPGOTSIG - signal received and TPSIGRSTRT not specified",
    "TPERMERR - resource manager error",
    "TPEITYPE - type and/or subtype do not match service's",
    "TPEOTYPE - type and/or subtype do not match buffer's",
};
// The table has 19 entries, the unused one at 0 included, so this is 18.
constexpr int kLastError = static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]) - 1;

}  // namespace

const char* ErrorText(int error) {
  // 0, negative numbers and anything above 18 give null, which callers must expect.
  return error > 0 && error <= kLastError ? kErrorTexts[error] : nullptr;
}

std::string ErrorName(int error) {
  const char* text = ErrorText(error);
  if (text == nullptr) return "?";
  const std::string_view view(text);
  // The name ends at the first blank: 11 gives "TPESVCFAIL".
  return std::string(view.substr(0, view.find(' ')));
}

// Reads bytes 0 to 11: two of magic, version, kind, four of descriptor and four of length. The
// caller must supply them all, as no size is passed.
HeaderStatus DecodeHeader(const unsigned char* bytes, uint32_t maxPayload, FrameHeader* header) {
  if (bytes[0] != kMagic0 || bytes[1] != kMagic1) return HeaderStatus::kBadMagic;
  if (bytes[2] != kWireVersion) return HeaderStatus::kBadVersion;
  const uint8_t kind = bytes[3];
  // The range is tested on the raw number, before it becomes a FrameKind.
  if (kind < static_cast<uint8_t>(FrameKind::kJoin) ||
      kind > static_cast<uint8_t>(FrameKind::kLeave)) {
    return HeaderStatus::kBadKind;
  }
  header->kind = static_cast<FrameKind>(kind);
  header->descriptor = ReadU32At(bytes + 4);
  header->length = ReadU32At(bytes + 8);
  // Tested last, so kind, descriptor and length are filled in even when kTooLong is returned.
  if (header->length > maxPayload) return HeaderStatus::kTooLong;
  return HeaderStatus::kOk;
}

std::string EncodeFrame(FrameKind kind, uint32_t descriptor, std::string_view payload) {
  std::string frame;
  frame.reserve(kHeaderSize + payload.size());
  PutU8(frame, kMagic0);
  PutU8(frame, kMagic1);
  PutU8(frame, kWireVersion);
  PutU8(frame, static_cast<uint8_t>(kind));
  PutU32(frame, descriptor);
  // Counts the payload without the header: 5 bytes of payload are announced as 5.
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

std::string EncodeJoin(const JoinRequest& join) {
  std::string out;
  PutShortText(out, join.user);
  PutShortText(out, join.client);
  PutShortText(out, join.password);
  PutShortText(out, join.group);
  return out;
}

bool DecodeJoin(std::string_view payload, JoinRequest* join) {
  PayloadReader in(payload);
  // && runs from left to right, which fixes the field order and stops at the first failure; *join
  // may then be partly filled. AtEnd refuses bytes left over after the fourth text.
  return in.ShortText(&join->user) && in.ShortText(&join->client) &&
         in.ShortText(&join->password) && in.ShortText(&join->group) && in.AtEnd();
}

std::string EncodeJoinReply(const JoinReply& reply) {
  std::string out;
  // A negative status travels as its two's complement bits: -1 becomes FF FF FF FF, and the cast
  // in DecodeJoinReply turns it back.
  PutU32(out, static_cast<uint32_t>(reply.status));
  PutShortText(out, reply.reason);
  return out;
}

bool DecodeJoinReply(std::string_view payload, JoinReply* reply) {
  PayloadReader in(payload);
  uint32_t status = 0;
  if (!in.U32(&status) || !in.ShortText(&reply->reason) || !in.AtEnd()) return false;
  reply->status = static_cast<int32_t>(status);
  return true;
}

std::string EncodeCall(const CallRequest& call) {
  std::string out;
  PutShortText(out, call.service);
  PutU8(out, static_cast<uint8_t>(call.kind));
  PutU8(out, call.noReply ? 1 : 0);
  // Has to stay last: it has no length of its own, and DecodeCall takes all that remains as data.
  out.append(call.data);
  return out;
}

bool DecodeCall(std::string_view payload, CallRequest* call) {
  PayloadReader in(payload);
  uint8_t kind = 0;
  uint8_t flags = 0;
  if (!in.ShortText(&call->service) || !in.U8(&kind) || !in.U8(&flags)) return false;
  // The flag byte may be 0 or 1; other values are refused rather than ignored.
  if (!ValidBufferKind(kind) || flags > 1) return false;
  call->kind = static_cast<BufferKind>(kind);
  call->noReply = flags == 1;
  call->data = in.Rest();
  // A call of kind kNone must come without data; the other kinds may be empty.
  return call->kind != BufferKind::kNone || call->data.empty();
}

std::string EncodeCallReply(const CallReply& reply) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(reply.status));
  // urcode keeps all 64 bits, so the data starts at byte 13, after 4 of status, 8 of urcode and 1
  // of kind.
  PutU64(out, static_cast<uint64_t>(reply.urcode));
  PutU8(out, static_cast<uint8_t>(reply.kind));
  out.append(reply.data);
  return out;
}

bool DecodeCallReply(std::string_view payload, CallReply* reply) {
  PayloadReader in(payload);
  uint32_t status = 0;
  uint64_t urcode = 0;
  uint8_t kind = 0;
  // Nothing is written to *reply until the fixed part has been read and the kind accepted.
  if (!in.U32(&status) || !in.U64(&urcode) || !in.U8(&kind) || !ValidBufferKind(kind)) {
    return false;
  }
  reply->status = static_cast<int32_t>(status);
  reply->urcode = static_cast<int64_t>(urcode);
  reply->kind = static_cast<BufferKind>(kind);
  reply->data = in.Rest();
  // The same rule as for calls: data under kNone makes the reply invalid, although *reply is
  // filled in by then.
  return reply->kind != BufferKind::kNone || reply->data.empty();
}

}  // namespace atmi
