// The analysis input (stock lists, scheme holdings, parameters) and the model bridge,
// in process on the market-data fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "db_env.h"
#include "manager_test.h"
#include "infra/last_error.h"
#include "infra/xml_doc.h"
#include "marketdata/base_data_analysis.h"

namespace {

class AnalysisInputTest : public ManagerTest {
 protected:
  static std::string ListOf(const char* request) {
    XmlDocument doc;
    doc.Parse(request);
    return CHedgingManager::GetInstance()->GetStockList(doc.Root());
  }
};

TEST_F(AnalysisInputTest, StockListsFromRequests) {
  static const struct { const char* request; const char* list; } cases[] = {
      {"<r><stocks><stock code='A' amount='12.9'/><s code='A' amount='3'/></stocks></r>",
       "<stocks><stock code='A' amount='12' /><stock code='A' amount='3' /></stocks>"},
      {"<r><stocks/></r>", "<stocks></stocks>"},
      {"<r><stocks><stock amount='7'/><stock code='B'/></stocks></r>",
       "<stocks><stock code='' amount='7' /><stock code='B' amount='0' /></stocks>"},
      // 64-bit amounts: atoi would wrap this one to a negative number.
      {"<r><stocks><stock code='A' amount='3000000000'/><stock code='A' amount=' -12.5 '/></stocks></r>",
       "<stocks><stock code='A' amount='3000000000' /><stock code='A' amount='-12' /></stocks>"},
      {"<r><stocks><stock code=\"O'Neil\" amount='1'/></stocks></r>",
       "<stocks><stock code='O&apos;Neil' amount='1' /></stocks>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ListOf(c.request), c.list);
  }
  EXPECT_EQ(ListOf("<r><other/></r>"), "");
  EXPECT_EQ(BuildErrorMsg(), "<ErrorMsg code=\"-1\" msg=\"未传入套保证券列表!\"/>");

  XmlDocument doc;
  doc.Parse("<r><stocks><stock amount='100' price='10.5'/><stock amount='200' price='2'/>"
            "<stock amount='7'/><stock amount='3000000000' price='0.5'/></stocks></r>");
  double value = 0;
  ASSERT_EQ(manager_->GetStockValue(doc.Root(), value), 0);
  EXPECT_DOUBLE_EQ(value, 1450 + 1.5e9);
}

// A request's list holds up to 10,000 securities, more than any real portfolio: at the
// limit the list is read whole (10,000 times 600000SS with 1 share is the portfolio of
// one 600000SS with 10,000 shares, the amounts summed), one more is refused, alike by
// every reader of the list.
TEST_F(AnalysisInputTest, StockListsUpToTenThousandSecurities) {
  const auto stocks = [](int count) {
    std::string list = "<stocks>";
    for (int i = 0; i < count; ++i) list += "<stock code='600000SS' amount='1' price='10'/>";
    return list + "</stocks>";
  };
  const std::string list = ListOf(("<r>" + stocks(10000) + "</r>").c_str());
  std::size_t read = 0;
  for (std::size_t at = list.find("<stock "); at != std::string::npos; at = list.find("<stock ", at + 1)) {
    ++read;
  }
  EXPECT_EQ(read, 10000U);
  EXPECT_EQ(ListOf(("<r>" + stocks(10001) + "</r>").c_str()), "");
  const std::string refused = "<ErrorMsg code=\"-1\" msg=\"传入证券超过10000个!\"/>";
  EXPECT_EQ(BuildErrorMsg(), refused);
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CHedgingManager::GetStockList]传入证券超过10000个! 共10001个"), 1);

  const std::string regression = "<r fromdate='20160106' todate='20160112' index='000300SS'>";
  const std::string one = manager_->hedging_regression(
      (regression + "<stocks><stock code='600000SS' amount='10000'/></stocks></r>").c_str());
  ASSERT_EQ(one.rfind("<regression-out><ErrorMsg code=\"0\"", 0), 0U) << one;
  EXPECT_EQ(manager_->hedging_regression((regression + stocks(10000) + "</r>").c_str()), one);
  EXPECT_EQ(manager_->hedging_regression((regression + stocks(10001) + "</r>").c_str()),
            "<regression-out>" + refused + "</regression-out>");
  EXPECT_EQ(manager_->calc_position(
                ("<p fromdate='20160104' todate='20160115' index='000300SS' A='3' alpha='0.95' "
                 "beforedays='0' beta='0.5' useFutureTrackFlag='0'>" + stocks(10001) + "</p>").c_str()),
            "<position-out>" + refused + "</position-out>");
  EXPECT_EQ(CBaseDataAnalysis::GetInstance()->GetSampleDayCount(), 0);
}

// A number that does not read as one is refused, naming the stock, instead of
// counting as 0 or wrapping.
TEST_F(AnalysisInputTest, UnreadableStockNumbersAreRefused) {
  static const struct { const char* stock; const char* message; bool inList; } cases[] = {
      {"<stock code='A' amount='x'/>", "证券A的数量有误：x", true},
      {"<stock code='A' amount='12abc'/>", "证券A的数量有误：12abc", true},
      {"<stock code='A' amount='1e30'/>", "证券A的数量有误：1e30", true},
      {"<stock code='A' amount=''/>", "证券A的数量有误：", true},
      {"<stock code='A' amount='1' price='nan'/>", "证券A的价格有误：nan", false},
      {"<stock code='A' amount='1' price='inf'/>", "证券A的价格有误：inf", false},
      {"<stock code='A' amount='1' price='1e309'/>", "证券A的价格有误：1e309", false},
      {"<stock code='A' amount='1' price='0x10'/>", "证券A的价格有误：0x10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stock);
    const std::string request = std::string("<r><stocks>") + c.stock + "</stocks></r>";
    const std::string expected = std::string("<ErrorMsg code=\"-1\" msg=\"") + c.message + "\"/>";
    XmlDocument doc;
    doc.Parse(request);
    double value = 0;
    EXPECT_EQ(manager_->GetStockValue(doc.Root(), value), -1);
    EXPECT_EQ(BuildErrorMsg(), expected);
    // The list reads amounts only: a bad price does not concern it.
    EXPECT_EQ(ListOf(request.c_str()).empty(), c.inList);
    if (c.inList) {
      EXPECT_EQ(BuildErrorMsg(), expected);
    }
  }
}

// Requests of one process that fail after their portfolio loaded (one answering a
// failure, one throwing past the function) leave no calendar or quote series behind:
// the next one, whose window lies inside theirs but ends earlier, answers from its own
// prices. (A cached series would be read under the new calendar with the old one's
// indexes.) Expected figures from the fixture's prices with Python.
TEST_F(AnalysisInputTest, NoStateOutlivesARequest) {
  const char* const stocks =
      "<stocks><stock code='600000SS' amount='1000' price='10'/>"
      "<stock code='600036SS' amount='300' price='20'/></stocks>";
  const std::string position = std::string("<p fromdate='20160104' todate='20160115' index='000300SS' ") +
                               "A='3' alpha='0.95' beforedays='0' ";
  CBaseDataAnalysis* calendar = CBaseDataAnalysis::GetInstance();
  EXPECT_EQ(manager_->calc_position((position + "beta='0.5' useFutureTrackFlag='1' future='0' "
                                                "futureInterCode='IF9999ZJ'>" + stocks + "</p>").c_str()),
            "<position-out><ErrorMsg code=\"-1\" msg=\"获取合约行情失败\"/></position-out>");
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  EXPECT_THROW(manager_->calc_position(
                   (position + "beta='1e308' useFutureTrackFlag='0'>" + stocks + "</p>").c_str()),
               NonFiniteFigure);
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
  static_cast<void>(BuildErrorMsg());  // the adapter would have consumed the record

  EXPECT_EQ(manager_->hedging_regression(
                (std::string("<r fromdate='20160106' todate='20160112' index='000300SS'>") + stocks + "</r>")
                    .c_str()),
            "<regression-out><ErrorMsg code=\"0\" msg=\"正常\"/>"
            "<regression alpha='-0.009764' beta='0.010552' corr='0.006304' se='0.016632'>"
            "<yield date='20160112' combi='-0.021130' index='0.020398' />"
            "<yield date='20160111' combi='-0.013648' index='-0.002628' />"
            "<yield date='20160108' combi='-0.006479' index='0.004795' />"
            "<yield date='20160107' combi='-0.020863' index='0.005662' />"
            "<yield date='20160106' combi='0.013724' index='0.011719' /></regression></regression-out>");
  EXPECT_EQ(calendar->GetSampleDayCount(), 0);
}

TEST_F(AnalysisInputTest, StockListsFromSchemes) {
  // Order within a list is the database's; compare the elements as a set.
  auto elements = [](const std::string& list) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = list.find("<stock ", at)) != std::string::npos; ++at) {
      out.push_back(list.substr(at, list.find("/>", at) + 2 - at));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  static const struct { int scheme; char current; const char* date; std::vector<std::string> stocks; } cases[] = {
      {1, '1', "", {"<stock code='000001SZ' amount='200' />", "<stock code='600000SS' amount='1500' />"}},
      {1, '0', "20160128", {"<stock code='600000SS' amount='900' />"}},
      {2, '1', "", {}},  // futures only
      {3, '1', "", {"<stock code='600036SS' amount='700' />"}},
      {3, '0', "20160128", {"<stock code='600036SS' amount='600' />"}},
      {3, '0', "20160127", {}},
      {9, '1', "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << c.current << c.date);
    const std::string list = manager_->GetStockList(c.scheme, c.current, c.date);
    EXPECT_EQ(elements(list), c.stocks) << list;
    EXPECT_EQ(list.empty(), c.stocks.empty());
  }
  EXPECT_EQ(manager_->GetSchemeType(3), 1);
  EXPECT_EQ(manager_->GetSchemeType(1), 2);
  EXPECT_EQ(manager_->GetSchemeType(42), 0);
}

TEST_F(AnalysisInputTest, TrendParameters) {
  static const struct { const char* request; const char* answer; char betaType; int days; } cases[] = {
      {"<in><p l_scheme_id='3' vdays='20' targetcode='000300SS' sampledays='60'/></in>", "", '1', 20},
      {"<in><p l_scheme_id='3' c_beta_type='' vdays='20' targetcode='x' sampledays='6'/></in>", "", '\0', 20},
      {"<in><p l_scheme_id='3' c_beta_type='2x' vdays='5' targetcode='x' sampledays='6'/></in>", "", '2', 5},
      {"<in><p l_scheme_id='3' targetcode='x' sampledays='6'/></in>",
       "<out><ErrorMsg code=\"-1\" msg=\"未传入回测天数!\"/></out>", '1', 0},
      {"<in/>", "<out><ErrorMsg code=\"-1\" msg=\"传入参数有误!\"/></out>", '1', 0},
      {"<in><p vdays='1'/></in>", "<out><ErrorMsg code=\"-1\" msg=\"未传入方案ID!\"/></out>", '1', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    InParam param;
    EXPECT_EQ(manager_->get_in_param(c.request, param), c.answer);
    EXPECT_EQ(param.betaType, c.betaType);
    EXPECT_EQ(param.backTestDays, c.days);
  }
}

TEST_F(AnalysisInputTest, ModelBridge) {
  const double stock[] = {0.01, -0.02, 0.015, 0.005};
  const double hedge[] = {0.012, -0.018, 0.02, 0.001};
  // Category 1 takes no arguments; the library is loaded once and kept.
  EXPECT_EQ(manager_->GetHedRatio("libhedgemodels.so", "NaiveHedgeRatio", 1, stock, hedge, 4, 0, 0, 0), 1);
  // Outside 1..6, or an unknown function: 0 and the error line.
  for (int category : {0, 7}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(manager_->GetHedRatio("libhedgemodels.so", "NaiveHedgeRatio", category, stock, hedge, 4, 0, 0, 0), 0);
  }
  EXPECT_EQ(manager_->GetHedRatio("libhedgemodels.so", "NoSuchModel", 3, stock, hedge, 4, 0, 0, 0), 0);
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CHedgingManager::GetHedRatio]没找到对应模型"), 3);

  // The library logs through the module: four days are too few for a GARCH fit, so
  // the static ratio is answered (python3: covariance(s, f) / variance(f)) and said.
  EXPECT_NEAR(manager_->GetHedRatio("libhedgemodels.so", "GarchDccHedgeRatio", 3, stock, hedge, 4, 0, 0, 0),
              0.9197170101507228, 1e-12);
  EXPECT_EQ(DbEnv::Get().host.CountLines("[CHedgingManager::GetHedRatio]GARCH模型未收敛，使用最小方差套保比率"
                                         "0.919717，模型：GarchDccHedgeRatio，原因：样本不足30天"),
            1);

  // A library that does not load is tried again on the next call; a path is refused.
  for (const char* name : {"libnosuchmodels.so", "libnosuchmodels.so", "/tmp/libhedgemodels.so", "../lib/x.so"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(manager_->GetHedRatio(name, "NaiveHedgeRatio", 1, stock, hedge, 4, 0, 0, 0), 0);
  }
  EXPECT_EQ(DbEnv::Get().host.CountLines("load dll(libnosuchmodels.so)失败"), 2);
  EXPECT_EQ(DbEnv::Get().host.CountLines("load dll(/tmp/libhedgemodels.so)失败"), 1);
  EXPECT_EQ(DbEnv::Get().host.CountLines("load dll(../lib/x.so)失败"), 1);
}

}  // namespace
