// The module's database bridge against a real query library and database: connection,
// fetches, bound parameters, reconnection and the quote import with its partitions.
// The tests share one connection per process, as the module does.
#include <gtest/gtest.h>

#include <string>

#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "db_env.h"
#include "infra/result_set.h"
#include "support/pg_cluster.h"

namespace {

CQryContext* Ctx() { return CQrySQL::GetDefaultContext(); }

class DbBridgeTest : public testing::Test {
 protected:
  // In SetUp, not SetUpTestSuite: a broken database must fail the tests, not skip them.
  void SetUp() override {
    ASSERT_NO_THROW(DbEnv::Get());
    ASSERT_EQ(CQrySQL::Connect(Ctx()), 0);
    // Cleared after Connect(), so the line counts in a test cover only what that test caused, not
    // the messages of the first connection.
    DbEnv::Get().host.lines.clear();
  }

  // The one value a query answers.
  static std::string Scalar(const std::string& sql, const SqlParams& params = {}) {
    // A failed query is only a non-fatal failure here; the test goes on with whatever the result
    // set holds, "(no row)" when it has no first field.
    ResultSet rs;
    std::string error;
    EXPECT_EQ(QueryRows(sql, params, rs, error), 0) << error;
    const FieldValue* v = rs.FieldByIndex(0);
    return v != nullptr ? v->AsString() : "(no row)";
  }
  // std::stoi throws on "(no row)", so a count that cannot be read ends the test instead of
  // passing as a number.
  static int QuoteRows() { return std::stoi(Scalar("select count(*) from tcl_quote")); }

  // A complete row with fixed figures; only the date and code vary. The report code is the code
  // without its suffix, 600001 for 600001SS. The import test reads back the close price 10.75 and
  // the amount 1200.
  static QuoteRow Row(const std::string& date, const std::string& code) {
    QuoteRow r;
    r.lDate = date;
    r.vcInterCode = code;
    r.cMarketNo = "1";
    r.vcReportCode = code.substr(0, 6);
    r.cStopFlag = "0";
    r.enYesterdayClosePrice = "10.5";
    r.enPresettlePrice = "0";
    r.enOpenPrice = "10.6";
    r.enClosePrice = "10.75";
    r.enSettlePrice = "0";
    r.enLowPrice = "10.4";
    r.enHighPrice = "10.9";
    r.lMarketDealAmount = "1200";
    r.enMarketDealBalance = "12900.5";
    r.lTotalAmount = "0";
    r.lTurnoverAmount = "0";
    r.cStockType = "0";
    return r;
  }
};

TEST_F(DbBridgeTest, ConnectsOnceAndEncryptsThePlainPassword) {
  const std::string config = DbEnv::Get().dir.Read("if-config.xml");
  EXPECT_EQ(config.find(kAppPassword), std::string::npos) << config;
  const std::size_t open = config.find("<password>");
  ASSERT_NE(open, std::string::npos);
  // "<password>" is 10 characters long, so the cipher starts at open + 10 and, being 32
  // characters, ends where the closing tag starts, at open + 42. A shorter cipher would pull '<'
  // into this piece and fail the digit check.
  const std::string cipher = config.substr(open + 10, 32);
  EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cipher;
  EXPECT_EQ(config.substr(open + 42, 11), "</password>");

  EXPECT_EQ(CQrySQL::Connect(Ctx()), 0);  // already connected: nothing happens
  EXPECT_EQ(DbEnv::Get().host.CountLines("开始连接数据库!"), 0);
  if (DbEnv::Get().postgres) {
    EXPECT_EQ(Scalar("select current_user"), DbEnv::Get().adminUser);
  }
}

TEST_F(DbBridgeTest, ReadsAnswersThroughResultSet) {
  ResultSet rs;
  std::string error;
  // The bound text holds markup characters and quotes that must come back unchanged. Two columns
  // are both named code, to pin down which one a lookup by name finds.
  ASSERT_EQ(QueryRows("select cast(? as varchar(40)) as code, null as code, 2.5 as price, 7 as amount",
                      {"a<b & 'c'"}, rs, error),
            0)
      << error;
  ASSERT_FALSE(rs.IsEof());
  EXPECT_EQ(rs.FieldByIndex(0)->AsString(), "a<b & 'c'");
  EXPECT_EQ(rs.FieldByIndex(1)->AsString(), "");
  EXPECT_EQ(rs.FieldByName("code")->AsString(), "a<b & 'c'");  // first of the two wins
  // The column is named price: lookup by name ignores case.
  EXPECT_DOUBLE_EQ(rs.FieldByName("PRICE")->AsReal(), 2.5);
  EXPECT_EQ(rs.FieldByName("amount")->AsInteger(), 7);
}

TEST_F(DbBridgeTest, MissingTableFailsWithoutReconnect) {
  // The starting text shows that a failed Fetch() overwrites the answer with the error.
  std::string answer = "unchanged";
  EXPECT_EQ(CQrySQL::Fetch("select * from no_such_table", Ctx(), answer), -1);
  EXPECT_NE(answer, "unchanged");
  EXPECT_NE(answer.find("no_such_table"), std::string::npos) << answer;
  EXPECT_EQ(DbEnv::Get().host.CountLines("重新连接"), 0);
}

TEST_F(DbBridgeTest, BoundParametersAreData) {
  // Pasted into the statement, the quotes would end the literal early and the question marks would
  // read as further placeholders; bound, each must be stored as it stands.
  static const char* const texts[] = {
      "O'Brien", "x'); drop table tcl_quote; --", "? and ?", "' or '1'='1", "中文名称",
  };
  std::string message;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(CQrySQL::Execute(Ctx(),
                               "insert into kxuserpassword (vc_user_name, vc_password, "
                               "l_user_type) values (?, ?, 9)",
                               {text, "p"}, message),
              0)
        << message;
    // Looks the text up through a binding as well. Exactly 1 also shows that "' or '1'='1" matches
    // its own row and not the ones inserted before it.
    EXPECT_EQ(Scalar("select count(*) from kxuserpassword where vc_user_name = ?", {text}), "1");
  }
  // Takes back all five inserts at once, which also shows that Execute() had not committed them.
  // The user type 9 is what finds them again.
  CQrySQL::Rollback(Ctx());
  EXPECT_EQ(Scalar("select count(*) from kxuserpassword where l_user_type = 9"), "0");
  EXPECT_GE(QuoteRows(), 1);  // still there
}

#ifdef IFHEDGE_TEST_BACKEND_POSTGRES
// Only a server can drop the connection under the module.
TEST_F(DbBridgeTest, ReconnectsAfterTheServerDropsTheConnection) {
  // The backend pid identifies the session: it names the one to end and, compared at the end of
  // the test, proves that a new one took its place.
  const std::string pid = Scalar("select pg_backend_pid()");
  PgCluster::Get()->Exec(DbEnv::Get().pgDatabase, "select pg_terminate_backend(" + pid + ")");
  std::string answer;
  // A single call has to succeed: the bridge notices the lost session, reconnects and runs the
  // query again without the caller's help.
  ASSERT_EQ(CQrySQL::Fetch("select 42 as answer", Ctx(), answer), 0) << answer;
  ResultSet rs;
  rs.Parse(answer);
  EXPECT_EQ(rs.FieldByName("answer")->AsInteger(), 42);
  EXPECT_EQ(DbEnv::Get().host.CountLines("重新连接数据库已成功!"), 1);
  EXPECT_NE(Scalar("select pg_backend_pid()"), pid);
}
#endif

// One scenario, in order: the importer counts the partitions when it is created.
TEST_F(DbBridgeTest, ImportsQuotesAndAddsPartitions) {
  std::string message;
  for (const char* sql : {"alter table tcl_quote add partition TCL_QUOTE_PART1 VALUES LESS THAN (20100701)",
                          "alter table tcl_quote add partition TCL_QUOTE_PART2 VALUES LESS THAN (20110101)"}) {
    ASSERT_EQ(CQrySQL::Execute(Ctx(), sql, message), 0) << message;
  }
  CQuoteImport* importer = CQuoteImport::GetInstance();
  ASSERT_EQ(importer->PartitionCount(), 3);

  EXPECT_EQ(importer->ImportData(), 0);  // empty queue

  importer->AddData(Row("20111115", "600001SS"));
  // AddData() itself extends the table, before any import. The last bound above is 20110101; in
  // the same half-year steps it takes two more, 20110701 and 20120101, to cover 20111115, so 3
  // becomes 5.
  EXPECT_EQ(importer->PartitionCount(), 5);
  // Asks the database, so the new partition is known to exist there and not just in the importer's
  // count.
  EXPECT_EQ(Scalar("select count(*) from User_Tab_Partitions where partition_name = ?",
                   {"TCL_QUOTE_PART4"}),
            "1");
  // The same date already has its partition, so the count stays at 5.
  importer->AddData(Row("20111115", "600002SS"));
  EXPECT_EQ(importer->PartitionCount(), 5);
  importer->AddData(Row("20090105", "600000SS"));  // the fixture's row: replaced
  ASSERT_EQ(importer->QueuedRows(), 3u);

  const int before = QuoteRows();
  EXPECT_EQ(importer->ImportData(), 0);
  EXPECT_EQ(importer->QueuedRows(), 0u);
  // Three rows were queued but the table grows by two, because 600000SS on 20090105 takes the
  // place of the row already there.
  EXPECT_EQ(QuoteRows(), before + 2);
  EXPECT_EQ(Scalar("select en_close_price from tcl_quote where vc_inter_code = ? and l_date = ?",
                   {"600000SS", "20090105"}),
            "10.75");
  EXPECT_EQ(Scalar("select l_market_deal_amount from tcl_quote where vc_inter_code = ? and "
                   "l_date = ?",
                   {"600000SS", "20090105"}),
            "1200");

  // A refused batch is rolled back and dropped; the next one is written alone.
  QuoteRow refused = Row("20111116", "600004SS");
  // Only this field differs from a row that imports, so the refusal comes from it.
  refused.cMarketNo.clear();  // required
  importer->AddData(refused);
  EXPECT_NE(importer->ImportData(), 0);
  EXPECT_EQ(QuoteRows(), before + 2);
  // The queue is emptied on failure too; a refused row left in it would make the next batch fail
  // as well.
  EXPECT_EQ(importer->QueuedRows(), 0u);
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CQuoteImport::ImportData]导入时出现错误！"), 1);
  importer->AddData(Row("20111116", "600003SS"));
  EXPECT_EQ(importer->ImportData(), 0);
  // The two rows of the first batch and this one; the refused 600004SS of the same date is not
  // among them.
  EXPECT_EQ(QuoteRows(), before + 3);
  EXPECT_EQ(Scalar("select en_close_price from tcl_quote where vc_inter_code = ? and l_date = ?",
                   {"600003SS", "20111116"}),
            "10.75");
}

}  // namespace
