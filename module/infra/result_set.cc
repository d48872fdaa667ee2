#include "infra/result_set.h"

#include <rapidxml/rapidxml.hpp>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "infra/profile.h"
#include "infra/str_util.h"
#include "infra/xml_doc.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character that ends a name, as RapidXML sees names.
bool EndsName(char c) {
  return c == '\0' || IsSpace(c) || c == '/' || c == '>' || c == '=' || c == '?' || c == '!';
}

[[noreturn]] void Fail(const char* what, char* where) { throw rapidxml::parse_error(what, where); }

// Writes code point `cp` as UTF-8 at `out`, as RapidXML does for character references.
char* AppendUtf8(char* out, unsigned long cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

// One pass over the answer: the root element, its first METADATA and first ROWDATA
// children and their element children; everything else is skipped.
class ResultSet::Reader {
 public:
  Reader(char* text, std::vector<FieldDesc>& fields, std::vector<Span>& cells, std::size_t& rows)
      : base_(text), p_(text), fields_(fields), cells_(cells), rows_(rows) {}

  void Run() {
    SkipMisc();
    if (*p_ == '\0') return;  // no root element: no fields, no rows
    if (*p_ != '<') Fail("expected <", p_);
    Element(1, kRoot);
    // Anything after the root is read as RapidXML would, then ignored.
    for (;;) {
      SkipMisc();
      if (*p_ == '\0') break;
      if (*p_ != '<') Fail("expected <", p_);
      Element(1, kIgnored);
    }
    if (direct_) return;
    // Rows came before the fields: place their values now.
    const std::size_t width = fields_.size();
    cells_.assign(rows_ * width, Span{});
    for (std::size_t r = 0; r < rows_; ++r) {
      const std::size_t first = rowStarts_[r];
      const std::size_t last = r + 1 < rows_ ? rowStarts_[r + 1] : values_.size();
      for (std::size_t k = 0; k < width && first + k < last; ++k) {
        cells_[r * width + k] = values_[first + k];
      }
    }
  }

 private:
  enum Role { kRoot, kMetadata, kRowdata, kField, kRow, kIgnored };

  void SkipSpace() {
    while (IsSpace(*p_)) ++p_;
  }

  // Skips up to and past `terminator`; the text must hold it.
  void SkipPast(const char* terminator) {
    char* found = std::strstr(p_, terminator);
    if (found == nullptr) Fail("unexpected end of data", p_ + std::strlen(p_));
    p_ = found + std::strlen(terminator);
  }

  // Declarations, processing instructions, comments and document types: RapidXML's
  // default options skip them.
  bool SkipSpecial() {
    if (std::strncmp(p_, "<?", 2) == 0) {
      SkipPast("?>");
    } else if (std::strncmp(p_, "<!--", 4) == 0) {
      SkipPast("-->");
    } else if (std::strncmp(p_, "<![CDATA[", 9) == 0) {
      SkipPast("]]>");
    } else if (std::strncmp(p_, "<!", 2) == 0) {
      int depth = 0;
      for (p_ += 2;; ++p_) {
        if (*p_ == '\0') Fail("unexpected end of data", p_);
        if (*p_ == '[') ++depth;
        if (*p_ == ']') --depth;
        if (*p_ == '>' && depth <= 0) break;
      }
      ++p_;
    } else {
      return false;
    }
    return true;
  }

  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (!SkipSpecial()) return;
    }
  }

  // Decodes [begin, end) in place: the five named entities and character references.
  // An unknown entity stays as it is. Answers the new end.
  char* Decode(char* begin, char* end) {
    // Most values hold no entity: nothing to move.
    const auto length = static_cast<std::size_t>(end - begin);
    char* first = static_cast<char*>(std::memchr(begin, '&', length));
    if (first == nullptr) return end;
    char* out = first;
    for (char* in = first; in < end;) {
      if (*in != '&') {
        *out++ = *in++;
        continue;
      }
      static const struct { const char* name; char value; } kNamed[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'},
      };
      bool done = false;
      for (const auto& e : kNamed) {
        const std::size_t n = std::strlen(e.name);
        if (static_cast<std::size_t>(end - in) >= n && std::strncmp(in, e.name, n) == 0) {
          *out++ = e.value;
          in += n;
          done = true;
          break;
        }
      }
      if (done) continue;
      if (in + 1 < end && in[1] == '#') {
        char* digits = in + 2;
        const bool hex = digits < end && (*digits == 'x' || *digits == 'X');
        if (hex) ++digits;
        char* stop = digits;
        const unsigned long cp = std::strtoul(digits, &stop, hex ? 16 : 10);
        if (stop == digits || stop >= end || *stop != ';') Fail("expected ;", stop);
        out = AppendUtf8(out, cp);
        in = stop + 1;
        continue;
      }
      *out++ = *in++;
    }
    return out;
  }

  Span Keep(char* begin, char* end) {
    return Span{static_cast<uint32_t>(begin - base_), static_cast<uint32_t>(end - begin)};
  }

  // The element at p_ ('<'), with its content and closing tag.
  void Element(int depth, Role role) {
    if (depth > kMaxXmlDepth) Fail(kXmlTooDeep, p_);  // it recurses as RapidXML does
    ++p_;
    char* name = p_;
    while (!EndsName(*p_)) ++p_;
    if (p_ == name) Fail("expected element name", p_);
    const std::string_view elementName(name, static_cast<std::size_t>(p_ - name));

    if (role == kRow) {
      if (direct_) {
        rowCell_ = cells_.size();
        cells_.resize(rowCell_ + fields_.size());
      } else {
        rowStarts_.push_back(values_.size());
      }
      rowValues_ = 0;
      ++rows_;
    }
    FieldDesc field;
    for (;;) {
      SkipSpace();
      if (*p_ == '/' || *p_ == '>') break;
      if (*p_ == '\0') Fail("unexpected end of data", p_);
      char* attr = p_;
      while (!EndsName(*p_)) ++p_;
      if (p_ == attr) Fail("expected >", p_);  // not a name: the tag had to end here
      const std::string_view attrName(attr, static_cast<std::size_t>(p_ - attr));
      SkipSpace();
      if (*p_ != '=') Fail("expected =", p_);
      ++p_;
      SkipSpace();
      const char quote = *p_;
      if (quote != '\'' && quote != '"') Fail("expected ' or \"", p_);
      char* value = ++p_;
      char* close = std::strchr(value, quote);
      if (close == nullptr) Fail("expected ' or \"", value + std::strlen(value));
      char* valueEnd = Decode(value, close);
      p_ = close + 1;
      if (role == kRow) {
        if (!direct_) {
          values_.push_back(Keep(value, valueEnd));
        } else if (rowValues_ < fields_.size()) {
          cells_[rowCell_ + rowValues_] = Keep(value, valueEnd);
        }
        ++rowValues_;
      } else if (role == kField) {
        const std::string text(value, valueEnd);
        if (attrName == "attrname") field.name = text;
        if (attrName == "fieldtype") field.fieldType = std::atoi(text.c_str());
        if (attrName == "WIDTH") field.width = std::atoi(text.c_str());
      }
    }
    if (role == kField) fields_.push_back(std::move(field));

    if (*p_ == '/') {
      ++p_;
      if (*p_ != '>') Fail("expected >", p_);
      ++p_;
      return;
    }
    ++p_;  // '>'
    Contents(depth, role);
    // Rows after a complete METADATA go straight into their cells.
    if (role == kMetadata && rows_ == 0) direct_ = true;
  }

  void Contents(int depth, Role role) {
    for (;;) {
      while (*p_ != '<') {
        if (*p_ == '\0') Fail("unexpected end of data", p_);
        ++p_;
      }
      if (p_[1] == '/') {
        // Closing tag: its name is not compared with the opening one.
        p_ += 2;
        while (!EndsName(*p_)) ++p_;
        SkipSpace();
        if (*p_ != '>') Fail("expected >", p_);
        ++p_;
        return;
      }
      if (SkipSpecial()) continue;
      Element(depth + 1, ChildRole(role, ChildName()));
    }
  }

  // The name of the child element starting at p_.
  std::string_view ChildName() const {
    const char* name = p_ + 1;
    const char* end = name;
    while (!EndsName(*end)) ++end;
    return std::string_view(name, static_cast<std::size_t>(end - name));
  }

  Role ChildRole(Role parent, std::string_view name) {
    switch (parent) {
      case kRoot:
        if (name == "METADATA" && !seenMetadata_) {
          seenMetadata_ = true;
          return kMetadata;
        }
        if (name == "ROWDATA" && !seenRowdata_) {
          seenRowdata_ = true;
          return kRowdata;
        }
        return kIgnored;
      case kMetadata: return kField;
      case kRowdata: return kRow;
      default: return kIgnored;
    }
  }

  char* base_;
  char* p_;
  std::vector<FieldDesc>& fields_;
  std::vector<Span>& cells_;
  std::size_t& rows_;
  // Rows before the fields keep every attribute, in document order, and where each
  // row's values start; rows after them are written into cells_ directly.
  std::vector<Span> values_;
  std::vector<std::size_t> rowStarts_;
  bool direct_ = false;
  std::size_t rowCell_ = 0;    // the current row's first cell (direct)
  std::size_t rowValues_ = 0;  // attributes of the current row so far
  bool seenMetadata_ = false;
  bool seenRowdata_ = false;
};

int32_t FieldValue::AsInteger() const { return std::atoi(text_.c_str()); }
double FieldValue::AsReal() const {
  // from_chars reads a plain decimal number as atof does, correctly rounded and much
  // faster; anything else (blanks, '+', hex, out of range) is left to atof.
  double value = 0;
  const char* end = text_.data() + text_.size();
  const auto [stop, ec] = std::from_chars(text_.data(), end, value);
  if (ec == std::errc() && stop == end) return value;
  return std::atof(text_.c_str());
}

ResultSet::ResultSet() = default;
ResultSet::~ResultSet() = default;
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;

void ResultSet::Parse(std::string_view answer) { Parse(std::string(answer)); }

void ResultSet::Parse(std::string&& answer) {
  adopted_.reset();
  text_ = std::move(answer);
  ParseText();
}

void ResultSet::Adopt(char* answer, void (*release)(char*)) {
  text_.clear();
  adopted_ = std::unique_ptr<char, void (*)(char*)>(answer, release);
  ParseText();
}

void ResultSet::ParseText() {
  ProfileTimer timer(Profile().xmlNanos);
  cursor_ = 0;
  rowCount_ = 0;
  fields_.clear();
  cells_.clear();
  current_ = FieldValue();
  try {
    Reader(AnswerText(), fields_, cells_, rowCount_).Run();
  } catch (...) {
    fields_.clear();
    cells_.clear();
    rowCount_ = 0;
    throw;
  }
  cursor_ = 1;
}

int32_t ResultSet::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsUpperCased(fields_[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

const FieldValue* ResultSet::FieldByIndex(int32_t index) {
  if (!OnRow() || index < 0 || static_cast<std::size_t>(index) >= fields_.size()) return nullptr;
  const std::size_t column = static_cast<std::size_t>(index);
  const Span cell = cells_[(cursor_ - 1) * fields_.size() + column];
  current_.desc_ = &fields_[column];
  current_.text_.assign(AnswerText() + cell.offset, cell.length);
  return &current_;
}

const FieldValue* ResultSet::FieldByName(std::string_view name) {
  if (!OnRow()) return nullptr;
  return FieldByIndex(FindField(name));
}

std::string ResultSet::TextOf(std::string_view name) {
  const FieldValue* v = FieldByName(name);
  return v != nullptr ? v->AsString() : std::string();
}

int32_t ResultSet::IntOf(std::string_view name) {
  const FieldValue* v = FieldByName(name);
  return v != nullptr ? v->AsInteger() : 0;
}

double ResultSet::RealOf(std::string_view name) {
  const FieldValue* v = FieldByName(name);
  return v != nullptr ? v->AsReal() : 0.0;
}
