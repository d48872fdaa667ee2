// The answer text of a fetch, written straight into one growing text:
//   <DATAPACKET><METADATA><FIELD attrname='NAME' fieldtype='T' WIDTH='W'/>...</METADATA>
//   <ROWDATA><ROW c0='..' c1='..'/>...</ROWDATA></DATAPACKET>
// fieldtype is the ColumnKind number (1 text, 2 integer, 3 real, 4 binary). Every
// column appears in every row, NULL as ''; attribute names are positional because a
// query may return two columns of one name. Values are XML-escaped (control bytes other
// than tab, line feed and carriage return become '?'); integers are plain decimal,
// reals the shortest text that reads back to the same double, binary values
// lower-case hex. One writer per query; not shared between threads.
#ifndef IFHEDGE_SQLGATE_ANSWER_WRITER_H_
#define IFHEDGE_SQLGATE_ANSWER_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlgate/row_sink.h"

namespace sqlgate {

// Text in memory from std::malloc that grows by realloc: a large answer grows by
// remapping its pages instead of copying them, and leaves the library as it is (the
// caller frees it with deleteP, which is std::free). Move-only.
class MallocText {
 public:
  MallocText() = default;
  ~MallocText();
  MallocText(MallocText&& other) noexcept;
  MallocText& operator=(MallocText&& other) noexcept;
  MallocText(const MallocText&) = delete;
  MallocText& operator=(const MallocText&) = delete;

  // Throw std::bad_alloc when no memory is left.
  void reserve(size_t capacity);
  void append(const char* text, size_t size);
  void append(std::string_view text) { append(text.data(), text.size()); }
  void push_back(char c) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = c;
  }

  [[nodiscard]] std::string_view view() const { return {data_ != nullptr ? data_ : "", size_}; }
  [[nodiscard]] size_t size() const { return size_; }
  // The text followed by a NUL, for the caller to std::free; empty afterwards.
  [[nodiscard]] char* Release();

 private:
  void Grow(size_t needed);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes of data_ without the NUL's room
};

class AnswerWriter final : public RowSink {
 public:
  explicit AnswerWriter(size_t reserve = kDefaultReserve);

  void Begin(std::span<const Column> columns) override;
  void AddRow(std::span<const Value> row) override;
  // The finished answer; the writer is empty afterwards.
  [[nodiscard]] MallocText Finish();

 private:
  static constexpr size_t kDefaultReserve = 64 * 1024;

  MallocText text_;
  std::vector<std::string> attribute_openers_;  // " c0='", " c1='", ...
  bool begun_ = false;
};

// The pieces of an answer, into a std::string or a MallocText.
// Appends `text` with & < > ' " (and tab, line feed, carriage return) escaped; each
// other byte 0x00-0x1F, which XML 1.0 does not allow, is written as '?'.
template <typename Out>
void AppendEscaped(Out& out, std::string_view text);
// Appends the shortest decimal form that reads back to `value` (10.0 -> "10").
template <typename Out>
void AppendReal(Out& out, double value);
template <typename Out>
void AppendInteger(Out& out, int64_t value);
// A cell's text as the answer shows it, unescaped: "" for NULL.
template <typename Out>
void AppendPlainValue(Out& out, const Value& value);

extern template void AppendEscaped<std::string>(std::string&, std::string_view);
extern template void AppendReal<std::string>(std::string&, double);
extern template void AppendInteger<std::string>(std::string&, int64_t);
extern template void AppendPlainValue<std::string>(std::string&, const Value&);
extern template void AppendEscaped<MallocText>(MallocText&, std::string_view);
extern template void AppendReal<MallocText>(MallocText&, double);
extern template void AppendInteger<MallocText>(MallocText&, int64_t);
extern template void AppendPlainValue<MallocText>(MallocText&, const Value&);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_ANSWER_WRITER_H_
