// The answer text of a fetch, written straight into one growing string:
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
#include <string>
#include <string_view>
#include <vector>

#include "sqlgate/row_sink.h"

namespace sqlgate {

class AnswerWriter final : public RowSink {
 public:
  explicit AnswerWriter(size_t reserve = kDefaultReserve);

  void Begin(std::span<const Column> columns) override;
  void AddRow(std::span<const Value> row) override;
  // The finished answer; the writer is empty afterwards.
  [[nodiscard]] std::string Finish();

 private:
  static constexpr size_t kDefaultReserve = 64 * 1024;

  std::string text_;
  std::vector<std::string> attribute_openers_;  // " c0='", " c1='", ...
  bool begun_ = false;
};

// Appends `text` with & < > ' " (and tab, line feed, carriage return) escaped; each
// other byte 0x00-0x1F, which XML 1.0 does not allow, is written as '?'.
void AppendEscaped(std::string& out, std::string_view text);
// Appends the shortest decimal form that reads back to `value` (10.0 -> "10").
void AppendReal(std::string& out, double value);
void AppendInteger(std::string& out, int64_t value);
// A cell's text as the answer shows it, unescaped: "" for NULL.
void AppendPlainValue(std::string& out, const Value& value);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_ANSWER_WRITER_H_
