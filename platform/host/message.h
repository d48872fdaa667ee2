// Request and response messages of the host: named record sets of typed fields, the
// builder and reader the module sees through abi/host_services.h, and the host's
// packed form of a message. Used by the host's services, its CLI and its tests.
//
// Builders and readers are reference-counted: Create() hands out one reference and
// the last Release() deletes the object. One object is used by one thread at a time.
#ifndef IFHEDGE_HOST_MESSAGE_H_
#define IFHEDGE_HOST_MESSAGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "abi/host_services.h"

namespace ifhost {

// Field type characters. Only informative: every value keeps the kind it was added
// with, and the reader converts on request.
inline constexpr char kTextField = 'S';
inline constexpr char kIntField = 'I';
inline constexpr char kRealField = 'D';
inline constexpr char kRawField = 'R';  // bytes, e.g. a packed message

struct Field {
  std::string name;
  char type = kTextField;
  int32_t width = 0;
  int32_t scale = 0;
};

// A text value may hold any bytes (GBK text, or a packed message).
using Value = std::variant<std::string, int32_t, double>;

struct RecordSet {
  std::string name;  // empty for a set begun without a name
  std::vector<Field> fields;
  // Values in field order. The last record may be short while it is being built;
  // a value it lacks reads as a missing field.
  std::vector<std::vector<Value>> records;
};

struct Message {
  std::vector<RecordSet> sets;
};

// Builds a Message. Values go into the newest record set, in declared-field order;
// a record is complete when it holds a value per field, and the next value starts
// another record. Operations answer 0, or -1 when they cannot apply (no set begun,
// a value before any field, a field declared after values).
class MessageBuilder final : public IMessageBuilder {
 public:
  [[nodiscard]] static MessageBuilder* Create();

  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;

  int32_t BeginSet() override;
  int32_t BeginNamedSet(const char* name) override;
  int32_t AddField(const char* name, char type, int32_t width, int32_t scale) override;
  int32_t AddString(const char* value) override;
  int32_t AddInt(int32_t value) override;
  int32_t AddDouble(double value) override;
  // A reader over a copy of what was built so far; the caller releases it.
  IMessageReader* GetReader() override;

  const Message& message() const { return message_; }

 private:
  MessageBuilder() = default;
  ~MessageBuilder() = default;
  int32_t AddValue(Value value);

  std::atomic<int32_t> references_{1};
  Message message_;
};

// Reads a Message it owns: the current record of the first record set.
class MessageReader final : public IMessageReader {
 public:
  [[nodiscard]] static MessageReader* Create(Message message);

  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;

  // Conversions: text to integer as C atoi reads it, text to real as atof, numbers
  // to text in decimal (reals in the shortest form that reads back the same), real
  // to integer truncated toward zero. Pointers stay valid as long as the reader.
  const char* GetString(const char* name) override;
  double GetDouble(const char* name) override;
  int32_t GetInt(const char* name) override;
  const void* GetRaw(const char* name, int32_t* length) override;
  int32_t Next() override;     // 0, or -1 when already past the last record
  int32_t IsEof() override;
  int32_t IsEmpty() override;  // nonzero when no record set holds a record

  const Message& message() const { return message_; }

 private:
  explicit MessageReader(Message message) : message_(std::move(message)) {}
  ~MessageReader() = default;
  // The value of `name` in the current record, or null.
  const Value* Find(const char* name) const;
  // Text form of a value, kept so that the pointer outlives the call.
  const std::string& TextOf(const Value& value);

  std::atomic<int32_t> references_{1};
  Message message_;
  size_t current_ = 0;
  std::map<const Value*, std::string> texts_;
};

// Decimal text of a real in the shortest form that reads back to the same value.
[[nodiscard]] std::string FormatReal(double value);

// The host's packed form: magic, format version, then the sets. UnpackMessage
// answers nullopt for anything that is not exactly one packed message (wrong magic
// or version, cut short, inconsistent counts, trailing bytes).
[[nodiscard]] std::string PackMessage(const Message& message);
[[nodiscard]] std::optional<Message> UnpackMessage(const void* bytes, size_t length);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_MESSAGE_H_
