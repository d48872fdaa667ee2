// The demo data set with a real ifmargind: OnStart joins it and the risk rate of every
// demo scheme comes through the service; the expected rates are computed here from
// the lots, prices, ratios and balances as the demo data set defines them, with
// queries of the test's own. Without the service the host still answers a business
// function.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/qry_sql.h"
#include "entry/module_state.h"
#include "infra/result_set.h"
#include "support/child_process.h"
#include "support/demo_service.h"
#include "support/fake_host.h"
#include "support/margin_server.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "tracking/futures_risk.h"

extern "C" {
void SetIKnown(IKnown* known);
int32_t OnStart();
}

namespace {

constexpr const char* kAppPassword = "demo-margin-pw";

// The demo data set, a server on it and the module started in a folder of its own;
// made once.
struct DemoWorld {
  static DemoWorld& Get() {
    static DemoWorld world;  // destroyed at exit: the server stops with the tests
    return world;
  }

  const DemoData& data = TheDemoData(kTestBackend, IFDB_PATH, "ifh_demo_");
  TempDir dir;
  FakeHost host;
  std::unique_ptr<MarginServer> server;
  int32_t started = -2;

  std::string Config(const std::string& address) const { return data.ModuleConfig(3, {address, kAppPassword}); }

 private:
  DemoWorld() {
    server = StartDemoMargin(IFMARGIND_PATH, data, kAppPassword);
    dir.Write("if-config.xml", Config(server->Address()));
    if (chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir");
    SetIKnown(host.known());
    started = OnStart();
    if (CQrySQL::Connect(CQrySQL::GetDefaultContext()) != 0) throw std::runtime_error("connect");
  }
};

ResultSet Rows(const std::string& sql, const SqlParams& params = {}) {
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, params, rs, error) != 0) ADD_FAILURE() << error << " in " << sql;
  return rs;
}

// The rate as the demo data set defines it: the margin of today's lots (settlement
// price x multiple x the account's ratio, else the '-1' ratio; the demo's buying and
// selling ratios are equal) over the futures balance carried into the day plus the
// day's profit of the lots against their reference price.
double ExpectedRate(int32_t scheme) {
  const std::string today = Rows("select l_init_date from tsysteminfo").TextOf("l_init_date");
  ResultSet units = Rows(
      "select distinct s.l_asset_id from tinstancestock s join tcl_hedgingscheme h "
      "on h.l_instance_id = s.l_batch_serial_no where h.l_scheme_id = ? and s.c_market_no = '7'",
      {std::to_string(scheme)});
  double margin = 0;
  double balance = 0;
  for (; !units.IsEof(); units.Next()) {
    const std::string unit = units.TextOf("l_asset_id");
    balance += Rows("select en_futures_balance from tassetday where l_asset_id = ? and l_date = ?",
                    {unit, today})
                   .RealOf("en_futures_balance");
    ResultSet lots = Rows(
        "select h.l_holding_amount, h.c_position_flag, h.l_open_date, h.en_open_price, "
        "f.en_price, f.en_pre_price, f.l_multiple, "
        "(select r.en_ratio from tfuturedepositratio r where r.vc_inter_code = h.vc_inter_code "
        "and r.vc_stockholder_id = h.vc_stockholder_id order by r.vc_broker_no limit 1) as own, "
        "(select r.en_ratio from tfuturedepositratio r where r.vc_inter_code = h.vc_inter_code "
        "and r.vc_stockholder_id = '-1' order by r.vc_broker_no limit 1) as fallback "
        "from tholdingdetail h join tfuturesinfo f on f.vc_inter_code = h.vc_inter_code "
        "where h.l_asset_id = ? and h.l_date = ?",
        {unit, today});
    for (; !lots.IsEof(); lots.Next()) {
      const double amount = lots.RealOf("l_holding_amount");
      const double price = lots.RealOf("en_price");
      const double multiple = lots.RealOf("l_multiple");
      const double ratio =
          !lots.TextOf("own").empty() ? lots.RealOf("own") : lots.RealOf("fallback");
      margin += amount * price * multiple * ratio;
      const double reference =
          lots.TextOf("l_open_date") == today ? lots.RealOf("en_open_price") : lots.RealOf("en_pre_price");
      const double sign = lots.TextOf("c_position_flag") == "1" ? 1 : -1;
      balance += amount * sign * (price * multiple - multiple * reference);
    }
  }
  return margin / balance;
}

TEST(MarginDemo, RiskRatesOfTheDemoSchemesComeThroughTheService) {
  DemoWorld& world = DemoWorld::Get();
  ASSERT_EQ(world.started, 0);
  // Every demo scheme was added by an operator of organisation 1, some of them of
  // department 2, over funds of both departments: each department of organisation 1
  // gets every rate; organisation 2 none.
  ResultSet schemes = Rows("select l_scheme_id from tcl_hedgingscheme order by l_scheme_id");
  int checked = 0;
  for (; !schemes.IsEof(); schemes.Next()) {
    const int32_t scheme = schemes.IntOf("l_scheme_id");
    const double expected = ExpectedRate(scheme);
    for (const int32_t department : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << ", department " << department);
      corporationId = 1;
      departmentId = department;
      const int calls = world.server->CountLogLines("status=ok");
      MarginCalls margin;
      const std::optional<double> rate = GetFutureRiskRate(kShortSchemeClass, scheme, margin);
      ASSERT_TRUE(rate.has_value());
      EXPECT_NEAR(*rate, expected, 5e-7);
      EXPECT_GT(world.server->CountLogLines("status=ok"), calls);  // through the service
    }
    corporationId = 2;
    departmentId = 3;
    MarginCalls margin;
    EXPECT_EQ(GetFutureRiskRate(kShortSchemeClass, scheme, margin), std::nullopt);
    EXPECT_FALSE(margin.unanswered);  // refused, not unanswered
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

// The attributes of the hed elements of a tracking answer: id, type and the risk rate.
struct HedRisk {
  int32_t id = 0;
  std::string type;
  std::string risk;
  std::string status;
};

std::string Attr(const std::string& element, const std::string& name) {
  const std::string head = " " + name + "='";
  const std::size_t at = element.find(head);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + head.size();
  return element.substr(begin, element.find('\'', begin) - begin);
}

std::vector<HedRisk> HedRisks(const std::string& answer) {
  std::vector<HedRisk> out;
  for (std::size_t at = answer.find("<hed "); at != std::string::npos;
       at = answer.find("<hed ", at + 1)) {
    const std::string element = answer.substr(at, answer.find("/>", at) - at);
    HedRisk h;
    h.id = std::atoi(Attr(element, "id").c_str());
    h.type = Attr(element, "type");
    const bool isLong = h.type == "1" || h.type == "3" || h.type == "5";
    h.risk = Attr(element, isLong ? "Long_DepositRisk" : "DepositRisk");
    h.status = Attr(element, "status");
    out.push_back(h);
  }
  return out;
}

TEST(MarginDemo, TheTrackingOfEveryFundHasEveryRate) {
  DemoWorld& world = DemoWorld::Get();
  ASSERT_EQ(world.started, 0);
  // Every fund, the caller of organisation 1, department 1: the schemes of department
  // 2's fund among them, each with its rate and no error.
  const std::string request = (world.dir.path() / "tracking.xml").string();
  std::ofstream(request) << "<in fund=\"-1\" type=\"1,2,4\" days=\"60\" interest=\"3\" op=\"-1\"/>";
  const ProcessRun run = RunProcess({IFHOST_PATH, "call", "hedging_tracking", "--in", request,
                                     "--workdir", world.dir.path().string(), "--corporation-id",
                                     "1", "--department-id", "1"});
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("<hedging-out><ErrorMsg code=\"0\"", 0), 0u) << run.out.substr(0, 300);
  const std::vector<HedRisk> risks = HedRisks(run.out);
  EXPECT_EQ(risks.size(), Rows("select count(*) as n from tcl_hedgingscheme").IntOf("n"));
  for (const HedRisk& h : risks) {
    SCOPED_TRACE(h.id);
    EXPECT_EQ(h.status, "1");
    // The rate to six decimals, as a percentage.
    EXPECT_NEAR(std::stod(h.risk), ExpectedRate(h.id) * 100, 1e-4 + 1e-9);
    EXPECT_GT(std::stod(h.risk), 0);
  }
}

TEST(MarginDemo, WithoutTheServiceTheHostStillAnswers) {
  DemoWorld& world = DemoWorld::Get();
  TempDir work;
  // Nothing listens on port 1.
  work.Write("if-config.xml", world.Config("127.0.0.1:1"));
  const std::string today = Rows("select l_init_date from tsysteminfo").TextOf("l_init_date");
  const std::string first =
      Rows("select min(l_date) as d from (select l_date from tmarkettradeday where "
           "vc_tradeday_type = '00' and c_trade_flag = '1' and l_date < ? order by l_date desc "
           "limit 40) t",
           {today})
          .TextOf("d");
  const std::string code = Rows("select min(vc_inter_code) as c from tstockinfo where c_stock_type = '1'").TextOf("c");
  work.Write("request.xml", "<regression-in fromdate='" + first + "' todate='" + today +
                                "' index='000300SS'><stocks><stock code='" + code +
                                "' amount='1000' price='10'/></stocks></regression-in>");
  const ProcessRun run = RunProcess({IFHOST_PATH, "call", "hedging_regression", "--in",
                                     (work.path() / "request.xml").string(), "--workdir",
                                     work.path().string(), "--corporation-id", "1", "--department-id", "1"});
  ASSERT_TRUE(run.started);
  const std::string& out = run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(out.find("<ErrorMsg code=\"0\""), std::string::npos) << out;
  EXPECT_NE(run.err.find("OnStart of shared library"), std::string::npos) << run.err;
}

}  // namespace
