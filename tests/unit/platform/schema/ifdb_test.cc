// ifdb init and ifdb load on the backend this executable is built for: a fresh
// database, the refusal of a non-empty one, --force, and a script loaded through the
// query library and read back through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "schema/sqlgate_link.h"
#include "schema_test_env.h"
#include "support/temp_dir.h"
#include "textcode/gbk.h"

namespace {

// The count as user_tables reports it after init. The test of a second init spells the same number
// out in the text "(25 tables)", so a new schema table changes both places.
constexpr size_t kSchemaTables = 25;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The value rows of a query library answer (UTF-8), every attribute c0, c1, … in order.
std::vector<std::vector<std::string>> AnswerRows(const std::string& answer) {
  // Scans the text by hand instead of parsing XML. A row runs from "<ROW " to the next "/>", which
  // relies on a '>' inside a value arriving as &gt;. For example, <ROW c0='1' c1='a&lt;b'/> gives
  // {"1", "a<b"}.
  std::vector<std::vector<std::string>> rows;
  for (size_t at = answer.find("<ROW "); at != std::string::npos;
       at = answer.find("<ROW ", at + 1)) {
    const size_t end = answer.find("/>", at);
    std::vector<std::string> row;
    for (size_t q = answer.find("='", at); q != std::string::npos && q < end;
         q = answer.find("='", q + 1)) {
      // The value starts two characters after q, past =', and ends at the next apostrophe. That
      // holds because an apostrophe inside a value arrives as &apos;.
      const size_t close = answer.find('\'', q + 2);
      std::string value = answer.substr(q + 2, close - q - 2);
      // &amp; has to come last. Decoded first, "&amp;lt;" would turn into "&lt;" and then into
      // "<", while the text meant is "&lt;".
      static const std::pair<const char*, const char*> kEntities[] = {
          {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
      for (const auto& [entity, text] : kEntities) {
        // The search resumes one past the character just written, so a decoded '&' is not read
        // again: "&amp;amp;" becomes "&amp;" and stays so.
        for (size_t e = value.find(entity); e != std::string::npos; e = value.find(entity, e + 1)) {
          value.replace(e, std::string(entity).size(), text);
        }
      }
      row.push_back(value);
      // Continues from the closing apostrophe. In c0='a=' the last '=' and the closing quote look
      // like the start of another attribute, and this step jumps over them.
      q = close;
    }
    rows.push_back(row);
  }
  return rows;
}

// A connection through the query library, as the module has it.
class Sqlgate {
 public:
  // A negative context means that the connection failed. ADD_FAILURE marks the test as failed but
  // does not end it, so the object still exists and the destructor must check ctx_ before
  // disconnecting.
  explicit Sqlgate(const SchemaDb& db) {
    char message[1024] = {};
    ctx_ = connectDb(db.SqlgateName().c_str(), db.User().c_str(), db.Password().c_str(), message,
                     sizeof message);
    if (ctx_ < 0) ADD_FAILURE() << "connectDb: " << textcode::GbkToUtf8Lossy(message);
  }
  ~Sqlgate() {
    if (ctx_ >= 0) (void)disConnectDb(ctx_);
  }

  std::vector<std::vector<std::string>> Fetch(const std::string& sql) {
    char* answer = nullptr;
    const int32_t rc = fetchSql(ctx_, sql.c_str(), &answer);
    // The answer is copied before deleteP releases the library's buffer. It is read whatever the
    // return code, because the failure message below prints it.
    const std::string text = answer != nullptr ? textcode::GbkToUtf8Lossy(answer) : "";
    if (answer != nullptr) deleteP(answer);
    if (rc != 0) {
      ADD_FAILURE() << sql << ": " << rc << " " << text;
      // An empty result after a recorded failure lets the test go on, and its comparison with the
      // expected rows then fails too.
      return {};
    }
    return AnswerRows(text);
  }

 private:
  int32_t ctx_ = -1;
};

// Names are kept in the case the view reports. A table created as other_app is looked up as
// OTHER_APP by the --force test.
std::set<std::string> UserTables(SchemaDb& db) {
  std::set<std::string> names;
  for (const Row& row : db.Query("select table_name from user_tables"))
    names.insert(row[0].value_or(""));
  return names;
}

// The extra text is appended as it stands, so it must bring its own leading space, as " --force"
// does.
IfdbResult Init(const SchemaDb& db, const std::string& extra = "") {
  return RunIfdb("init " + db.IfdbTarget() + extra, db.IfdbStdin());
}

IfdbResult Load(const SchemaDb& db, const std::string& script) {
  return RunIfdb("load " + db.IfdbTarget() + " " + ShellQuote(script), db.IfdbStdin());
}

TEST(IfdbInit, CreatesTheSchemaInAnEmptyDatabase) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  IfdbResult r = Init(*db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "created the schema")) << r.out;
  EXPECT_EQ(UserTables(*db).size(), kSchemaTables);
  EXPECT_EQ(
      db->Value("select count(*) amount from User_Tab_Partitions where table_name='TCL_QUOTE'"),
      "1");
  // The database functions are there (registered by the connection on SQLite).
  EXPECT_EQ(
      db->Query("select sf_fee_total(1, 2, '1', 'd', 'd', '1', 'X', 1, 1, 1, '1', '1', '1')")[0][0],
      "0");
}

TEST(IfdbInit, RefusesADatabaseThatHoldsATable) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  db->Exec("create table other_app (x integer)");
  IfdbResult r = Init(*db);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "not empty")) << r.err;
  EXPECT_TRUE(Contains(r.err, "--force")) << r.err;
  // The throw shows that tsysteminfo was not created, so the refusal left no part of the schema
  // behind.
  EXPECT_THROW(db->Query("select count(*) from tsysteminfo"), std::runtime_error);
}

TEST(IfdbInit, RefusesASecondInitAndKeepsTheData) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  ASSERT_EQ(Init(*db).status, 0);
  // This row is the witness: if the second init had recreated the tables, the date read back at
  // the end would be gone.
  db->Exec("insert into tsysteminfo (l_init_date) values (20160318)");
  IfdbResult r = Init(*db);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "(25 tables)")) << r.err;
  EXPECT_EQ(db->Value("select l_init_date from tsysteminfo"), "20160318");
}

TEST(IfdbInit, ForceDropsTheSchemaAndCreatesItAfresh) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  ASSERT_EQ(Init(*db).status, 0);
  db->Exec("insert into tsysteminfo (l_init_date) values (20160318)");
  // Records a second partition, and on PostgreSQL the block below creates the matching table.
  // After --force the view must be back to the single partition a fresh init records.
  db->Exec("insert into sg_partitions values ('TCL_QUOTE', 'TCL_QUOTE_PART1', 20100701, 2)");
  if (db->IsPostgres()) {
    db->Exec(
        "create table tcl_quote_part1 partition of tcl_quote for values from (20100101) to "
        "(20100701)");
  }
  db->Exec("create table other_app (x integer)");
  IfdbResult r = Init(*db, " --force");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(db->Value("select count(*) from tsysteminfo"), "0");
  EXPECT_EQ(db->Value("select count(*) from User_Tab_Partitions"), "1");
  std::set<std::string> tables = UserTables(*db);
  // SQLite: the file is the platform's and goes whole; PostgreSQL: only the
  // schema's own objects go, another application's table stays.
  EXPECT_EQ(tables.count("OTHER_APP"), db->IsPostgres() ? 1u : 0u);
  // 25 tables on SQLite; 26 on PostgreSQL, where other_app survives.
  EXPECT_EQ(tables.size(), kSchemaTables + (db->IsPostgres() ? 1 : 0));
  if (db->IsPostgres()) {
    // Asks the PostgreSQL catalogue itself, since a cleared partition record would not prove that
    // the table is gone. The name is in lower case because PostgreSQL folds unquoted identifiers.
    EXPECT_EQ(db->Value("select count(*) from pg_class where relname = 'tcl_quote_part1'"), "0");
  }
}

TEST(IfdbInit, ReportsAFailureWithoutShowingThePassword) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  if (db->IsPostgres()) {
    const std::string wrong = "Wr2uzTsacp5ukRxa";
    IfdbResult r = RunIfdb("init " + db->IfdbTarget(), wrong + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "password authentication failed")) << r.err;
    EXPECT_FALSE(Contains(r.err + r.out, wrong)) << r.err;
    // A password written into the URL is masked as well.
    std::string url = db->SqlgateName();
    url.insert(url.find("//") + 2, "postgres:" + wrong + "@");
    r = RunIfdb("init --backend postgres --url " + ShellQuote(url));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Contains(r.err + r.out, wrong)) << r.err;
    EXPECT_TRUE(Contains(r.err, "********")) << r.err;
  } else {
    TempDir dir;
    // SQLite can create a database file but not its parent directory, so a path below the
    // uncreated "missing" cannot be opened.
    const std::filesystem::path file = dir.path() / "missing" / "x.db";
    IfdbResult r = RunIfdb("init --backend sqlite --path " + ShellQuote(file.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "unable to open")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST(IfdbLoad, LoadsAScriptThroughTheQueryLibrary) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  ASSERT_EQ(Init(*db).status, 0);
  IfdbResult r = Load(*db, FIXTURE_DIR "/schema_smoke.sql");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "5 statements")) << r.out;

  Sqlgate gate(*db);
  using Rows = std::vector<std::vector<std::string>>;
  // The first name takes Chinese text through GBK and back. The second has an apostrophe and a
  // semicolon inside a literal, so it covers statement splitting and entity decoding as well. The
  // order by fixes the row order for the comparison.
  EXPECT_EQ(
      gate.Fetch("select l_fund_id, vc_fund_name, l_dept_id from tfundinfo order by l_fund_id"),
      (Rows{{"1", "沪深300套保基金", "20"}, {"2", "it's; one fund", "21"}}));
  EXPECT_EQ(
      gate.Fetch(
          "select a.vc_user_name, a.vc_password from kxuserpassword a where a.l_user_type = 5"),
      (Rows{{"ifh_admin", "7E31BA8871B66EDB4DBC770B16F91B0D"}}));
  // The partition statement was translated: recorded, and (PostgreSQL) created, so
  // that the quote of 20100615 could go in.
  EXPECT_EQ(
      gate.Fetch("select count(*) amount from User_Tab_Partitions where table_name='TCL_QUOTE'"),
      (Rows{{"2"}}));
  EXPECT_EQ(
      gate.Fetch("select partition_name, high_value, partition_position from User_Tab_Partitions "
                 "order by partition_position"),
      (Rows{{"TCL_QUOTE_P0", "20100101", "1"}, {"TCL_QUOTE_PART1", "20100701", "2"}}));
  EXPECT_EQ(
      gate.Fetch(
          "select l_date, vc_inter_code, en_close_price, l_market_deal_amount from tcl_quote"),
      (Rows{{"20100615", "600000SS", "20.75", "123456"}}));
  if (db->IsPostgres()) {
    // Reads the partition directly: 20100615 lies between 20100101 and 20100701, so the row must
    // have been routed there.
    EXPECT_EQ(db->Value("select count(*) from tcl_quote_part1"), "1");
  }
}

TEST(IfdbLoad, StopsAtTheFirstFailingStatementAndRollsBack) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  ASSERT_EQ(Init(*db).status, 0);
  TempDir dir;
  const std::string script =
      dir.Write("bad.sql",
                "insert into tsysparameter (l_serial_no, vc_value) values (1, 'a');\n"
                "insert into tsysparameter (l_serial_no, vc_value) values (2, 'b');\n"
                "-- the third statement names a table that is not there\n"
                "insert into no_such_table\n  values (3);\n"
                "insert into tsysparameter (l_serial_no, vc_value) values (4, 'd');\n")
          .string();
  IfdbResult r = Load(*db, script);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "statement 3 (line 4)")) << r.err;
  EXPECT_TRUE(Contains(r.err, "insert into no_such_table")) << r.err;
  EXPECT_FALSE(Contains(r.err, "values (3)")) << "only the first line: " << r.err;
  EXPECT_TRUE(Contains(r.err, "no_such_table")) << r.err;
  // Zero rows means that the first two inserts, which had succeeded, were undone and that the one
  // after the failure left nothing.
  EXPECT_EQ(db->Value("select count(*) from tsysparameter"), "0");
}

TEST(IfdbLoad, RefusesATextThatGbkCannotHold) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  ASSERT_EQ(Init(*db).status, 0);
  TempDir dir;
  // The escaped bytes are the UTF-8 form of U+1F600, a character GBK has no code for. The valid
  // first statement is there to show that nothing of the script stays.
  const std::string script =
      dir.Write(
             "emoji.sql",
             "insert into tsysparameter (l_serial_no, vc_value) values (1, 'a');\n"
             "insert into tsysparameter (l_serial_no, vc_value) values (2, '\xF0\x9F\x98\x80');\n")
          .string();
  IfdbResult r = Load(*db, script);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "statement 2 (line 2)")) << r.err;
  EXPECT_TRUE(Contains(r.err, "GBK")) << r.err;
  EXPECT_EQ(db->Value("select count(*) from tsysparameter"), "0");
}

TEST(IfdbLoad, FailsOnAMissingScript) {
  std::unique_ptr<SchemaDb> db = SchemaDb::Empty();
  // A successful init first leaves the unreadable path as the reason for the load to fail.
  ASSERT_EQ(Init(*db).status, 0);
  IfdbResult r = Load(*db, "/nonexistent/script.sql");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "cannot read")) << r.err;
}

}  // namespace
