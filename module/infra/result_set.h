// ResultSet: a query answer of the query library read row by row.
//
// The answer is <ROOT><METADATA><F attrname= fieldtype= WIDTH=/>...</METADATA>
// <ROWDATA><R a0= a1= .../>...</ROWDATA></ROOT>; root, field and row element names and
// the row attribute names are not looked at: a row's k-th attribute is column k.
// Answers of 100,000 rows are common, so the text is read in one streaming pass
// that decodes the values in place and keeps only their positions: a document tree
// would cost several times the text. It reads XML as the module's RapidXML
// conventions do (entities translated, closing names unchecked) and fails with the
// same parse_error descriptions.
// A ResultSet belongs to the request that ran the query; it is not thread-safe.
#ifndef IFHEDGE_INFRA_RESULT_SET_H_
#define IFHEDGE_INFRA_RESULT_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>


struct FieldDesc {
  std::string name;
  int32_t fieldType = 0;
  int32_t width = 0;
};

// The value under the cursor; the next FieldByIndex/FieldByName overwrites it.
class FieldValue {
 public:
  std::string AsString() const { return text_; }
  const std::string& Text() const { return text_; }
  int32_t AsInteger() const;  // as atoi reads the text
  double AsReal() const;      // as atof reads the text
  const FieldDesc& Desc() const { return *desc_; }

 private:
  friend class ResultSet;
  const FieldDesc* desc_ = nullptr;
  std::string text_;
};

class ResultSet {
 public:
  ResultSet();
  ~ResultSet();
  ResultSet(ResultSet&&) noexcept;
  ResultSet& operator=(ResultSet&&) noexcept;

  // Replaces the content with the answer's. Throws rapidxml::parse_error on a
  // malformed text, leaving no fields, no rows and the cursor at 0. The second form
  // reads the text in place instead of copying it.
  void Parse(std::string_view answer);
  void Parse(const char* answer) { Parse(std::string_view(answer)); }
  void Parse(std::string&& answer);
  // Reads in place a NUL-terminated text handed over with the function that frees it
  // (the query library's answer and its deleteP); null reads as "".
  void Adopt(char* answer, void (*release)(char*));

  bool IsEof() const { return cursor_ > rowCount_; }
  void Next() {
    if (OnRow()) ++cursor_;
  }
  // Back to the first row of a parsed answer (to scan it again).
  void Rewind() {
    if (cursor_ != 0) cursor_ = 1;
  }

  // 0-based column of `name`, compared upper-cased (first match wins), or -1.
  int32_t FindField(std::string_view name) const;

  // The current row's value, or null when the cursor is not on a row or the column
  // does not exist. The pointer stays valid until the next call.
  const FieldValue* FieldByIndex(int32_t index);
  const FieldValue* FieldByName(std::string_view name);

  // The current row's value of a column as text, integer or real; "", 0 and 0.0 when
  // the column is unknown or the cursor is not on a row.
  std::string TextOf(std::string_view name);
  int32_t IntOf(std::string_view name);
  double RealOf(std::string_view name);

  std::size_t RowCount() const { return rowCount_; }
  const std::vector<FieldDesc>& Fields() const { return fields_; }

 private:
  bool OnRow() const { return cursor_ >= 1 && cursor_ <= rowCount_; }

  // A decoded value inside text_.
  struct Span {
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  class Reader;
  void ParseText();

  // The answer, its values decoded in place: text_, or the adopted text.
  char* AnswerText() { return adopted_ ? adopted_.get() : text_.data(); }
  std::string text_;
  std::unique_ptr<char, void (*)(char*)> adopted_{nullptr, nullptr};
  std::vector<FieldDesc> fields_;
  std::vector<Span> cells_;  // row-major, one per field; missing attributes are empty
  std::size_t rowCount_ = 0;
  std::size_t cursor_ = 0;  // 1-based row; 0 before Parse; rows + 1 past the end
  FieldValue current_;
};

#endif  // IFHEDGE_INFRA_RESULT_SET_H_
