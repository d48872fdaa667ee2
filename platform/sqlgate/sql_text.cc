/*
 * Recognises SQL texts by their leading words and rewrites their placeholders, scanning from left
 * to right with no grammar behind it. SkipQuoted finds where literals, comments and dollar quotes
 * end; Tokens uses it to pass over comments, and Rewrite to copy quoted stretches untouched.
 * Classify and IsReusable look up the first word in one shared table, while the two Parse
 * functions want the whole text to match and otherwise return nullopt. No state outlives a call: a
 * Tokens reader only views the caller's text.
 */
#include "sqlgate/sql_text.h"

#include <cctype>
#include <charconv>

namespace sqlgate {
namespace {

// Bytes from 0x80 up count as letters, so a name with UTF-8 characters is read whole. The cast
// matters, since std::isalpha is undefined for a negative char.
bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '$' ||
         c == '#';
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads words and punctuation, skipping blanks and comments.
class Tokens {
 public:
  explicit Tokens(std::string_view sql) : sql_(sql) {}

  // Only '-' and '/' are offered to SkipQuoted, so comments are passed over but a string or a
  // quoted name stops the reader; Word() then returns "".
  void SkipBlanks() {
    while (pos_ < sql_.size()) {
      if (std::isspace(static_cast<unsigned char>(sql_[pos_])) != 0) {
        ++pos_;
        continue;
      }
      const char c = sql_[pos_];
      if ((c == '-' || c == '/') && SkipQuoted(sql_, pos_) != pos_) {
        pos_ = SkipQuoted(sql_, pos_);
        continue;
      }
      break;
    }
  }
  // The next name, or "" when the next token is not one.
  std::string_view Word() {
    SkipBlanks();
    if (pos_ >= sql_.size() || !IsIdentStart(sql_[pos_])) return {};
    size_t start = pos_;
    while (pos_ < sql_.size() && IsIdentChar(sql_[pos_])) ++pos_;
    return sql_.substr(start, pos_ - start);
  }
  // Consumes the word even when it differs, so a failed Keyword cannot be tried again with another
  // one. `upper` must be in upper case.
  bool Keyword(std::string_view upper) { return Upper(Word()) == upper; }
  bool Punct(char c) {
    SkipBlanks();
    if (pos_ < sql_.size() && sql_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // std::from_chars takes no leading '+', so it is stepped over by hand. Without digits, or beyond
  // int64_t, the result is nullopt. Reading stops at the first other character: "10*2)" gives 10,
  // and the caller's Punct(')') then fails.
  std::optional<int64_t> Integer() {
    SkipBlanks();
    int64_t value = 0;
    const char* begin = sql_.data() + pos_;
    if (pos_ < sql_.size() && sql_[pos_] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, sql_.data() + sql_.size(), value);
    if (ec != std::errc()) return std::nullopt;
    pos_ = static_cast<size_t>(end - sql_.data());
    return value;
  }
  bool AtEnd() {
    while (Punct(';')) {
    }
    SkipBlanks();
    return pos_ >= sql_.size();
  }

 private:
  std::string_view sql_;
  size_t pos_ = 0;
};

// With kDollar and `named`, "a = :x or b = :y or c = :x" becomes "a = $1 or b = $2 or c = $1",
// with names x and y and a count of 2. Names compare byte for byte, so :x and :X are two
// parameters.
RewrittenSql Rewrite(std::string_view sql, PlaceholderStyle style, bool named) {
  RewrittenSql out;
  out.sql.reserve(sql.size() + 16);
  const char prefix = style == PlaceholderStyle::kQuestion ? '?' : '$';
  size_t i = 0;
  while (i < sql.size()) {
    size_t skipped = SkipQuoted(sql, i);
    if (skipped != i) {
      out.sql.append(sql.substr(i, skipped - i));
      i = skipped;
      continue;
    }
    const char c = sql[i];
    if (!named && c == '?') {
      out.sql.push_back(prefix);
      out.sql.append(std::to_string(++out.count));
      ++i;
      continue;
    }
    if (named && c == ':') {
      // Both colons are copied together; after copying just one, the next round would take the
      // ":int" of "::int" for a parameter.
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        out.sql.append("::");
        i += 2;
        continue;
      }
      if (i + 1 < sql.size() && IsIdentStart(sql[i + 1])) {
        size_t end = i + 1;
        while (end < sql.size() && IsIdentChar(sql[end])) ++end;
        std::string name(sql.substr(i + 1, end - i - 1));
        size_t number = 0;
        while (number < out.names.size() && out.names[number] != name) ++number;
        if (number == out.names.size()) out.names.push_back(std::move(name));
        out.sql.push_back(prefix);
        out.sql.append(std::to_string(number + 1));
        i = end;
        continue;
      }
    }
    out.sql.push_back(c);
    ++i;
  }
  if (named) out.count = out.names.size();
  return out;
}

struct KindOfWord {
  const char* word;
  StatementKind kind;
  bool reusable;
};

constexpr KindOfWord kKinds[] = {
    {"SELECT", StatementKind::kQuery, true},       {"WITH", StatementKind::kQuery, true},
    {"VALUES", StatementKind::kQuery, true},       {"EXPLAIN", StatementKind::kQuery, false},
    {"PRAGMA", StatementKind::kQuery, false},      {"SHOW", StatementKind::kQuery, false},
    {"INSERT", StatementKind::kDataChange, true},  {"UPDATE", StatementKind::kDataChange, true},
    {"DELETE", StatementKind::kDataChange, true},  {"MERGE", StatementKind::kDataChange, true},
    {"REPLACE", StatementKind::kDataChange, true}, {"UPSERT", StatementKind::kDataChange, true},
    {"CREATE", StatementKind::kSchema, false},     {"ALTER", StatementKind::kSchema, false},
    {"DROP", StatementKind::kSchema, false},       {"TRUNCATE", StatementKind::kSchema, false},
    {"COMMENT", StatementKind::kSchema, false},    {"GRANT", StatementKind::kSchema, false},
    {"REVOKE", StatementKind::kSchema, false},     {"RENAME", StatementKind::kSchema, false},
    {"ANALYZE", StatementKind::kSchema, false},    {"VACUUM", StatementKind::kSchema, false},
    {"REINDEX", StatementKind::kSchema, false},    {"BEGIN", StatementKind::kBegin, false},
    {"START", StatementKind::kBegin, false},       {"COMMIT", StatementKind::kCommit, false},
    {"END", StatementKind::kCommit, false},        {"ROLLBACK", StatementKind::kRollback, false},
};

// The entry of the text's first word (after opening parentheses), or null.
const KindOfWord* FirstWordKind(Tokens& tokens) {
  while (tokens.Punct('(')) {
  }
  const std::string word = Upper(tokens.Word());
  for (const KindOfWord& entry : kKinds) {
    if (word == entry.word) return &entry;
  }
  return nullptr;
}

}  // namespace

// `i` must lie inside the text, as sql[i] is read unchecked. For 'it''s' from 0, the pair at 3 and
// 4 is stepped over and the quote at 6 ends the literal, so the result is 7.
size_t SkipQuoted(std::string_view sql, size_t i) {
  const size_t n = sql.size();
  const char c = sql[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < n) {
      if (sql[j] == c) {
        if (j + 1 < n && sql[j + 1] == c) {
          j += 2;  // a doubled quote stays inside
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
    size_t end = sql.find('\n', i + 2);
    return end == std::string_view::npos ? n : end + 1;
  }
  if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
    size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? n : end + 2;
  }
  // $tag$ ... $tag$; a '$' inside a name (v$instance) or before a digit is no quote.
  if (c == '$' && (i == 0 || !IsIdentChar(sql[i - 1]))) {
    size_t j = i + 1;
    if (j < n && IsIdentStart(sql[j])) {
      // IsIdentChar would not do here: it accepts '$' and would run past the end of the opening
      // tag.
      while (j < n && (IsIdentStart(sql[j]) || std::isdigit(static_cast<unsigned char>(sql[j])))) {
        ++j;
      }
    }
    if (j < n && sql[j] == '$') {
      // The tag includes both dollar signs: in $fn$x$fn$ it is the 4 characters $fn$, found again
      // at 5, so the result is 9.
      std::string_view tag = sql.substr(i, j - i + 1);
      size_t end = sql.find(tag, j + 1);
      return end == std::string_view::npos ? n : end + tag.size();
    }
  }
  return i;
}

StatementKind Classify(std::string_view sql) {
  Tokens tokens(sql);
  const KindOfWord* entry = FirstWordKind(tokens);
  if (entry == nullptr) return StatementKind::kOther;
  if (entry->kind == StatementKind::kRollback) {
    // ROLLBACK [WORK|TRANSACTION] TO SAVEPOINT keeps the transaction.
    std::string next = Upper(tokens.Word());
    // The optional word has to be passed to see a TO behind it: "ROLLBACK WORK TO s" is kOther,
    // "ROLLBACK WORK" stays kRollback.
    if (next == "WORK" || next == "TRANSACTION") next = Upper(tokens.Word());
    if (next == "TO") return StatementKind::kOther;
  }
  return entry->kind;
}

bool IsReusable(std::string_view sql) {
  Tokens tokens(sql);
  const KindOfWord* entry = FirstWordKind(tokens);
  return entry != nullptr && entry->reusable;
}

// "alter table t add partition p1 values less than (100);" gives T, P1 and 100. A quoted or
// schema-qualified table name gives nullopt, because Word() reads neither quotes nor a dot.
std::optional<PartitionStatement> ParsePartitionStatement(std::string_view sql) {
  Tokens tokens(sql);
  if (!tokens.Keyword("ALTER") || !tokens.Keyword("TABLE")) return std::nullopt;
  PartitionStatement statement;
  statement.table = Upper(tokens.Word());
  if (statement.table.empty()) return std::nullopt;
  if (!tokens.Keyword("ADD") || !tokens.Keyword("PARTITION")) return std::nullopt;
  statement.partition = Upper(tokens.Word());
  if (statement.partition.empty()) return std::nullopt;
  if (!tokens.Keyword("VALUES") || !tokens.Keyword("LESS") || !tokens.Keyword("THAN") ||
      !tokens.Punct('(')) {
    return std::nullopt;
  }
  std::optional<int64_t> bound = tokens.Integer();
  if (!bound || !tokens.Punct(')') || !tokens.AtEnd()) return std::nullopt;
  statement.bound = *bound;
  return statement;
}

// Keeps the table's spelling, where ParsePartitionStatement upper-cases it. "truncate a, b" gives
// nullopt, as the comma is left over at AtEnd.
std::optional<std::string> ParseTruncate(std::string_view sql) {
  Tokens tokens(sql);
  if (!tokens.Keyword("TRUNCATE")) return std::nullopt;
  std::string table(tokens.Word());
  if (Upper(table) == "TABLE") table = std::string(tokens.Word());
  if (table.empty() || !tokens.AtEnd()) return std::nullopt;
  return table;
}

RewrittenSql RewritePositional(std::string_view sql, PlaceholderStyle style) {
  return Rewrite(sql, style, false);
}

RewrittenSql RewriteNamed(std::string_view sql, PlaceholderStyle style) {
  return Rewrite(sql, style, true);
}

}  // namespace sqlgate
