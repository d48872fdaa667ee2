#include "schema/sql_split.h"

#include <cctype>
#include <cstddef>

namespace ifdb {
namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The length of a dollar-quote tag ("$$" or "$name$") starting at `pos`, 0 when there
// is none there. A "$" inside a word (v$instance) or before a digit ($1) opens none.
size_t DollarTagLength(std::string_view s, size_t pos) {
  if (pos > 0 && IsIdentifierChar(s[pos - 1])) return 0;
  size_t end = pos + 1;
  if (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end])) != 0) return 0;
  while (end < s.size() && s[end] != '$') {
    const char c = s[end];
    if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_')) return 0;
    ++end;
  }
  return end < s.size() ? end - pos + 1 : 0;
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::vector<SqlStatement> SplitSqlStatements(std::string_view script) {
  // Editors on Windows start UTF-8 files with a byte-order mark, which GBK lacks.
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (script.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    script.remove_prefix(kByteOrderMark.size());
  }
  std::vector<SqlStatement> statements;
  std::string current;
  int line = 1;
  int start_line = 0;  // line of the first non-blank character of `current`

  auto append = [&](std::string_view piece) {
    for (char c : piece) {
      if (start_line == 0 && !IsSpace(c)) start_line = line;
      if (c == '\n') ++line;
    }
    current.append(piece);
  };
  auto finish = [&] {
    std::string text = Trim(current);
    if (!text.empty()) statements.push_back({std::move(text), start_line});
    current.clear();
    start_line = 0;
  };

  size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      // A line comment: dropped, its line end kept.
      size_t end = script.find('\n', i);
      i = end == std::string_view::npos ? script.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      size_t end = script.find("*/", i + 2);
      end = end == std::string_view::npos ? script.size() : end + 2;
      // The comment goes, its line ends stay (line numbers) and a blank separates
      // the words on either side.
      for (size_t k = i; k < end; ++k) {
        if (script[k] == '\n') ++line;
      }
      current.push_back(' ');
      i = end;
      continue;
    }
    if (c == '\'' || c == '"') {
      // Quoted text up to the matching quote; a doubled quote stays inside.
      size_t end = i + 1;
      while (end < script.size()) {
        if (script[end] == c) {
          if (end + 1 < script.size() && script[end + 1] == c) {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
      append(script.substr(i, std::min(end, script.size()) - i));
      i = end;
      continue;
    }
    if (c == '$') {
      const size_t tag_length = DollarTagLength(script, i);
      if (tag_length > 0) {
        const std::string_view tag = script.substr(i, tag_length);
        size_t end = script.find(tag, i + tag_length);
        end = end == std::string_view::npos ? script.size() : end + tag_length;
        append(script.substr(i, end - i));
        i = end;
        continue;
      }
    }
    if (c == ';') {
      finish();
      ++i;
      continue;
    }
    append(script.substr(i, 1));
    ++i;
  }
  finish();
  return statements;
}

std::string FirstLine(std::string_view text) {
  const size_t end = text.find('\n');
  std::string line(text.substr(0, end));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace ifdb
