// The query library's entry points on both backends: every behaviour the module
// relies on, checked against texts written out by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "host/message.h"

namespace {

// "中文" and "测试" in GBK, and "中文" in UTF-8.
constexpr const char* kGbkChinese = "\xD6\xD0\xCE\xC4";
constexpr const char* kGbkTest = "\xB2\xE2\xCA\xD4";

// Each test body runs once per backend with the same expected texts. Bodies look at kind_ only
// where the two databases really differ, so a new behaviour has to hold on both.
class SqlgateBackends : public GateTest, public ::testing::WithParamInterface<BackendKind> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

// "name" is selected twice and must come back twice, as c1 and c3. NULL is written as an empty
// attribute, so every ROW carries all four attributes.
TEST_P(SqlgateBackends, AnswersEveryColumnWithNullsDuplicatesAndMarkup) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'a&b<c>', NULL)"), 0);
  ASSERT_EQ(Exec("insert into t_items values (2, NULL, 'it''s \"q\"')"), 0);
  Fetched fetched = Fetch("select id, name, note, name from t_items order by id");
  ASSERT_EQ(fetched.code, 0) << fetched.text;
  EXPECT_EQ(fetched.text,
            "<DATAPACKET><METADATA>"
            "<FIELD attrname='id' fieldtype='2' WIDTH='20'/>"
            "<FIELD attrname='name' fieldtype='1' WIDTH='40'/>"
            "<FIELD attrname='note' fieldtype='1' WIDTH='4000'/>"
            "<FIELD attrname='name' fieldtype='1' WIDTH='40'/>"
            "</METADATA><ROWDATA>"
            "<ROW c0='1' c1='a&amp;b&lt;c&gt;' c2='' c3='a&amp;b&lt;c&gt;'/>"
            "<ROW c0='2' c1='' c2='it&apos;s &quot;q&quot;' c3=''/>"
            "</ROWDATA></DATAPACKET>");
}

// The field list has to come from the statement, not from the rows, since here there is no row to
// derive it from.
TEST_P(SqlgateBackends, AnswersColumnsWhenNoRowMatches) {
  Fetched fetched = Fetch("select id, name from t_items where id < 0");
  ASSERT_EQ(fetched.code, 0) << fetched.text;
  EXPECT_EQ(fetched.text,
            "<DATAPACKET><METADATA>"
            "<FIELD attrname='id' fieldtype='2' WIDTH='20'/>"
            "<FIELD attrname='name' fieldtype='1' WIDTH='40'/>"
            "</METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

TEST_P(SqlgateBackends, WritesNumbersInPlainAndShortestForms) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. It would come back ending in 992 if
  // integers passed through floating point on the way.
  static const struct {
    const char* column;
    const char* literal;
    const char* text;
  } kCases[] = {
      {"d", "10.0", "10"},
      {"d", "0.1", "0.1"},
      {"d", "-2.5", "-2.5"},
      {"d", "1e20", "1e+20"},
      {"d", "0.000001", "1e-06"},
      {"d", "3500.2", "3500.2"},
      {"amount", "10.0", "10"},
      {"amount", "10.5", "10.5"},
      {"amount", "0.1234", "0.1234"},
      {"big", "9007199254740993", "9007199254740993"},
      {"big", "-42", "-42"},
  };
  int id = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.literal);
    // Every case gets a row of its own, so the select by id reads back just the literal inserted
    // for it.
    ++id;
    ASSERT_EQ(Exec("insert into t_numbers (id, " + std::string(c.column) + ") values (" +
                   std::to_string(id) + ", " + c.literal + ")"),
              0);
    EXPECT_EQ(Scalar("select " + std::string(c.column) + " from t_numbers where id = " +
                     std::to_string(id)),
              c.text);
  }
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
}

TEST_P(SqlgateBackends, TakesAndGivesGbk) {
  // The SQL text itself is GBK; the database holds UTF-8 (two characters, six bytes).
  ASSERT_EQ(Exec(std::string("insert into t_items values (3, '") + kGbkChinese + "', NULL)"), 0);
  // Bound parameters are GBK as well, the same as the SQL text.
  ASSERT_EQ(ExecBind("insert into t_items values (?, ?, ?)", {"4", kGbkTest, kGbkChinese}), 0);
  EXPECT_EQ(Scalar("select name from t_items where id = 3"), kGbkChinese);
  // Two characters show that the database understood the text. Four would mean that the GBK bytes
  // had been stored one by one.
  EXPECT_EQ(Scalar("select length(name) from t_items where id = 3"), "2");
  // SQLite's length() counts characters for text and bytes for a blob, hence the cast. Six bytes
  // are two characters of three UTF-8 bytes each; GBK would give four.
  const std::string octets = kind_ == BackendKind::kSqlite
                                 ? "select length(cast(name as blob)) from t_items where id = 3"
                                 : "select octet_length(name) from t_items where id = 3";
  EXPECT_EQ(Scalar(octets), "6");
  // The parameter has to be converted in the same way as the stored name, or the comparison would
  // find no row.
  Fetched fetched = FetchBind("select id, note from t_items where name = ?", {kGbkTest});
  ASSERT_EQ(fetched.code, 0) << fetched.text;
  EXPECT_EQ(AttributeValues(fetched.text, "c0"), std::vector<std::string>{"4"});
  EXPECT_EQ(AttributeValues(fetched.text, "c1"), std::vector<std::string>{kGbkChinese});
  // A GBK text in a query's own literal finds the row too.
  EXPECT_EQ(Scalar(std::string("select id from t_items where name = '") + kGbkChinese + "'"), "3");
}

TEST_P(SqlgateBackends, AnswersTheErrorCodesOfThePlatformDatabase) {
  // This row opens the transaction that the failing statements below run in, and it is the one
  // that the repeated id 1 collides with.
  ASSERT_EQ(Exec("insert into t_items values (1, 'one', NULL)"), 0);
  static const struct {
    const char* sql;
    int32_t code;
    const char* in_message;
  } kCases[] = {
      {"select * from no_such_table", -942, "no_such_table"},
      {"select no_such_column from t_items", -904, "no_such_column"},
      {"selec id from t_items", -900, "selec"},
      {"insert into t_items values (1, 'again', NULL)", -1, ""},
      {"insert into t_quote (l_date, code) values (NULL, 'x')", -1400, "l_date"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    // Each statement, the inserts included, goes through both the fetch and the execute entry
    // point, which have to agree on code and message.
    Fetched fetched = Fetch(c.sql);
    EXPECT_EQ(fetched.code, c.code);
    EXPECT_NE(fetched.text, "");
    // An empty in_message is found in any text, so the duplicate-key case checks only that there
    // is a message.
    EXPECT_NE(fetched.text.find(c.in_message), std::string::npos) << fetched.text;
    EXPECT_EQ(fetched.text.find("ORA-"), std::string::npos);
    std::string message;
    EXPECT_EQ(Exec(c.sql, &message), c.code);
    EXPECT_EQ(message, fetched.text);
  }
  // The failures left the earlier change in the open transaction.
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  // PostgreSQL by itself refuses all further statements of a transaction after an error until it
  // is rolled back. The row being there after the commit shows that a failure undoes only its own
  // statement.
  EXPECT_EQ(Column0("select name from t_items"), std::vector<std::string>{"one"});
}

// Every round ends with a commit, so the failing statement is the first one of a new transaction
// each time.
TEST_P(SqlgateBackends, FailingFirstStatementOfATransactionFailsAlone) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'committed', NULL)"), 0);
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  // The order matters. The update fails only because the first two rounds have committed rows 11
  // and 12 by then: setting their ids to 1 collides with the row already there. On its own it
  // would match nothing and succeed.
  static const struct {
    const char* failing;
    bool bind;
    int32_t code;
  } kCases[] = {
      {"insert into t_items values (1, 'duplicate', NULL)", false, -1},
      {"insert into t_items values (?, ?, NULL)", true, -1},
      {"update t_items set id = 1 where id > 10", false, -1},
      {"insert into no_such_table values (1)", false, -942},
      {"insert into t_quote (l_date, code) values (NULL, 'x')", false, -1400},
  };
  // A second connection sees committed data only, which tells an open transaction from an
  // autocommitted change.
  const int32_t other = Connect();
  ASSERT_GE(other, 0);
  int id = 10;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failing);
    ++id;
    std::string message;
    const int32_t failed = c.bind ? ExecBind(c.failing, {"1", "duplicate"}, &message)
                                  : Exec(c.failing, &message);
    EXPECT_EQ(failed, c.code) << message;
    // The transaction the failing statement opened goes on, holding the next change.
    const std::string good =
        "insert into t_items values (" + std::to_string(id) + ", 'good', NULL)";
    ASSERT_EQ(Exec(good, &message), 0) << message;
    // Still invisible to the other connection: the good insert joined the open transaction and was
    // not committed by itself.
    EXPECT_EQ(Scalar("select count(*) from t_items where id = " + std::to_string(id), other), "0");
    ASSERT_EQ(Gate::Get().commit(ctx_), 0);
    EXPECT_EQ(Scalar("select name from t_items where id = " + std::to_string(id), other), "good");
  }
  EXPECT_EQ(Scalar("select name from t_items where id = 1", other), "committed");
  // One row from the start and one good row from each of the five rounds; none of the failing
  // statements left anything behind.
  EXPECT_EQ(Scalar("select count(*) from t_items", other), "6");
  EXPECT_EQ(Gate::Get().disConnectDb(other), 0);
}

TEST_P(SqlgateBackends, KeepsDataChangesInATransactionUntilCommitOrRollback) {
  const int32_t other = Connect();
  ASSERT_GE(other, 0);

  ASSERT_EQ(Exec("insert into t_items values (1, 'rolled back', NULL)"), 0);
  EXPECT_EQ(Scalar("select count(*) from t_items"), "1");  // seen inside the transaction
  // The writer sees its own change while the other connection does not, so the insert alone has
  // not committed.
  EXPECT_EQ(Scalar("select count(*) from t_items", other), "0");
  ASSERT_EQ(Gate::Get().rollback(ctx_), 0);
  EXPECT_EQ(Scalar("select count(*) from t_items"), "0");

  ASSERT_EQ(Exec("insert into t_items values (2, 'committed', NULL)"), 0);
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  EXPECT_EQ(Column0("select name from t_items", other), std::vector<std::string>{"committed"});

  // A schema statement commits what is open.
  ASSERT_EQ(Exec("insert into t_items values (3, 'kept by DDL', NULL)"), 0);
  ASSERT_EQ(Exec("create table t_extra (a integer)"), 0);
  // Nothing is left to undo here, because creating the table has already committed row 3.
  ASSERT_EQ(Gate::Get().rollback(ctx_), 0);
  // Rows 2 and 3. Row 1 went with the first rollback.
  EXPECT_EQ(Scalar("select count(*) from t_items", other), "2");
  // The count is 0, but that the query runs at all shows that the new table is visible to the
  // other connection.
  EXPECT_EQ(Scalar("select count(*) from t_extra", other), "0");

  // "commit" and "rollback" as statements end the transaction too.
  ASSERT_EQ(Exec("update t_items set note = 'x' where id = 2"), 0);
  ASSERT_EQ(Exec("rollback"), 0);
  // The note is NULL again, which the answer writes as an empty text.
  EXPECT_EQ(Scalar("select note from t_items where id = 2", other), "");
  ASSERT_EQ(Exec("delete from t_items where id = 3"), 0);
  ASSERT_EQ(Exec("commit"), 0);
  // Row 2 is left; the delete of row 3 was ended by the "commit" statement.
  EXPECT_EQ(Scalar("select count(*) from t_items", other), "1");

  // Commit and rollback without a transaction are no-ops.
  EXPECT_EQ(Gate::Get().commit(ctx_), 0);
  EXPECT_EQ(Gate::Get().rollback(ctx_), 0);
  EXPECT_EQ(Gate::Get().disConnectDb(other), 0);
}

TEST_P(SqlgateBackends, CountsChangedRows) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'a', NULL)"), 0);
  ASSERT_EQ(Exec("insert into t_items values (2, 'b', NULL)"), 0);
  char message[256] = {};
  // Starts at -1 so that an untouched output cannot pass for a count of 0.
  int32_t rows = -1;
  ASSERT_EQ(Gate::Get().executeSqlEx(ctx_, "update t_items set note = 'n'", &rows, message,
                                     sizeof message),
            0)
      << message;
  EXPECT_EQ(rows, 2);
  // A statement that matches nothing succeeds and must overwrite the 2 left by the update.
  ASSERT_EQ(Gate::Get().executeSqlEx(ctx_, "delete from t_items where id = 9", &rows, message,
                                     sizeof message),
            0);
  EXPECT_EQ(rows, 0);
  char* text = nullptr;
  // The 1 limits the answer to one row: two rows exist and only the first id comes back.
  ASSERT_EQ(Gate::Get().fetchSqlEx(ctx_, "select id from t_items order by id", 1, &text), 0);
  EXPECT_EQ(AttributeValues(text, "c0"), std::vector<std::string>{"1"});
  // The answer's text belongs to the library's allocator and goes back through deleteP, not
  // through free or delete.
  Gate::Get().deleteP(text);
}

TEST_P(SqlgateBackends, CountsNoRowsForSchemaStatements) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'a', NULL)"), 0);
  ASSERT_EQ(Exec("insert into t_items values (2, 'b', NULL)"), 0);
  // Schema statements follow row changes on purpose. SQLite's change counter keeps the value of
  // the last insert, update or delete, so passing it on after "create table" would answer 2
  // instead of 0.
  static const struct {
    const char* sql;
    int32_t rows;
  } kSteps[] = {
      {"update t_items set note = 'n'", 2},
      {"create table t_extra (a integer)", 0},
      {"update t_items set note = 'm'", 2},
      {"create index t_items_name on t_items (name)", 0},
      {"insert into t_extra values (7)", 1},
      {"drop index t_items_name", 0},
      {"update t_items set note = 'o'", 2},
      {"drop table t_extra", 0},
      {"update t_items set note = 'p' where id = 1", 1},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.sql);
    char message[256] = {};
    // Fresh for every step, so a count cannot carry over from the step before.
    int32_t rows = -1;
    ASSERT_EQ(Gate::Get().executeSqlEx(ctx_, step.sql, &rows, message, sizeof message), 0)
        << message;
    EXPECT_EQ(rows, step.rows);
  }
}

TEST_P(SqlgateBackends, WritesControlCharactersAsQuestionMarks) {
  // The values are bound, so the control bytes reach the column without passing through an SQL
  // literal. The replacement shows in the answer, where tab and newline survive as character
  // references.
  static const struct {
    const char* id;
    const char* value;
    const char* text;  // as the answer writes it
  } kCases[] = {
      {"1", "bell\x07here", "bell?here"},
      {"2", "\x01\x02\x1f", "???"},
      {"3", "esc\x1b[1m&", "esc?[1m&amp;"},
      {"4", "tab\tline\n", "tab&#9;line&#10;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    std::string message;
    ASSERT_EQ(ExecBind("insert into t_items (id, note) values (?, ?)", {c.id, c.value}, &message),
              0)
        << message;
    Fetched fetched = FetchBind("select note from t_items where id = ?", {c.id});
    ASSERT_EQ(fetched.code, 0) << fetched.text;
    EXPECT_EQ(AttributeValues(fetched.text, "c0"), std::vector<std::string>{c.text});
    // Looks at the whole answer, not just the attribute: below 0x20 only tab, line feed and
    // carriage return are allowed in XML 1.0.
    for (const char byte : fetched.text) {
      // char may be signed, and a GBK byte such as 0xD6 would then compare as negative and fail
      // the range check.
      const auto code = static_cast<unsigned char>(byte);
      EXPECT_TRUE(code >= 0x20 || code == '\t' || code == '\n' || code == '\r') << int{code};
    }
  }
}

// The batch's rows, offered through the module's plain-function callbacks.
struct BatchFeed {
  // One map per row, from column name to text. A column left out of the map stands for a value the
  // feed does not know.
  std::vector<std::map<std::string, std::string>> rows;
  // Links the two callbacks: SelectRow stores the row here and ProvideValue, which is given no row
  // number, reads it.
  size_t current = 0;
  // Every column asked for, in order and with repeats, so that tests can check how often the batch
  // asks.
  std::vector<std::string> asked;
};
// The callbacks are plain functions without a context argument, so they find their feed through
// this pointer. It is set only while RunBatch runs, so one batch at a time can use it.
BatchFeed* g_feed = nullptr;

// Row numbers start at 0. Answering 0 for a number past the last row is what ends the batch.
int32_t SelectRow(uint32_t row) {
  if (row >= g_feed->rows.size()) return 0;
  g_feed->current = row;
  return 1;
}

void ProvideValue(const char* column, char* dest) {
  // Recorded before the lookup, so columns the row does not have are listed too.
  g_feed->asked.push_back(column);
  const auto& row = g_feed->rows[g_feed->current];
  auto found = row.find(column);
  // An unknown column leaves dest as it was handed in; the batch test expects NULL to be stored
  // for it.
  if (found != row.end()) std::strcpy(dest, found->second.c_str());
}

// Points the callbacks at the feed for the length of one call. The feed keeps no position that
// matters between calls, so the same one can be run again.
int32_t RunBatch(int32_t ctx, const char* sql, BatchFeed& feed, std::string* message) {
  g_feed = &feed;
  char buffer[1024] = {};
  const int32_t rc =
      Gate::Get().batchExecuteSql(ctx, sql, SelectRow, ProvideValue, buffer, sizeof buffer);
  *message = buffer;
  g_feed = nullptr;
  return rc;
}

// The names are spelled exactly as the callbacks receive them, since the feed's maps look them up
// with upper and lower case distinct.
constexpr const char* kQuoteInsert =
    "insert into t_quote (l_date, code, price, note) values (:L_DATE, :CODE, :PRICE, :NOTE)";

TEST_P(SqlgateBackends, BatchBindsNamedPlaceholdersRowByRow) {
  BatchFeed feed;
  feed.rows = {
      {{"L_DATE", "20240102"}, {"CODE", "IF2401"}, {"PRICE", "3500.5"}, {"NOTE", kGbkChinese}},
      {{"L_DATE", "20240103"}, {"CODE", "IF2401"}, {"PRICE", "3490"}, {"NOTE", ""}},
      {{"L_DATE", "20240103"}, {"CODE", "IH2401"}, {"PRICE", ""}},  // NOTE unknown
  };
  std::string message;
  ASSERT_EQ(RunBatch(ctx_, kQuoteInsert, feed, &message), 0) << message;
  // Three rows with four names each make twelve questions, in the order in which the placeholders
  // stand in the statement. NOTE is asked for the third row too, although the feed lacks it.
  EXPECT_EQ(feed.asked, (std::vector<std::string>{"L_DATE", "CODE", "PRICE", "NOTE",
                                                  "L_DATE", "CODE", "PRICE", "NOTE",
                                                  "L_DATE", "CODE", "PRICE", "NOTE"}));
  // The batch leaves its rows in the open transaction; committing is up to the caller.
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  Fetched fetched = Fetch("select l_date, code, price, note from t_quote order by l_date, code");
  ASSERT_EQ(fetched.code, 0) << fetched.text;
  EXPECT_EQ(fetched.text.substr(fetched.text.find("<ROWDATA>")),
            std::string("<ROWDATA>"
                        "<ROW c0='20240102' c1='IF2401' c2='3500.5' c3='") +
                kGbkChinese +
                "'/>"
                "<ROW c0='20240103' c1='IF2401' c2='3490' c3=''/>"
                "<ROW c0='20240103' c1='IH2401' c2='' c3=''/>"
                "</ROWDATA></DATAPACKET>");
  // The empty texts went in as NULL.
  EXPECT_EQ(Scalar("select count(*) from t_quote where note is null"), "2");
  // Only the third row has an empty price. The two null notes are the empty one of the second row
  // and the missing one of the third.
  EXPECT_EQ(Scalar("select count(*) from t_quote where price is null"), "1");

  // A name used twice is asked once per row and binds one value.
  BatchFeed pair;
  pair.rows = {{{"X", "same"}}};
  ASSERT_EQ(RunBatch(ctx_, "insert into t_pair (a, b) values (:X, :X)", pair, &message), 0)
      << message;
  // One question although :X stands twice in the statement; the select below finds the value in
  // both columns.
  EXPECT_EQ(pair.asked, std::vector<std::string>{"X"});
  EXPECT_EQ(Scalar("select count(*) from t_pair where a = 'same' and b = 'same'"), "1");

  // No row: nothing runs, and the answer is 0.
  BatchFeed none;
  // SelectRow refuses row 0 at once, so no value is ever asked for.
  EXPECT_EQ(RunBatch(ctx_, kQuoteInsert, none, &message), 0) << message;
}

TEST_P(SqlgateBackends, FailingBatchRowLeavesTheTableAsBeforeAfterRollback) {
  ASSERT_EQ(Exec("insert into t_quote (l_date, code) values (20240101, 'IF2401')"), 0);
  // Committed first, so that the later rollback takes away the batch's rows and not this one.
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);

  BatchFeed feed;
  feed.rows = {
      {{"L_DATE", "20240102"}, {"CODE", "IF2401"}, {"PRICE", "1"}},
      {{"L_DATE", "20240103"}, {"CODE", "IF2401"}, {"PRICE", "2"}},
      {{"L_DATE", "20240101"}, {"CODE", "IF2401"}, {"PRICE", "3"}},  // already there
      {{"L_DATE", "20240104"}, {"CODE", "IF2401"}, {"PRICE", "4"}},
  };
  std::string message;
  // The third row repeats the committed key 20240101, IF2401. The two rows before it were good,
  // and the rollback has to remove them as well.
  EXPECT_EQ(RunBatch(ctx_, kQuoteInsert, feed, &message), -1);
  EXPECT_NE(message, "");
  ASSERT_EQ(Gate::Get().rollback(ctx_), 0);
  // Neither 20240102 and 20240103, which came before the failure, nor 20240104 after it may
  // remain.
  EXPECT_EQ(Column0("select l_date from t_quote"), std::vector<std::string>{"20240101"});

  // The connection goes on working after the failed batch.
  feed.rows.erase(feed.rows.begin() + 2);
  ASSERT_EQ(RunBatch(ctx_, kQuoteInsert, feed, &message), 0) << message;
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  EXPECT_EQ(Column0("select l_date from t_quote order by l_date"),
            (std::vector<std::string>{"20240101", "20240102", "20240103", "20240104"}));
}

TEST_P(SqlgateBackends, BoundParametersStayData) {
  // The values hold quotes, statement ends, "?" and "$1": whatever would change the statement if
  // it were pasted into the text or scanned for placeholders after binding.
  static const struct {
    const char* id;
    const char* name;
    const char* note;
    const char* name_text;  // as the answer writes it
    const char* note_text;
  } kCases[] = {
      {"10", "O'Brien \"x\"", "'); drop table t_items; --", "O&apos;Brien &quot;x&quot;",
       "&apos;); drop table t_items; --"},
      {"11", "?", "a ? b $1", "?", "a ? b $1"},
      {"12", "; drop table x; --", "<tag>&", "; drop table x; --", "&lt;tag&gt;&amp;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    std::string message;
    ASSERT_EQ(ExecBind("insert into t_items (id, name, note) values (?, ?, ?)",
                       {c.id, c.name, c.note}, &message),
              0)
        << message;
    // A "?" inside a literal is no placeholder.
    Fetched fetched = FetchBind(
        "select name, note, 'what?' from t_items where id = ? and name <> '?x'", {c.id});
    // The query has three question marks but one placeholder, and one parameter is given. Counting
    // those inside the literals would fail the call for a wrong number of parameters.
    ASSERT_EQ(fetched.code, 0) << fetched.text;
    EXPECT_EQ(AttributeValues(fetched.text, "c0"), std::vector<std::string>{c.name_text});
    EXPECT_EQ(AttributeValues(fetched.text, "c1"), std::vector<std::string>{c.note_text});
    EXPECT_EQ(AttributeValues(fetched.text, "c2"), std::vector<std::string>{"what?"});
  }
  // One row per case, so the "drop table" inside a note was stored and not run.
  EXPECT_EQ(Scalar("select count(*) from t_items"), "3");

  // Null and empty parameters bind NULL.
  ASSERT_EQ(ExecBind("insert into t_items (id, name, note) values (?, ?, ?)", {"13", nullptr, ""}),
            0);
  EXPECT_EQ(Scalar("select count(*) from t_items where id = 13 and name is null and note is null"),
            "1");
  // A count that does not match the placeholders fails.
  std::string message;
  // Two placeholders and one parameter. Only the sign of the code is checked, not its value.
  EXPECT_LT(ExecBind("insert into t_items (id, name) values (?, ?)", {"14"}, &message), 0);
  EXPECT_NE(message, "");
}

TEST_P(SqlgateBackends, TranslatesThePartitionStatement) {
  // The steps build on each other. A name already taken gives -14012, whatever its letter case:
  // part2 was added in lower case and is refused in upper case. A bound must lie above the last
  // one, 20110101, so both the equal 20110101 and the lower 20100601 give -14074.
  static const struct {
    const char* sql;
    int32_t code;
  } kSteps[] = {
      {"alter table tcl_quote add partition TCL_QUOTE_PART1 VALUES LESS THAN (20100701)", 0},
      {"ALTER TABLE TCL_QUOTE ADD PARTITION tcl_quote_part2 values less than (20110101)", 0},
      {"alter table tcl_quote add partition TCL_QUOTE_PART2 VALUES LESS THAN (20110701)", -14012},
      {"alter table tcl_quote add partition TCL_QUOTE_P0 VALUES LESS THAN (20120101)", -14012},
      {"alter table tcl_quote add partition TCL_QUOTE_PART3 VALUES LESS THAN (20110101)", -14074},
      {"alter table tcl_quote add partition TCL_QUOTE_PART3 VALUES LESS THAN (20100601)", -14074},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.sql);
    std::string message;
    EXPECT_EQ(Exec(step.sql, &message), step.code) << message;
    if (step.code != 0) {
      EXPECT_NE(message, "");
    }
  }
  // Names are kept in upper case whichever way the statement spelled them, so the table is looked
  // up as TCL_QUOTE.
  const std::string catalog =
      "select partition_name, high_value, position from sg_partitions "
      "where table_name = 'TCL_QUOTE' order by position";
  Fetched fetched = Fetch(catalog);
  ASSERT_EQ(fetched.code, 0) << fetched.text;
  // TCL_QUOTE_P0 was there before the steps, with the bound 20100101. The four refused steps left
  // no entry.
  EXPECT_EQ(AttributeValues(fetched.text, "c0"),
            (std::vector<std::string>{"TCL_QUOTE_P0", "TCL_QUOTE_PART1", "TCL_QUOTE_PART2"}));
  EXPECT_EQ(AttributeValues(fetched.text, "c1"),
            (std::vector<std::string>{"20100101", "20100701", "20110101"}));
  EXPECT_EQ(AttributeValues(fetched.text, "c2"), (std::vector<std::string>{"1", "2", "3"}));

  // A row of the new range inserts; on PostgreSQL one beyond every bound fails.
  EXPECT_EQ(Exec("insert into tcl_quote values (20100615, 'IF1007')"), 0);
  // The bound is exclusive: 20101231 is below 20110101 and still falls into the second added
  // partition.
  EXPECT_EQ(Exec("insert into tcl_quote values (20101231, 'IF1101')"), 0);
  std::string message;
  const int32_t beyond = Exec("insert into tcl_quote values (20120101, 'IF1201')", &message);
  // PostgreSQL has no partition for 20120101 and refuses the row. SQLite has no partitions of its
  // own, so there the bounds exist only in the catalog and the row goes in.
  if (kind_ == BackendKind::kPostgres) {
    EXPECT_LT(beyond, 0);
    EXPECT_NE(message, "");
  } else {
    EXPECT_EQ(beyond, 0) << message;
  }
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  // The date condition leaves out the 2012 row that SQLite took, so both backends answer 2. On
  // PostgreSQL it also shows that the refused insert did not cost the two good ones.
  EXPECT_EQ(Scalar("select count(*) from tcl_quote where l_date < 20110101"), "2");
}

// The translated statement has to act like any other schema statement: the rollback after it finds
// nothing to undo and the row stays.
TEST_P(SqlgateBackends, PartitionStatementCommitsTheOpenTransaction) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'before', NULL)"), 0);
  ASSERT_EQ(Exec("alter table tcl_quote add partition TCL_QUOTE_PART1 values less than (20100701)"),
            0);
  ASSERT_EQ(Gate::Get().rollback(ctx_), 0);
  EXPECT_EQ(Scalar("select count(*) from t_items"), "1");
}

TEST_P(SqlgateBackends, ReLinkKeepsTheContext) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'kept', NULL)"), 0);
  // Committed before relinking, so the check does not depend on what becomes of an open
  // transaction.
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  char message[256] = {};
  ASSERT_EQ(Gate::Get().reLinkDb(ctx_, message, sizeof message), 0) << message;
  // The same ctx_ is used after relinking; callers need not fetch a new context number.
  EXPECT_EQ(Scalar("select name from t_items"), "kept");
}

TEST_P(SqlgateBackends, TwoConnectionsWriteInTurn) {
  const int32_t other = Connect();
  ASSERT_GE(other, 0);
  ASSERT_EQ(Exec("insert into t_items values (1, 'first', NULL)"), 0);
  // The second writer waits for the first one's transaction (SQLite: busy timeout).
  int32_t second_rc = 1;
  std::string second_message;
  // The thread works on the other connection only, and the main thread touches just ctx_ until the
  // join.
  std::thread second([&] {
    second_rc = Exec("insert into t_items values (2, 'second', NULL)", &second_message, other);
  });
  // Gives the second insert time to start while the first transaction is still open. If the thread
  // starts later the result is the same, only the waiting goes untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(Gate::Get().commit(ctx_), 0);
  // Joined before second_rc and second_message are read, as the thread writes both without a lock.
  second.join();
  EXPECT_EQ(second_rc, 0) << second_message;
  ASSERT_EQ(Gate::Get().commit(other), 0);
  EXPECT_EQ(Column0("select name from t_items order by id"),
            (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Gate::Get().disConnectDb(other), 0);
}

TEST_P(SqlgateBackends, FillsAMessageBuilder) {
  ASSERT_EQ(Exec("insert into t_items values (1, 'a&b', NULL)"), 0);
  ASSERT_EQ(Exec(std::string("insert into t_items values (2, '") + kGbkChinese + "', 'n')"), 0);
  // Each Create in this test is paired with a Release, and a new builder is used per query so that
  // every check sees only its own sets.
  ifhost::MessageBuilder* builder = ifhost::MessageBuilder::Create();
  ASSERT_EQ(Gate::Get().fetchSqlIF2(ctx_, "select id, name, note from t_items order by id",
                                    builder, 0),
            0);
  // Refers into the builder, so it must not be used after the Release below.
  const ifhost::Message& message = builder->message();
  ASSERT_EQ(message.sets.size(), 1u);
  const ifhost::RecordSet& set = message.sets[0];
  ASSERT_EQ(set.fields.size(), 3u);
  // All columns are described alike, as 'S' with width 255 and scale 4, whatever their type in the
  // database. The integer id therefore arrives as the text "1".
  const char* names[] = {"id", "name", "note"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(set.fields[i].name, names[i]);
    EXPECT_EQ(set.fields[i].type, 'S');
    EXPECT_EQ(set.fields[i].width, 255);
    EXPECT_EQ(set.fields[i].scale, 4);
  }
  using Record = std::vector<ifhost::Value>;
  // Values go in as they are: "a&b" is not escaped as it would be in the answer text, NULL becomes
  // an empty string, and Chinese text is GBK.
  EXPECT_EQ(set.records,
            (std::vector<Record>{{std::string("1"), std::string("a&b"), std::string("")},
                                 {std::string("2"), std::string(kGbkChinese), std::string("n")}}));
  builder->Release();

  builder = ifhost::MessageBuilder::Create();
  const char* params[] = {"2"};
  ASSERT_EQ(Gate::Get().fetchSqlIF2Bind(ctx_, "select name from t_items where id = ?", 1, params,
                                        builder),
            0);
  ASSERT_EQ(builder->message().sets.size(), 1u);
  EXPECT_EQ(builder->message().sets[0].records,
            (std::vector<Record>{{std::string(kGbkChinese)}}));
  builder->Release();

  builder = ifhost::MessageBuilder::Create();
  // A failing query answers its code and adds no record set, not even an empty one.
  EXPECT_EQ(Gate::Get().fetchSqlIF2(ctx_, "select * from no_such_table", builder, 0), -942);
  EXPECT_TRUE(builder->message().sets.empty());
  builder->Release();
}

// Runs the whole suite once per backend. The name function ends each test's name in "sqlite" or
// "postgres", so that one backend can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Backends, SqlgateBackends,
                         ::testing::Values(BackendKind::kSqlite, BackendKind::kPostgres),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                           return info.param == BackendKind::kSqlite ? "sqlite" : "postgres";
                         });

}  // namespace
