// Splits a SQL script into its statements, for `ifdb load`: at each ";" outside
// quotes ('…' with '' inside, "…" identifiers, $tag$…$tag$ bodies) and comments.
// Comments (-- to the line end, /* … */) are dropped, so that the query library sees
// the bare statement (it recognises the partition statement by its words). Pure
// functions; no state.
#ifndef IFHEDGE_SCHEMA_SQL_SPLIT_H_
#define IFHEDGE_SCHEMA_SQL_SPLIT_H_

#include <string>
#include <string_view>
#include <vector>

namespace ifdb {

struct SqlStatement {
  std::string text;  // without the ";" and without surrounding white space
  int line = 0;      // 1-based line of the script on which the statement starts
};

// The non-empty statements of `script` in order. A text after the last ";" is a
// statement too; an unterminated quote or comment runs to the end of the script. A
// leading UTF-8 byte-order mark is dropped.
[[nodiscard]] std::vector<SqlStatement> SplitSqlStatements(std::string_view script);

// The first line of a statement, for messages.
[[nodiscard]] std::string FirstLine(std::string_view text);

}  // namespace ifdb

#endif  // IFHEDGE_SCHEMA_SQL_SPLIT_H_
