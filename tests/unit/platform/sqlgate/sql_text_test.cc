// How the query library reads SQL texts: statement kinds, placeholder rewriting and
// the partition statement.
#include "sqlgate/sql_text.h"

#include <gtest/gtest.h>

namespace sqlgate {
namespace {

// Classification goes by the leading keyword, in any letter case, after skipping blanks, comments
// and an opening parenthesis. The keyword alone is not enough for rollback: "rollback work" ends
// the transaction, while "rollback to savepoint a" leaves it open and must be kOther. Empty text
// is kOther as well, not an error.
TEST(SqlgateSqlText, ClassifiesStatements) {
  static const struct {
    const char* sql;
    StatementKind kind;
  } kCases[] = {
      {"select 1", StatementKind::kQuery},
      {"  -- note\n /* c */ SELECT * from t", StatementKind::kQuery},
      {"(select 1) union (select 2)", StatementKind::kQuery},
      {"with x as (select 1) select * from x", StatementKind::kQuery},
      {"Insert into t values (1)", StatementKind::kDataChange},
      {"update t set a = 1", StatementKind::kDataChange},
      {"DELETE FROM t", StatementKind::kDataChange},
      {"merge into t using s on (1=1) when matched then update set a=1",
       StatementKind::kDataChange},
      {"create table t (a int)", StatementKind::kSchema},
      {"ALTER TABLE t add b int", StatementKind::kSchema},
      {"drop view v", StatementKind::kSchema},
      {"truncate table t", StatementKind::kSchema},
      {"commit", StatementKind::kCommit},
      {"ROLLBACK", StatementKind::kRollback},
      {"rollback work", StatementKind::kRollback},
      {"rollback to savepoint a", StatementKind::kOther},
      {"begin", StatementKind::kBegin},
      {"savepoint a", StatementKind::kOther},
      {"set search_path to x", StatementKind::kOther},
      {"", StatementKind::kOther},
  };
  for (const auto& c : kCases) {
    // Names the statement in the failure report, since the loop shares one EXPECT line among all
    // cases.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Classify(c.sql), c.kind);
  }
}

TEST(SqlgateSqlText, KeepsQueriesAndDataChangesForReuse) {
  static const struct {
    const char* sql;
    bool reusable;
  } kCases[] = {
      {"select 1", true},
      {" /* c */ (select 1) union (select 2)", true},
      {"WITH x as (select 1) select * from x", true},
      {"values (1)", true},
      {"insert into t values (?)", true},
      {"Update t set a = 1", true},
      {"delete from t", true},
      {"merge into t using s on (1=1) when matched then update set a=1", true},
      {"create table t (a int)", false},
      {"alter table tcl_quote add partition P values less than (1)", false},
      {"truncate table t", false},
      {"commit", false},
      {"rollback to savepoint a", false},
      {"begin", false},
      {"savepoint a", false},
      {"pragma integrity_check", false},
      {"explain select 1", false},
      {"show search_path", false},
      {"set search_path to x", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(IsReusable(c.sql), c.reusable);
  }
}

// Only a ? in plain SQL text is a parameter. Those in string literals, quoted identifiers,
// comments and dollar-quoted blocks stay as they are and do not use up a number: in select '?',
// "a?" from t where c = ? the last one becomes ?1 or $1. The $ in v$instance is part of a name and
// must not open a dollar quote, or the placeholder after it would be missed. An unterminated
// literal runs to the end of the text, so its ? is not counted.
TEST(SqlgateSqlText, RewritesPositionalPlaceholdersOutsideLiterals) {
  static const struct {
    const char* sql;
    const char* question;
    const char* dollar;
    size_t count;
  } kCases[] = {
      {"select * from t where a = ? and b = ?", "select * from t where a = ?1 and b = ?2",
       "select * from t where a = $1 and b = $2", 2},
      {"select '?', \"a?\" from t where c = ?", "select '?', \"a?\" from t where c = ?1",
       "select '?', \"a?\" from t where c = $1", 1},
      {"select 'it''s ?' from t -- what?\n where a=?",
       "select 'it''s ?' from t -- what?\n where a=?1",
       "select 'it''s ?' from t -- what?\n where a=$1", 1},
      {"select /* ? */ $$ ? $$, $tag$ ? $tag$ from v$instance where x=?",
       "select /* ? */ $$ ? $$, $tag$ ? $tag$ from v$instance where x=?1",
       "select /* ? */ $$ ? $$, $tag$ ? $tag$ from v$instance where x=$1", 1},
      {"select 1", "select 1", "select 1", 0},
      {"select 'unterminated ?", "select 'unterminated ?", "select 'unterminated ?", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    RewrittenSql question = RewritePositional(c.sql, PlaceholderStyle::kQuestion);
    EXPECT_EQ(question.sql, c.question);
    EXPECT_EQ(question.count, c.count);
    // Both styles must number the same placeholders and agree on the count; they differ only in
    // the character before the number.
    RewrittenSql dollar = RewritePositional(c.sql, PlaceholderStyle::kDollar);
    EXPECT_EQ(dollar.sql, c.dollar);
    EXPECT_EQ(dollar.count, c.count);
  }
}

// A name gets its number at first use and keeps it. L_DATE takes $1, CODE takes $2, and the second
// L_DATE is $1 again, so three uses need two values. The :NOT inside the literal and the :: of the
// cast are not placeholders.
TEST(SqlgateSqlText, RewritesNamedPlaceholdersByFirstUse) {
  RewrittenSql rewritten = RewriteNamed(
      "insert into t (a, b, c, d) values (:L_DATE, :CODE, :L_DATE, ':NOT' || x::text)",
      PlaceholderStyle::kDollar);
  EXPECT_EQ(rewritten.sql,
            "insert into t (a, b, c, d) values ($1, $2, $1, ':NOT' || x::text)");
  // The position in names is the parameter number less one, which is the order in which a caller
  // has to supply the values.
  EXPECT_EQ(rewritten.names, (std::vector<std::string>{"L_DATE", "CODE"}));
  // Counts distinct names, not occurrences.
  EXPECT_EQ(rewritten.count, 2u);

  // A $ may be part of a name, so :b$2 is one placeholder called b$2 and not b followed by text.
  rewritten = RewriteNamed("values (:a1, :b$2)", PlaceholderStyle::kQuestion);
  EXPECT_EQ(rewritten.sql, "values (?1, ?2)");
  EXPECT_EQ(rewritten.names, (std::vector<std::string>{"a1", "b$2"}));
}

// The parser returns table and partition names in upper case whatever the input used, as in Other
// to OTHER. Blanks, tabs, line breaks and one closing semicolon are tolerated, and the bound may
// be negative. The whole statement has to fit: a bound that is no number, or a clause after the
// closing parenthesis, gives no result rather than a partial one.
TEST(SqlgateSqlText, ReadsThePartitionStatement) {
  static const struct {
    const char* sql;
    bool matches;
    const char* table;
    const char* partition;
    int64_t bound;
  } kCases[] = {
      {"alter table tcl_quote add partition TCL_QUOTE_PART3 VALUES LESS THAN (20110701)", true,
       "TCL_QUOTE", "TCL_QUOTE_PART3", 20110701},
      {"ALTER TABLE Other ADD PARTITION p1 values less than(5);", true, "OTHER", "P1", 5},
      {"  alter\ttable t\nadd partition p values less than ( -1 ) ", true, "T", "P", -1},
      {"alter table t add partition p values less than (x)", false, "", "", 0},
      {"alter table t add partition p values less than (1) tablespace x", false, "", "", 0},
      {"alter table t add column p int", false, "", "", 0},
      {"select 1", false, "", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    std::optional<PartitionStatement> parsed = ParsePartitionStatement(c.sql);
    // ASSERT stops the whole test on a mismatch, so the dereferences below are reached only with a
    // value.
    ASSERT_EQ(parsed.has_value(), c.matches);
    // For refused statements the table, partition and bound in the case are fillers and are not
    // compared.
    if (!parsed) continue;
    EXPECT_EQ(parsed->table, c.table);
    EXPECT_EQ(parsed->partition, c.partition);
    EXPECT_EQ(parsed->bound, c.bound);
  }
}

// The word TABLE is optional and a closing semicolon is dropped. Unlike the partition parser, this
// one returns the name in the case it was written. An extra word such as cascade gives nullopt, so
// the option is not silently lost.
TEST(SqlgateSqlText, ReadsTruncate) {
  EXPECT_EQ(ParseTruncate("truncate table tcl_quote"), "tcl_quote");
  EXPECT_EQ(ParseTruncate("TRUNCATE t1;"), "t1");
  EXPECT_EQ(ParseTruncate("truncate table t1 cascade"), std::nullopt);
  EXPECT_EQ(ParseTruncate("delete from t1"), std::nullopt);
}

}  // namespace
}  // namespace sqlgate
