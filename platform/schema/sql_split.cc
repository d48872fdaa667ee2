#include "schema/sql_split.h"

#include "sqlgate/sql_text.h"

#include <cctype>
#include <cstddef>

namespace ifdb {
namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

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
    const size_t end = sqlgate::SkipQuoted(script, i);
    if (end != i && c == '-') {
      // A line comment: dropped, its line end kept.
      if (script[end - 1] == '\n') append("\n");
      i = end;
      continue;
    }
    if (end != i && c == '/') {
      // The comment goes, its line ends stay (line numbers) and a blank separates the
      // words on either side.
      for (size_t k = i; k < end; ++k) {
        if (script[k] == '\n') ++line;
      }
      current.push_back(' ');
      i = end;
      continue;
    }
    if (end != i) {
      // Quoted text or a dollar-quoted body, kept whole: its ';' ends nothing.
      append(script.substr(i, end - i));
      i = end;
      continue;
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
