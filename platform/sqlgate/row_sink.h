// What a query hands back, row by row: the column descriptions once, then each row
// as a span of values that point into the backend's buffers (valid only during the
// call). Implemented by the answer writer (XML text) and the message-builder filler.
#ifndef IFHEDGE_SQLGATE_ROW_SINK_H_
#define IFHEDGE_SQLGATE_ROW_SINK_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sqlgate {

// The kind of a column, written as the answer's fieldtype.
enum class ColumnKind : int32_t { kText = 1, kInteger = 2, kReal = 3, kBinary = 4 };

// The WIDTH of a column whose declaration gives no length.
[[nodiscard]] constexpr int32_t DefaultWidth(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger: return 20;  // digits of the widest int64, with sign
    case ColumnKind::kReal: return 24;     // longest shortest-form double
    case ColumnKind::kText:
    case ColumnKind::kBinary: break;
  }
  return 4000;  // the platform's longest text column
}

struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::kText;
  int32_t width = 0;  // declared length of a text column, else the kind's usual width
};

// One cell. kText holds UTF-8 as the database gave it (a PostgreSQL number's text is
// kText too, already in its final form); kBinary holds raw bytes.
struct Value {
  enum class Form : uint8_t { kNull, kInteger, kReal, kText, kBinary };
  Form form = Form::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called exactly once per successful query, before the first row (also with none).
  virtual void Begin(std::span<const Column> columns) = 0;
  virtual void AddRow(std::span<const Value> row) = 0;
};

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_ROW_SINK_H_
