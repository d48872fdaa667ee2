// Reading SQL texts without parsing them fully: what kind of statement a text is (it
// decides the transaction rule), the platform's partition statement, and the
// placeholder rewriting ("?" and ":NAME" into each backend's numbered form), all of
// which skip quoted literals, quoted identifiers, comments and dollar quotes.
// Pure functions; safe from any thread.
#ifndef IFHEDGE_SQLGATE_SQL_TEXT_H_
#define IFHEDGE_SQLGATE_SQL_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqlgate {

enum class StatementKind {
  kQuery,       // SELECT, WITH, VALUES, EXPLAIN, PRAGMA, ...
  kDataChange,  // INSERT, UPDATE, DELETE, MERGE, REPLACE
  kSchema,      // CREATE, ALTER, DROP, TRUNCATE, GRANT, VACUUM, ...
  kBegin,
  kCommit,
  kRollback,    // a whole-transaction ROLLBACK (not ROLLBACK TO a savepoint)
  kOther,       // SET, SAVEPOINT, LOCK, CALL, ...: run where the transaction is
};

[[nodiscard]] StatementKind Classify(std::string_view sql);

// Whether a prepared form of the text may be kept and run again: queries (SELECT,
// WITH, VALUES) and data changes. Schema statements, transaction control, PRAGMA,
// EXPLAIN, SHOW, SET and the like are prepared for each run.
[[nodiscard]] bool IsReusable(std::string_view sql);

// The end of the quoted literal, quoted identifier, comment or dollar quote that
// starts at `i`, or `i` itself when none starts there; an unterminated one runs to the
// end. The one lexer of SQL texts: ifdb splits scripts with it too.
[[nodiscard]] size_t SkipQuoted(std::string_view sql, size_t i);

// Whether `text` begins with `prefix`, byte for byte.
[[nodiscard]] inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "alter table T add partition P values less than (N)", keywords in any case.
struct PartitionStatement {
  std::string table;      // upper-cased
  std::string partition;  // upper-cased
  int64_t bound = 0;
};
[[nodiscard]] std::optional<PartitionStatement> ParsePartitionStatement(std::string_view sql);

// The table of "truncate [table] T" (SQLite has no TRUNCATE); nullopt for other texts.
[[nodiscard]] std::optional<std::string> ParseTruncate(std::string_view sql);

// How a backend numbers its parameters: SQLite "?1", PostgreSQL "$1".
enum class PlaceholderStyle { kQuestion, kDollar };

struct RewrittenSql {
  std::string sql;
  std::vector<std::string> names;  // named form: distinct names, in order of first use
  size_t count = 0;                // number of distinct parameters
};

// Each "?" outside literals becomes the style's n-th parameter, n = 1, 2, ...
[[nodiscard]] RewrittenSql RewritePositional(std::string_view sql, PlaceholderStyle style);
// Each ":NAME" outside literals becomes the parameter numbered by the name's first use
// (a name used twice binds one value); "::" (a PostgreSQL cast) is left alone.
[[nodiscard]] RewrittenSql RewriteNamed(std::string_view sql, PlaceholderStyle style);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_SQL_TEXT_H_
