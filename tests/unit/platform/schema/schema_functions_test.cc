// The schema on the backend this executable is built for: the database functions
// against hand-computed values, the catalog views under the module's fixed queries,
// and the tables and columns the module reads. The same cases run on SQLite and on
// PostgreSQL, so both backends answer alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "schema_test_env.h"
#include "support/temp_dir.h"

namespace {

// A NULL records a test failure and still returns 0, so the test runs on. The failure matters for
// the cases that expect 0: a NULL there does not pass as zero. Text goes through strtod because
// the two backends print reals differently, for example 0.10000000000000001 against 0.1, and only
// the parsed values can be compared.
double Number(const std::optional<std::string>& text) {
  if (!text.has_value()) {
    ADD_FAILURE() << "NULL where a number was expected";
    return 0;
  }
  return std::strtod(text->c_str(), nullptr);
}

// The call is the text of an SQL expression without the select. It also serves as the trace label
// when its result differs.
struct CallCase {
  const char* call;
  double expected;
};

// GoogleTest builds a new fixture object for each test, so each one gets its own database. That
// lets tests delete rows, change parameters or drop tables without disturbing one another. The
// expected numbers below rest on the rows of schema_functions.sql, so a change there has to be
// worked through here as well.
class SchemaFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = SchemaDb::Fresh();
    // FIXTURE_DIR has to be a string literal, since the compiler joins it to the file name.
    db_->Exec(ReadFile(FIXTURE_DIR "/schema_functions.sql"));
  }

  // A select without a from clause gives exactly one row, so the first field can be read directly.
  // A NULL result becomes a recorded failure through Number(), whereas SchemaDb::Value() would
  // throw and end the test.
  double Call(const std::string& expression) {
    return Number(db_->Query("select " + expression)[0][0]);
  }

  // The check is an EXPECT, so one wrong result does not hide the cases after it. EXPECT_DOUBLE_EQ
  // allows a distance of four representable doubles, which absorbs the rounding of sums such as
  // 0.0003 + 0.001 + 0.00002 when the backends add in a different order.
  void ExpectCalls(const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
      SCOPED_TRACE(c.call);
      EXPECT_DOUBLE_EQ(Call(c.call), c.expected);
    }
  }

  std::unique_ptr<SchemaDb> db_;
};

TEST_F(SchemaFunctions, InitDateIsTheSystemDate) {
  // Dates are integers of the form yyyymmdd and arrive as plain digits on both backends, so text
  // comparison is enough.
  EXPECT_EQ(db_->Value("select sf_init_date()"), "20160318");
  // The module compares dates with it.
  EXPECT_EQ(db_->Value("select count(*) from tassetday where l_date = sf_init_date()"), "2");
  // An empty table gives NULL and no error. Query() is used here because Value() throws on NULL. A
  // dropped table is a different case, tested in FunctionsFailWhenTheirTableIsGone.
  db_->Exec("delete from tsysteminfo");
  EXPECT_FALSE(db_->Query("select sf_init_date()")[0][0].has_value());
}

// The ratio is chosen in steps. Rows of the given account go before those of '-1', then the
// smallest broker number as text decides, and the larger of its buy and sell ratio is the result.
// For S001 on IF1603ZJ that is broker '1' with 0.13 and 0.11, so 0.13. Only a contract without
// rows reaches the system parameter.
TEST_F(SchemaFunctions, DepositRatioPrefersTheAccountThenTheSmallestBroker) {
  ExpectCalls({
      // S001's own rows beat '-1'; broker '1' beats '2'; max(0.13, 0.11).
      {"sf_get_deposit_ratio(1, 1, '1', 'IF1603ZJ', 'S001')", 0.13},
      // Brokers compare as text: '10' before '9'.
      {"sf_get_deposit_ratio(1, 1, '1', 'IF1603ZJ', 'S002')", 0.18},
      {"sf_get_deposit_ratio(1, 1, '1', 'IF1603ZJ', 'S999')", 0.12},
      {"sf_get_deposit_ratio(1, 1, '1', 'IF1603ZJ', null)", 0.12},
      // No direction given: the larger of buy 0.10 and sell 0.16.
      {"sf_get_deposit_ratio(1, 1, '1', 'IH1603ZJ', 'S001')", 0.16},
      // Fund, combination and investment type do not change the ratio.
      {"sf_get_deposit_ratio(99, 42, '3', 'IF1603ZJ', 'S001')", 0.13},
      // No row for the contract: parameter 60213 = 12 per cent.
      {"sf_get_deposit_ratio(1, 1, '1', 'IC1603ZJ', 'S001')", 0.12},
      {"sf_get_deposit_ratio(1, 1, '1', null, 'S001')", 0.12},
  });
}

// The parameter holds a percentage as text, so 15.5 gives 0.155. Surrounding blanks, a sign, an
// exponent and a bare leading or trailing point are accepted, but the whole text must be a number:
// 12abc gives 0 and not 0.12, so a parser that stops at the first bad character does not meet this
// test. The calls use IC1603ZJ because it has no ratio row, which is what leads the function to
// the parameter.
TEST_F(SchemaFunctions, DepositRatioFallbackReadsTheParameterAsANumber) {
  static const struct {
    const char* value;  // nullptr: SQL NULL
    double expected;
  } cases[] = {
      {"12", 0.12}, {" 15.5 ", 0.155}, {"1e1", 0.1}, {"+8", 0.08}, {".5", 0.005}, {"5.", 0.05},
      {"abc", 0},   {"12abc", 0},      {"", 0},      {".", 0},     {"1e", 0},     {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "NULL" : c.value);
    // A null pointer must not reach the std::string constructor, so it is written as the bare
    // keyword null, while the other values become quoted literals. They are pasted in without
    // escaping, so a new case must not contain a single quote.
    db_->Exec(std::string("update tsysparameter set vc_value = ") +
              (c.value == nullptr ? "null" : "'" + std::string(c.value) + "'") +
              " where l_serial_no = 60213");
    EXPECT_DOUBLE_EQ(Call("sf_get_deposit_ratio(1, 1, '1', 'IC1603ZJ', 'S001')"), c.expected);
  }
  // A missing parameter row counts like an unreadable value: the ratio is 0, not NULL.
  db_->Exec("delete from tsysparameter");
  EXPECT_DOUBLE_EQ(Call("sf_get_deposit_ratio(1, 1, '1', 'IC1603ZJ', 'S001')"), 0);
}

// The result is the value of one contract, price times multiplier, and not a bare price. The
// margin balance query relies on this when it subtracts l_multiple times a price from it. The
// settlement price goes first, then the latest price, then 0. Unknown contracts and null arguments
// also give 0, so sums built on the function do not turn into NULL. The fund and the investment
// type leave the result unchanged, as the last case shows.
TEST_F(SchemaFunctions, AvgPriceIsOneContractAtTheDaysSettlementPrice) {
  ExpectCalls({
      // Current tables for their date: 3050.5 x 300.
      {"sf_avg_price(1, 'IF1603ZJ', '1', 20160318)", 915150},
      // Not settled yet: the latest price, 2001.5 x 300.
      {"sf_avg_price(1, 'IH1603ZJ', '1', 20160318)", 600450},
      // Other dates from the history: 3010 x 300; unsettled 2999.75 x 300.
      {"sf_avg_price(1, 'IF1603ZJ', '1', 20160317)", 903000},
      {"sf_avg_price(1, 'IF1603ZJ', '1', 20160316)", 899925},
      // Neither a settlement nor a quote on the day.
      {"sf_avg_price(1, 'IF1603ZJ', '1', 20160315)", 0},
      {"sf_avg_price(1, 'IF1603ZJ', '1', 20160101)", 0},
      {"sf_avg_price(1, 'XX9999ZJ', '1', 20160318)", 0},
      {"sf_avg_price(1, null, '1', 20160318)", 0},
      {"sf_avg_price(1, 'IF1603ZJ', '1', null)", 0},
      {"sf_avg_price(99, 'IF1603ZJ', '3', 20160318)", 915150},
  });
}

// The fee is the trade balance (tenth argument) times the balance rates plus the share count
// (eighth argument) times the per-share rate. The thirteenth argument is the direction, '1' for
// buying and '2' for selling. A fund's own row goes before a security's own row, and that before
// the default, but a row counts only if it covers the direction. A null balance drops just its own
// part: 1000 x 0.001 = 1.0 remains. With no matching rate the fee is 0.
TEST_F(SchemaFunctions, FeeTotalAppliesTheMatchingRate) {
  ExpectCalls({
      // 10000 x (0.0003 + 0.00002).
      {"sf_fee_total(1, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '1')",
       3.2},
      // Selling adds the stamp tax: 10000 x (0.0003 + 0.001 + 0.00002).
      {"sf_fee_total(1, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '2')",
       13.2},
      // Fund 7's own rate: 10000 x (0.00025 + 0.00002).
      {"sf_fee_total(7, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '1')",
       2.7},
      // The security's own rate: 10000 x 0.0002.
      {"sf_fee_total(1, 2, '1', 'dummy', 'dummy', '1', '600000SS', 1000, 10, 10000, '1', '1', '1')",
       2.0},
      // The fund's row beats the security's row.
      {"sf_fee_total(7, 2, '1', 'dummy', 'dummy', '1', '600000SS', 1000, 10, 10000, '1', '1', '1')",
       2.7},
      // Fund 7 has no selling row: the default one.
      {"sf_fee_total(7, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '2')",
       13.2},
      // Per share: 10000 x 0.0003 + 1000 x 0.001.
      {"sf_fee_total(1, 2, '2', 'dummy', 'dummy', '1', '000001SZ', 1000, 10, 10000, '1', '1', '1')",
       4.0},
      {"sf_fee_total(1, 2, '2', 'dummy', 'dummy', '1', '000001SZ', 1000, 10, null, '1', '1', '1')",
       1.0},
      {"sf_fee_total(null, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', "
       "'1')",
       3.2},
      // No rate: direction 3, an unknown market, a stock type without rows.
      {"sf_fee_total(1, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '3')",
       0},
      {"sf_fee_total(1, 2, '9', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '1')",
       0},
      {"sf_fee_total(1, 2, '1', 'dummy', 'dummy', 'F', '510050SS', 1000, 10, 10000, '1', '1', '1')",
       0},
      // The futures form: 10000 x 300 x 0.000023, either direction.
      {"sf_fee_total(1, 2, '7', 'dummy', 'dummy', 'R', 'IF1603ZJ', 1000, 10, (10000 * 300), "
       "'4', '1', '1', 0, 0, 0, 1, '0')",
       69},
      {"sf_fee_total(1, 2, '7', 'dummy', 'dummy', 'R', 'IF1603ZJ', 1000, 10, (10000 * 300), "
       "'4', '1', '2', 0, 0, 0, 1, '0')",
       69},
      // Both forms agree on the same trade.
      {"sf_fee_total(1, 2, '1', 'dummy', 'dummy', '1', '600001SS', 1000, 10, 10000, '1', '1', '2', "
       "0, 0, 0, 0, '0')",
       13.2},
  });
}

// The module's daily fee query (getFeeRatio): both arities over table columns.
TEST_F(SchemaFunctions, FeeRatioQueryOfTheModuleRuns) {
  // The first half takes one security per stock type and market, the one with the greatest code,
  // and divides its fee on 10000 by 10000 to get a ratio. The second half does so for futures on
  // 10000 times the multiplier. The multiplier cancels out, so contracts with the same rate show
  // the same ratio. The closing order by 3 sorts the whole union by vc_inter_code, the third
  // column of both halves.
  const std::string sql =
      "select c_stock_type, c_market_no, vc_inter_code, "
      "sf_fee_total(1, 2, c_market_no, 'dummy', 'dummy', c_stock_type, vc_inter_code, 1000, 10, "
      "10000, "
      "'1', '1', '1') / 10000 as en_buy_direction, "
      "sf_fee_total(1, 2, c_market_no, 'dummy', 'dummy', c_stock_type, vc_inter_code, 1000, 10, "
      "10000, "
      "'1', '1', '2') / 10000 as en_Sale_direction "
      "from (select c_stock_type, max(vc_inter_code) as vc_inter_code, c_market_no from tstockinfo "
      "where c_market_no in ('1', '2') and c_stock_type in ('1', '2', 'F') "
      "group by c_stock_type, c_market_no) s "
      "union all "
      "select y.c_stock_type, y.c_market_no, x.vc_inter_code, "
      "sf_fee_total(1, 2, y.c_market_no, 'dummy', 'dummy', y.c_stock_type, x.vc_inter_code, 1000, "
      "10, "
      "(10000 * x.l_multiple), '4', '1', '1', 0, 0, 0, x.l_kind_no, '0') / (10000 * x.l_multiple), "
      "sf_fee_total(1, 2, y.c_market_no, 'dummy', 'dummy', y.c_stock_type, x.vc_inter_code, 1000, "
      "10, "
      "(10000 * x.l_multiple), '4', '1', '2', 0, 0, 0, x.l_kind_no, '0') / (10000 * x.l_multiple) "
      "from tfuturesinfo x join tstockinfo y on x.vc_inter_code = y.vc_inter_code "
      "where x.c_status in ('1', '2') order by 3";
  // The entries follow the sort by code, digits before letters. 600000SS shows two lookups in one
  // row: buying uses the security's own rate, 2 / 10000 = 0.0002, while selling falls back to the
  // default, 13.2 / 10000 = 0.00132.
  static const struct {
    const char* code;
    const char* market;
    double buy;
    double sell;
  } expected[] = {
      {"000001SZ", "2", 0.0004, 0},  // 4 / 10000; no selling rate in Shenzhen
      {"600000SS", "1", 0.0002, 0.00132},
      {"IF1603ZJ", "7", 0.000023, 0.000023},
      {"IH1603ZJ", "7", 0.000023, 0.000023},
  };
  std::vector<Row> rows = db_->Query(sql);
  // This has to stop the test on a mismatch, because the loop uses the row number as an index into
  // expected.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].code);
    EXPECT_EQ(rows[i][2], expected[i].code);
    EXPECT_EQ(rows[i][1], expected[i].market);
    EXPECT_DOUBLE_EQ(Number(rows[i][3]), expected[i].buy);
    EXPECT_DOUBLE_EQ(Number(rows[i][4]), expected[i].sell);
  }
}

// The module's margin balance query (GetFuturesBalance) over VASSETDAY.
TEST_F(SchemaFunctions, FuturesBalanceQueryAddsTheDaysProfit) {
  // The inner query sums the day's profit per date, fund and unit: amount, times +1 for position
  // flag '1' and -1 for other flags, times the contract value less the multiplier times a base
  // price. The base is the opening price for a position opened that day and the previous price for
  // an older one. The left join with coalesce keeps a unit without positions at its plain balance.
  // The argument is pasted into the in list, so it must be comma-separated numbers.
  auto balance = [&](const std::string& assets) {
    return db_->Query(
        "select sum(a.en_futures_balance + coalesce(b.en_dsyk, 0)) as en_total_balance "
        "from VASSETDAY a left join ("
        "select a.l_date, a.l_fund_id, a.l_asset_id, coalesce(sum(a.l_holding_amount * "
        "(case when a.c_position_flag = '1' then 1 else -1 end) * "
        "(sf_avg_price(a.l_fund_id, a.vc_inter_code, a.c_invest_type, a.l_date) - b.l_multiple * "
        "(case when a.l_open_date = a.l_date then a.en_open_price else b.en_pre_price end))), 0) "
        "as en_dsyk "
        "from tholdingdetail a join tfuturesinfo b on a.l_date = b.l_date and a.vc_inter_code = "
        "b.vc_inter_code "
        "join tstockinfo c on b.l_date = c.l_date and b.vc_inter_code = c.vc_inter_code "
        "group by a.l_date, a.l_fund_id, a.l_asset_id) b "
        "on a.l_date = b.l_date and a.l_fund_id = b.l_fund_id and a.l_asset_id = b.l_asset_id "
        "where a.l_date = sf_init_date() and a.l_asset_id in (" +
        assets + ")")[0][0];
  };
  // Unit 12: 1000000 + 2 x (915150 - 300 x 3020) - 1 x (915150 - 300 x 3040) = 1015150.
  // Unit 15: 500000 + (600450 - 300 x 2000) = 500450.
  EXPECT_DOUBLE_EQ(Number(balance("0, 12")), 1015150);
  EXPECT_DOUBLE_EQ(Number(balance("0, 15")), 500450);
  // The units simply add up: 1015150 + 500450 = 1515600. The 0 in the list matches no unit and
  // adds nothing.
  EXPECT_DOUBLE_EQ(Number(balance("0, 12, 15")), 1515600);
  // A sum over no rows is NULL. The coalesce inside the sum does not change that, since it is
  // evaluated per row and there is none, so a caller has to expect NULL for a list without a known
  // unit.
  EXPECT_FALSE(balance("0").has_value());
}

TEST_F(SchemaFunctions, AssetDayViewJoinsTheFund) {
  // Sorting by date descending and then by unit fixes the position of each row, which the
  // index-based checks below depend on.
  std::vector<Row> rows = db_->Query(
      "select l_date, l_fund_id, l_asset_id, vc_asset_name, en_futures_balance, en_total_asset "
      "from VASSETDAY order by l_date desc, l_asset_id");
  // A shorter result would make the indexes below run past the end, so the test stops here.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "20160318");
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[0][2], "12");
  EXPECT_EQ(rows[0][3], "unit 12");
  EXPECT_DOUBLE_EQ(Number(rows[0][4]), 1000000);
  EXPECT_DOUBLE_EQ(Number(rows[0][5]), 5250000);  // 250000 + 1000000 + 4000000
  EXPECT_EQ(rows[1][2], "15");
  EXPECT_EQ(rows[2][0], "20160317");
}

// A missing table has to surface as an error. The defaults of 0 or NULL are meant for missing
// rows, and if they also covered a broken schema, a wrong installation would look like a day
// without data.
TEST_F(SchemaFunctions, FunctionsFailWhenTheirTableIsGone) {
  static const struct {
    const char* table;
    const char* call;
  } cases[] = {
      {"tsysteminfo", "sf_init_date()"},
      {"tfuturedepositratio", "sf_get_deposit_ratio(1, 1, '1', 'IF1603ZJ', 'S001')"},
      {"tfuturesinfo", "sf_avg_price(1, 'IF1603ZJ', '1', 20160318)"},
      {"tfeerate",
       "sf_fee_total(1, 2, '1', 'd', 'd', '1', '600001SS', 1000, 10, 10000, '1', '1', '1')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // PostgreSQL refuses to drop a table that a view depends on unless cascade is given, and
    // SQLite has no such keyword. The drops add up over the loop, as all cases share one database.
    db_->Exec(std::string("drop table ") + c.table + (db_->IsPostgres() ? " cascade" : ""));
    // Both backends report a failed statement as std::runtime_error, whether it fails while being
    // prepared or while running.
    EXPECT_THROW(db_->Query(std::string("select ") + c.call), std::runtime_error);
  }
}

// --- Catalog names and the module's fixed queries -----------------------------------

class SchemaCatalog : public ::testing::Test {
 protected:
  // No fixture rows are loaded here. The tests see the bare result of the DDL and insert what they
  // need themselves.
  void SetUp() override { db_ = SchemaDb::Fresh(); }
  std::unique_ptr<SchemaDb> db_;
};

// The queries use Oracle's catalog names, and their literals are upper case, so the catalog views
// must return upper-case names on both backends. TCL_QUOTE_P0 is a partition: it has to appear in
// User_Tab_Partitions but count as 0 in user_tables.
TEST_F(SchemaCatalog, FixedQueriesOfTheModuleRun) {
  db_->Exec(
      "insert into kxuserpassword (vc_user_name, vc_password, l_user_type) "
      "values ('ifh_admin', '7E31BA8871B66EDB4DBC770B16F91B0D', 5)");
  // This user has another type, so the query for l_user_type = 5 has a row to leave out.
  db_->Exec(
      "insert into kxuserpassword (vc_user_name, vc_password, l_user_type) "
      "values ('reader', '00000000000000000000000000000000', 1)");
  static const struct {
    const char* sql;
    std::vector<Row> expected;
  } cases[] = {
      {"select count(*) tb_exist from user_tables where table_name='TCL_QUOTE'", {{"1"}}},
      {"select count(*) tb_exist from user_tables where table_name='TCL_QUOTE_P0'", {{"0"}}},
      {"select count(*) amount from User_Tab_Partitions where table_name='TCL_QUOTE'", {{"1"}}},
      {"select table_name, partition_name, high_value, partition_position from User_Tab_Partitions",
       {{"TCL_QUOTE", "TCL_QUOTE_P0", "20100101", "1"}}},
      {"select a.vc_user_name, a.vc_password from kxuserpassword a where a.l_user_type = 5",
       {{"ifh_admin", "7E31BA8871B66EDB4DBC770B16F91B0D"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Whole results are compared, so an additional row, another order or a NULL also fails.
    // Numbers are compared as text.
    EXPECT_EQ(db_->Query(c.sql), c.expected);
  }
}

TEST_F(SchemaCatalog, InstanceViewGivesTheServerVersion) {
  const std::string version = db_->Value("select VerSion from v$instance");
  if (db_->IsPostgres()) {
    // server_version_num MMmmmm (PostgreSQL 10 and later) reads as "MM.m".
    const long number = std::strtol(db_->Value("show server_version_num").c_str(), nullptr, 10);
    // For example, 150006 gives 150006 / 10000 = 15 and 150006 % 10000 = 6, so the view must show
    // 15.6, without the padding zeros.
    EXPECT_EQ(version, std::to_string(number / 10000) + "." + std::to_string(number % 10000));
  } else {
    EXPECT_EQ(version, db_->Value("select sqlite_version()"));
  }
}

// The set is compared in full, so a table added to or removed from the DDL needs the same change
// here. VASSETDAY is a view and therefore does not belong in the list.
TEST_F(SchemaCatalog, UserTablesListsTheSchemasTables) {
  static const std::set<std::string> kTables = {
      "KXUSERPASSWORD",
      "SG_PARTITIONS",
      "TASSET",
      "TASSETDAY",
      "TCL_HEDGINGMODEL",
      "TCL_HEDGINGSCHEME",
      "TCL_LONGHEDGESTOCK",
      "TCL_QUOTE",
      "TCOMBI",
      "TFEERATE",
      "TFUNDINFO",
      "TFUTUREDEPOSITRATIO",
      "TFUTURESINFO",
      "THISCL_HEDGINGSCHEME",
      "THISCL_LONGHEDGESTOCK",
      "THISFUTURESINFO",
      "THISINSTANCESTOCK",
      "THISSTOCKINFO",
      "THOLDINGDETAIL",
      "TINSTANCESTOCK",
      "TMARKETTRADEDAY",
      "TOPERATOR",
      "TSTOCKINFO",
      "TSYSPARAMETER",
      "TSYSTEMINFO",
  };
  // SQLite has no partition syntax, so this step is for PostgreSQL alone. The list expected
  // afterwards is the same.
  if (db_->IsPostgres()) {
    // A partition is no table of its own, as on the platform.
    db_->Exec(
        "create table tcl_quote_part1 partition of tcl_quote for values from (20100101) to "
        "(20100701)");
  }
  std::set<std::string> listed;
  // A NULL name would become an empty string, which is not in kTables, and so fail the comparison.
  for (const Row& row : db_->Query("select table_name from user_tables"))
    listed.insert(row[0].value_or(""));
  EXPECT_EQ(listed, kTables);
}

// Every column the module's queries name, table by table.
TEST_F(SchemaCatalog, TablesHoldTheColumnsTheModuleReads) {
  // The condition 1 = 0 returns no rows, but the database still has to resolve each name, so a
  // missing table or column makes the query throw even on empty tables.
  static const struct {
    const char* table;
    const char* columns;
  } cases[] = {
      {"tmarkettradeday", "l_date, vc_tradeday_type, c_trade_flag"},
      {"tsysteminfo", "l_init_date"},
      {"tcl_quote",
       "l_date, c_market_no, vc_report_code, vc_inter_code, c_stop_flag, en_yesterday_close_price, "
       "en_presettle_price, en_settle_price, en_open_price, en_close_price, en_high_price, "
       "en_low_price, "
       "l_market_deal_amount, en_market_deal_balance, l_total_amount, l_turnover_amount, "
       "c_stock_type"},
      {"thisstockinfo",
       "l_date, vc_inter_code, c_market_no, vc_report_code, c_stop_flag, en_yesterday_close_price, "
       "en_open_price, en_last_price, en_max_price, en_min_price, l_market_deal_amount, "
       "en_market_deal_balance, l_total_amount, l_turnover_amount, c_stock_type"},
      {"thisfuturesinfo",
       "l_date, vc_inter_code, vc_target_code, l_multiple, en_price, en_pre_price"},
      {"tstockinfo",
       "l_date, vc_inter_code, vc_report_code, c_market_no, c_stock_type, en_last_price, "
       "en_yesterday_close_price"},
      {"tfuturesinfo",
       "l_date, vc_inter_code, vc_target_code, l_multiple, c_status, l_kind_no, "
       "en_position_amount_pre, "
       "l_last_settlement_date, en_price, en_pre_price"},
      {"tfuturedepositratio",
       "vc_stockholder_id, en_ratio, en_sale_ratio, vc_inter_code, vc_broker_no"},
      {"tsysparameter", "l_serial_no, vc_value"},
      {"tcombi", "l_fund_id, l_combi_id, c_combi_status"},
      {"tfundinfo", "l_fund_id, l_org_id, l_dept_id"},
      {"toperator", "l_operator_no, l_org_id, l_dept_id"},
      {"tcl_hedgingscheme",
       "l_scheme_id, l_instance_id, vc_scheme_name, c_scheme_type, l_fund_id, vc_target_code, "
       "l_add_date, "
       "l_hedgingmodel, l_analysisalgorithm, en_target_beta, en_a, en_design_beta, en_alpha, "
       "c_scheme_status, c_future_type, l_add_operator"},
      {"thiscl_hedgingscheme", "l_date, l_scheme_id, l_instance_id"},
      {"tcl_hedgingmodel",
       "l_model_id, l_algorithm_id, vc_model_name, vc_algorithm_name, vc_dll_name, "
       "vc_function_name, "
       "l_function_type, c_use"},
      {"tinstancestock",
       "l_date, l_batch_serial_no, vc_inter_code, c_market_no, l_target_amount, l_current_amount, "
       "l_sale_amount, l_dividend_right_amount, en_begin_invest, en_begin_buy_invest, "
       "en_begin_total_profit, "
       "en_buy_balance, en_buy_fee, en_sale_balance, en_sale_fee, c_position_flag, "
       "en_shareout_right, "
       "vc_stockholder_id, l_asset_id, l_fund_id, l_basecombi_id, c_invest_type, en_acc_profit, "
       "en_pre_acc_profit"},
      {"thisinstancestock",
       "l_date, l_batch_serial_no, vc_inter_code, c_market_no, l_target_amount, l_current_amount, "
       "l_sale_amount, l_dividend_right_amount, en_begin_invest, en_begin_buy_invest, "
       "en_begin_total_profit, "
       "en_buy_balance, en_buy_fee, en_sale_balance, en_sale_fee, c_position_flag, "
       "en_shareout_right, "
       "vc_stockholder_id, l_asset_id, l_fund_id, l_basecombi_id, c_invest_type, en_acc_profit, "
       "en_pre_acc_profit"},
      {"tcl_longhedgestock",
       "l_date, l_scheme_id, vc_report_code, c_market_no, l_hedge_amount, l_unfinished_amount, "
       "l_todaybuy_amount, en_designed_cost, en_real_cost, en_pre_virtualprofit"},
      {"thiscl_longhedgestock",
       "l_date, l_scheme_id, vc_report_code, c_market_no, l_hedge_amount, l_unfinished_amount, "
       "l_todaybuy_amount, en_designed_cost, en_real_cost, en_virtualprofit, en_pre_virtualprofit"},
      {"tholdingdetail",
       "l_date, l_fund_id, l_asset_id, vc_inter_code, l_holding_amount, c_position_flag, "
       "c_invest_type, "
       "l_open_date, en_open_price"},
      {"VASSETDAY", "l_date, l_fund_id, l_asset_id, en_futures_balance"},
      {"kxuserpassword", "vc_user_name, vc_password, l_user_type"},
      {"User_Tab_Partitions", "table_name, partition_name, high_value, partition_position"},
      {"user_tables", "table_name"},
      {"v$instance", "version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // The expectation catches the exception, so one missing column does not keep the remaining
    // tables from being checked.
    EXPECT_NO_THROW(
        db_->Query(std::string("select ") + c.columns + " from " + c.table + " where 1 = 0"));
  }
}

// l_ integer, en_ double, c_ one character, vc_ text, on every table.
TEST_F(SchemaCatalog, ColumnTypesFollowTheirPrefix) {
  // Both variants return table, column, type and character length in that order, so one loop can
  // read either. SQLite reports the type as the DDL spells it and has no length to offer, hence
  // the constant 0. On PostgreSQL the table type leaves out views, and the pattern leaves out
  // partitions of tcl_quote while keeping tcl_quote itself.
  const std::string sql =
      db_->IsPostgres()
          ? "select c.table_name, c.column_name, c.data_type, coalesce(c.character_maximum_length, "
            "0) "
            "from information_schema.columns c join information_schema.tables t "
            "on t.table_schema = c.table_schema and t.table_name = c.table_name "
            "where c.table_schema = current_schema() and t.table_type = 'BASE TABLE' "
            "and c.table_name not like 'tcl_quote_p%'"
          : "select m.name, p.name, p.type, 0 from sqlite_master m, pragma_table_info(m.name) p "
            "where m.type = 'table'";
  static const struct {
    const char* prefix;
    std::set<std::string> postgres;
    std::set<std::string> sqlite;
  } kRules[] = {
      {"l_", {"integer", "bigint"}, {"INTEGER"}},
      {"en_", {"double precision"}, {"REAL"}},
      {"c_", {"character"}, {"TEXT"}},
      {"vc_", {"character varying"}, {"TEXT"}},
  };
  size_t checked = 0;
  for (const Row& row : db_->Query(sql)) {
    const std::string column = row[1].value_or("");
    for (const auto& rule : kRules) {
      // rfind with position 0 tests only the start of the name. A vc_ column is therefore not
      // taken for a c_ column, and at most one rule applies to a column. Names with none of the
      // prefixes are skipped and not counted.
      if (column.rfind(rule.prefix, 0) != 0) continue;
      SCOPED_TRACE(row[0].value_or("") + "." + column);
      const std::string type = row[2].value_or("");
      const std::set<std::string>& allowed = db_->IsPostgres() ? rule.postgres : rule.sqlite;
      EXPECT_TRUE(allowed.count(type) > 0) << type;
      // The type name character alone says nothing about the length, so the single character is
      // checked separately. SQLite's TEXT carries no length to check.
      if (db_->IsPostgres() && std::string(rule.prefix) == "c_") {
        EXPECT_EQ(row[3], "1");
      }
      ++checked;
    }
  }
  // Without a lower bound, a catalog query that returned nothing would pass, because the loop
  // would have nothing to reject.
  EXPECT_GT(checked, 200u);
}

#ifdef IFHEDGE_TEST_BACKEND_POSTGRES
// The name of every column of every table and view, lower case ("table.column").
std::set<std::string> ColumnNames(SchemaDb& db) {
  // PostgreSQL folds unquoted names to lower case while SQLite keeps the spelling of the DDL, so
  // the table name is lowered for SQLite. Its column names are taken as written and must already
  // be lower case to match. Views are included on both sides, and partitions are left out because
  // SQLite has no counterpart for them.
  const char* sql =
      db.IsPostgres()
          ? "select table_name || '.' || column_name from information_schema.columns "
            "where table_schema = current_schema() and table_name not like 'tcl_quote_p%'"
          : "select lower(m.name) || '.' || p.name from sqlite_master m, pragma_table_info(m.name) "
            "p "
            "where m.type in ('table', 'view')";
  std::set<std::string> names;
  for (const Row& row : db.Query(sql)) names.insert(row[0].value_or(""));
  return names;
}

// The two DDL files are written by hand; this keeps them column for column alike.
// Built into the PostgreSQL executable only, which has the cluster.
TEST(SchemaBackends, HoldTheSameColumns) {
  // Both backends are named explicitly here, since the default argument would give the built one
  // twice.
  std::unique_ptr<SchemaDb> sqlite = SchemaDb::Fresh(SchemaDb::Backend::kSqlite);
  std::unique_ptr<SchemaDb> postgres = SchemaDb::Fresh(SchemaDb::Backend::kPostgres);
  const std::set<std::string> names = ColumnNames(*sqlite);
  EXPECT_EQ(names, ColumnNames(*postgres));
  // Two empty sets would also be equal, so the comparison counts only if a plausible number of
  // columns was found.
  EXPECT_GT(names.size(), 200u);
}
#endif

}  // namespace
