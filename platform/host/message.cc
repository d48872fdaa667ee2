/*
 * Collects typed values into named record sets, reads them back by field name with conversion, and
 * turns a whole message into bytes and back. The builder appends to the last record of the newest
 * set, while a reader gets its own copy and walks the records of the first set only. Text made
 * from numbers is cached by the address of the value, so the reader's message must not change
 * after construction. Interface methods that may allocate catch exceptions and answer -1, null,
 * zero or empty text instead. Packing and unpacking must visit the parts in the same order.
 */
#include "host/message.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace ifhost {
namespace {

// Has static storage, so the pointer GetString hands out for a missing field outlives the call.
const char kEmptyText[] = "";

// Skips white space, takes at most one sign and stops at the first character that is not a digit:
// " -12x" gives -12 and "abc" gives 0.
int32_t TextToInt(const std::string& text) {
  // atoi's reading without its undefined overflow: values past the range saturate.
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  // One more than the largest int32, so that "-2147483648" survives the cap before its sign is
  // applied. The positive side is brought down to 2147483647 afterwards.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    // Capping after each digit keeps the next multiplication by ten far inside int64, however long
    // the digit run is.
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Casting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. For example, 2.9 gives 2, -2.9 gives -2 and 1e10 gives 2147483647.
int32_t RealToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

std::string FormatReal(double value) {
  char buffer[64];
  // Without a precision argument to_chars picks the shortest text that round-trips, so 0.1 gives
  // "0.1". It writes no terminator, which is why the string is cut at result.ptr. The buffer is
  // larger than any double needs in this form.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// ---- MessageBuilder ----

MessageBuilder* MessageBuilder::Create() { return new MessageBuilder(); }

int32_t MessageBuilder::QueryObject(const char*, void**) { return -1; }

int32_t MessageBuilder::AddRef() { return ++references_; }

int32_t MessageBuilder::Release() {
  // The result of the atomic decrement is kept, because the object may be gone by the return and
  // references_ can no longer be read.
  int32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

int32_t MessageBuilder::BeginSet() {
  try {
    message_.sets.emplace_back();
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t MessageBuilder::BeginNamedSet(const char* name) {
  try {
    RecordSet set;
    set.name = name != nullptr ? name : "";
    message_.sets.push_back(std::move(set));
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t MessageBuilder::AddField(const char* name, char type, int32_t width, int32_t scale) {
  try {
    if (message_.sets.empty() || name == nullptr) return -1;
    RecordSet& set = message_.sets.back();
    if (!set.records.empty()) return -1;  // records already follow the old layout
    set.fields.push_back(Field{name, type, width, scale});
    return 0;
  } catch (...) {
    return -1;
  }
}

// Opens a record when there is none or the last one is full: with two fields, the values 1, 2, 3
// become the records {1, 2} and {3}. Exceptions pass through to the public Add methods, which turn
// them into -1. If reserve throws, the empty record left behind is filled by the next value.
int32_t MessageBuilder::AddValue(Value value) {
  if (message_.sets.empty()) return -1;
  RecordSet& set = message_.sets.back();
  if (set.fields.empty()) return -1;
  if (set.records.empty() || set.records.back().size() == set.fields.size()) {
    set.records.emplace_back();
    set.records.back().reserve(set.fields.size());
  }
  set.records.back().push_back(std::move(value));
  return 0;
}

// Null is stored as empty text and still takes up a field position. The text ends at its first
// zero byte, since no length is passed.
int32_t MessageBuilder::AddString(const char* value) {
  try {
    return AddValue(std::string(value != nullptr ? value : ""));
  } catch (...) {
    return -1;
  }
}

int32_t MessageBuilder::AddInt(int32_t value) {
  try {
    return AddValue(value);
  } catch (...) {
    return -1;
  }
}

int32_t MessageBuilder::AddDouble(double value) {
  try {
    return AddValue(value);
  } catch (...) {
    return -1;
  }
}

// The message is copied into Create's by-value parameter, so later additions to the builder do not
// reach this reader.
IMessageReader* MessageBuilder::GetReader() {
  try {
    return MessageReader::Create(message_);
  } catch (...) {
    return nullptr;
  }
}

// ---- MessageReader ----

MessageReader* MessageReader::Create(Message message) {
  return new MessageReader(std::move(message));
}

int32_t MessageReader::QueryObject(const char*, void**) { return -1; }

int32_t MessageReader::AddRef() { return ++references_; }

int32_t MessageReader::Release() {
  int32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

// Compares names in field order, so the first of two fields with the same name wins. The bound on
// record.size() makes a field that a short record lacks come back as null. The pointer leads into
// message_ and doubles as the cache key in TextOf.
const Value* MessageReader::Find(const char* name) const {
  if (name == nullptr || message_.sets.empty()) return nullptr;
  const RecordSet& set = message_.sets.front();
  if (current_ >= set.records.size()) return nullptr;
  const std::vector<Value>& record = set.records[current_];
  for (size_t i = 0; i < set.fields.size() && i < record.size(); ++i) {
    if (set.fields[i].name == name) return &record[i];
  }
  return nullptr;
}

// Text values are returned in place and numbers are converted once. Entries of a std::map do not
// move when others are added, so pointers handed out earlier stay valid as the cache grows.
const std::string& MessageReader::TextOf(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  auto found = texts_.find(&value);
  if (found != texts_.end()) return found->second;
  std::string text = std::holds_alternative<int32_t>(value)
                         ? std::to_string(std::get<int32_t>(value))
                         : FormatReal(std::get<double>(value));
  return texts_.emplace(&value, std::move(text)).first->second;
}

const char* MessageReader::GetString(const char* name) {
  try {
    const Value* value = Find(name);
    // A caller reading this as a C string sees only what comes before the first zero byte; GetRaw
    // also reports the full length.
    return value != nullptr ? TextOf(*value).c_str() : kEmptyText;
  } catch (...) {
    return kEmptyText;
  }
}

double MessageReader::GetDouble(const char* name) {
  try {
    const Value* value = Find(name);
    if (value == nullptr) return 0.0;
    if (const auto* text = std::get_if<std::string>(value)) return std::atof(text->c_str());
    if (const auto* number = std::get_if<int32_t>(value)) return *number;
    return std::get<double>(*value);
  } catch (...) {
    return 0.0;
  }
}

int32_t MessageReader::GetInt(const char* name) {
  try {
    const Value* value = Find(name);
    if (value == nullptr) return 0;
    if (const auto* text = std::get_if<std::string>(value)) return TextToInt(*text);
    if (const auto* number = std::get_if<int32_t>(value)) return *number;
    return RealToInt(std::get<double>(*value));
  } catch (...) {
    return 0;
  }
}

// Numbers come back as their decimal text, not their binary form: the integer 7 gives the byte "7"
// and length 1. When the answer is null, *length is left as it was.
const void* MessageReader::GetRaw(const char* name, int32_t* length) {
  try {
    const Value* value = Find(name);
    if (value == nullptr) return nullptr;
    const std::string& bytes = TextOf(*value);
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    if (length != nullptr) *length = static_cast<int32_t>(bytes.size());
    return bytes.data();
  } catch (...) {
    return nullptr;
  }
}

// The step from the last record to the end still succeeds: with two records, successive calls
// answer 0, 0 and then -1.
int32_t MessageReader::Next() {
  if (IsEof()) return -1;
  ++current_;
  return 0;
}

int32_t MessageReader::IsEof() {
  return message_.sets.empty() || current_ >= message_.sets.front().records.size() ? 1 : 0;
}

// Looks at every set, unlike IsEof. A message whose only records are in its second set is at its
// end from the start, yet not empty.
int32_t MessageReader::IsEmpty() {
  for (const RecordSet& set : message_.sets) {
    if (!set.records.empty()) return 0;
  }
  return 1;
}

// ---- Packed form ----
//
// All integers little-endian.
//   "IFHM" version:u8 set_count:u32
//   per set:    name:str field_count:u32 fields record_count:u32 records
//   per field:  name:str type:u8 width:i32 scale:i32
//   per record: value_count:u32 (at most field_count) values
//   per value:  kind:u8 (0 text, 1 int32, 2 real) then str | i32 | IEEE-754 binary64
//   str:        length:u32 bytes

namespace {

constexpr char kMagic[4] = {'I', 'F', 'H', 'M'};
constexpr uint8_t kPackVersion = 1;
// These numbers are written into the packed bytes, so changing one changes how existing packed
// messages are read.
enum class ValueKind : uint8_t { kText = 0, kInt = 1, kReal = 2 };

class Packer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    // Shifting fixes the byte order whatever the machine's own is: 0x01020304 is written as 04 03
    // 02 01.
    for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>(v >> shift));
  }
  void U64(uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) U8(static_cast<uint8_t>(v >> shift));
  }
  void Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void Raw(const char* p, size_t n) { out_.append(p, n); }
  // Empties the packer by moving its buffer out, so it comes last.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Every read checks what is left first, so a cut or lying input stops at its end.
class Unpacker {
 public:
  // Keeps only a pointer, so the input bytes must outlive the unpacker.
  Unpacker(const unsigned char* p, size_t n) : p_(p), left_(n) {}

  bool U8(uint8_t* v) {
    if (left_ < 1) return false;
    *v = *p_++;
    --left_;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left_ < 4) return false;
    *v = 0;
    // Each byte is widened to unsigned before the shift; as a plain int, a high byte shifted by 24
    // would run into the sign bit.
    for (int i = 0; i < 4; ++i) *v |= uint32_t{p_[i]} << (8 * i);
    p_ += 4;
    left_ -= 4;
    return true;
  }
  bool U64(uint64_t* v) {
    if (left_ < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= uint64_t{p_[i]} << (8 * i);
    p_ += 8;
    left_ -= 8;
    return true;
  }
  bool Str(std::string* s) {
    uint32_t n = 0;
    // On failure the length may already be consumed, so a false result has to end the whole parse,
    // as the callers here do.
    if (!U32(&n) || n > left_) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool Bytes(void* out, size_t n) {
    if (n > left_) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  // A count of items of at least `min_size` bytes each that the rest can hold;
  // keeps a corrupt count from reserving memory the input cannot fill.
  bool Count(uint32_t* n, size_t min_size) { return U32(n) && *n <= left_ / min_size; }
  size_t left() const { return left_; }

 private:
  const unsigned char* p_;
  size_t left_;
};

constexpr size_t kMinSetSize = 4 + 4 + 4;       // name length, field and record counts
// Minimums assume empty strings and no children. With 26 bytes left, Count accepts at most 26 / 13
// = 2 fields.
constexpr size_t kMinFieldSize = 4 + 1 + 4 + 4;  // name length, type, width, scale
constexpr size_t kMinRecordSize = 4;             // value count
constexpr size_t kMinValueSize = 1 + 4;          // kind and the smallest payload

bool UnpackValue(Unpacker& in, Value* value) {
  uint8_t kind = 0;
  if (!in.U8(&kind)) return false;
  // The enum has a fixed underlying type, so casting any byte to it is defined; an unknown kind
  // matches no case and reaches the final false.
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::kText: {
      std::string text;
      if (!in.Str(&text)) return false;
      *value = std::move(text);
      return true;
    }
    case ValueKind::kInt: {
      uint32_t bits = 0;
      if (!in.U32(&bits)) return false;
      *value = static_cast<int32_t>(bits);
      return true;
    }
    case ValueKind::kReal: {
      uint64_t bits = 0;
      if (!in.U64(&bits)) return false;
      double real = 0;
      std::memcpy(&real, &bits, sizeof(real));
      *value = real;
      return true;
    }
  }
  return false;
}

// May leave the set half filled when it fails; UnpackMessage then drops the whole message.
bool UnpackSet(Unpacker& in, RecordSet* set) {
  uint32_t field_count = 0;
  if (!in.Str(&set->name) || !in.Count(&field_count, kMinFieldSize)) return false;
  set->fields.resize(field_count);
  for (Field& field : set->fields) {
    uint8_t type = 0;
    uint32_t width = 0;
    uint32_t scale = 0;
    if (!in.Str(&field.name) || !in.U8(&type) || !in.U32(&width) || !in.U32(&scale)) {
      return false;
    }
    field.type = static_cast<char>(type);
    field.width = static_cast<int32_t>(width);
    field.scale = static_cast<int32_t>(scale);
  }
  uint32_t record_count = 0;
  if (!in.Count(&record_count, kMinRecordSize)) return false;
  set->records.resize(record_count);
  for (std::vector<Value>& record : set->records) {
    uint32_t value_count = 0;
    // More values than fields is refused, because no field would name the extra ones. Fewer is
    // accepted, since a record may be packed while still short.
    if (!in.Count(&value_count, kMinValueSize) || value_count > field_count) return false;
    record.resize(value_count);
    for (Value& value : record) {
      if (!UnpackValue(in, &value)) return false;
    }
  }
  return true;
}

}  // namespace

// Must write exactly what UnpackMessage and UnpackSet read, in the same order and widths. A
// message without sets packs to 9 bytes: 4 of magic, 1 of version and 4 of set count.
std::string PackMessage(const Message& message) {
  Packer out;
  out.Raw(kMagic, sizeof(kMagic));
  out.U8(kPackVersion);
  out.U32(static_cast<uint32_t>(message.sets.size()));
  for (const RecordSet& set : message.sets) {
    out.Str(set.name);
    out.U32(static_cast<uint32_t>(set.fields.size()));
    for (const Field& field : set.fields) {
      out.Str(field.name);
      out.U8(static_cast<uint8_t>(field.type));
      out.U32(static_cast<uint32_t>(field.width));
      out.U32(static_cast<uint32_t>(field.scale));
    }
    out.U32(static_cast<uint32_t>(set.records.size()));
    for (const std::vector<Value>& record : set.records) {
      out.U32(static_cast<uint32_t>(record.size()));
      for (const Value& value : record) {
        if (const auto* text = std::get_if<std::string>(&value)) {
          out.U8(static_cast<uint8_t>(ValueKind::kText));
          out.Str(*text);
        } else if (const auto* number = std::get_if<int32_t>(&value)) {
          out.U8(static_cast<uint8_t>(ValueKind::kInt));
          out.U32(static_cast<uint32_t>(*number));
        } else {
          uint64_t bits = 0;
          double real = std::get<double>(value);
          // Copies the bit pattern, so the real comes back bit for bit.
          std::memcpy(&bits, &real, sizeof(bits));
          out.U8(static_cast<uint8_t>(ValueKind::kReal));
          out.U64(bits);
        }
      }
    }
  }
  return out.Take();
}

std::optional<Message> UnpackMessage(const void* bytes, size_t length) {
  try {
    if (bytes == nullptr) return std::nullopt;
    Unpacker in(static_cast<const unsigned char*>(bytes), length);
    char magic[sizeof(kMagic)];
    uint8_t version = 0;
    // The tests run left to right, so magic is compared only once it has been filled and the
    // version is read only after the magic matched.
    if (!in.Bytes(magic, sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0 ||
        !in.U8(&version) || version != kPackVersion) {
      return std::nullopt;
    }
    uint32_t set_count = 0;
    if (!in.Count(&set_count, kMinSetSize)) return std::nullopt;
    Message message;
    message.sets.resize(set_count);
    for (RecordSet& set : message.sets) {
      if (!UnpackSet(in, &set)) return std::nullopt;
    }
    // Leftover bytes mean this is not exactly one message, so two packed messages back to back are
    // refused.
    if (in.left() != 0) return std::nullopt;
    return message;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace ifhost
