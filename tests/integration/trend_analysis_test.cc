// trend_analysis through the real host, query library and database: the schemes of
// trend_analysis.sql on the calendar and quotes of market_data.sql (system date
// 20160201). The expected answers were computed with Python's sqlite3 module on a SQLite
// copy of the fixtures, row by row by the definitions: each position's cost, realised
// profit and value by average cost (history at the day's settlement price of tcl_quote,
// or its close when that is 0; current positions at the latest price), a day's stock
// rows in one group; the purchase lists by day; a futures row's kind for the day after
// its date and the margin ratio of today's contract of that kind for its account and
// direction; the capital base and the yields; portfolios valued at their latest close
// and walked back through the previous closes, missing days read from the history
// table; sample beta over the sample days ending on each day; the models' formulas
// (minimum variance cov/var, target beta that less 0.8); %.6f.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db_env.h"
#include "host_call.h"

namespace {

constexpr const char* kOk = "<ErrorMsg code=\"0\" msg=\"正常\"/>";

// Five back-test days over ten sample days: output days 20160125 .. 20160129, start
// date 20160122, calendar from 20160112.
std::string Request(int scheme, const std::string& more) {
  return "<in><trend-in l_scheme_id='" + std::to_string(scheme) + "' targetcode='000300SS' " +
         more + "/></in>";
}

std::string Trend(int scheme, const std::string& more) {
  return CallHost("trend_analysis", Request(scheme, more));
}

std::string Answered(const std::string& days) {
  return std::string("<out>") + kOk + "<trend_analysis>" + days + "</trend_analysis></out>";
}

std::string Failed(const std::string& error, const std::string& payload = "") {
  return "<out>" + error + payload + "</out>";
}

constexpr const char* kFiveDays = "c_beta_type='1' vdays='5' sampledays='10'";

// Scheme 71 over five days, its minimum-variance ratio equal to the beta.
constexpr const char* kShortDays =
    "<time date='20160129' beta='0.016365' profit='-27257.220000' sprofit='-7130.440000'"
    " fprofit='-20126.780000' yield='0.005188' totalyield='-0.084915'"
    " bestratio='0.016365' ratio='7.053925' />"
    "<time date='20160128' beta='0.030297' profit='-29232.020000' sprofit='-7875.240000'"
    " fprofit='-21356.780000' yield='-0.022904' totalyield='-0.089638'"
    " bestratio='0.030297' ratio='7.092703' />"
    "<time date='20160127' beta='0.140015' profit='-20932.020000' sprofit='-8035.240000'"
    " fprofit='-12896.780000' yield='0.034574' totalyield='-0.068298'"
    " bestratio='0.140015' ratio='7.032011' />"
    "<time date='20160126' beta='0.193375' profit='-34600.950000' sprofit='-10304.170000'"
    " fprofit='-24296.780000' yield='0.053154' totalyield='-0.099434'"
    " bestratio='0.193375' ratio='6.555139' />"
    "<time date='20160125' beta='0.233129' profit='-55726.780000' sprofit='-11750.000000'"
    " fprofit='-43976.780000' yield='-0.144887' totalyield='-0.144887'"
    " bestratio='0.233129' ratio='7.402879' />";

class TrendAnalysis : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_THROW(DbEnv::Get()); }
};

// Scheme 71: the stock side's profit moves with 600000SS and 600036SS (a buy on 0126,
// a sale on 0127, a dividend on 0128, bonus shares counted on 0129), the futures side's
// with the IF1603 sold. The oldest day's profit is its accumulated profit and its base
// has no previous-day terms. Scheme 72 holds the same positions as type 4: the base
// leaves out the stock value and the stock investment, and its model cannot be loaded
// (bestratio 0). Scheme 73, long: its purchase list adds the stock side's figures (the
// start date's rows do not count), the IH1602 of another index is margined at today's
// current-month IF1602 (0.12 for account L001), its target-beta ratio is beta - 0.8.
// Scheme 74's positions are not index futures: only its purchase list counts, finished
// on 0127, so 0128 and 0129 employ no capital: yield 0, totalyield that of 0127.
// Scheme 77 has no stock value on either day against its futures: ratio 0, not a
// division by zero. No back-test days: an empty series.
TEST_F(TrendAnalysis, AnswersTheSchemesDayByDay) {
  static const struct {
    const char* name;
    int scheme;
    const char* attrs;
    const char* days;
  } cases[] = {
      {"short", 71, kFiveDays, kShortDays},
      {"type 4, model library missing", 72, kFiveDays,
       "<time date='20160129' beta='0.016365' profit='-27257.220000' sprofit='-7130.440000'"
       " fprofit='-20126.780000' yield='0.009251' totalyield='-0.174271'"
       " bestratio='0.000000' ratio='7.053925' />"
       "<time date='20160128' beta='0.030297' profit='-29232.020000' sprofit='-7875.240000'"
       " fprofit='-21356.780000' yield='-0.039162' totalyield='-0.181840'"
       " bestratio='0.000000' ratio='7.092703' />"
       "<time date='20160127' beta='0.140015' profit='-20932.020000' sprofit='-8035.240000'"
       " fprofit='-12896.780000' yield='0.063876' totalyield='-0.148493'"
       " bestratio='0.000000' ratio='7.032011' />"
       "<time date='20160126' beta='0.193375' profit='-34600.950000' sprofit='-10304.170000'"
       " fprofit='-24296.780000' yield='0.090205' totalyield='-0.199619'"
       " bestratio='0.000000' ratio='6.555139' />"
       "<time date='20160125' beta='0.233129' profit='-55726.780000' sprofit='-11750.000000'"
       " fprofit='-43976.780000' yield='-0.265843' totalyield='-0.265843'"
       " bestratio='0.000000' ratio='7.402879' />"},
      {"long with a purchase list", 73, kFiveDays,
       "<time date='20160129' beta='-0.032934' profit='-118414.480000' sprofit='-81.220000'"
       " fprofit='-118333.260000' yield='-0.003421' totalyield='-0.141904'"
       " bestratio='-0.832934' ratio='8.922944' />"
       "<time date='20160128' beta='-0.014343' profit='-117352.480000' sprofit='-309.220000'"
       " fprofit='-117043.260000' yield='0.034194' totalyield='-0.138958'"
       " bestratio='-0.814343' ratio='7.904946' />"
       "<time date='20160127' beta='0.060433' profit='-125863.260000' sprofit='-360.000000'"
       " fprofit='-125503.260000' yield='-0.039567' totalyield='-0.167427'"
       " bestratio='-0.739567' ratio='6.380405' />"
       "<time date='20160126' beta='0.141638' profit='-99857.040000' sprofit='2440.000000'"
       " fprofit='-102297.040000' yield='-0.059129' totalyield='-0.133128'"
       " bestratio='-0.658362' ratio='13.082866' />"
       "<time date='20160125' beta='0.183827' profit='-58687.040000' sprofit='4250.000000'"
       " fprofit='-62937.040000' yield='-0.078650' totalyield='-0.078650'"
       " bestratio='-0.616173' ratio='11.354536' />"},
      {"long without index futures", 74, kFiveDays,
       "<time date='20160129' beta='0.000000' profit='-1470.000000' sprofit='-1470.000000'"
       " fprofit='0.000000' yield='0.000000' totalyield='-0.033474'"
       " bestratio='0.000000' ratio='0.000000' />"
       "<time date='20160128' beta='0.000000' profit='-1470.000000' sprofit='-1470.000000'"
       " fprofit='0.000000' yield='0.000000' totalyield='-0.033474'"
       " bestratio='0.000000' ratio='0.000000' />"
       "<time date='20160127' beta='0.000000' profit='-1480.000000' sprofit='-1480.000000'"
       " fprofit='0.000000' yield='-0.026411' totalyield='-0.033474'"
       " bestratio='0.000000' ratio='0.000000' />"
       "<time date='20160126' beta='0.000000' profit='-600.000000' sprofit='-600.000000'"
       " fprofit='0.000000' yield='-0.007255' totalyield='-0.007255'"
       " bestratio='0.000000' ratio='0.000000' />"
       "<time date='20160125' beta='0.000000' profit='0.000000' sprofit='0.000000'"
       " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
       " bestratio='0.000000' ratio='0.000000' />"},
      {"futures without stock value", 77, "c_beta_type='1' vdays='2' sampledays='2'",
       "<time date='20160129' beta='0.000000' profit='-5092.880000' sprofit='-422.880000'"
       " fprofit='-4670.000000' yield='0.005762' totalyield='-0.024178'"
       " bestratio='0.000000' ratio='0.000000' />"
       "<time date='20160128' beta='0.000000' profit='-6322.880000' sprofit='-422.880000'"
       " fprofit='-5900.000000' yield='-0.029769' totalyield='-0.029769'"
       " bestratio='0.000000' ratio='0.000000' />"},
      {"no back-test days", 71, "c_beta_type='1' vdays='0' sampledays='2'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trend(c.scheme, c.attrs), Answered(c.days));
  }
}

// Scheme 71 is answered for a caller of its operator's organisation (101: organisation
// 1), of any department, also when the scheme is no longer in force; any other caller,
// and any caller of an unknown scheme, gets one answer, before any other query about
// the scheme. The operator's organisation counts: moved to organisation 2, the
// operator takes the scheme along. Admitted, the answer is the one computed for
// AnswersTheSchemesDayByDay.
TEST_F(TrendAnalysis, AnswersOnlyForTheOperatorsOrganisation) {
  const std::string refused = Failed("<ErrorMsg code=\"-1\" msg=\"套保方案不存在或无权查看\"/>");
  static const struct {
    const char* name;
    int scheme;
    int corporation;
    int department;
    const char* change;
    const char* undo;
    bool admitted;
  } cases[] = {
      {"the operator's department", 71, 1, 1, nullptr, nullptr, true},
      {"another department", 71, 1, 2, nullptr, nullptr, true},
      {"a department without operators", 71, 1, 9, nullptr, nullptr, true},
      {"another organisation", 71, 2, 1, nullptr, nullptr, false},
      {"no ids", 71, 0, 0, nullptr, nullptr, false},
      {"an unknown scheme", 999, 1, 1, nullptr, nullptr, false},
      {"an unknown scheme, another organisation", 999, 2, 1, nullptr, nullptr, false},
      {"no longer in force", 71, 1, 2,
       "update tcl_hedgingscheme set c_scheme_status = '1' where l_scheme_id = 71",
       "update tcl_hedgingscheme set c_scheme_status = '4' where l_scheme_id = 71", true},
      {"the operator moved, its old organisation", 71, 1, 1,
       "update toperator set l_org_id = 2 where l_operator_no = 101",
       "update toperator set l_org_id = 1 where l_operator_no = 101", false},
      {"the operator moved, its new organisation", 71, 2, 1,
       "update toperator set l_org_id = 2 where l_operator_no = 101",
       "update toperator set l_org_id = 1 where l_operator_no = 101", true},
      {"an operator without a row", 71, 1, 1,
       "update tcl_hedgingscheme set l_add_operator = 109 where l_scheme_id = 71",
       "update tcl_hedgingscheme set l_add_operator = 101 where l_scheme_id = 71", false},
      // The type is the next query: it is not reached.
      {"another organisation, the type unreadable", 71, 2, 1,
       "alter table tcl_hedgingscheme rename column c_scheme_type to c_scheme_type_away",
       "alter table tcl_hedgingscheme rename column c_scheme_type_away to c_scheme_type", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DatabaseChange> change;
    if (c.change != nullptr) change.emplace(c.change, c.undo);
    EXPECT_EQ(CallHost("trend_analysis", Request(c.scheme, kFiveDays), c.corporation, c.department),
              c.admitted ? Answered(kShortDays) : refused);
  }
}

// A history day whose quote tcl_quote lacks (or holds without prices) is read from the
// history tables and written into tcl_quote first: the answer is the one of a complete
// table, not a position worth 0 that day. The history rows hold the same prices.
TEST_F(TrendAnalysis, ReadsHistoryDaysTheQuoteTableLacks) {
  static const struct { const char* name; const char* code; const char* emptied; } cases[] = {
      {"a share's day missing", "600000SS", nullptr},
      {"a contract's day missing", "IF1603ZJ", nullptr},
      {"a share's day without prices", "600036SS",
       "update tcl_quote set en_yesterday_close_price = 0, en_close_price = 0, en_settle_price = "
       "0, en_presettle_price = 0 where vc_inter_code = '600036SS' and l_date = 20160127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = std::string("vc_inter_code = '") + c.code + "' and l_date = 20160127";
    // The row is kept aside and put back as it was, whatever the request wrote.
    const DatabaseChange aside(
        "create table kept_quote as select * from tcl_quote where " + row + "; " +
            (c.emptied != nullptr ? std::string(c.emptied) : "delete from tcl_quote where " + row),
        "delete from tcl_quote where " + row +
            "; insert into tcl_quote select * from kept_quote; drop table kept_quote");
    EXPECT_EQ(Trend(71, kFiveDays), Answered(kShortDays));
  }
}

// Another beta type: each day's portfolio holds that day's history holdings. Twelve
// days over two sample days reach 20160114, when scheme 71 held only an IF1601: no
// holdings end the analysis there, that day keeping its yield; every day is answered.
// On 20160115, the switch day of January, IF1602 counts as the current month (the kind
// is taken for the day after), margined at today's IF1602 (0.13 for A001, not IF1603's
// 0.18); IF1601 on 20160114 is the current month too, margined at IF1602's, not its
// own 0.3.
TEST_F(TrendAnalysis, HoldingsOfEachDate) {
  EXPECT_EQ(Trend(71, "c_beta_type='0' vdays='12' sampledays='2'"),
            Failed("<ErrorMsg code=\"-1\" msg=\"传入证券列表有误\"/>",
              "<time date='20160129' beta='-0.009157' profit='-27257.220000' sprofit='-7130.440000'"
              " fprofit='-20126.780000' yield='0.005188' totalyield='-0.185673'"
              " bestratio='-0.009157' ratio='7.053925' />"
              "<time date='20160128' beta='0.405750' profit='-29232.020000' sprofit='-7875.240000'"
              " fprofit='-21356.780000' yield='-0.022904' totalyield='-0.189876'"
              " bestratio='0.405750' ratio='7.092703' />"
              "<time date='20160127' beta='0.338400' profit='-20932.020000' sprofit='-8035.240000'"
              " fprofit='-12896.780000' yield='0.034574' totalyield='-0.170886'"
              " bestratio='0.338400' ratio='7.032011' />"
              "<time date='20160126' beta='4.255770' profit='-34600.950000' sprofit='-10304.170000'"
              " fprofit='-24296.780000' yield='0.053154' totalyield='-0.198594'"
              " bestratio='4.255770' ratio='6.555139' />"
              "<time date='20160125' beta='-0.223870' profit='-55726.780000' sprofit='-11750.000000'"
              " fprofit='-43976.780000' yield='0.073441' totalyield='-0.239042'"
              " bestratio='-0.223870' ratio='7.402879' />"
              "<time date='20160122' beta='2.059863' profit='-84316.780000' sprofit='-8900.000000'"
              " fprofit='-75416.780000' yield='-0.095713' totalyield='-0.291104'"
              " bestratio='2.059863' ratio='7.465141' />"
              "<time date='20160121' beta='-0.112853' profit='-47226.780000' sprofit='-4750.000000'"
              " fprofit='-42476.780000' yield='0.008463' totalyield='-0.216072'"
              " bestratio='-0.112853' ratio='7.089692' />"
              "<time date='20160120' beta='-4.583877' profit='-50516.780000' sprofit='-4200.000000'"
              " fprofit='-46316.780000' yield='-0.036491' totalyield='-0.222650'"
              " bestratio='-4.583877' ratio='7.089344' />"
              "<time date='20160119' beta='-0.174377' profit='-36416.780000' sprofit='-4050.000000'"
              " fprofit='-32366.780000' yield='-0.008792' totalyield='-0.193209'"
              " bestratio='-0.174377' ratio='7.001521' />"
              "<time date='20160118' beta='0.252070' profit='-34251.630000' sprofit='-1300.000000'"
              " fprofit='-32951.630000' yield='-0.065324' totalyield='-0.186054'"
              " bestratio='0.252070' ratio='6.902936' />"
              "<time date='20160115' beta='2.099521' profit='247.870000' sprofit='300.000000'"
              " fprofit='-52.130000' yield='0.043395' totalyield='-0.129167'"
              " bestratio='2.099521' ratio='12.929435' />"
              "<time date='20160114' beta='0.000000' profit='-22790.000000' sprofit='0.000000'"
              " fprofit='-22790.000000' yield='-0.165385' totalyield='-0.165385'"
              " bestratio='0.000000' ratio='0.000000' />"));
}

// Scheme 75 holds 000001SZ, which has no price on 20160107 in either table (fifteen
// sample days reach 20160105): the missing day, then every day's figures with yield and
// beta 0 after day 0. Scheme 76's code holds markup characters, escaped in the list.
// A scheme without holdings (scheme 999's operator exists, its positions and holdings
// do not) answers every day without figures.
TEST_F(TrendAnalysis, PortfoliosThatCannotBeBuilt) {
  EXPECT_EQ(Trend(75, "c_beta_type='1' vdays='5' sampledays='15'"),
            Failed("<ErrorMsg code=\"100\" msg=\"数据缺失\"/>",
              "<stocks><stock c='000001SZ' d='20160107'/></stocks>"
              "<time date='20160129' beta='0.000000' profit='120.000000' sprofit='120.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160128' beta='0.000000' profit='120.000000' sprofit='120.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160127' beta='0.000000' profit='-100.000000' sprofit='-100.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160126' beta='0.000000' profit='-440.000000' sprofit='-440.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160125' beta='0.000000' profit='-180.000000' sprofit='-180.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"));
  EXPECT_EQ(Trend(76, "c_beta_type='1' vdays='1' sampledays='2'"),
            Failed("<ErrorMsg code=\"100\" msg=\"数据缺失\"/>",
              "<stocks><stock c='X&amp;&apos;1' d='20160129'/><stock c='X&amp;&apos;1' d='20160128'/></stocks>"
              "<time date='20160129' beta='0.000000' profit='-1000.000000' sprofit='-1000.000000'"
              " fprofit='0.000000' yield='-1.000000' totalyield='-1.000000'"
              " bestratio='0.000000' ratio='0.000000' />"));
  const DatabaseChange bare(
      "insert into tcl_hedgingscheme (l_scheme_id, vc_scheme_name, c_scheme_type, c_scheme_status, "
      "c_future_type, l_fund_id, l_instance_id, vc_target_code, l_add_date, l_add_operator) values "
      "(999, 'trend bare', '2', '4', 'R', 1, 9999, '000300SS', 20160114, 101)",
      "delete from tcl_hedgingscheme where l_scheme_id = 999");
  EXPECT_EQ(Trend(999, kFiveDays),
            Failed("<ErrorMsg code=\"-1\" msg=\"传入证券列表有误\"/>",
              "<time date='20160129' beta='0.000000' profit='0.000000' sprofit='0.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160128' beta='0.000000' profit='0.000000' sprofit='0.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160127' beta='0.000000' profit='0.000000' sprofit='0.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160126' beta='0.000000' profit='0.000000' sprofit='0.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"
              "<time date='20160125' beta='0.000000' profit='0.000000' sprofit='0.000000'"
              " fprofit='0.000000' yield='0.000000' totalyield='0.000000'"
              " bestratio='0.000000' ratio='0.000000' />"));
}

// The calendar holds the 43 trading days before 20160201. The start date and every
// day the beta windows read must be in it: 5 + 40 - 1 = 44 days is one too many, and
// one sample day leaves no start date. A window that fits the calendar exactly works.
TEST_F(TrendAnalysis, RefusesWhatTheCalendarCannotHold) {
  static const struct {
    const char* name;
    const char* attrs;
    const char* error;
  } cases[] = {
      {"one sample day", "vdays='5' sampledays='1'", "取方案起始日期失败"},
      {"one day beyond the calendar", "vdays='5' sampledays='40'", "取方案起始日期失败"},
      {"huge back-test days", "vdays='2000000000' sampledays='2'", "取方案起始日期失败"},
      {"back-test days below 0", "vdays='-1' sampledays='2'", "回测天数不能小于0"},
      {"no sample day", "vdays='5' sampledays='0'", "计算天数必须大于0"},
      {"days beyond 32 bits", "vdays='2147483647' sampledays='2'", "回测天数与计算天数之和超出范围"},
      {"no back-test days given", "sampledays='2'", "未传入回测天数!"},
      {"back-test days no number", "vdays='5d' sampledays='2'", "未传入回测天数!"},
      {"no sample days given", "vdays='5'", "未传入计算天数!"},
      {"sample days beyond 32 bits", "vdays='5' sampledays='4294967297'", "未传入计算天数!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trend(71, c.attrs),
              Failed(std::string("<ErrorMsg code=\"-1\" msg=\"") + c.error + "\"/>"));
  }
  EXPECT_EQ(CallHost("trend_analysis", "<in/>"),
            Failed("<ErrorMsg code=\"-1\" msg=\"传入参数有误!\"/>"));
  EXPECT_EQ(CallHost("trend_analysis", "<in><trend-in vdays='5'/></in>"),
            Failed("<ErrorMsg code=\"-1\" msg=\"未传入方案ID!\"/>"));

  const std::string whole = Trend(71, "c_beta_type='1' vdays='38' sampledays='6'");
  EXPECT_EQ(whole.rfind(std::string("<out>") + kOk + "<trend_analysis><time date='20160129'", 0),
            0U)
      << whole;
  std::size_t days = 0;
  for (std::size_t at = whole.find("<time "); at != std::string::npos;
       at = whole.find("<time ", at + 1)) {
    ++days;
  }
  EXPECT_EQ(days, 38U);
  EXPECT_NE(whole.find("<time date='20151208'"), std::string::npos);
}

// Failing queries: the calendar's, the position query's, the purchase list's, the
// model's, the scheme type's and the margin ratio's end the request, and so does a
// contract calendar that cannot tell today's contracts.
TEST_F(TrendAnalysis, FailingQueries) {
  {
    SCOPED_TRACE("calendar");
    const DatabaseChange early("update tsysteminfo set l_init_date = 20151201",
                               "update tsysteminfo set l_init_date = 20160201");
    EXPECT_EQ(Trend(71, kFiveDays),
              Failed("<ErrorMsg code=\"-1\" msg=\"取抽样日期失败:查询返回0个交易日！\"/>"));
  }
  {
    SCOPED_TRACE("positions");
    const DatabaseChange away = TableAway("thisinstancestock");
    EXPECT_EQ(Trend(71, kFiveDays), Failed("<ErrorMsg code=\"-1\" msg=\"查询方案收益出错\"/>"));
  }
  {
    SCOPED_TRACE("purchase list");
    const DatabaseChange away = TableAway("thiscl_longhedgestock");
    EXPECT_EQ(Trend(73, kFiveDays),
              Failed("<ErrorMsg code=\"-1\" msg=\"查询多头套保方案收益出错\"/>"));
  }
  // A query whose answer decides what is computed ends the request with its text and
  // the backend's message: the model's (no model is no failed query), the scheme's
  // type (the long scheme 73 read as a short one answered code 0 with other yields)
  // and a futures position's margin ratio (a ratio of 0 counted no margin).
  static const struct {
    const char* name;
    int scheme;
    const char* apply;
    const char* undo;
    const char* text;
    const char* backend;
  } decisive[] = {
      {"model", 71, "alter table tcl_hedgingmodel rename to tcl_hedgingmodel_away",
       "alter table tcl_hedgingmodel_away rename to tcl_hedgingmodel", "查询方案模型出错:",
       "tcl_hedgingmodel"},
      {"scheme type", 73,
       "alter table tcl_hedgingscheme rename column c_scheme_type to c_scheme_type_away",
       "alter table tcl_hedgingscheme rename column c_scheme_type_away to c_scheme_type",
       "查询方案类型失败:", "c_scheme_type"},
      {"margin ratio", 71, "alter table tfuturedepositratio rename to tfuturedepositratio_away",
       "alter table tfuturedepositratio_away rename to tfuturedepositratio", "查询保证金比例失败:",
       "tfuturedepositratio"},
  };
  for (const auto& c : decisive) {
    SCOPED_TRACE(c.name);
    const DatabaseChange fault(c.apply, c.undo);
    const std::string answer = Trend(c.scheme, kFiveDays);
    EXPECT_EQ(answer.rfind(std::string("<out><ErrorMsg code=\"-1\" msg=\"") + c.text, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.backend), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<time "), std::string::npos) << answer;
  }
  {
    SCOPED_TRACE("contract calendar");
    const DatabaseChange noFebruarySettlement = NoTradingDayFrom(20160219);
    EXPECT_EQ(Trend(71, kFiveDays),
              Failed("<ErrorMsg code=\"-1\" msg=\"取合约代码失败:无法确定日期20160201的合约："
                     "找不到日期20160219当天或之后的交易日\"/>"));
  }
}

}  // namespace
