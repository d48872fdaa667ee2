// Quote series and weighted portfolios on the market-data fixture. Expected yields
// and statistics were computed from the fixture's prices with Python, each day's
// portfolio yield as sum(amount * close) / sum(amount * previous close) - 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "db/quote_import.h"
#include "db_env.h"
#include "infra/result_set.h"
#include "marketdata/base_data_analysis.h"
#include "marketdata/base_data_combi.h"

namespace {

// 20160115 down to 20160104.
const std::vector<double> kPortfolioYields = {
    -0.0011349127535820683, -0.025034578146611343, 0.0068936703572174641, -0.021130120646172722,
    -0.013647976334543498, -0.0064791931066729008, -0.020863309352517987, 0.013724060200225419,
    -0.023311532733277213, 0.012921422012331103};
// Same order as kPortfolioYields, so index 0 is 20160115 in both and the two series pair up day by
// day.
const std::vector<double> kIndexYields = {
    0.0098496240601504224, -0.0015539723888384335, 0.026680471487734923, 0.020398212108898806,
    -0.0026277257752443987, 0.0047946195173854218, 0.0056619426566479171, 0.011718541169929578,
    -0.011175251628182409, 0.032858312858312894};
// Slope of the portfolio's yields (y) on the index's yields (x).
constexpr double kBeta = 0.74639597266298596;
// Mean portfolio yield minus beta times mean index yield: -0.007806 - 0.746396 * 0.009660 =
// -0.015017.
constexpr double kAlpha = -0.015016788480707699;
constexpr double kCorr = 0.6751982342632864;
// Residual standard error with n - 2 degrees of freedom: for these 10 days, sqrt(0.001129 / 8) =
// 0.01188.
constexpr double kSe = 0.011879475821673086;

constexpr const char* kTwoStocks =
    "<stocks><stock code='600000SS' amount='600' /><stock code='600036SS' amount='300' />"
    "<stock code='600000SS' amount='400' /></stocks>";

// The tests share the CBaseDataAnalysis singleton, which holds the sample window and the loaded
// quotes. SetUp sets the ten-day window before each test and TearDown clears the singleton, so
// that one test's quotes do not serve the next.
class PortfolioTest : public testing::Test {
 protected:
  // In SetUp, not SetUpTestSuite: a broken database must fail the tests, not skip them.
  void SetUp() override {
    ASSERT_NO_THROW(DbEnv::Get());
    ASSERT_EQ(CQrySQL::Connect(CQrySQL::GetDefaultContext()), 0);
    SetWindow(20160104, 20160115);
  }
  void TearDown() override { CBaseDataAnalysis::GetInstance()->Clear(); }

  // Returns void because ASSERT_EQ needs it. In a test body a failure here is recorded but ends
  // only this helper, not the test.
  static void SetWindow(int begin, int end) {
    std::string message;
    ASSERT_EQ(CBaseDataAnalysis::GetInstance()->SetSampleDays(begin, end, message), 0) << message;
  }
  // Depends on the current window, so a portfolio must be built after SetWindow to get the right
  // length.
  static int Days() { return CBaseDataAnalysis::GetInstance()->GetSampleDayCount(); }
  // For queries that give one row with a number in the first column. EXPECT_EQ is used since
  // ASSERT_EQ cannot return from a function with a result.
  static int Count(const std::string& sql) {
    ResultSet rs;
    std::string error;
    EXPECT_EQ(QueryRows(sql, {}, rs, error), 0) << error;
    return rs.FieldByIndex(0)->AsInteger();
  }
};

TEST_F(PortfolioTest, YieldsAndStatisticsOfTwoStocks) {
  CBaseDataCombi combi(Days(), 0, 0);
  std::string message;
  ASSERT_EQ(combi.InitPowerCombi(kTwoStocks, "000300SS", message), 0) << message;
  // An empty message means that no security lacked a day; missing days would be listed here.
  EXPECT_EQ(message, "");
  ASSERT_EQ(combi.Members().size(), 2u);
  EXPECT_EQ(combi.Members().at("600000SS")->Amount(), 1000);  // listed twice: summed
  for (std::size_t i = 0; i < kPortfolioYields.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(combi.Yields()[i], kPortfolioYields[i], 1e-15);
    EXPECT_NEAR(combi.IndexYields()[i], kIndexYields[i], 1e-15);
  }
  double beta = 0, corr = 0, alpha = 0, regressionBeta = 0, se = 0;
  ASSERT_EQ(combi.GetCombiBeta(beta, message), 0);
  ASSERT_EQ(combi.GetCombiCorr(corr, message), 0);
  // Regression yields its own beta beside GetCombiBeta's; both are held against the same constant
  // so that the two paths cannot drift apart.
  ASSERT_EQ(combi.GetCombiLinearRegression(alpha, regressionBeta, se, message), 0);
  EXPECT_NEAR(beta, kBeta, 1e-12);
  EXPECT_NEAR(regressionBeta, kBeta, 1e-12);
  EXPECT_NEAR(alpha, kAlpha, 1e-14);
  EXPECT_NEAR(corr, kCorr, 1e-12);
  EXPECT_NEAR(se, kSe, 1e-14);
}

// Makes one security's history rows invisible to the module until the scope ends.
class HiddenHistory {
 public:
  // Renames the code to a fixed marker. Only one object may live at a time: with two, the first
  // destructor would give both securities' rows its own code.
  explicit HiddenHistory(std::string code) : code_(std::move(code)) {
    DbEnv::Get().Exec("update thisstockinfo set vc_inter_code = 'hidden' where vc_inter_code = '" +
                      code_ + "'");
  }
  // Runs on an early return from a failed ASSERT as well, so the history table is restored for
  // later tests.
  ~HiddenHistory() {
    DbEnv::Get().Exec("update thisstockinfo set vc_inter_code = '" + code_ +
                      "' where vc_inter_code = 'hidden'");
  }

 private:
  std::string code_;
};

// Checks the prices along with the key, so a count of 1 proves that the row exists and carries the
// history's values.
const char* const kQuoteOf600036On20160106 =
    "select count(*) from tcl_quote where vc_inter_code = '600036SS' and l_date = 20160106 "
    "and en_yesterday_close_price = 18.01 and en_close_price = 18.4";

// 600036SS lacks 20160106 in tcl_quote: the history table fills it, the row is
// written into tcl_quote once, and the next request no longer needs the history.
TEST_F(PortfolioTest, BackFillsFromHistoryOnce) {
  DbEnv::Get().Exec("delete from tcl_quote where vc_inter_code = '600036SS' and l_date = 20160106");
  {
    // Building the portfolio is what triggers the back-fill. The block destroys it before the
    // singleton is cleared below.
    CBaseDataCombi combi(Days(), 0, 0);
    std::string message;
    ASSERT_EQ(combi.InitPowerCombi(kTwoStocks, "000300SS", message), 0) << message;
  }
  EXPECT_EQ(Count(kQuoteOf600036On20160106), 1);
  // Nothing left in the queue: InitPowerCombi has already had the back-filled row written out.
  EXPECT_EQ(CQuoteImport::GetInstance()->QueuedRows(), 0u);

  HiddenHistory hidden("600036SS");
  // Drops the quotes in memory, so that the second portfolio must read the database. The window
  // has to be set again before Days() is called.
  CBaseDataAnalysis::GetInstance()->Clear();
  SetWindow(20160104, 20160115);
  CBaseDataCombi again(Days(), 0, 0);
  std::string message;
  ASSERT_EQ(again.InitPowerCombi(kTwoStocks, "000300SS", message), 0) << message;
  // Days run from the newest: 15, 14, 13, 12, 11, 8, 7, then 6 January at index 7.
  EXPECT_NEAR(again.Yields()[7], kPortfolioYields[7], 1e-15);  // 20160106
}

// A stored row whose two prices are 0 counts as missing; its back-fill replaces it
// instead of failing the batch on the key, and the other back-filled rows of the
// batch are written with it.
TEST_F(PortfolioTest, BackFillReplacesARowWithoutPrices) {
  DbEnv& env = DbEnv::Get();
  env.Exec("delete from tcl_quote where vc_inter_code = '600036SS' and l_date = 20160106");
  // Occupies the key of the deleted row with zero prices, so a plain insert of the back-fill would
  // collide with it.
  env.Exec("insert into tcl_quote (l_date, c_market_no, vc_report_code, vc_inter_code, "
           "en_yesterday_close_price, en_close_price, c_stock_type) "
           "values (20160106, '1', '600036', '600036SS', 0, 0, '1')");
  // A second gap, in another security, puts an ordinary row into the same batch as the replaced
  // one.
  env.Exec("delete from tcl_quote where vc_inter_code = '600000SS' and l_date = 20160107");
  const std::string probe600000 =
      "select count(*) from tcl_quote where vc_inter_code = '600000SS' and l_date = 20160107";
  {
    CBaseDataCombi combi(Days(), 0, 0);
    std::string message;
    ASSERT_EQ(combi.InitPowerCombi(kTwoStocks, "000300SS", message), 0) << message;
    for (std::size_t i = 0; i < kPortfolioYields.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(combi.Yields()[i], kPortfolioYields[i], 1e-15);
    }
  }
  EXPECT_EQ(Count(kQuoteOf600036On20160106), 1);
  // Counts without the prices: together with the check above, this shows that the zero row is gone
  // and not merely joined by a second one.
  EXPECT_EQ(Count("select count(*) from tcl_quote where vc_inter_code = '600036SS' and "
                  "l_date = 20160106"),
            1);
  EXPECT_EQ(Count(probe600000), 1);
  EXPECT_EQ(CQuoteImport::GetInstance()->QueuedRows(), 0u);
}

// A batch the database refuses is logged once with its rows and dropped, so that it
// cannot hold back the imports after it.
TEST_F(PortfolioTest, APoisonedBatchDoesNotBlockTheNextOne) {
  DbEnv& env = DbEnv::Get();
  // Log lines of earlier tests would otherwise be counted below.
  env.host.lines.clear();
  QuoteRow bad;  // c_market_no is required
  bad.lDate = "20160108";
  bad.vcInterCode = "POISON";
  bad.enClosePrice = "1";
  CQuoteImport* importer = CQuoteImport::GetInstance();
  importer->AddData(bad);
  ASSERT_EQ(importer->QueuedRows(), 1u);
  EXPECT_NE(importer->ImportData(), 0);
  EXPECT_EQ(importer->QueuedRows(), 0u);
  EXPECT_EQ(env.host.CountLines("[CQuoteImport::ImportData]导入时出现错误！"), 1);
  EXPECT_EQ(env.host.CountLines("POISON@20160108"), 1);

  // Keeps the date and close price of the refused row and adds the market number it lacked, under
  // another code.
  QuoteRow good = bad;
  good.vcInterCode = "GOOD";
  good.cMarketNo = "1";
  good.vcReportCode = "GOOD";
  importer->AddData(good);
  EXPECT_EQ(importer->ImportData(), 0);
  EXPECT_EQ(Count("select count(*) from tcl_quote where vc_inter_code = 'GOOD' and l_date = 20160108"), 1);
  EXPECT_EQ(Count("select count(*) from tcl_quote where vc_inter_code = 'POISON'"), 0);
  EXPECT_EQ(env.host.CountLines("POISON@20160108"), 1);  // named once, not offered again
}

TEST_F(PortfolioTest, MissingDaysListIndexFirstThenMembersInCodeOrder) {
  SetWindow(20160106, 20160108);
  CBaseDataCombi combi(Days(), 0, 0);
  std::string message;
  // Result 100 reports missing days, with message listing them as code (c) and date (d), newest
  // first. The index lacks all three days, 000001SZ only 20160107, and 600000SS none.
  EXPECT_EQ(combi.InitPowerCombi(
                "<stocks><stock code='600000SS' amount='1'/><stock code='000001SZ' amount='1'/></stocks>",
                "NOINDEX", message),
            100);
  EXPECT_EQ(message,
            "<stocks><stock c='NOINDEX' d='20160108'/><stock c='NOINDEX' d='20160107'/>"
            "<stock c='NOINDEX' d='20160106'/><stock c='000001SZ' d='20160107'/></stocks>");
  // One missing day out of three is enough to remove a member, while the complete one stays.
  EXPECT_EQ(combi.Members().count("000001SZ"), 0u);  // dropped
  EXPECT_EQ(combi.Members().count("600000SS"), 1u);
}

TEST_F(PortfolioTest, InputErrorsAndEmptyPortfolio) {
  std::string message;
  CBaseDataCombi noIndex(Days(), 0, 0);
  EXPECT_EQ(noIndex.InitPowerCombi(kTwoStocks, "", message), -1);
  EXPECT_EQ(message, "传入指数为空");
  double beta = 0;
  EXPECT_EQ(noIndex.GetCombiBeta(beta, message), -1);  // never weighted
  EXPECT_EQ(message, "非权重组合不能计算组合的beta值");

  CBaseDataCombi noList(Days(), 0, 0);
  EXPECT_EQ(noList.InitPowerCombi("", "000300SS", message), -1);
  EXPECT_EQ(message, "传入证券列表有误");

  // A well-formed list without stocks is accepted, unlike the empty string above, and gives zero
  // yields and statistics.
  CBaseDataCombi empty(Days(), 0, 0);
  ASSERT_EQ(empty.InitPowerCombi("<stocks></stocks>", "000300SS", message), 0) << message;
  // Start at 1 so that the zeros expected below prove the calls wrote their results.
  double corr = 1, alpha = 1, b = 1, se = 1;
  ASSERT_EQ(empty.GetCombiBeta(beta, message), 0);
  ASSERT_EQ(empty.GetCombiCorr(corr, message), 0);
  ASSERT_EQ(empty.GetCombiLinearRegression(alpha, b, se, message), 0);
  for (double y : empty.Yields()) EXPECT_EQ(y, 0);
  EXPECT_EQ(beta, 0);
  EXPECT_EQ(corr, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(se, 0);
}

// amount 1000; closes 10.0 and 8.0, previous closes 8.0 and 8.0.
TEST_F(PortfolioTest, MarketValuesWalkBackThroughPreviousCloses) {
  // A reference into the singleton: the holding built below for the same code works from the
  // prices set through it.
  StockQuote& quote = CBaseDataAnalysis::GetInstance()->GetStockQuote("TESTMV");
  // The first call gives -1 because the quote did not yet cover the range; the same request then
  // gives 0.
  ASSERT_EQ(CBaseDataStock::ReserveQuote(quote, 1, 2, 2), -1);
  EXPECT_EQ(CBaseDataStock::ReserveQuote(quote, 1, 2, 2), 0);  // covered: kept
  ASSERT_EQ(CBaseDataStock::SetQuote(quote, 0, 8.0, 10.0), 0);
  ASSERT_EQ(CBaseDataStock::SetQuote(quote, 1, 8.0, 8.0), 0);
  // Two days are reserved, so only indexes 0 and 1 are accepted.
  EXPECT_EQ(CBaseDataStock::SetQuote(quote, 2, 1, 1), -1);
  CBaseDataStock holding("TESTMV", 2);
  holding.AddAmount(1000);
  holding.CalcMarketValue();
  // Day 0 is worth 1000 * 10.0 = 10000, and 10000 * 8.0 / 10.0 = 8000 at its previous close, which
  // is also day 1's closing value.
  EXPECT_DOUBLE_EQ(holding.GetCloseMarketValue(0), 10000);
  EXPECT_DOUBLE_EQ(holding.GetCloseMarketValue(1), 8000);
  EXPECT_DOUBLE_EQ(holding.GetYesterdayMarketValue(0), 8000);
  EXPECT_DOUBLE_EQ(holding.GetYesterdayMarketValue(1), 8000);
  // A day outside the range reads as 0, on either side.
  EXPECT_EQ(holding.GetCloseMarketValue(2), 0);
  EXPECT_EQ(holding.GetYesterdayMarketValue(-1), 0);
  // 10.0 / 8.0 - 1.
  EXPECT_DOUBLE_EQ(quote.yield[0], 0.25);

  // One zero price does not make the day missing, but the yield is set to 0 since there is nothing
  // to divide by.
  ASSERT_EQ(CBaseDataStock::SetQuote(quote, 0, 0.0, 12.5), 0);  // no previous close
  EXPECT_EQ(quote.yield[0], 0);
  EXPECT_FALSE(quote.IsMissing(0));
  ASSERT_EQ(CBaseDataStock::SetQuote(quote, 0, 8.0, 0.0), 0);  // latest close 0
  // Market values are computed here, not in SetQuote, so a price change needs a new call. Older
  // days derive from the latest close: with that at 0, day 1 becomes 0 too, though its own prices
  // are still 8.0.
  holding.CalcMarketValue();
  EXPECT_EQ(holding.GetCloseMarketValue(0), 0);
  EXPECT_EQ(holding.GetYesterdayMarketValue(1), 0);
}

}  // namespace
