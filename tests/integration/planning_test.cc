// select_contract and scenario_analysis through the real host, query library and
// database: the market-data fixture with the IF contracts of 000300SS, and the IH
// contracts of 000016SS (contract_scenarios.sql). The expected answers were computed
// with Python's sqlite3 module on a SQLite copy of the fixtures, by the definitions:
// the portfolio valued at its latest close and walked back through the previous
// closes; the contract of a position from the contract calendar (third Friday, moved
// to the next trading day); basis = settlement less the index close, 0 where either
// quote is missing; sample statistics; the fee ratio from the tfeerate rows of fund 1
// (the caller's); the volume of a day tcl_quote lacks from the history tables; the
// futures yields close to close, rolled by the calendar; %.6f formatting.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "db_env.h"
#include "host_call.h"
#include "infra/xml_doc.h"

namespace {

// The success element that Answered puts in front of a payload. Tests compare answers as whole
// strings, so its double quotes matter as much as the single quotes of the contract and scenario
// elements: equivalent XML with other quoting would not match.
constexpr const char* kOk = "<ErrorMsg code=\"0\" msg=\"正常\"/>";
// Worth 11,762,000.
constexpr const char* kPortfolio =
    "<stocks><stock code='600000SS' amount='1000000' price='8.54'/>"
    "<stock code='600036SS' amount='200000' price='16.11'/></stocks>";
// Worth 16,000.
constexpr const char* kSmallPortfolio =
    "<stocks><stock code='600000SS' amount='1000' price='10'/>"
    "<stock code='600036SS' amount='300' price='20'/></stocks>";

// Both functions are expected to give this error in the calendar tests. 20160115 is the third
// Friday of January 2016, the settlement day that has to be known before a day of that month can
// be given a contract. The tests ask for 20160111 to 20160114, and the message names 20160114, the
// last day of that window and not the first.
constexpr const char* kUnknownContract =
    "<ErrorMsg code=\"-1\" msg=\"取合约代码失败:无法确定日期20160114的合约：找不到日期20160115"
    "当天或之后的交易日\"/>";

// The element of an answer that starts with `head`, or "".
std::string ElementOf(const std::string& answer, const std::string& head) {
  // The first match wins, so `head` should run through the closing quote of the attribute that
  // picks the element: with the quote, rate='5' cannot be taken for rate='50'.
  const std::size_t at = answer.find(head);
  // An absent element gives an empty string, in which a caller's search for an attribute finds
  // nothing, so the caller's own expectation fails and prints the answer.
  if (at == std::string::npos) return {};
  // The + 2 keeps the closing slash and bracket in the result, so that a caller can check that an
  // attribute is the last one, as AnswersAlikeFirstAndAgain does for futureBuyDays. This suits
  // elements without children: a child element would end the cut at its own closing.
  return answer.substr(at, answer.find("/>", at) + 2 - at);
}

// The helpers are static and the fixture keeps no data, because what lasts from one test to the
// next is the database behind DbEnv. A test that needs that database altered holds a
// DatabaseChange: its first statement sets the state wanted and its second restores the fixtures
// when the scope ends. A change without the right second statement would shift figures in tests
// that run later.
class ContractSelection : public testing::Test {
 protected:
  // An environment that cannot be made is a fatal failure here, and GoogleTest then skips the test
  // body. Without the assertion the first sign would be an exception from somewhere inside a
  // request.
  void SetUp() override { ASSERT_NO_THROW(DbEnv::Get()); }

  // Builds the request by joining strings, with no escaping, so the attributes must already be
  // valid XML. `stocks` may be an empty string, which leaves the list out, but must not be null:
  // adding a null pointer to a std::string is undefined. Failures, which has a case with no
  // element at all, therefore builds its own request.
  static std::string Select(const std::string& attrs, const char* stocks) {
    return CallHost("select_contract", "<contract-in " + attrs + ">" + stocks + "</contract-in>");
  }
  // The whole answer expected on success: root element, kOk, payload. Comparing with it also shows
  // that nothing follows the payload and that no contract is missing or added.
  static std::string Answered(const std::string& payload) {
    return std::string("<contract-out>") + kOk + payload + "</contract-out>";
  }
  // The whole answer expected on failure, so it also shows that no contract was written before the
  // error. `error` can be more than one element: for code 100 the ErrorMsg is followed by a list
  // of the stocks and days without data.
  static std::string Failed(const std::string& error) {
    return "<contract-out>" + error + "</contract-out>";
  }
};

// Sorted basis of position 0 over the ten days 20160118..20160129 (IH1602 every day):
// -26.79 -14.80 -11.43 -10.98 -8.01 -5.21 -3.65 -3.46 3.79 8.73. The 0.95 quantile
// (pos 9.5, k 9 = n - 1) is the largest, 8.73; the 0.05 quantile (pos 0.5, k 0) is
// 0.5 x -14.80 + 0.5 x -26.79 = -20.795; the median is the sixth smallest, -5.21.
// Over the thirty days from 20151218 (IH1512, IH1601 and IH1602 in turn) the 0.05
// quantile is 0.5 x x2 + 0.5 x x1 = 0.5 x -26.79 + 0.5 x -29.25 = -28.02, the 0.95
// quantile 0.5 x x29 + 0.5 x x28 = 0.5 x 9.76 + 0.5 x 9.11 = 9.435. 000300SS rolls every 30, 60, 90 days: IF1603
// (position 1) settles 61 days before 20160518, 2 rolls; IF1602 89 days, 3 rolls; IF1606
// settles after it, none. IH rolls every day. IH1606 has no open interest (posrate 0),
// IH1609 no volume on todate (dealrate 0); IF1602 lacks its quote on 20160125, a basis
// of 0 that day. IF1602's average volume counts its 20160120, which tcl_quote lacks,
// from the history (50): 450 / 10 = 45, futureBuyDays 5 / (0.05 x 45) = 2.222222
// (recomputed for the back-filled volume; 2.5 when the day went uncounted); 20160125's
// history has no previous settlement and stays uncounted.
TEST_F(ContractSelection, ComparesTheListedContracts) {
  // Worked from the first IH1602 row: 2000 x 10 x 300 is a contract value of 6,000,000. Times the
  // fee ratio 0.000368 that gives tradef 2208, and 129 rolls at 2208 give shiftc 284,832. 10 / 605
  // is dealrate 0.016529 and 10 / 2400 is posrate 0.004167. ricku is a portfolio figure,
  // -1,381,875.185966 in this window, less the contract value, so between contracts it differs by
  // their prices alone.
  static const struct {
    const char* name;
    // enddate decides dateu, the days from a contract's last settlement to that date. IH1602
    // settles on 20160222, and to 20160630 that is 7 + 31 + 30 + 31 + 30 = 129 days. IH1609
    // settles after enddate, which makes dateu, shiftt and shiftc 0 together.
    const char* attrs;
    // The portfolio enters the payload through ricku alone. Prices, fees, volumes and basis
    // figures belong to the contracts and the index, so another portfolio would leave them as they
    // are.
    const char* stocks;
    // The IF case samples seven trading days. IF1602's avgbasis is -2343.75 / 7 = -334.821429, so
    // 20160125 counts as a day although its basis is 0. That 0 is also the maximum, because no
    // other day of the window has a basis above it. The median of seven values is the fourth
    // smallest.
    const char* payload;
  } cases[] = {
      {"IH over ten days",
       "fromdate='20160118' todate='20160129' index='000016SS' enddate='20160630' amount='10'",
       kPortfolio,
       "<contracts>"
       "<contract type='1' name='IH1602ZJ' price='2000.000000' amount='10' enddate='20160630'"
       " dateu='129' ricku='-7381875.185966' tradef='2208.000000' shiftt='129'"
       " shiftc='284832.000000' predeal='605' prepos='2400' dealrate='0.016529' posrate='0.004167'"
       " maxbasis='8.730000' minbasis='-26.790000' avgbasis='-7.181000' midbasis='-5.210000'"
       " stdbasis='9.885214' varubasis='8.730000' vardbasis='-20.795000'"
       " futureBuyDays='0.305810'/>"
       "<contract type='1' name='IH1603ZJ' price='2004.600000' amount='10' enddate='20160630'"
       " dateu='104' ricku='-7395675.185966' tradef='2213.078400' shiftt='104'"
       " shiftc='230160.153600' predeal='476' prepos='1250' dealrate='0.021008' posrate='0.008000'"
       " maxbasis='4.140000' minbasis='-20.270000' avgbasis='-9.111000' midbasis='-7.510000'"
       " stdbasis='8.299541' varubasis='4.140000' vardbasis='-19.590000'"
       " futureBuyDays='0.411100'/>"
       "<contract type='1' name='IH1606ZJ' price='1985.200000' amount='10' enddate='20160630'"
       " dateu='13' ricku='-7337475.185966' tradef='2191.660800' shiftt='13' shiftc='28491.590400'"
       " predeal='302' prepos='0' dealrate='0.033113' posrate='0.000000' maxbasis='6.100000'"
       " minbasis='-29.810000' avgbasis='-7.221000' midbasis='-0.910000' stdbasis='13.154544'"
       " varubasis='6.100000' vardbasis='-27.040000' futureBuyDays='0.587199'/>"
       "<contract type='1' name='IH1609ZJ' price='1968.400000' amount='10' enddate='20160630'"
       " dateu='0' ricku='-7287075.185966' tradef='2173.113600' shiftt='0' shiftc='0.000000'"
       " predeal='0' prepos='320' dealrate='0.000000' posrate='0.031250' maxbasis='11.710000'"
       " minbasis='-25.270000' avgbasis='-8.371000' midbasis='-2.680000' stdbasis='14.893639'"
       " varubasis='11.710000' vardbasis='-24.665000' futureBuyDays='1.025641'/>"
       "</contracts>"},
      {"IH over thirty days",
       "fromdate='20151218' todate='20160129' index='000016SS' enddate='20160630' amount='10'",
       kPortfolio,
       "<contracts>"
       "<contract type='1' name='IH1602ZJ' price='2000.000000' amount='10' enddate='20160630'"
       " dateu='129' ricku='-7147183.874101' tradef='2208.000000' shiftt='129'"
       " shiftc='284832.000000' predeal='605' prepos='2400' dealrate='0.016529' posrate='0.004167'"
       " maxbasis='9.760000' minbasis='-29.910000' avgbasis='-8.151667' midbasis='-8.010000'"
       " stdbasis='11.982104' varubasis='9.435000' vardbasis='-28.020000'"
       " futureBuyDays='0.305810'/>"
       "<contract type='1' name='IH1603ZJ' price='2004.600000' amount='10' enddate='20160630'"
       " dateu='104' ricku='-7160983.874101' tradef='2213.078400' shiftt='104'"
       " shiftc='230160.153600' predeal='476' prepos='1250' dealrate='0.021008' posrate='0.008000'"
       " maxbasis='10.750000' minbasis='-23.940000' avgbasis='-7.815000' midbasis='-8.950000'"
       " stdbasis='9.906555' varubasis='10.735000' vardbasis='-21.175000'"
       " futureBuyDays='0.411100'/>"
       "<contract type='1' name='IH1606ZJ' price='1985.200000' amount='10' enddate='20160630'"
       " dateu='13' ricku='-7102783.874101' tradef='2191.660800' shiftt='13' shiftc='28491.590400'"
       " predeal='302' prepos='0' dealrate='0.033113' posrate='0.000000' maxbasis='10.250000'"
       " minbasis='-29.810000' avgbasis='-7.038333' midbasis='-7.360000' stdbasis='10.452305'"
       " varubasis='9.175000' vardbasis='-22.940000' futureBuyDays='0.587199'/>"
       "<contract type='1' name='IH1609ZJ' price='1968.400000' amount='10' enddate='20160630'"
       " dateu='0' ricku='-7052383.874101' tradef='2173.113600' shiftt='0' shiftc='0.000000'"
       " predeal='0' prepos='320' dealrate='0.000000' posrate='0.031250' maxbasis='11.710000'"
       " minbasis='-25.270000' avgbasis='-5.078333' midbasis='-1.500000' stdbasis='12.517334'"
       " varubasis='11.230000' vardbasis='-23.295000' futureBuyDays='1.025641'/>"
       "</contracts>"},
      {"IF and its roll periods",
       "fromdate='20160121' todate='20160129' index='000300SS' enddate='20160518' amount='5'",
       kSmallPortfolio,
       "<contracts>"
       "<contract type='1' name='IF1602ZJ' price='3777.400000' amount='5' enddate='20160518'"
       " dateu='89' ricku='-5666193.426709' tradef='2238.109500' shiftt='3' shiftc='6714.328500'"
       " predeal='50' prepos='1000' dealrate='0.100000' posrate='0.005000' maxbasis='0.000000'"
       " minbasis='-502.140000' avgbasis='-334.821429' midbasis='-362.080000'"
       " stdbasis='170.761001' varubasis='0.000000' vardbasis='-493.649000'"
       " futureBuyDays='2.222222'/>"
       "<contract type='1' name='IF1603ZJ' price='3948.700000' amount='5' enddate='20160518'"
       " dateu='61' ricku='-5923143.426709' tradef='2339.604750' shiftt='2' shiftc='4679.209500'"
       " predeal='50' prepos='1000' dealrate='0.100000' posrate='0.005000' maxbasis='-70.540000'"
       " minbasis='-237.880000' avgbasis='-123.422857' midbasis='-100.680000' stdbasis='57.986510'"
       " varubasis='-70.540000' vardbasis='-209.985000' futureBuyDays='2.000000'/>"
       "<contract type='1' name='IF1606ZJ' price='3745.400000' amount='5' enddate='20160518'"
       " dateu='0' ricku='-5618193.426709' tradef='2219.149500' shiftt='0' shiftc='0.000000'"
       " predeal='50' prepos='1000' dealrate='0.100000' posrate='0.005000' maxbasis='-173.580000'"
       " minbasis='-367.040000' avgbasis='-277.122857' midbasis='-288.940000' stdbasis='59.188256'"
       " varubasis='-173.580000' vardbasis='-345.749500' futureBuyDays='2.000000'/>"
       "</contracts>"},
  };
  // The two IH cases differ in fromdate alone. Price, fee, rolls, volume, open interest and
  // futureBuyDays agree between them, while ricku and the basis statistics move with the longer
  // sample. A change that makes the first group differ between these cases has tied it to the
  // wrong window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // futureBuyDays can be checked backwards: 0.305810 for IH1602 is 10 / (0.05 x 654), so the
    // average volume before todate is 654. It is not 605, the single day's volume that predeal
    // shows and dealrate divides by.
    EXPECT_EQ(Select(c.attrs, c.stocks), Answered(c.payload));
  }
}

// One sample day: every basis statistic is that day's basis, the deviation 0. No
// trading day precedes 20151201, so there is no volume window: futureBuyDays 0, not the
// volume of the IH1511 quote of 20151130, which a window reaching back to the first
// quote of history would count.
TEST_F(ContractSelection, OneSampleDayWithNoTradingDayBefore) {
  // ricku shows the portfolio figure at 0 with a single day: -6000000 is just the value of ten
  // IH1602 contracts, 2000 x 10 x 300, with its sign turned. predeal is still the volume of todate
  // itself, so dealrate stays a real ratio, 10 / 662 = 0.015106, while futureBuyDays has no
  // earlier day to average. A sample deviation divides by n - 1, here 0, so the expected 0.000000
  // needs a rule of its own.
  EXPECT_EQ(Select("fromdate='20151201' todate='20151201' index='000016SS' enddate='20160630' "
                   "amount='10'",
                   kPortfolio),
            Answered(
      "<contracts>"
      "<contract type='1' name='IH1602ZJ' price='2000.000000' amount='10' enddate='20160630'"
      " dateu='129' ricku='-6000000.000000' tradef='2208.000000' shiftt='129'"
      " shiftc='284832.000000' predeal='662' prepos='2400' dealrate='0.015106' posrate='0.004167'"
      " maxbasis='5.820000' minbasis='5.820000' avgbasis='5.820000' midbasis='5.820000'"
      " stdbasis='0.000000' varubasis='5.820000' vardbasis='5.820000' futureBuyDays='0.000000'/>"
      "<contract type='1' name='IH1603ZJ' price='2004.600000' amount='10' enddate='20160630'"
      " dateu='104' ricku='-6013800.000000' tradef='2213.078400' shiftt='104'"
      " shiftc='230160.153600' predeal='528' prepos='1250' dealrate='0.018939' posrate='0.008000'"
      " maxbasis='-29.280000' minbasis='-29.280000' avgbasis='-29.280000' midbasis='-29.280000'"
      " stdbasis='0.000000' varubasis='-29.280000' vardbasis='-29.280000'"
      " futureBuyDays='0.000000'/>"
      "<contract type='1' name='IH1606ZJ' price='1985.200000' amount='10' enddate='20160630'"
      " dateu='13' ricku='-5955600.000000' tradef='2191.660800' shiftt='13' shiftc='28491.590400'"
      " predeal='390' prepos='0' dealrate='0.025641' posrate='0.000000' maxbasis='-25.980000'"
      " minbasis='-25.980000' avgbasis='-25.980000' midbasis='-25.980000' stdbasis='0.000000'"
      " varubasis='-25.980000' vardbasis='-25.980000' futureBuyDays='0.000000'/>"
      "<contract type='1' name='IH1609ZJ' price='1968.400000' amount='10' enddate='20160630'"
      " dateu='0' ricku='-5905200.000000' tradef='2173.113600' shiftt='0' shiftc='0.000000'"
      " predeal='155' prepos='320' dealrate='0.064516' posrate='0.031250' maxbasis='-18.180000'"
      " minbasis='-18.180000' avgbasis='-18.180000' midbasis='-18.180000' stdbasis='0.000000'"
      " varubasis='-18.180000' vardbasis='-18.180000' futureBuyDays='0.000000'/>"
      "</contracts>"));
}

// A todate that is no trading day (Sunday 20160131) takes the previous-day volume of the
// last trading day up to it, 20160129: the same predeal as todate 20160129. The average
// volume still counts the ten trading days before todate.
TEST_F(ContractSelection, TakesThePreviousDayVolumeOfTheLastTradingDay) {
  // The sample holds the same ten trading days as a window that ends on 20160129, so ricku and the
  // basis figures are the same as there. futureBuyDays moves because 20160129 now lies before
  // todate and enters the ten days, while 20160115 drops out. For IH1602 the total volume goes
  // from 6540 to 6511, and 10 / (0.05 x 651.1) is 0.307172 instead of 0.305810.
  EXPECT_EQ(Select("fromdate='20160118' todate='20160131' index='000016SS' enddate='20160630' "
                   "amount='10'",
                   kPortfolio),
            Answered(
      "<contracts>"
      "<contract type='1' name='IH1602ZJ' price='2000.000000' amount='10' enddate='20160630'"
      " dateu='129' ricku='-7381875.185966' tradef='2208.000000' shiftt='129'"
      " shiftc='284832.000000' predeal='605' prepos='2400' dealrate='0.016529' posrate='0.004167'"
      " maxbasis='8.730000' minbasis='-26.790000' avgbasis='-7.181000' midbasis='-5.210000'"
      " stdbasis='9.885214' varubasis='8.730000' vardbasis='-20.795000'"
      " futureBuyDays='0.307172'/>"
      "<contract type='1' name='IH1603ZJ' price='2004.600000' amount='10' enddate='20160630'"
      " dateu='104' ricku='-7395675.185966' tradef='2213.078400' shiftt='104'"
      " shiftc='230160.153600' predeal='476' prepos='1250' dealrate='0.021008' posrate='0.008000'"
      " maxbasis='4.140000' minbasis='-20.270000' avgbasis='-9.111000' midbasis='-7.510000'"
      " stdbasis='8.299541' varubasis='4.140000' vardbasis='-19.590000'"
      " futureBuyDays='0.411015'/>"
      "<contract type='1' name='IH1606ZJ' price='1985.200000' amount='10' enddate='20160630'"
      " dateu='13' ricku='-7337475.185966' tradef='2191.660800' shiftt='13' shiftc='28491.590400'"
      " predeal='302' prepos='0' dealrate='0.033113' posrate='0.000000' maxbasis='6.100000'"
      " minbasis='-29.810000' avgbasis='-7.221000' midbasis='-0.910000' stdbasis='13.154544'"
      " varubasis='6.100000' vardbasis='-27.040000' futureBuyDays='0.587027'/>"
      "<contract type='1' name='IH1609ZJ' price='1968.400000' amount='10' enddate='20160630'"
      " dateu='0' ricku='-7287075.185966' tradef='2173.113600' shiftt='0' shiftc='0.000000'"
      " predeal='0' prepos='320' dealrate='0.000000' posrate='0.031250' maxbasis='11.710000'"
      " minbasis='-25.270000' avgbasis='-8.371000' midbasis='-2.680000' stdbasis='14.893639'"
      " varubasis='11.710000' vardbasis='-24.665000' futureBuyDays='1.140901'/>"
      "</contracts>"));
}

// IF1602 (position 0 on 20160120 and 20160125) lacks both quotes in tcl_quote: the
// history of 20160120 is back-filled (its volume 50, its basis the settlement 3739.9
// less the index close 4005.57, read with it, not 0) and read again; the history of
// 20160125 has no previous settlement and cannot be; nor can a back-fill the database
// refuses.
TEST_F(ContractSelection, BackFillsThePreviousDayVolume) {
  // A window of one day makes 20160120 both the only basis sample and the day whose volume predeal
  // needs. A wrong back-fill therefore shows in both groups of figures, with no other day to hide
  // it.
  const std::string oneDay = "fromdate='20160120' todate='20160120' index='000300SS' "
                             "enddate='20160518' amount='5'";
  {
    SCOPED_TRACE("back-filled");
    // The same delete serves as both statements below. An earlier request may already have written
    // this row, so it has to go before the request for a back-fill to happen at all; the request
    // then writes it, so it has to go again to leave the fixture as it was loaded.
    const std::string back = "delete from tcl_quote where vc_inter_code = 'IF1602ZJ' and "
                             "l_date = 20160120";
    // Kept in this inner scope so that the row is gone again before the "refused" part below,
    // which needs it absent too.
    const DatabaseChange cleanUp(back, back);
    // IF1602's figures rest on the row written during the request: basis 3739.9 - 4005.57 =
    // -265.67, dealrate 5 / 50 = 0.1, and futureBuyDays 5 / (0.05 x 50) = 2. IF1603 and IF1606
    // have their quotes in tcl_quote already and show that the back-fill leaves the other
    // contracts' answers in order.
    EXPECT_EQ(Select(oneDay, kSmallPortfolio),
              Answered(
      "<contracts>"
      "<contract type='1' name='IF1602ZJ' price='3777.400000' amount='5' enddate='20160518'"
      " dateu='89' ricku='-5666100.000000' tradef='2238.109500' shiftt='3' shiftc='6714.328500'"
      " predeal='50' prepos='1000' dealrate='0.100000' posrate='0.005000'"
      " maxbasis='-265.670000' minbasis='-265.670000' avgbasis='-265.670000'"
      " midbasis='-265.670000' stdbasis='0.000000' varubasis='-265.670000'"
      " vardbasis='-265.670000' futureBuyDays='2.000000'/>"
      "<contract type='1' name='IF1603ZJ' price='3948.700000' amount='5' enddate='20160518'"
      " dateu='61' ricku='-5923050.000000' tradef='2339.604750' shiftt='2' shiftc='4679.209500'"
      " predeal='50' prepos='1000' dealrate='0.100000' posrate='0.005000' maxbasis='30.630000'"
      " minbasis='30.630000' avgbasis='30.630000' midbasis='30.630000' stdbasis='0.000000'"
      " varubasis='30.630000' vardbasis='30.630000' futureBuyDays='2.000000'/>"
      "<contract type='1' name='IF1606ZJ' price='3745.400000' amount='5' enddate='20160518'"
      " dateu='0' ricku='-5618100.000000' tradef='2219.149500' shiftt='0' shiftc='0.000000'"
      " predeal='50' prepos='1000' dealrate='0.100000' posrate='0.005000' maxbasis='28.630000'"
      " minbasis='28.630000' avgbasis='28.630000' midbasis='28.630000' stdbasis='0.000000'"
      " varubasis='28.630000' vardbasis='28.630000' futureBuyDays='2.000000'/>"
      "</contracts>"));
  }
  // Code 100 stands apart from the general -1: it comes with a list in which each entry names a
  // code (c) and a day (d) that could not be filled.
  const std::string missing = "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks>"
                              "<stock c='IF1602ZJ' d='20160125'/></stocks>";
  // The window ends on 20160125, so the day without a quote is the one whose volume predeal needs,
  // and the request fails. In ComparesTheListedContracts the same day lies inside a window that
  // ends on 20160129; there it only adds a basis of 0 and no volume, and the request succeeds.
  EXPECT_EQ(Select("fromdate='20160121' todate='20160125' index='000300SS' enddate='20160518' "
                   "amount='5'",
                   kSmallPortfolio),
            Failed(missing));
  {
    SCOPED_TRACE("refused");
    // Triggers are written differently on the two backends: PostgreSQL needs a function for the
    // trigger to execute, while SQLite takes the body inline. A new backend would need its own
    // pair of statements here.
    const bool pg = DbEnv::Get().postgres;
    // The trigger refuses inserts into tcl_quote for IF1602ZJ alone, so reading still works and
    // the write of the back-filled row is the single step that fails. On PostgreSQL the undo drops
    // the trigger before the function, because a function that a trigger still uses cannot be
    // dropped.
    const DatabaseChange refuse(
        pg ? "create function refuse_quote() returns trigger language plpgsql as $$ begin raise "
             "exception 'refused'; end $$; create trigger refuse_if1602 before insert on tcl_quote "
             "for each row when (new.vc_inter_code = 'IF1602ZJ') execute function refuse_quote()"
           : "create trigger refuse_if1602 before insert on tcl_quote when new.vc_inter_code = "
             "'IF1602ZJ' begin select raise(abort, 'refused'); end",
        pg ? "drop trigger refuse_if1602 on tcl_quote; drop function refuse_quote()"
           : "drop trigger refuse_if1602");
    // Here the history of 20160120 is complete, as the first part has shown, and only the write is
    // refused. The answer is still the missing-history one, with code 100 and the day, and not the
    // trigger's own message.
    EXPECT_EQ(Select(oneDay, kSmallPortfolio),
              Failed("<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks>"
                     "<stock c='IF1602ZJ' d='20160120'/></stocks>"));
  }
}

// No answer depends on what an earlier request wrote into tcl_quote: sent first with
// IF1602's 20160120 absent (a day of its average volume) and again once the first
// request has written it, the answer is the same, the day's volume counted both times.
TEST_F(ContractSelection, AnswersAlikeFirstAndAgain) {
  // The day lies before fromdate, so it is no basis sample; it counts only in the ten trading days
  // of volume that precede todate, 20160115 to 20160128.
  const std::string absent = "delete from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160120";
  // Deletes the row at the start, in case an earlier test's request wrote it, and again at the
  // end, because the first request below writes it.
  const DatabaseChange cleanUp(absent, absent);
  const std::string attrs = "fromdate='20160121' todate='20160129' index='000300SS' enddate='20160518' "
                            "amount='5'";
  const std::string first = Select(attrs, kSmallPortfolio);
  // Checked by value as well as against the second answer: two answers that both left the day out
  // would agree with each other. With it the volumes come to 450, and 5 / (0.05 x 45) is 2.222222;
  // without it they come to 400, and the figure would be 2.5. The divisor stays ten days in both
  // cases.
  EXPECT_NE(ElementOf(first, "<contract type='1' name='IF1602ZJ'").find(" futureBuyDays='2.222222'/>"),
            std::string::npos)
      << first;
  // The whole answer is compared, not just futureBuyDays, so a written row that reads back
  // differently from its history source shows in the other figures too.
  EXPECT_EQ(Select(attrs, kSmallPortfolio), first);
}

// The index's contracts are read before its portfolio, and their multiple must be
// known and not 0, as scenario_analysis asks; a fee query that fails is no fee of 0.
TEST_F(ContractSelection, ContractsMultipleAndFeeFaults) {
  // A request that succeeds on the plain fixtures. The parts below that use it each break one
  // thing in the database, so the error they expect can come from that change alone.
  const std::string attrs = "fromdate='20160118' todate='20160129' index='000016SS' enddate='20160630' "
                            "amount='10'";
  {
    // 000001SZ lacks 20160107: its portfolio would answer 100 with every missing day.
    SCOPED_TRACE("index without contracts or quotes");
    EXPECT_EQ(Select("fromdate='20160106' todate='20160108' index='000001SZ' enddate='20160630' amount='10'",
                     kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"指数下期货数为0!\"/>"));
  }
  {
    SCOPED_TRACE("multiple 0");
    // The undo writes 300 into each contract of the index, which restores the fixture only as long
    // as all of them have that multiple. A contract added with another multiple would need its own
    // undo.
    const DatabaseChange zero(
        "update tfuturesinfo set l_multiple = 0 where vc_target_code = '000016SS'",
        "update tfuturesinfo set l_multiple = 300 where vc_target_code = '000016SS'");
    EXPECT_EQ(Select(attrs, kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"指数对应的期货不存在或合约乘数为0!\"/>"));
  }
  {
    // 1e306 x 10 x 300 is beyond a double: no figure of it is written.
    SCOPED_TRACE("contract value beyond a double");
    // The largest double is about 1.8e308. The price of 1e306 still fits, and so would be written,
    // but the contract value of 3e309 becomes infinite. The message therefore names ricku, the
    // first attribute in the element that the value enters.
    const DatabaseChange huge("update tstockinfo set en_last_price = 1e306 where vc_inter_code = 'IH1602ZJ'",
                              "update tstockinfo set en_last_price = 2000 where vc_inter_code = 'IH1602ZJ'");
    EXPECT_EQ(Select(attrs, kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"计算结果不是有限数：ricku\"/>"));
  }
  // `text` is the fixed start of the message and `backend` a word that the database's own message
  // has to contain, which is the name that was moved away. Each rename breaks one query and leaves
  // the others working: the column l_multiple alone, not the table tfuturesinfo, whose loss would
  // already fail the count of contracts.
  static const struct { const char* name; const char* apply; const char* undo; const char* text; const char* backend; } faults[] = {
      {"multiple query", "alter table tfuturesinfo rename column l_multiple to l_multiple_away",
       "alter table tfuturesinfo rename column l_multiple_away to l_multiple", "查询合约乘数失败:", "l_multiple"},
      {"fee query", "alter table tcombi rename to tcombi_away", "alter table tcombi_away rename to tcombi",
       "查询交易费率失败:", "tcombi"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so the name is back before the next fault is applied and the
    // faults do not add up.
    const DatabaseChange fault(c.apply, c.undo);
    const std::string answer = Select(attrs, kPortfolio);
    // Only the start is compared in full, because the rest is the database's wording and differs
    // between SQLite and PostgreSQL. rfind with position 0 can match at the very beginning and
    // nowhere else, which makes it a test for a prefix.
    EXPECT_EQ(answer.rfind(std::string("<contract-out><ErrorMsg code=\"-1\" msg=\"") + c.text, 0), 0u)
        << answer;
    EXPECT_NE(answer.find(c.backend), std::string::npos) << answer;
  }
}

// Each case starts from a complete request and spoils one part, so the message shows which check
// refused it. The later cases rely on everything before them being accepted: a case with two
// faults would pin the order of the checks instead.
TEST_F(ContractSelection, Failures) {
  // Starts with a space so that it can be added straight after a date attribute. Its parts are
  // written out again in the cases that leave one of them out or change it.
  const std::string plan = " index='000016SS' enddate='20160630' amount='10'";
  // A window of ten trading days with complete data, the same as in the first case of
  // ComparesTheListedContracts. Cases about other arguments use it so that sampling cannot be what
  // fails.
  const std::string window = "fromdate='20160118' todate='20160129'";
  // The table is not static because attrs is joined at run time from the two strings above. A null
  // `stocks` means that the request is empty altogether, which is different from "", where the
  // contract-in element is there without a list. An index that is absent and one that is empty are
  // also separate cases with separate messages.
  const struct {
    const char* name;
    std::string attrs;
    const char* stocks;
    const char* error;
  } cases[] = {
      {"no element", "", nullptr, "<ErrorMsg code=\"-1\" msg=\"传入参数有误!\"/>"},
      {"no fromdate", "todate='20160129'" + plan, kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入起始日期!\"/>"},
      {"no todate", "fromdate='20160118'" + plan, kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入截止日期!\"/>"},
      {"no index", window + " enddate='20160630' amount='10'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入跟踪指数!\"/>"},
      {"no trading day", "fromdate='20160129' todate='20160118'" + plan, kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"取抽样日期失败:查询返回0个交易日！\"/>"},
      {"no enddate", window + " index='000016SS' amount='10'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入结束日期!\"/>"},
      // Month 13 would run the day count off its month table.
      {"enddate no date", window + " index='000016SS' enddate='20161301' amount='10'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入结束日期!\"/>"},
      {"no amount", window + " index='000016SS' enddate='20160630'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入期货张数!\"/>"},
      {"amount 0", window + " index='000016SS' enddate='20160630' amount='0'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"期货张数必须大于0!\"/>"},
      {"amount below 0", window + " index='000016SS' enddate='20160630' amount='-3'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"期货张数必须大于0!\"/>"},
      {"no stocks", window + plan, "", "<ErrorMsg code=\"-1\" msg=\"未传入套保证券列表!\"/>"},
      {"stock value 0", window + plan, "<stocks><stock code='600000SS' amount='1000'/></stocks>",
       "<ErrorMsg code=\"-1\" msg=\"套保证券市值为0!\"/>"},
      {"stock value below 0", window + plan,
       "<stocks><stock code='600000SS' amount='-1000' price='8.54'/></stocks>",
       "<ErrorMsg code=\"-1\" msg=\"套保证券市值必须大于0!\"/>"},
      {"missing history", "fromdate='20160106' todate='20160108'" + plan,
       "<stocks><stock code='000001SZ' amount='100' price='11'/></stocks>",
       "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks><stock c='000001SZ' d='20160107'/></stocks>"},
      {"empty index", window + " index='' enddate='20160630' amount='10'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"传入指数为空\"/>"},
      {"index without futures", window + " index='600000SS' enddate='20160630' amount='10'",
       kPortfolio, "<ErrorMsg code=\"-1\" msg=\"指数下期货数为0!\"/>"},
      // IC1602 is listed for 000905SS but has no tstockinfo row.
      {"listed contract without a price", window + " index='000905SS' enddate='20160630' amount='10'",
       kPortfolio, "<ErrorMsg code=\"-1\" msg=\"取不到正确的期货信息!\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty attrs would still produce a contract-in element, so the case without an element is
    // told by the null pointer. The check also keeps null out of the string addition.
    const std::string request =
        c.stocks == nullptr ? "" : "<contract-in " + c.attrs + ">" + c.stocks + "</contract-in>";
    // Calls the host directly, not through Select, since Select would wrap the empty request in an
    // element.
    EXPECT_EQ(CallHost("select_contract", request), Failed(c.error));
  }
}

// Two kinds of database error are covered: those answered with a fixed text, compared in full, and
// the volume query, whose answer goes on with the database's own message.
TEST_F(ContractSelection, DatabaseFaults) {
  const std::string attrs = "fromdate='20160118' todate='20160129' index='000016SS' "
                            "enddate='20160630' amount='10'";
  // The three tables fail at different steps: quotes when the returns are read, tfuturesinfo when
  // the contracts of the index are counted, tstockinfo when their prices are fetched. The
  // differing texts show which step stopped.
  static const struct { const char* table; const char* error; } cases[] = {
      {"tcl_quote", "<ErrorMsg code=\"-1\" msg=\"在数据库中查询收益率数据时报错!\"/>"},
      {"tfuturesinfo", "<ErrorMsg code=\"-1\" msg=\"取指数期货数失败!\"/>"},
      {"tstockinfo", "<ErrorMsg code=\"-1\" msg=\"取期货信息失败!\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Held for one table at a time. The table returns at the end of each pass, otherwise the
    // second case would fail on tcl_quote again and not on its own table.
    const DatabaseChange away = TableAway(c.table);
    EXPECT_EQ(Select(attrs, kPortfolio), Failed(c.error));
  }
  // Only the volume queries read the column (nothing of the window is back-filled):
  // the backend's message follows the text, escaped.
  const DatabaseChange renamed(
      "alter table tcl_quote rename column l_market_deal_amount to l_volume_away",
      "alter table tcl_quote rename column l_volume_away to l_market_deal_amount");
  // This window needs no row to be written, so the renamed column is met first by the volume
  // query. With a window that has to be back-filled, the insert could fail before it and give
  // another answer.
  const std::string answer = Select(attrs, kPortfolio);
  EXPECT_EQ(answer.rfind("<contract-out><ErrorMsg code=\"-1\" msg=\"查询前交易量失败:", 0), 0u)
      << answer;
  // The name of the column can only come from the database's message, so finding it shows that the
  // cause is passed on and not replaced by the fixed text.
  EXPECT_NE(answer.find("l_market_deal_amount"), std::string::npos) << answer;
  XmlDocument doc;
  // A database message can hold quotes and angle brackets. Parsing the answer shows that they were
  // escaped; the prefix check above would pass even if the rest broke the XML.
  EXPECT_NO_THROW(doc.Parse(answer));
}

// A day whose contract the calendar cannot tell fails the request instead of
// reading as no contract (and a basis of 0).
TEST_F(ContractSelection, RefusesDaysTheCalendarCannotTell) {
  // The four sample days 20160111 to 20160114 stay in the calendar, so sampling succeeds and the
  // failure comes from looking up the contract. Removing earlier days as well would end in the
  // error for 0 trading days instead.
  const DatabaseChange calendar = NoTradingDayFrom(20160115);  // none for January's settlement
  EXPECT_EQ(Select("fromdate='20160111' todate='20160114' index='000016SS' enddate='20160630' "
                   "amount='10'",
                   kPortfolio),
            Failed(kUnknownContract));
}

// A settlement date that is no date counts no uncovered days, wherever it sorts: the
// day count of month 13 or of 0 would run off its month table.
TEST_F(ContractSelection, SettlementDatesThatAreNoDates) {
  // One value sorts after the real settlement dates of 2016 and the other before them, so a plain
  // comparison with enddate does not keep both out.
  for (const char* date : {"20161301", "0"}) {
    SCOPED_TRACE(date);
    // Only IH1609 is changed. Its own date, 20160916, lies before the enddate used here and would
    // give 137 days, so a dateu of 0 can only come from refusing the bad date.
    const DatabaseChange settlement(
        std::string("update tfuturesinfo set l_last_settlement_date = ") + date +
            " where vc_inter_code = 'IH1609ZJ'",
        "update tfuturesinfo set l_last_settlement_date = 20160916 where vc_inter_code = 'IH1609ZJ'");
    // enddate is 20170131, not the usual 20160630: 20161301 has to sort before it, or the contract
    // would count as settling after enddate and give 0 without the date being examined.
    const std::string answer = Select("fromdate='20160118' todate='20160129' index='000016SS' "
                                      "enddate='20170131' amount='10'",
                                      kPortfolio);
    // Fatal, because the elements looked up below exist only in a successful answer. It also
    // states the rule: a bad settlement date makes the count 0 and does not fail the request.
    ASSERT_EQ(answer.rfind(std::string("<contract-out>") + kOk, 0), 0u) << answer;
    const std::string element = ElementOf(answer, "<contract type='1' name='IH1609ZJ'");
    // Compared from the start of the element up to and including dateu. ricku comes next and
    // depends on the portfolio's history, which has no part in this test.
    EXPECT_EQ(element.rfind("<contract type='1' name='IH1609ZJ' price='1968.400000' amount='10' "
                            "enddate='20170131' dateu='0' ",
                            0),
              0u)
        << element;
    // No uncovered days means no rolls and no cost of rolling, even though a single trade of the
    // contract still has its fee.
    EXPECT_NE(element.find(" shiftt='0' shiftc='0.000000' "), std::string::npos) << element;
    // A real settlement date counts: 20160222 to 20170131 is 344 days.
    EXPECT_NE(answer.find("name='IH1602ZJ' price='2000.000000' amount='10' enddate='20170131' "
                          "dateu='344' "),
              std::string::npos)
        << answer;
  }
}

// Open interest is stored as a real; the query library writes 10,000,000 as 1e+07.
TEST_F(ContractSelection, ReadsOpenInterestAsStored) {
  // In the form 1e+07 an integer parser would stop at the "e" and read 1, and posrate would become
  // 10. The value has to be read as a real first and then turned into a whole number.
  const DatabaseChange interest(
      "update tfuturesinfo set en_position_amount_pre = 10000000 where vc_inter_code = 'IH1603ZJ'",
      "update tfuturesinfo set en_position_amount_pre = 1250 where vc_inter_code = 'IH1603ZJ'");
  const std::string answer = Select("fromdate='20160118' todate='20160129' index='000016SS' "
                                    "enddate='20160630' amount='10'",
                                    kPortfolio);
  // prepos is written out in full and not as 1e+07. posrate is 10 / 10000000 = 0.000001, the
  // smallest step that six decimals can show. dealrate is unchanged at 10 / 476, since it rests on
  // the volume.
  EXPECT_NE(ElementOf(answer, "<contract type='1' name='IH1603ZJ'")
                .find(" prepos='10000000' dealrate='0.021008' posrate='0.000001' "),
            std::string::npos)
      << answer;
  // Beyond 32 bits it is no open interest.
  const DatabaseChange beyond(
      "update tfuturesinfo set en_position_amount_pre = 3000000000 where vc_inter_code = 'IH1606ZJ'",
      "update tfuturesinfo set en_position_amount_pre = 0 where vc_inter_code = 'IH1606ZJ'");
  // 3,000,000,000 is above 2,147,483,647, the largest signed 32-bit number. The whole request
  // fails and the message names the contract; a wrapped value would have given a negative posrate
  // instead. IH1603's change is still in force here, and as a large number within range it does
  // not get in the way.
  EXPECT_EQ(Select("fromdate='20160118' todate='20160129' index='000016SS' enddate='20160630' "
                   "amount='10'",
                   kPortfolio),
            Failed("<ErrorMsg code=\"-1\" msg=\"期货IH1606ZJ的昨持仓量超出范围\"/>"));
}

// Contract codes come from the database and are escaped in the answer.
TEST_F(ContractSelection, EscapesContractCodes) {
  // In SQL the doubled quote stands for one, so the code is IH<&'9, with three characters that XML
  // reserves. The contract needs a row in both tables: one listed in tfuturesinfo without a price
  // in tstockinfo fails the request, as the 000905SS case in Failures shows.
  const DatabaseChange listed(
      "insert into tfuturesinfo (l_date, vc_inter_code, vc_target_code, l_kind_no, l_multiple, "
      "c_status, en_price, en_pre_price, en_position_amount_pre, l_last_settlement_date) values "
      "(20160129, 'IH<&''9', '000016SS', 5, 300, '1', 1950, 1950, 10, 20161216); "
      "insert into tstockinfo (l_date, vc_inter_code, vc_report_code, c_market_no, c_stock_type, "
      "vc_stock_name, en_yesterday_close_price, en_last_price) values "
      "(20160129, 'IH<&''9', 'IH<&''9', '7', 'R', 'odd', 1950, 1950)",
      "delete from tfuturesinfo where vc_inter_code = 'IH<&''9'; "
      "delete from tstockinfo where vc_inter_code = 'IH<&''9'");
  const std::string answer = Select("fromdate='20160118' todate='20160129' index='000016SS' "
                                    "enddate='20160630' amount='10'",
                                    kPortfolio);
  // The apostrophe has to be escaped too, because attribute values in this answer stand between
  // single quotes and a bare one would end the name early.
  EXPECT_NE(answer.find("<contract type='1' name='IH&lt;&amp;&apos;9' price='1950.000000' "),
            std::string::npos)
      << answer;
  XmlDocument doc;
  // The search above covers the name at one place. Parsing covers the rest of the answer,
  // including any other place where the code might be written.
  EXPECT_NO_THROW(doc.Parse(answer));
}

// The counterpart of ContractSelection for scenario_analysis, on the same database and under the
// same rule: changes are held in a DatabaseChange and undone when its scope ends.
class ScenarioAnalysis : public testing::Test {
 protected:
  // As in ContractSelection, a failure here stops the test before its body sends a request.
  void SetUp() override { ASSERT_NO_THROW(DbEnv::Get()); }

  // Joins attributes and list as Select does, with the same conditions: valid XML in, and no null
  // pointer for `stocks`.
  static std::string Scenarios(const std::string& attrs, const char* stocks) {
    return CallHost("scenario_analysis", "<scenario-in " + attrs + ">" + stocks + "</scenario-in>");
  }
  // kOk is shared with ContractSelection, so the two functions are held to the same success
  // element; only the root differs.
  static std::string Answered(const std::string& payload) {
    return std::string("<scenario-out>") + kOk + payload + "</scenario-out>";
  }
  // Compared whole, so a failed request must not contain a partly written scenarioset.
  static std::string Failed(const std::string& error) {
    return "<scenario-out>" + error + "</scenario-out>";
  }
};

// Rate 0 holds no contract: yield and ryield are the portfolio's own cumulative return,
// beta its beta against the index (0.746396 for the IF portfolio, as its regression
// has it), HEI 0 (-0.000000 where the correlation is negative). HEI at rate r takes
// r / 100 alone as the ratio, amount r / 100 x hedRatio. The price is the nearest
// listed contract's for kinds 0 and 1 (IF1602 3777.4, IH1602 2000) and the k-th
// nearest's for kind k (kind 2: IH1603, 2004.6), while the yields follow kind k itself
// (kind 0 in the first half of January: IF1601, settling on 20160115; kind 2 rolls
// from IH1603 to IH1606 on 20160118).
TEST_F(ScenarioAnalysis, TwentyOneRates) {
  // Worked for the IF case: the stocks are worth 16,000,000 and one contract 3777.4 x 300 =
  // 1,133,220, so rate 100 needs 14.119059 contracts and rate 5 needs 0.705953. The figures with
  // an r in front use the rounded number in place of the exact one. Rates 5 and 10 both round to 1
  // contract, so their ryield, rvol and rbeta are the same.
  static const struct {
    const char* name;
    // hedRatio scales the amounts: in the second case 0.8 x 11,762,000 / 600,000 is 15.682667 at
    // rate 100. The third case has ratio 1 and kind 2, priced at 2004.6, and gives 11,762,000 /
    // 601,380 = 19.558349.
    const char* attrs;
    const char* stocks;
    // Beta moves in equal steps. In the IF case it falls from 0.746396 to 0.495760 over the 21
    // rates, 0.012532 for each 5. One contract is 1 / 14.119059, or 7.08 %, of the full hedge, so
    // rbeta at one contract is 0.746396 - 0.0708 x 0.250636 = 0.728644, between the betas of rates
    // 5 and 10.
    const char* payload;
  } cases[] = {
      {"IF kind 0 over ten days",
       "fromdate='20160104' todate='20160115' future='0' index='000300SS' hedRatio='1'",
       "<stocks><stock code='600000SS' amount='1000000' price='10'/>"
       "<stock code='600036SS' amount='300000' price='20'/></stocks>",
       "<scenarioset>"
       "<scenario rate='0' yield='-0.076348' HEI='0.000000' vol='0.016005' beta='0.746396'"
       " amount='0.000000' rounded='0' ryield='-0.076348' rvol='0.016005' rbeta='0.746396'/>"
       "<scenario rate='5' yield='-0.075643' HEI='0.059033' vol='0.016139' beta='0.733864'"
       " amount='0.705953' rounded='1' ryield='-0.075351' rvol='0.016206' rbeta='0.728644'/>"
       "<scenario rate='10' yield='-0.074944' HEI='0.113975' vol='0.016313' beta='0.721332'"
       " amount='1.411906' rounded='1' ryield='-0.075351' rvol='0.016206' rbeta='0.728644'/>"
       "<scenario rate='15' yield='-0.074249' HEI='0.164825' vol='0.016527' beta='0.708801'"
       " amount='2.117859' rounded='2' ryield='-0.074364' rvol='0.016489' rbeta='0.710893'/>"
       "<scenario rate='20' yield='-0.073559' HEI='0.211584' vol='0.016779' beta='0.696269'"
       " amount='2.823812' rounded='3' ryield='-0.073387' rvol='0.016848' rbeta='0.693141'/>"
       "<scenario rate='25' yield='-0.072873' HEI='0.254251' vol='0.017068' beta='0.683737'"
       " amount='3.529765' rounded='4' ryield='-0.072419' rvol='0.017280' rbeta='0.675390'/>"
       "<scenario rate='30' yield='-0.072193' HEI='0.292826' vol='0.017391' beta='0.671205'"
       " amount='4.235718' rounded='4' ryield='-0.072419' rvol='0.017280' rbeta='0.675390'/>"
       "<scenario rate='35' yield='-0.071517' HEI='0.327310' vol='0.017747' beta='0.658674'"
       " amount='4.941671' rounded='5' ryield='-0.071461' rvol='0.017778' rbeta='0.657638'/>"
       "<scenario rate='40' yield='-0.070846' HEI='0.357702' vol='0.018134' beta='0.646142'"
       " amount='5.647624' rounded='6' ryield='-0.070513' rvol='0.018337' rbeta='0.639887'/>"
       "<scenario rate='45' yield='-0.070180' HEI='0.384003' vol='0.018549' beta='0.633610'"
       " amount='6.353577' rounded='6' ryield='-0.070513' rvol='0.018337' rbeta='0.639887'/>"
       "<scenario rate='50' yield='-0.069519' HEI='0.406212' vol='0.018991' beta='0.621078'"
       " amount='7.059529' rounded='7' ryield='-0.069575' rvol='0.018953' rbeta='0.622135'/>"
       "<scenario rate='55' yield='-0.068863' HEI='0.424329' vol='0.019459' beta='0.608546'"
       " amount='7.765482' rounded='8' ryield='-0.068646' rvol='0.019620' rbeta='0.604383'/>"
       "<scenario rate='60' yield='-0.068211' HEI='0.438355' vol='0.019950' beta='0.596015'"
       " amount='8.471435' rounded='8' ryield='-0.068646' rvol='0.019620' rbeta='0.604383'/>"
       "<scenario rate='65' yield='-0.067565' HEI='0.448289' vol='0.020462' beta='0.583483'"
       " amount='9.177388' rounded='9' ryield='-0.067727' rvol='0.020332' rbeta='0.586632'/>"
       "<scenario rate='70' yield='-0.066923' HEI='0.454131' vol='0.020995' beta='0.570951'"
       " amount='9.883341' rounded='10' ryield='-0.066817' rvol='0.021085' rbeta='0.568880'/>"
       "<scenario rate='75' yield='-0.066286' HEI='0.455882' vol='0.021546' beta='0.558419'"
       " amount='10.589294' rounded='11' ryield='-0.065918' rvol='0.021875' rbeta='0.551129'/>"
       "<scenario rate='80' yield='-0.065654' HEI='0.453541' vol='0.022115' beta='0.545888'"
       " amount='11.295247' rounded='11' ryield='-0.065918' rvol='0.021875' rbeta='0.551129'/>"
       "<scenario rate='85' yield='-0.065028' HEI='0.447109' vol='0.022699' beta='0.533356'"
       " amount='12.001200' rounded='12' ryield='-0.065029' rvol='0.022698' rbeta='0.533377'/>"
       "<scenario rate='90' yield='-0.064406' HEI='0.436585' vol='0.023298' beta='0.520824'"
       " amount='12.707153' rounded='13' ryield='-0.064149' rvol='0.023550' rbeta='0.515625'/>"
       "<scenario rate='95' yield='-0.063789' HEI='0.421969' vol='0.023911' beta='0.508292'"
       " amount='13.413106' rounded='13' ryield='-0.064149' rvol='0.023550' rbeta='0.515625'/>"
       "<scenario rate='100' yield='-0.063176' HEI='0.403262' vol='0.024536' beta='0.495760'"
       " amount='14.119059' rounded='14' ryield='-0.063279' rvol='0.024430' rbeta='0.497874'/>"
       "</scenarioset>"},
      {"IH kind 0 over ten days",
       "fromdate='20160118' todate='20160129' future='0' index='000016SS' hedRatio='0.8'",
       kPortfolio,
       "<scenarioset>"
       "<scenario rate='0' yield='-0.048228' HEI='-0.000000' vol='0.014429' beta='-0.117486'"
       " amount='0.000000' rounded='0' ryield='-0.048228' rvol='0.014429' rbeta='-0.117486'/>"
       "<scenario rate='5' yield='-0.046887' HEI='-0.013631' vol='0.014506' beta='-0.160403'"
       " amount='0.784133' rounded='1' ryield='-0.046518' rvol='0.014533' rbeta='-0.172217'/>"
       "<scenario rate='10' yield='-0.045548' HEI='-0.032044' vol='0.014615' beta='-0.203319'"
       " amount='1.568267' rounded='2' ryield='-0.044812' rvol='0.014688' rbeta='-0.226948'/>"
       "<scenario rate='15' yield='-0.044211' HEI='-0.055241' vol='0.014754' beta='-0.246235'"
       " amount='2.352400' rounded='2' ryield='-0.044812' rvol='0.014688' rbeta='-0.226948'/>"
       "<scenario rate='20' yield='-0.042876' HEI='-0.083221' vol='0.014923' beta='-0.289151'"
       " amount='3.136533' rounded='3' ryield='-0.043109' rvol='0.014892' rbeta='-0.281679'/>"
       "<scenario rate='25' yield='-0.041544' HEI='-0.115984' vol='0.015121' beta='-0.332068'"
       " amount='3.920667' rounded='4' ryield='-0.041409' rvol='0.015142' rbeta='-0.336410'/>"
       "<scenario rate='30' yield='-0.040213' HEI='-0.153530' vol='0.015345' beta='-0.374984'"
       " amount='4.704800' rounded='5' ryield='-0.039712' rvol='0.015437' rbeta='-0.391140'/>"
       "<scenario rate='35' yield='-0.038884' HEI='-0.195860' vol='0.015597' beta='-0.417900'"
       " amount='5.488933' rounded='5' ryield='-0.039712' rvol='0.015437' rbeta='-0.391140'/>"
       "<scenario rate='40' yield='-0.037557' HEI='-0.242972' vol='0.015873' beta='-0.460816'"
       " amount='6.273067' rounded='6' ryield='-0.038019' rvol='0.015774' rbeta='-0.445871'/>"
       "<scenario rate='45' yield='-0.036232' HEI='-0.294868' vol='0.016173' beta='-0.503732'"
       " amount='7.057200' rounded='7' ryield='-0.036329' rvol='0.016151' rbeta='-0.500602'/>"
       "<scenario rate='50' yield='-0.034909' HEI='-0.351547' vol='0.016496' beta='-0.546649'"
       " amount='7.841333' rounded='8' ryield='-0.034642' rvol='0.016564' rbeta='-0.555333'/>"
       "<scenario rate='55' yield='-0.033589' HEI='-0.413008' vol='0.016840' beta='-0.589565'"
       " amount='8.625467' rounded='9' ryield='-0.032959' rvol='0.017011' rbeta='-0.610063'/>"
       "<scenario rate='60' yield='-0.032270' HEI='-0.479253' vol='0.017204' beta='-0.632481'"
       " amount='9.409600' rounded='9' ryield='-0.032959' rvol='0.017011' rbeta='-0.610063'/>"
       "<scenario rate='65' yield='-0.030954' HEI='-0.550282' vol='0.017586' beta='-0.675397'"
       " amount='10.193733' rounded='10' ryield='-0.031279' rvol='0.017490' rbeta='-0.664794'/>"
       "<scenario rate='70' yield='-0.029639' HEI='-0.626093' vol='0.017986' beta='-0.718314'"
       " amount='10.977867' rounded='11' ryield='-0.029602' rvol='0.017998' rbeta='-0.719525'/>"
       "<scenario rate='75' yield='-0.028327' HEI='-0.706687' vol='0.018403' beta='-0.761230'"
       " amount='11.762000' rounded='12' ryield='-0.027929' rvol='0.018532' rbeta='-0.774256'/>"
       "<scenario rate='80' yield='-0.027017' HEI='-0.792065' vol='0.018834' beta='-0.804146'"
       " amount='12.546133' rounded='13' ryield='-0.026260' rvol='0.019091' rbeta='-0.828987'/>"
       "<scenario rate='85' yield='-0.025709' HEI='-0.882225' vol='0.019280' beta='-0.847062'"
       " amount='13.330267' rounded='13' ryield='-0.026260' rvol='0.019091' rbeta='-0.828987'/>"
       "<scenario rate='90' yield='-0.024403' HEI='-0.977169' vol='0.019739' beta='-0.889978'"
       " amount='14.114400' rounded='14' ryield='-0.024594' rvol='0.019671' rbeta='-0.883717'/>"
       "<scenario rate='95' yield='-0.023100' HEI='-1.076896' vol='0.020211' beta='-0.932895'"
       " amount='14.898533' rounded='15' ryield='-0.022931' rvol='0.020273' rbeta='-0.938448'/>"
       "<scenario rate='100' yield='-0.021798' HEI='-1.181406' vol='0.020694' beta='-0.975811'"
       " amount='15.682667' rounded='16' ryield='-0.021272' rvol='0.020893' rbeta='-0.993179'/>"
       "</scenarioset>"},
      {"IH kind 2 over thirty days",
       "fromdate='20151218' todate='20160129' future='2' index='000016SS' hedRatio='1'",
       kPortfolio,
       "<scenarioset>"
       "<scenario rate='0' yield='-0.118687' HEI='-0.000000' vol='0.012993' beta='-0.097533'"
       " amount='0.000000' rounded='0' ryield='-0.118687' rvol='0.012993' rbeta='-0.097533'/>"
       "<scenario rate='5' yield='-0.117841' HEI='-0.010519' vol='0.012942' beta='-0.139669'"
       " amount='0.977917' rounded='1' ryield='-0.117822' rvol='0.012941' rbeta='-0.140621'/>"
       "<scenario rate='10' yield='-0.117003' HEI='-0.025331' vol='0.012920' beta='-0.181806'"
       " amount='1.955835' rounded='2' ryield='-0.116965' rvol='0.012920' rbeta='-0.183709'/>"
       "<scenario rate='15' yield='-0.116174' HEI='-0.044435' vol='0.012927' beta='-0.223942'"
       " amount='2.933752' rounded='3' ryield='-0.116118' rvol='0.012928' rbeta='-0.226797'/>"
       "<scenario rate='20' yield='-0.115353' HEI='-0.067831' vol='0.012963' beta='-0.266078'"
       " amount='3.911670' rounded='4' ryield='-0.115279' rvol='0.012967' rbeta='-0.269884'/>"
       "<scenario rate='25' yield='-0.114541' HEI='-0.095520' vol='0.013027' beta='-0.308215'"
       " amount='4.889587' rounded='5' ryield='-0.114450' rvol='0.013036' rbeta='-0.312972'/>"
       "<scenario rate='30' yield='-0.113737' HEI='-0.127501' vol='0.013120' beta='-0.350351'"
       " amount='5.867505' rounded='6' ryield='-0.113629' rvol='0.013135' rbeta='-0.356060'/>"
       "<scenario rate='35' yield='-0.112943' HEI='-0.163775' vol='0.013240' beta='-0.392487'"
       " amount='6.845422' rounded='7' ryield='-0.112818' rvol='0.013262' rbeta='-0.399148'/>"
       "<scenario rate='40' yield='-0.112157' HEI='-0.204341' vol='0.013387' beta='-0.434624'"
       " amount='7.823340' rounded='8' ryield='-0.112016' rvol='0.013417' rbeta='-0.442236'/>"
       "<scenario rate='45' yield='-0.111379' HEI='-0.249200' vol='0.013560' beta='-0.476760'"
       " amount='8.801257' rounded='9' ryield='-0.111222' rvol='0.013599' rbeta='-0.485324'/>"
       "<scenario rate='50' yield='-0.110611' HEI='-0.298350' vol='0.013758' beta='-0.518896'"
       " amount='9.779175' rounded='10' ryield='-0.110438' rvol='0.013807' rbeta='-0.528411'/>"
       "<scenario rate='55' yield='-0.109851' HEI='-0.351794' vol='0.013981' beta='-0.561033'"
       " amount='10.757092' rounded='11' ryield='-0.109664' rvol='0.014039' rbeta='-0.571499'/>"
       "<scenario rate='60' yield='-0.109100' HEI='-0.409529' vol='0.014225' beta='-0.603169'"
       " amount='11.735009' rounded='12' ryield='-0.108898' rvol='0.014296' rbeta='-0.614587'/>"
       "<scenario rate='65' yield='-0.108358' HEI='-0.471557' vol='0.014492' beta='-0.645305'"
       " amount='12.712927' rounded='13' ryield='-0.108142' rvol='0.014574' rbeta='-0.657675'/>"
       "<scenario rate='70' yield='-0.107625' HEI='-0.537878' vol='0.014779' beta='-0.687442'"
       " amount='13.690844' rounded='14' ryield='-0.107395' rvol='0.014874' rbeta='-0.700763'/>"
       "<scenario rate='75' yield='-0.106900' HEI='-0.608491' vol='0.015085' beta='-0.729578'"
       " amount='14.668762' rounded='15' ryield='-0.106657' rvol='0.015193' rbeta='-0.743850'/>"
       "<scenario rate='80' yield='-0.106185' HEI='-0.683396' vol='0.015410' beta='-0.771714'"
       " amount='15.646679' rounded='16' ryield='-0.105929' rvol='0.015531' rbeta='-0.786938'/>"
       "<scenario rate='85' yield='-0.105478' HEI='-0.762594' vol='0.015751' beta='-0.813851'"
       " amount='16.624597' rounded='17' ryield='-0.105209' rvol='0.015887' rbeta='-0.830026'/>"
       "<scenario rate='90' yield='-0.104781' HEI='-0.846084' vol='0.016109' beta='-0.855987'"
       " amount='17.602514' rounded='18' ryield='-0.104500' rvol='0.016259' rbeta='-0.873114'/>"
       "<scenario rate='95' yield='-0.104092' HEI='-0.933866' vol='0.016482' beta='-0.898124'"
       " amount='18.580432' rounded='19' ryield='-0.103799' rvol='0.016646' rbeta='-0.916202'/>"
       "<scenario rate='100' yield='-0.103412' HEI='-1.025941' vol='0.016868' beta='-0.940260'"
       " amount='19.558349' rounded='20' ryield='-0.103109' rvol='0.017047' rbeta='-0.959290'/>"
       "</scenarioset>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All 21 elements are compared, in rising order of rate. HEI is worth watching: for IF it
    // rises to 0.455882 at rate 75 and then falls, so a check of the first and last rate alone
    // would miss an error in its shape.
    EXPECT_EQ(Scenarios(c.attrs, c.stocks), Answered(c.payload));
  }
}

// No answer depends on what an earlier request wrote into tcl_quote: IF1602's 20160120
// (kind 0 after January's settlement) is absent, so the first request back-fills it from
// the history tables, and the second reads the written row. Both answer these figures,
// computed with Python from the definitions: the day's futures yield close to close
// ((3739.7 - 3744.1) / 3744.1), as every day read from tcl_quote; the price the nearest
// contract's, IF1602 at 3777.4.
TEST_F(ScenarioAnalysis, AnswersAlikeFirstAndAgain) {
  // 20160120 lies inside the window here, so the row gives one of the daily futures yields. It is
  // not just a volume, as it is in the select_contract test of the same name.
  const std::string absent = "delete from tcl_quote where vc_inter_code = 'IF1602ZJ' and l_date = 20160120";
  // Removes the row before the first request, which has to find it absent, and after the second,
  // so that later tests start from the fixture.
  const DatabaseChange cleanUp(absent, absent);
  // The window crosses the settlement of 20160115. Kind 0 therefore follows one contract up to
  // that day and IF1602 from 20160118 on, which is what brings the missing row into the sample.
  const std::string attrs = "fromdate='20160111' todate='20160122' future='0' index='000300SS' hedRatio='1'";
  // The amounts follow from the current price and not from the window: 11,762,000 / (3777.4 x 300)
  // = 10.379273 at rate 100, rounded to 10.
  const std::string expected = Answered(
      "<scenarioset>"
       "<scenario rate='0' yield='-0.107361' HEI='0.000000' vol='0.012840' beta='0.297479'"
       " amount='0.000000' rounded='0' ryield='-0.107361' rvol='0.012840' rbeta='0.297479'/>"
       "<scenario rate='5' yield='-0.107857' HEI='0.050521' vol='0.013476' beta='0.297713'"
       " amount='0.518964' rounded='1' ryield='-0.108323' rvol='0.014092' rbeta='0.297929'/>"
       "<scenario rate='10' yield='-0.108360' HEI='0.091771' vol='0.014141' beta='0.297946'"
       " amount='1.037927' rounded='1' ryield='-0.108323' rvol='0.014092' rbeta='0.297929'/>"
       "<scenario rate='15' yield='-0.108868' HEI='0.123750' vol='0.014832' beta='0.298179'"
       " amount='1.556891' rounded='2' ryield='-0.109306' rvol='0.015440' rbeta='0.298378'/>"
       "<scenario rate='20' yield='-0.109382' HEI='0.146459' vol='0.015546' beta='0.298412'"
       " amount='2.075855' rounded='2' ryield='-0.109306' rvol='0.015440' rbeta='0.298378'/>"
       "<scenario rate='25' yield='-0.109901' HEI='0.159898' vol='0.016278' beta='0.298645'"
       " amount='2.594818' rounded='3' ryield='-0.110311' rvol='0.016862' rbeta='0.298827'/>"
       "<scenario rate='30' yield='-0.110427' HEI='0.164066' vol='0.017028' beta='0.298878'"
       " amount='3.113782' rounded='3' ryield='-0.110311' rvol='0.016862' rbeta='0.298827'/>"
       "<scenario rate='35' yield='-0.110958' HEI='0.158963' vol='0.017792' beta='0.299111'"
       " amount='3.632746' rounded='4' ryield='-0.111338' rvol='0.018341' rbeta='0.299276'/>"
       "<scenario rate='40' yield='-0.111495' HEI='0.144590' vol='0.018569' beta='0.299344'"
       " amount='4.151709' rounded='4' ryield='-0.111338' rvol='0.018341' rbeta='0.299276'/>"
       "<scenario rate='45' yield='-0.112038' HEI='0.120946' vol='0.019358' beta='0.299578'"
       " amount='4.670673' rounded='5' ryield='-0.112386' rvol='0.019863' rbeta='0.299726'/>"
       "<scenario rate='50' yield='-0.112587' HEI='0.088032' vol='0.020156' beta='0.299811'"
       " amount='5.189637' rounded='5' ryield='-0.112386' rvol='0.019863' rbeta='0.299726'/>"
       "<scenario rate='55' yield='-0.113141' HEI='0.045847' vol='0.020963' beta='0.300044'"
       " amount='5.708600' rounded='6' ryield='-0.113455' rvol='0.021420' rbeta='0.300175'/>"
       "<scenario rate='60' yield='-0.113701' HEI='-0.005608' vol='0.021778' beta='0.300277'"
       " amount='6.227564' rounded='6' ryield='-0.113455' rvol='0.021420' rbeta='0.300175'/>"
       "<scenario rate='65' yield='-0.114267' HEI='-0.066334' vol='0.022601' beta='0.300510'"
       " amount='6.746528' rounded='7' ryield='-0.114545' rvol='0.023004' rbeta='0.300624'/>"
       "<scenario rate='70' yield='-0.114838' HEI='-0.136330' vol='0.023429' beta='0.300743'"
       " amount='7.265491' rounded='7' ryield='-0.114545' rvol='0.023004' rbeta='0.300624'/>"
       "<scenario rate='75' yield='-0.115415' HEI='-0.215597' vol='0.024263' beta='0.300976'"
       " amount='7.784455' rounded='8' ryield='-0.115657' rvol='0.024611' rbeta='0.301073'/>"
       "<scenario rate='80' yield='-0.115998' HEI='-0.304135' vol='0.025102' beta='0.301209'"
       " amount='8.303419' rounded='8' ryield='-0.115657' rvol='0.024611' rbeta='0.301073'/>"
       "<scenario rate='85' yield='-0.116587' HEI='-0.401943' vol='0.025946' beta='0.301443'"
       " amount='8.822382' rounded='9' ryield='-0.116790' rvol='0.026236' rbeta='0.301522'/>"
       "<scenario rate='90' yield='-0.117181' HEI='-0.509022' vol='0.026794' beta='0.301676'"
       " amount='9.341346' rounded='9' ryield='-0.116790' rvol='0.026236' rbeta='0.301522'/>"
       "<scenario rate='95' yield='-0.117781' HEI='-0.625371' vol='0.027646' beta='0.301909'"
       " amount='9.860310' rounded='10' ryield='-0.117944' rvol='0.027875' rbeta='0.301972'/>"
       "<scenario rate='100' yield='-0.118387' HEI='-0.750991' vol='0.028501' beta='0.302142'"
       " amount='10.379273' rounded='10' ryield='-0.117944' rvol='0.027875' rbeta='0.301972'/>"
      "</scenarioset>");
  // This request has to come first, while the row is absent. It takes the day's yield by way of
  // the history tables.
  EXPECT_EQ(Scenarios(attrs, kPortfolio), expected);
  // The identical request, now with the row in tcl_quote. A back-filled close that differed from
  // the history's would change yield, vol and beta here while the line above still passed.
  EXPECT_EQ(Scenarios(attrs, kPortfolio), expected);
}

// One sample day has no spread: vol and rvol 0 (n - 1 would divide by 0); beta and
// HEI 0 as the statistics give them.
TEST_F(ScenarioAnalysis, OneSampleDay) {
  // The yields still change with the rate: from -0.002882 at rate 0 to 0.012381 at rate 100, a
  // gain of 0.015263 from 15.682667 contracts short. The rounded 16 contracts gain 0.015263 x 16 /
  // 15.682667 = 0.015572, which gives ryield 0.012690. The amounts equal those of the ten-day IH
  // case, because they depend on prices, ratio and stock value and not on the sample.
  EXPECT_EQ(Scenarios("fromdate='20160129' todate='20160129' future='0' index='000016SS' "
                      "hedRatio='0.8'",
                      kPortfolio),
            Answered(
      "<scenarioset>"
      "<scenario rate='0' yield='-0.002882' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='0.000000' rounded='0' ryield='-0.002882' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='5' yield='-0.002119' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='0.784133' rounded='1' ryield='-0.001909' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='10' yield='-0.001356' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='1.568267' rounded='2' ryield='-0.000936' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='15' yield='-0.000593' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='2.352400' rounded='2' ryield='-0.000936' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='20' yield='0.000170' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='3.136533' rounded='3' ryield='0.000037' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='25' yield='0.000934' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='3.920667' rounded='4' ryield='0.001011' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='30' yield='0.001697' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='4.704800' rounded='5' ryield='0.001984' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='35' yield='0.002460' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='5.488933' rounded='5' ryield='0.001984' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='40' yield='0.003223' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='6.273067' rounded='6' ryield='0.002957' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='45' yield='0.003986' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='7.057200' rounded='7' ryield='0.003931' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='50' yield='0.004749' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='7.841333' rounded='8' ryield='0.004904' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='55' yield='0.005513' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='8.625467' rounded='9' ryield='0.005877' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='60' yield='0.006276' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='9.409600' rounded='9' ryield='0.005877' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='65' yield='0.007039' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='10.193733' rounded='10' ryield='0.006850' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='70' yield='0.007802' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='10.977867' rounded='11' ryield='0.007824' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='75' yield='0.008565' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='11.762000' rounded='12' ryield='0.008797' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='80' yield='0.009328' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='12.546133' rounded='13' ryield='0.009770' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='85' yield='0.010092' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='13.330267' rounded='13' ryield='0.009770' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='90' yield='0.010855' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='14.114400' rounded='14' ryield='0.010743' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='95' yield='0.011618' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='14.898533' rounded='15' ryield='0.011717' rvol='0.000000' rbeta='0.000000'/>"
      "<scenario rate='100' yield='0.012381' HEI='0.000000' vol='0.000000' beta='0.000000'"
      " amount='15.682667' rounded='16' ryield='0.012690' rvol='0.000000' rbeta='0.000000'/>"
      "</scenarioset>"));
}

// A stock value of 1,500,000 against IH1602 at 2000 x 300: amount = rate / 100 x
// hedRatio x 2.5, rounded by adding 0.5 and cutting toward zero.
TEST_F(ScenarioAnalysis, RoundsTheNumberOfContracts) {
  // The halves show the rule: 2.5 + 0.5 = 3 stays 3, and 0.498 + 0.5 = 0.998 is cut to 0. Negative
  // amounts are not the mirror image: -2.5 + 0.5 gives -2 and -0.5 + 0.5 gives 0, where std::round
  // would give -3 and -1. Replacing the calculation by std::round would break the last two cases.
  static const struct { const char* hedRatio; int rate; const char* amounts; } cases[] = {
      {"1", 100, "amount='2.500000' rounded='3'"},
      {"1", 20, "amount='0.500000' rounded='1'"},
      {"1", 5, "amount='0.125000' rounded='0'"},
      {"0.996", 100, "amount='2.490000' rounded='2'"},
      {"0.996", 20, "amount='0.498000' rounded='0'"},
      {"-1", 100, "amount='-2.500000' rounded='-2'"},
      {"-1", 20, "amount='-0.500000' rounded='0'"},
  };
  for (const auto& c : cases) {
    // Several cases share a hedRatio, so the trace names the rate as well.
    SCOPED_TRACE(std::string(c.hedRatio) + " at " + std::to_string(c.rate));
    // An answer holds all 21 rates, but each case sends its own request, which keeps the cases
    // independent of one another.
    const std::string answer =
        Scenarios(std::string("fromdate='20160118' todate='20160129' future='0' index='000016SS' "
                              "hedRatio='") + c.hedRatio + "'",
                  "<stocks><stock code='600000SS' amount='150000' price='10'/></stocks>");
    // Cut down to the element of this rate first. The same amount can stand under another rate, so
    // a search through the whole answer could pass on the wrong element.
    const std::string element = ElementOf(answer, "<scenario rate='" + std::to_string(c.rate) + "'");
    EXPECT_NE(element.find(c.amounts), std::string::npos) << answer;
  }
}

// As in the select_contract test of this name, each case spoils one part of a request that is
// otherwise complete, and the full error is compared.
TEST_F(ScenarioAnalysis, Failures) {
  const std::string window = "fromdate='20160118' todate='20160129'";
  // Begins with a space so that it can follow a date attribute directly. Cases about future, index
  // or hedRatio spell the three out instead.
  const std::string rest = " future='0' index='000016SS' hedRatio='0.8'";
  // Some cases come in near pairs. "" leaves the stocks element out and is reported as no list,
  // while an empty stocks element is a list worth 0. A future that is no number is answered like
  // an absent one, but a number outside 0-3 has its own message. nan and 1e999, which is beyond a
  // double, are answered like an absent hedRatio.
  const struct {
    const char* name;
    std::string attrs;
    const char* stocks;
    // The two large ratios fail on different checks. With 1e12 the amount at rate 5 is about
    // 9.8e11, too many for 32 bits, and 5 is named because rate 0 holds no contract. With 1e307
    // the amount is beyond 32 bits as well, but the answer names yield, so the check for finite
    // figures comes before the one for the number of contracts.
    const char* error;
  } cases[] = {
      {"no element", "", nullptr, "<ErrorMsg code=\"-1\" msg=\"传入参数有误!\"/>"},
      {"no fromdate", "todate='20160129'" + rest, kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入计算天数!\"/>"},
      {"no todate", "fromdate='20160118'" + rest, kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入计算天数!\"/>"},
      {"no trading day", "fromdate='20160130' todate='20160131'" + rest, kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"取抽样日期失败:查询返回0个交易日！\"/>"},
      {"no future", window + " index='000016SS' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入合约!\"/>"},
      {"future no number", window + " future='next' index='000016SS' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入合约!\"/>"},
      {"no index", window + " future='0' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入跟踪指数!\"/>"},
      {"no hedRatio", window + " future='0' index='000016SS'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入套保比\"/>"},
      {"hedRatio nan", window + " future='0' index='000016SS' hedRatio='nan'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入套保比\"/>"},
      {"hedRatio infinite", window + " future='0' index='000016SS' hedRatio='1e999'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"未传入套保比\"/>"},
      {"no stocks", window + rest, "", "<ErrorMsg code=\"-1\" msg=\"未传入套保证券列表!\"/>"},
      {"stock value 0", window + rest, "<stocks/>", "<ErrorMsg code=\"-1\" msg=\"套保证券市值为0!\"/>"},
      {"stock value below 0", window + rest,
       "<stocks><stock code='600000SS' amount='-1000' price='8.54'/></stocks>",
       "<ErrorMsg code=\"-1\" msg=\"套保证券市值必须大于0!\"/>"},
      // No contract of the index: every amount would divide by a multiple of 0.
      {"index without futures", window + " future='0' index='600000SS' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"指数对应的期货不存在或合约乘数为0!\"/>"},
      {"missing history", "fromdate='20160106' todate='20160108'" + rest,
       "<stocks><stock code='000001SZ' amount='100' price='11'/></stocks>",
       "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks><stock c='000001SZ' d='20160107'/></stocks>"},
      {"missing futures history",
       "fromdate='20160121' todate='20160129' future='0' index='000300SS' hedRatio='0.8'",
       kSmallPortfolio,
       "<ErrorMsg code=\"100\" msg=\"历史数据缺失\"/><stocks><stock c='IF1602ZJ' d='20160125'/></stocks>"},
      // Contracts beyond 32 bits are no number of contracts; beyond a double, no figure.
      {"amount beyond 32 bits", window + " future='0' index='000016SS' hedRatio='1e12'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"套保比例5%的合约数量超出范围\"/>"},
      {"amount beyond a double", window + " future='0' index='000016SS' hedRatio='1e307'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"计算结果不是有限数：yield\"/>"},
      // The yields follow a kind 0-3; any other number priced one contract (or none)
      // and took the yields of another.
      {"future 4", window + " future='4' index='000016SS' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"合约类型应为0-3\"/>"},
      {"future 5", window + " future='5' index='000016SS' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"合约类型应为0-3\"/>"},
      {"future -1", window + " future='-1' index='000016SS' hedRatio='0.8'", kPortfolio,
       "<ErrorMsg code=\"-1\" msg=\"合约类型应为0-3\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As in ContractSelection, null stands for an empty request and must not reach the string
    // addition.
    const std::string request =
        c.stocks == nullptr ? "" : "<scenario-in " + c.attrs + ">" + c.stocks + "</scenario-in>";
    // Goes straight to CallHost, since Scenarios would put the empty request inside a scenario-in
    // element.
    EXPECT_EQ(CallHost("scenario_analysis", request), Failed(c.error));
  }
}

TEST_F(ScenarioAnalysis, DatabaseAndCalendarFaults) {
  {
    // The inner scope brings tcl_quote back before the calendar part. If the table stayed away,
    // its own error could come up there and the lookup of the contract would go untested.
    const DatabaseChange away = TableAway("tcl_quote");
    EXPECT_EQ(Scenarios("fromdate='20160118' todate='20160129' future='0' index='000016SS' "
                        "hedRatio='0.8'",
                        kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"在数据库中查询收益率数据时报错!\"/>"));
  }
  // The same change and window as in RefusesDaysTheCalendarCannotTell, with the same error
  // expected: neither function may read a day whose contract is unknown as a day without one.
  const DatabaseChange calendar = NoTradingDayFrom(20160115);  // none for January's settlement
  EXPECT_EQ(Scenarios("fromdate='20160111' todate='20160114' future='0' index='000016SS' "
                      "hedRatio='0.8'",
                      kPortfolio),
            Failed(kUnknownContract));
}

TEST_F(ScenarioAnalysis, PriceAndMultipleFaults) {
  // future='1' prices the nearest listed contract, which is IH1602. That is why the price changes
  // below touch that one row.
  const std::string attrs =
      "fromdate='20160118' todate='20160129' future='1' index='000016SS' hedRatio='0.8'";
  {
    // One contract listed: kind 2 skips past it.
    const DatabaseChange listed = RowsAway("tfuturesinfo", "vc_target_code = '000016SS' and "
                                                           "vc_inter_code <> 'IH1602ZJ'");
    // With a single contract listed there is no second nearest to price. The answer is the same as
    // for a listed contract with price 0, further down, and the price of the one contract that is
    // there is not used in its place.
    EXPECT_EQ(Scenarios("fromdate='20160118' todate='20160129' future='2' index='000016SS' "
                        "hedRatio='0.8'",
                        kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"期货价格为0，不能计算\"/>"));
  }
  {
    // 2000 x 300 became 1e306 x 300, beyond a double: every amount read 0 under code 0.
    const DatabaseChange huge("update tstockinfo set en_last_price = 1e306 where vc_inter_code = 'IH1602ZJ'",
                              "update tstockinfo set en_last_price = 2000 where vc_inter_code = 'IH1602ZJ'");
    // 1e306 x 300 is above the largest double of about 1.8e308, so the value of one contract is
    // infinite and a stock value divided by it is 0. The result looks like a valid amount, so the
    // check has to look at the contract value as well as at the quotient.
    EXPECT_EQ(Scenarios(attrs, kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"计算结果不是有限数：amount\"/>"));
  }
  {
    // A failed multiple query is no multiple of 0.
    const DatabaseChange renamed("alter table tfuturesinfo rename column l_multiple to l_multiple_away",
                                 "alter table tfuturesinfo rename column l_multiple_away to l_multiple");
    const std::string answer = Scenarios(attrs, kPortfolio);
    // Compared as a prefix because the database's own wording follows. The text also differs from
    // the one for a multiple of 0, tested below, so a broken query cannot be mistaken for bad
    // data.
    EXPECT_EQ(answer.rfind("<scenario-out><ErrorMsg code=\"-1\" msg=\"查询合约乘数失败:", 0), 0u) << answer;
    EXPECT_NE(answer.find("l_multiple"), std::string::npos) << answer;
  }
  {
    // The row exists and its price is 0, which would make the contract value a divisor of 0. The
    // undo puts back the fixture's 2000, on which the worked amounts in the other tests rest.
    const DatabaseChange zero("update tstockinfo set en_last_price = 0 where vc_inter_code = 'IH1602ZJ'",
                              "update tstockinfo set en_last_price = 2000 where vc_inter_code = 'IH1602ZJ'");
    EXPECT_EQ(Scenarios(attrs, kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"期货价格为0，不能计算\"/>"));
  }
  {
    // An amount over a multiple of 0 is no number.
    const DatabaseChange zero(
        "update tfuturesinfo set l_multiple = 0 where vc_target_code = '000016SS'",
        "update tfuturesinfo set l_multiple = 300 where vc_target_code = '000016SS'");
    // The same text as for an index without futures in Failures: either way there is no multiple
    // to divide by.
    EXPECT_EQ(Scenarios(attrs, kPortfolio),
              Failed("<ErrorMsg code=\"-1\" msg=\"指数对应的期货不存在或合约乘数为0!\"/>"));
  }
  {
    // The backend's message, escaped into the answer.
    const DatabaseChange away = TableAway("tstockinfo");
    // With the whole table away the price query is the step that fails. select_contract answers
    // the loss of this table with a fixed text, while this function adds the database's message.
    const std::string answer = Scenarios(attrs, kPortfolio);
    EXPECT_EQ(answer.rfind("<scenario-out><ErrorMsg code=\"-1\" msg=\"查询期货价格失败:", 0), 0u) << answer;
    EXPECT_NE(answer.find("tstockinfo"), std::string::npos) << answer;
    XmlDocument doc;
    // The database's message may quote the table name or the SQL. The two checks above would pass
    // on unescaped text, so parsing is what shows that the answer is still well-formed XML.
    EXPECT_NO_THROW(doc.Parse(answer));
  }
}

}  // namespace
