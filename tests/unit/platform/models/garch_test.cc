// The GARCH(1,1) CCC and DCC models against garch_reference.py, an independent fit
// with scipy (SLSQP on omega, alpha, beta and a, b under the stationarity constraint,
// several starts, a Nelder-Mead polish) written from the definitions in
// docs/hedge_models.md, which the test runs with Debian's python3 on the fixtures:
// garch_simulated.csv (300 days of a simulated DCC-GARCH, numpy seed 20270102),
// garch_demo.csv and garch_demo_2023.csv (the demo data set's 600000SS against
// 000300SS, the latest 250 days and the 250 before them).
// Then the fallbacks to the static ratio, and the lines they log.
#include "models/garch.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "abi/hedge_models.h"
#include "models/hedge_ratios.h"

namespace {

using hedgemodels::BivariateGarchFit;
using hedgemodels::GarchFallback;
using hedgemodels::Series;

// The parameters garch_reference.py evaluates its likelihoods at (FIXED_GARCH, FIXED_DCC).
constexpr hedgemodels::GarchParameters kFixedGarch{2e-6, 0.08, 0.90};
constexpr hedgemodels::DccParameters kFixedDcc{0.04, 0.93};

struct Days {
  std::vector<double> stock;  // most recent first, as the models receive them
  std::vector<double> hedge;
  Series series() const {
    return Series{stock.data(), hedge.data(), static_cast<int32_t>(stock.size())};
  }
};

Days ReadDays(const std::string& file) {
  Days days;
  std::ifstream in(std::string(GARCH_FIXTURE_DIR) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find(',');
    days.stock.push_back(std::stod(line.substr(0, comma)));
    days.hedge.push_back(std::stod(line.substr(comma + 1)));
  }
  return days;
}

using Figures = std::map<std::string, std::vector<double>>;

// garch_reference.py's "key value..." lines for one fixture.
Figures Reference(const std::string& file) {
  const std::string command =
      std::string(PYTHON3) + " " + GARCH_REFERENCE_SCRIPT + " " + GARCH_FIXTURE_DIR + "/" + file;
  Figures figures;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return figures;
  std::string out;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (pclose(pipe) != 0) return {};
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    for (double v; words >> v;) figures[key].push_back(v);
  }
  return figures;
}

std::vector<double> Chronological(const std::vector<double>& latest_first) {
  return {latest_first.rbegin(), latest_first.rend()};
}

std::vector<double> Demeaned(const std::vector<double>& x) {
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  std::vector<double> out;
  for (double v : x) out.push_back(v - mean);
  return out;
}

double MeanSquare(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return sum / static_cast<double>(x.size());
}

double Relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

const char* const kFixtures[] = {"garch_simulated.csv", "garch_demo.csv", "garch_demo_2023.csv"};

// The likelihood formulas alone, at fixed parameters: no optimiser involved.
TEST(GarchModels, LikelihoodsMatchPythonAtFixedParameters) {
  for (const char* file : kFixtures) {
    SCOPED_TRACE(file);
    const Days days = ReadDays(file);
    ASSERT_GE(days.stock.size(), 250u);
    const Figures ref = Reference(file);
    ASSERT_EQ(ref.count("fixed_garch"), 1u) << "garch_reference.py gave no figures";
    const std::vector<double> es = Demeaned(Chronological(days.stock));
    const std::vector<double> ef = Demeaned(Chronological(days.hedge));
    const auto n = static_cast<int32_t>(es.size());
    std::vector<double> vs, vf;
    const double ls =
        hedgemodels::GarchLogLikelihood(es.data(), n, MeanSquare(es), kFixedGarch, &vs);
    const double lf =
        hedgemodels::GarchLogLikelihood(ef.data(), n, MeanSquare(ef), kFixedGarch, &vf);
    EXPECT_LT(Relative(ls, ref.at("fixed_garch")[0]), 1e-9) << ls;
    EXPECT_LT(Relative(lf, ref.at("fixed_garch")[1]), 1e-9) << lf;
    std::vector<double> zs, zf;
    for (int32_t t = 0; t < n; ++t) {
      zs.push_back(es[t] / std::sqrt(vs[t]));
      zf.push_back(ef[t] / std::sqrt(vf[t]));
    }
    const double lc = hedgemodels::DccLogLikelihood(zs.data(), zf.data(), n, kFixedDcc);
    EXPECT_LT(Relative(lc, ref.at("fixed_dcc")[0]), 1e-9) << lc;
  }
}

// The fits: the ratio to 1e-4 as the issue asks. The likelihood is flat near its
// maximum (a change of 1e-3 in alpha or beta moves it by about 1e-4 of a unit), so
// two optimisers that agree on the maximum to 1e-6 may still differ in the third
// decimal of a parameter: parameters are compared to 5e-3, omega relative to 5%.
// L_C is compared to 1e-4 only: it is evaluated at each side's own first-step
// residuals, which differ as the GARCH parameters do. Where scipy's maximum lies on
// the stationarity bound (the latest demo window: the index's variance drifts), the
// models must answer the static ratio instead.
TEST(GarchModels, FitsMatchScipy) {
  for (const char* file : kFixtures) {
    SCOPED_TRACE(file);
    const Days days = ReadDays(file);
    const Figures ref = Reference(file);
    ASSERT_EQ(ref.count("dcc"), 1u) << "garch_reference.py gave no figures";
    const BivariateGarchFit ccc = hedgemodels::FitGarchCcc(days.series());
    const BivariateGarchFit dcc = hedgemodels::FitGarchDcc(days.series());
    const double staticRatio = ref.at("static")[0];
    const bool garchOnBound = ref.at("stock")[5] != 0 || ref.at("hedge")[5] != 0;
    if (garchOnBound) {
      EXPECT_EQ(ccc.fallback, GarchFallback::kStationarity);
      EXPECT_EQ(dcc.fallback, GarchFallback::kStationarity);
      EXPECT_NEAR(ccc.ratio, staticRatio, 1e-12);
      EXPECT_NEAR(dcc.ratio, staticRatio, 1e-12);
      continue;
    }
    ASSERT_EQ(ccc.fallback, GarchFallback::kNone);
    ASSERT_EQ(dcc.fallback, GarchFallback::kNone);

    for (const auto& [name, fit] :
         {std::pair{"stock", &ccc.stock}, std::pair{"hedge", &ccc.hedge}}) {
      SCOPED_TRACE(name);
      const std::vector<double>& r = ref.at(name);  // omega alpha beta loglik next_variance
      EXPECT_LT(Relative(fit->parameters.omega, r[0]), 0.05) << fit->parameters.omega;
      EXPECT_NEAR(fit->parameters.alpha, r[1], 5e-3);
      EXPECT_NEAR(fit->parameters.beta, r[2], 5e-3);
      EXPECT_NEAR(fit->log_likelihood, r[3], 1e-6);
      EXPECT_LT(Relative(fit->next_variance, r[4]), 1e-3) << fit->next_variance;
    }
    EXPECT_NEAR(ccc.constant_correlation, ref.at("ccc")[0], 1e-4);
    EXPECT_NEAR(ccc.ratio, ref.at("ccc")[1], 1e-4);

    const std::vector<double>& d = ref.at("dcc");  // a b loglik next_rho ratio on_bound
    ASSERT_EQ(d[5], 0.0);
    EXPECT_NEAR(dcc.dcc.a, d[0], 5e-3);
    // With a = 0, Q_t is Qbar whatever b is: b is not identified.
    if (d[0] > 1e-3) {
      EXPECT_NEAR(dcc.dcc.b, d[1], 5e-3);
    }
    EXPECT_NEAR(dcc.dcc_log_likelihood, d[2], 1e-4);
    EXPECT_NEAR(dcc.next_correlation, d[3], 1e-4);
    EXPECT_NEAR(dcc.ratio, d[4], 1e-4);
    // The fitted ratios differ from the static one, so neither passes by falling back.
    EXPECT_GT(std::fabs(ccc.ratio - staticRatio), 1e-2);
    EXPECT_GT(std::fabs(dcc.ratio - staticRatio), 1e-2);
  }
}

// A cap of evaluations the searches cannot converge within is no convergence: the
// static ratio, whatever the days.
TEST(GarchModels, TheEvaluationCapIsNoConvergence) {
  const Days days = ReadDays("garch_simulated.csv");
  const double staticRatio = hedgemodels::MinimumVariance(days.series());
  for (int cap : {5, 20}) {
    SCOPED_TRACE(testing::Message() << "cap " << cap);
    const BivariateGarchFit ccc = hedgemodels::FitGarchCcc(days.series(), cap);
    const BivariateGarchFit dcc = hedgemodels::FitGarchDcc(days.series(), cap);
    EXPECT_EQ(ccc.fallback, GarchFallback::kEvaluationCap);
    EXPECT_EQ(dcc.fallback, GarchFallback::kEvaluationCap);
    EXPECT_EQ(ccc.ratio, staticRatio);
    EXPECT_EQ(dcc.ratio, staticRatio);
  }
}

void* Library() {
  static void* handle = dlopen(HEDGE_MODELS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// What the library logged through the sink, converted from GBK.
std::mutex g_mutex;
std::vector<std::string> g_lines;

std::string FromGbk(const char* text) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string in(text), out(in.size() * 3 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t left = in.size(), room = out.size();
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "(not GBK) " + in;
  out.resize(out.size() - room);
  return out;
}

void Sink(int32_t level, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.push_back(std::to_string(level) + " " + FromGbk(text));
}

class GarchExports : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library(), nullptr) << dlerror();
    setLog_ = reinterpret_cast<HedgeModelsSetLogFunction>(dlsym(Library(), kHedgeModelSetLogName));
    ccc_ = reinterpret_cast<HedgeModelSeries>(dlsym(Library(), "GarchCccHedgeRatio"));
    dcc_ = reinterpret_cast<HedgeModelSeries>(dlsym(Library(), "GarchDccHedgeRatio"));
    static_ = reinterpret_cast<HedgeModelSeries>(dlsym(Library(), "MinimumVarianceHedgeRatio"));
    ASSERT_TRUE(setLog_ && ccc_ && dcc_ && static_);
    setLog_(Sink);
    Lines();  // drop what earlier tests left
  }
  void TearDown() override {
    if (setLog_ != nullptr) setLog_(nullptr);
  }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    out.swap(g_lines);
    return out;
  }

  HedgeModelsSetLogFunction setLog_ = nullptr;
  HedgeModelSeries ccc_ = nullptr;
  HedgeModelSeries dcc_ = nullptr;
  HedgeModelSeries static_ = nullptr;
};

// The exports answer the fit of the core and log nothing when it converges. The
// series are read most recent first: reversed, the same days give another ratio.
TEST_F(GarchExports, AnswerTheFitAndReadTheLatestDayFirst) {
  const Days days = ReadDays("garch_simulated.csv");
  const Figures ref = Reference("garch_simulated.csv");
  ASSERT_EQ(ref.count("dcc"), 1u);
  const auto n = static_cast<int32_t>(days.stock.size());
  EXPECT_NEAR(ccc_(days.stock.data(), days.hedge.data(), n), ref.at("ccc")[1], 1e-4);
  EXPECT_NEAR(dcc_(days.stock.data(), days.hedge.data(), n), ref.at("dcc")[4], 1e-4);
  EXPECT_TRUE(Lines().empty());

  const std::vector<double> stockBack = Chronological(days.stock);
  const std::vector<double> hedgeBack = Chronological(days.hedge);
  EXPECT_GT(std::fabs(ccc_(stockBack.data(), hedgeBack.data(), n) - ref.at("ccc")[1]), 1e-2);
  EXPECT_GT(std::fabs(dcc_(stockBack.data(), hedgeBack.data(), n) - ref.at("dcc")[4]), 1e-2);

  // A large stock move on the latest day raises tomorrow's stock variance, and with it
  // the ratio; the same move on the oldest day hardly matters.
  Days latest = days;
  latest.stock.front() = 0.05;
  Days oldest = days;
  oldest.stock.back() = 0.05;
  const double before = ccc_(days.stock.data(), days.hedge.data(), n);
  const double afterLatest = ccc_(latest.stock.data(), latest.hedge.data(), n);
  const double afterOldest = ccc_(oldest.stock.data(), oldest.hedge.data(), n);
  EXPECT_GT(afterLatest, before + 0.1);
  EXPECT_LT(std::fabs(afterOldest - before), 0.05);
}

TEST_F(GarchExports, FallBackToTheStaticRatioAndSaySo) {
  const Days days = ReadDays("garch_simulated.csv");
  // Variance that doubles every 30 days: the likelihood wants alpha + beta at 1.
  Days growing;
  for (int t = 0; t < 300; ++t) {  // t = 0 is the latest day
    const double scale = 0.01 * std::exp2(-t / 30.0);
    growing.stock.push_back(scale * days.stock[t] / 0.007);
    growing.hedge.push_back(scale * days.hedge[t] / 0.006);
  }
  const std::vector<double> constant(300, 0.004);
  const struct {
    const char* what;
    std::vector<double> stock;
    std::vector<double> hedge;
    const char* reason;
  } kCases[] = {
      {"29 days",
       {days.stock.begin(), days.stock.begin() + 29},
       {days.hedge.begin(), days.hedge.begin() + 29},
       "样本不足30天"},
      {"2 days", {0.01, -0.02}, {0.012, -0.015}, "样本不足30天"},
      {"constant stock", constant, days.hedge, "现货收益率无波动"},
      {"variance doubling every 30 days", growing.stock, growing.hedge, "参数位于平稳性边界"},
  };
  for (const auto& c : kCases) {
    for (const auto& [model, fn] :
         {std::pair{"GarchCccHedgeRatio", ccc_}, std::pair{"GarchDccHedgeRatio", dcc_}}) {
      SCOPED_TRACE(testing::Message() << model << ": " << c.what);
      const auto n = static_cast<int32_t>(c.stock.size());
      const double expected = static_(c.stock.data(), c.hedge.data(), n);
      EXPECT_EQ(fn(c.stock.data(), c.hedge.data(), n), expected);
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.6f", expected);
      const std::vector<std::string> lines = Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("3 GARCH模型未收敛，使用最小方差套保比率") + ratio +
                              "，模型：" + model + "，原因：" + c.reason);
    }
  }
  // Without a sink nothing is logged, and the answer is the same.
  setLog_(nullptr);
  EXPECT_EQ(ccc_(days.stock.data(), days.hedge.data(), 29),
            static_(days.stock.data(), days.hedge.data(), 29));
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
