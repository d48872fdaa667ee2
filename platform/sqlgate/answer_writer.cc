#include "sqlgate/answer_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace sqlgate {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The entity of a byte that needs one, or null.
const char* EntityOf(char c) {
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

void AppendHex(std::string& out, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0f]);
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = EntityOf(text[i]);
    if (entity == nullptr) continue;
    out.append(text.data() + run_start, i - run_start);
    out.append(entity);
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

void AppendReal(std::string& out, double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec == std::errc()) out.append(buffer, end);
}

void AppendInteger(std::string& out, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec == std::errc()) out.append(buffer, end);
}

void AppendPlainValue(std::string& out, const Value& value) {
  switch (value.form) {
    case Value::Form::kNull: break;
    case Value::Form::kInteger: AppendInteger(out, value.integer); break;
    case Value::Form::kReal: AppendReal(out, value.real); break;
    case Value::Form::kText: out.append(value.text); break;
    case Value::Form::kBinary: AppendHex(out, value.text); break;
  }
}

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
    attribute_openers_.push_back(" c" + std::to_string(i) + "='");
  }
  text_.append("</METADATA><ROWDATA>");
}

void AnswerWriter::AddRow(std::span<const Value> row) {
  text_.append("<ROW");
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

std::string AnswerWriter::Finish() {
  if (!begun_) Begin({});
  text_.append("</ROWDATA></DATAPACKET>");
  begun_ = false;
  attribute_openers_.clear();
  return std::move(text_);
}

}  // namespace sqlgate
