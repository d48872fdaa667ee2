/*
 * Builds the XML answer of a fetch in one realloc-grown buffer and hands that buffer over without
 * a copy. AnswerWriter takes the calls in the order Begin, AddRow per row, Finish; Begin also
 * prepares the attribute texts that AddRow puts before each value. The Append templates format
 * single values into either a std::string or a MallocText, so other code can reuse them outside an
 * answer. MallocText owns its memory until Release gives it to the caller.
 */
#include "sqlgate/answer_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace sqlgate {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The entity of a byte that needs one, or null.
constexpr const char* EntityOf(char c) {
  // Tab, line feed and carriage return become character references because an XML parser turns
  // them into spaces when they stand raw in an attribute value.
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default:
      // XML 1.0 admits no other control character, not even as a reference.
      return static_cast<unsigned char>(c) < 0x20 ? "?" : nullptr;
  }
}

// Which bytes EntityOf replaces, looked up per byte of every text value.
struct EscapedBytes {
  bool escaped[256] = {};
  constexpr EscapedBytes() {
    // Bytes from 0x80 up are not marked, so UTF-8 sequences pass through unchanged.
    for (int c = 0; c < 256; ++c) escaped[c] = EntityOf(static_cast<char>(c)) != nullptr;
  }
};
constexpr EscapedBytes kEscapedBytes;

template <typename Out>
void AppendHex(Out& out, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    // High half first: 0xAF gives "af".
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0f]);
  }
}

}  // namespace

MallocText::~MallocText() { std::free(data_); }

MallocText::MallocText(MallocText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MallocText& MallocText::operator=(MallocText&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void MallocText::reserve(size_t capacity) {
  // The null check makes reserve(0) allocate too, which Release relies on for an empty text.
  if (data_ != nullptr && capacity <= capacity_) return;
  // One byte more than asked, so that Release can always end the text with a NUL.
  void* grown = std::realloc(data_, capacity + 1);
  // A failed realloc leaves the old block valid, and data_ is not yet changed, so the text
  // survives the exception.
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

// Doubling keeps the number of reallocs low: at capacity 10 and size 8, appending 5 bytes needs 13
// and gets 20. From capacity 0 the needed size wins.
void MallocText::Grow(size_t needed) { reserve(std::max(needed, capacity_ * 2)); }

void MallocText::append(const char* text, size_t size) {
  // Growing may move the buffer, so `text` must not point into this object's own data.
  if (size_ + size > capacity_) Grow(size_ + size);
  if (size > 0) std::memcpy(data_ + size_, text, size);
  size_ += size;
}

char* MallocText::Release() {
  reserve(size_);  // allocates the buffer of a text never written to
  data_[size_] = '\0';
  size_ = 0;
  capacity_ = 0;
  return std::exchange(data_, nullptr);
}

template <typename Out>
void AppendEscaped(Out& out, std::string_view text) {
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unescaped bytes gather into a run that is appended in one piece. For "a<b", i = 1 flushes
    // "a", adds "&lt;" and sets run_start to 2; the append after the loop adds "b".
    if (!kEscapedBytes.escaped[static_cast<unsigned char>(text[i])]) continue;
    const char* entity = EntityOf(text[i]);
    out.append(text.data() + run_start, i - run_start);
    out.append(entity, std::strlen(entity));
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

template <typename Out>
void AppendReal(Out& out, double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec == std::errc()) out.append(buffer, static_cast<size_t>(end - buffer));
}

template <typename Out>
void AppendInteger(Out& out, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec == std::errc()) out.append(buffer, static_cast<size_t>(end - buffer));
}

template <typename Out>
void AppendPlainValue(Out& out, const Value& value) {
  switch (value.form) {
    case Value::Form::kNull: break;
    case Value::Form::kInteger: AppendInteger(out, value.integer); break;
    case Value::Form::kReal: AppendReal(out, value.real); break;
    case Value::Form::kText: out.append(value.text.data(), value.text.size()); break;
    case Value::Form::kBinary: AppendHex(out, value.text); break;
  }
}

// The header only declares these templates, so an Out type not instantiated here fails to link.
template void AppendEscaped<std::string>(std::string&, std::string_view);
template void AppendReal<std::string>(std::string&, double);
template void AppendInteger<std::string>(std::string&, int64_t);
template void AppendPlainValue<std::string>(std::string&, const Value&);
template void AppendEscaped<MallocText>(MallocText&, std::string_view);
template void AppendReal<MallocText>(MallocText&, double);
template void AppendInteger<MallocText>(MallocText&, int64_t);
template void AppendPlainValue<MallocText>(MallocText&, const Value&);

AnswerWriter::AnswerWriter(size_t reserve) { text_.reserve(reserve); }

void AnswerWriter::Begin(std::span<const Column> columns) {
  begun_ = true;
  text_.append("<DATAPACKET><METADATA>");
  attribute_openers_.clear();
  attribute_openers_.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    text_.append("<FIELD attrname='");
    AppendEscaped(text_, column.name);
    text_.append("' fieldtype='");
    AppendInteger(text_, static_cast<int32_t>(column.kind));
    text_.append("' WIDTH='");
    AppendInteger(text_, column.width);
    text_.append("'/>");
    // Built once per query, so AddRow need not format the column number again for each row.
    attribute_openers_.push_back(" c" + std::to_string(i) + "='");
  }
  text_.append("</METADATA><ROWDATA>");
}

void AnswerWriter::AddRow(std::span<const Value> row) {
  text_.append("<ROW");
  // A row longer than the columns given to Begin is cut to them, since there is no opener for the
  // rest.
  const size_t count = std::min(row.size(), attribute_openers_.size());
  for (size_t i = 0; i < count; ++i) {
    text_.append(attribute_openers_[i]);
    const Value& value = row[i];
    if (value.form == Value::Form::kText) {
      AppendEscaped(text_, value.text);
    } else {
      AppendPlainValue(text_, value);  // numbers and hex need no escaping
    }
    text_.push_back('\'');
  }
  text_.append("/>");
}

MallocText AnswerWriter::Finish() {
  // A run that never reported columns still gives a complete packet with empty METADATA and
  // ROWDATA.
  if (!begun_) Begin({});
  text_.append("</ROWDATA></DATAPACKET>");
  begun_ = false;
  attribute_openers_.clear();
  // A member is not moved implicitly on return, and MallocText cannot be copied.
  return std::move(text_);
}

}  // namespace sqlgate
