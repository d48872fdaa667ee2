// Every model of libhedgemodels.so, opened with dlopen and looked up by its exported
// name as the module does, against values computed with python3 (statistics module:
// mean, variance, stdev, covariance, correlation, NormalDist) from the formulas in
// docs/hedge_models.md, and its answer 0 for input it cannot use.
#include "abi/hedge_models.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kTolerance = 1e-12;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Eight days, most recent first. python3: covariance(s, f) / variance(f) =
// 1.2398273736128236, mean(f) = 0.00225.
const std::vector<double> kStock = {0.012, -0.008, 0.005, 0.015, -0.011, 0.003, 0.009, -0.004};
const std::vector<double> kHedge = {0.010, -0.006, 0.004, 0.012, -0.009, 0.001, 0.008, -0.002};
constexpr double kBeta = 1.2398273736128236;

// Opened once and kept open, as the module keeps its model libraries.
void* Library() {
  static void* handle = dlopen(HEDGE_MODELS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename Fn>
Fn Model(const char* name) {
  void* library = Library();
  if (library == nullptr) {
    ADD_FAILURE() << "dlopen " << HEDGE_MODELS_LIBRARY << ": " << dlerror();
    return nullptr;
  }
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) ADD_FAILURE() << "no export " << name;
  return reinterpret_cast<Fn>(symbol);
}

std::vector<double> Reversed(const std::vector<double>& x) { return {x.rbegin(), x.rend()}; }

TEST(HedgeModels, TableNamesEveryExportOnce) {
  std::set<std::string> names;
  for (const HedgeModelExport& model : kHedgeModelExports) {
    SCOPED_TRACE(model.functionName);
    const auto category = static_cast<int32_t>(model.category);
    EXPECT_GE(category, kHedgeModelCategoryFirst);
    EXPECT_LE(category, kHedgeModelCategoryLast);
    EXPECT_NE(Model<void*>(model.functionName), nullptr);
    names.insert(model.functionName);
  }
  EXPECT_EQ(names.size(), std::size(kHedgeModelExports));
  EXPECT_EQ(names.size(), 10u);
  EXPECT_STREQ(kHedgeModelLibrary, "libhedgemodels.so");
}

TEST(HedgeModels, NaiveAnswersOne) {
  auto naive = Model<HedgeModelNoArgs>("NaiveHedgeRatio");
  ASSERT_NE(naive, nullptr);
  EXPECT_EQ(naive(), 1.0);
}

TEST(HedgeModels, TargetBetaSubtractsTheTarget) {
  auto model = Model<HedgeModelTargetBeta>("TargetBetaHedgeRatio");
  ASSERT_NE(model, nullptr);
  static const struct {
    double target;
    double expected;  // python3: covariance(s, f) / variance(f) - target
  } kCases[] = {
      {0.0, 1.2398273736128236},
      {0.5, 0.7398273736128236},
      {1.0, 0.23982737361282358},
      {-0.3, 1.5398273736128236},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "target beta " << c.target);
    EXPECT_NEAR(model(kStock.data(), kHedge.data(), 8, c.target), c.expected, kTolerance);
  }
}

TEST(HedgeModels, SeriesModelsMatchPython) {
  // Latest four days: the stock moves twice the hedge; oldest four: half of it.
  static const std::vector<double> hedgeShift = {0.010, -0.012, 0.008, -0.009,
                                                 0.011, -0.010, 0.009, -0.008};
  static const std::vector<double> stockShift = {0.020,  -0.024, 0.016,  -0.018,
                                                 0.0055, -0.005, 0.0045, -0.004};
  static const std::vector<double> twoStock = {0.01, 0.03};
  static const std::vector<double> twoHedge = {0.02, 0.01};
  static const struct {
    const char* name;
    const std::vector<double>* stock;
    const std::vector<double>* hedge;
    double expected;
  } kCases[] = {
      {"MinimumVarianceHedgeRatio", &kStock, &kHedge, kBeta},
      {"MinimumVarianceHedgeRatio", &stockShift, &hedgeShift, 1.2722305017386983},
      // EWMA, lambda 0.94, seeded with sum(x) / n, oldest day first (python3 loop).
      {"EwmaMinimumVarianceHedgeRatio", &kStock, &kHedge, 1.2333275004999038},
      {"EwmaMinimumVarianceHedgeRatio", &stockShift, &hedgeShift, 1.308339450271333},
      // By hand: seeds S_ff = 2.5e-4, S_sf = 2.5e-4; day 1 then day 0 give
      // S_ff = 2.5054e-4, S_sf = 2.4982e-4, h = 24982 / 25054.
      {"EwmaMinimumVarianceHedgeRatio", &twoStock, &twoHedge, 24982.0 / 25054.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << ", first hedge yield " << c.hedge->front());
    auto model = Model<HedgeModelSeries>(c.name);
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(model(c.stock->data(), c.hedge->data(), static_cast<int32_t>(c.stock->size())),
                c.expected, kTolerance);
  }
}

TEST(HedgeModels, EwmaWeighsTheLatestDaysMost) {
  auto ewma = Model<HedgeModelSeries>("EwmaMinimumVarianceHedgeRatio");
  auto ols = Model<HedgeModelSeries>("MinimumVarianceHedgeRatio");
  ASSERT_NE(ewma, nullptr);
  ASSERT_NE(ols, nullptr);
  // The stock moves twice the hedge on the latest four days, half of it before.
  const std::vector<double> hedge = {0.010, -0.012, 0.008, -0.009, 0.011, -0.010, 0.009, -0.008};
  const std::vector<double> stock = {0.020, -0.024, 0.016, -0.018, 0.0055, -0.005, 0.0045, -0.004};
  const std::vector<double> hedgeBack = Reversed(hedge);
  const std::vector<double> stockBack = Reversed(stock);
  const double latestSteep = ewma(stock.data(), hedge.data(), 8);
  const double latestFlat = ewma(stockBack.data(), hedgeBack.data(), 8);
  // python3: the same loop over the arrays as given and reversed.
  EXPECT_NEAR(latestSteep, 1.308339450271333, kTolerance);
  EXPECT_NEAR(latestFlat, 1.2378092115950405, kTolerance);
  // The equally weighted ratio does not care about the order.
  EXPECT_NEAR(ols(stockBack.data(), hedgeBack.data(), 8), ols(stock.data(), hedge.data(), 8),
              kTolerance);
}

TEST(HedgeModels, MeanVarianceMatchesPython) {
  auto model = Model<HedgeModelRiskAversion>("MeanVarianceHedgeRatio");
  ASSERT_NE(model, nullptr);
  static const std::vector<double> zeroStock(8, 0.0);
  static const struct {
    double riskAversion;
    const std::vector<double>* stock;
    double expected;  // python3: cov / var(f) - mean(f) / (A var(f))
  } kCases[] = {
      {3.0, &kStock, -11.70715166461159},
      {50.0, &kStock, 0.46300863131935865},
      {0.0, &kStock, kBeta},  // no usable risk aversion: minimum variance
      {-2.0, &kStock, kBeta},
      {3.0, &zeroStock, -12.946979038224415},  // only the speculative part is left
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "A = " << c.riskAversion << ", stock[0] " << c.stock->front());
    EXPECT_NEAR(model(c.stock->data(), kHedge.data(), 8, c.riskAversion), c.expected, kTolerance);
  }
}

TEST(HedgeModels, TailRiskModelsMatchPython) {
  static const std::vector<double> zeroStock(8, 0.0);
  // python3: (stdev(s) / stdev(f)) * (rho - mean(f) * sqrt((1 - rho^2) /
  // (z^2 var(f) - mean(f)^2))), z = NormalDist().inv_cdf(c) for VaR and
  // NormalDist().pdf(z) / (1 - c) for CVaR.
  static const struct {
    const char* name;
    double confidence;
    const std::vector<double>* stock;
    double expected;
  } kCases[] = {
      {"MinimumVarHedgeRatio", 0.95, &kStock, 1.2166041116580006},
      {"MinimumVarHedgeRatio", 0.99, &kStock, 1.2235426240342253},
      {"MinimumVarHedgeRatio", 0.9, &kStock, 1.2096932983217343},
      {"MinimumVarHedgeRatio", 95.0, &kStock, 1.2166041116580006},  // per cent
      {"MinimumVarHedgeRatio", 99.0, &kStock, 1.2235426240342253},
      {"MinimumVarHedgeRatio", 0.3, &kStock, kBeta},  // z < 0: no minimum
      {"MinimumVarHedgeRatio", 0.0, &kStock, kBeta},  // outside (0, 1)
      {"MinimumVarHedgeRatio", 1.0, &kStock, kBeta},
      {"MinimumVarHedgeRatio", 100.0, &kStock, kBeta},
      {"MinimumVarHedgeRatio", 150.0, &kStock, kBeta},
      {"MinimumVarHedgeRatio", -0.5, &kStock, kBeta},
      {"MinimumVarHedgeRatio", 0.95, &zeroStock, 0.0},  // sigma_s = 0 needs no rho
      {"MinimumCvarHedgeRatio", 0.95, &kStock, 1.2214201445345443},
      {"MinimumCvarHedgeRatio", 0.99, &kStock, 1.2256408303501},
      {"MinimumCvarHedgeRatio", 0.9, &kStock, 1.2181054580655442},
      {"MinimumCvarHedgeRatio", 95.0, &kStock, 1.2214201445345443},
      {"MinimumCvarHedgeRatio", 0.3, &kStock, 1.145685670605315},  // phi(z)/(1-c) > 0
      {"MinimumCvarHedgeRatio", 0.0, &kStock, kBeta},
      {"MinimumCvarHedgeRatio", 1.0, &kStock, kBeta},
      {"MinimumCvarHedgeRatio", 100.0, &kStock, kBeta},
      {"MinimumCvarHedgeRatio", -0.5, &kStock, kBeta},
      {"MinimumCvarHedgeRatio", 0.95, &zeroStock, 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << ", confidence " << c.confidence << ", stock[0] " << c.stock->front());
    auto model = Model<HedgeModelConfidence>(c.name);
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(model(c.stock->data(), kHedge.data(), 8, c.confidence), c.expected, kTolerance);
  }
}

TEST(HedgeModels, TailRiskModelsFallBackWhenTheDriftDominates) {
  // mean(f) = 0.05 exceeds z * stdev(f) (python3: 0.00329 for VaR, 0.00377 for CVaR at
  // 0.99), so no minimum exists; python3: covariance / variance = 1.4000000000000006.
  const std::vector<double> stock = {0.04, 0.043, 0.041, 0.045, 0.039, 0.042};
  const std::vector<double> hedge = {0.05, 0.051, 0.049, 0.052, 0.048, 0.05};
  for (const char* name : {"MinimumVarHedgeRatio", "MinimumCvarHedgeRatio"}) {
    SCOPED_TRACE(name);
    auto model = Model<HedgeModelConfidence>(name);
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(model(stock.data(), hedge.data(), 6, 0.99), 1.4000000000000006, kTolerance);
  }
}

TEST(HedgeModels, CombinedHoldsTheUtilityRatioToTheTargetBetaVar) {
  auto model = Model<HedgeModelCombined>("VarConstrainedUtilityHedgeRatio");
  ASSERT_NE(model, nullptr);
  // python3: h_u = cov / var(f) - mean(f) / (A var(f)) (cov / var(f) for A <= 0),
  // h_b = cov / var(f) - target, VaR(h) = minus the type-7 quantile of s - h f at
  // 1 - c; the grid of 200 steps from h_u toward h_b and 40 bisection steps, written
  // out in python.
  static const struct {
    double target;
    double riskAversion;
    double confidence;
    double expected;
  } kCases[] = {
      {-3.0, 3.0, 0.95, -3.020131990166618},   // crossing at grid step 109
      {-3.0, 3.0, 95.0, -3.020131990166618},   // per cent
      {-1.0, 3.0, 0.9, -0.2814739362747698},   // grid step 164
      {0.0, 3.0, 0.95, 1.2030173351708449},    // last grid step, then bisection
      {0.5, 10.0, 0.99, 0.7398273736128236},   // nothing before h_b is feasible
      {1.0, 50.0, 0.95, 0.46300863131935865},  // h_u already within the limit
      {1.0, 0.0, 0.95, kBeta},                 // A <= 0: h_u is minimum variance
      {0.0, 3.0, 0.0, -11.70715166461159},     // no constraint: h_u
      {0.0, 3.0, 100.0, -11.70715166461159},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << ", A " << c.riskAversion
                                    << ", confidence " << c.confidence);
    std::vector<double> stock = kStock;
    std::vector<double> hedge = kHedge;
    EXPECT_NEAR(model(stock.data(), hedge.data(), 8, c.target, c.riskAversion, c.confidence),
                c.expected, kTolerance);
    EXPECT_EQ(stock, kStock);  // the model sorts a copy, not the caller's series
    EXPECT_EQ(hedge, kHedge);
  }
}

// Every model but the naive one, called with usable parameters.
struct SeriesCall {
  const char* name;
  std::function<double(const double*, const double*, int32_t)> call;
};

std::vector<SeriesCall> AllSeriesModels() {
  auto targetBeta = Model<HedgeModelTargetBeta>("TargetBetaHedgeRatio");
  auto minimumVariance = Model<HedgeModelSeries>("MinimumVarianceHedgeRatio");
  auto ewma = Model<HedgeModelSeries>("EwmaMinimumVarianceHedgeRatio");
  auto meanVariance = Model<HedgeModelRiskAversion>("MeanVarianceHedgeRatio");
  auto var = Model<HedgeModelConfidence>("MinimumVarHedgeRatio");
  auto cvar = Model<HedgeModelConfidence>("MinimumCvarHedgeRatio");
  auto combined = Model<HedgeModelCombined>("VarConstrainedUtilityHedgeRatio");
  auto garchCcc = Model<HedgeModelSeries>("GarchCccHedgeRatio");
  auto garchDcc = Model<HedgeModelSeries>("GarchDccHedgeRatio");
  if (!targetBeta || !minimumVariance || !ewma || !meanVariance || !var || !cvar || !combined ||
      !garchCcc || !garchDcc) {
    return {};
  }
  return {
      {"TargetBeta",
       [=](const double* s, const double* f, int32_t n) { return targetBeta(s, f, n, 0.5); }},
      {"MinimumVariance", minimumVariance},
      {"Ewma", ewma},
      {"MeanVariance",
       [=](const double* s, const double* f, int32_t n) { return meanVariance(s, f, n, 3.0); }},
      {"MinimumVar",
       [=](const double* s, const double* f, int32_t n) { return var(s, f, n, 0.95); }},
      {"MinimumCvar",
       [=](const double* s, const double* f, int32_t n) { return cvar(s, f, n, 0.95); }},
      {"Combined", [=](const double* s, const double* f,
                       int32_t n) { return combined(s, f, n, -3.0, 3.0, 0.95); }},
      {"GarchCcc", garchCcc},
      {"GarchDcc", garchDcc},
  };
}

TEST(HedgeModels, UnusableSeriesAnswerZero) {
  static const std::vector<double> stockNaN = {0.012, -0.008, kNaN, 0.015};
  static const std::vector<double> hedgeNaN = {0.010, -0.006, 0.004, kNaN};
  static const std::vector<double> hedgeInf = {0.010, kInf, 0.004, 0.012};
  static const std::vector<double> hedgeConstant = {0.01, 0.01, 0.01, 0.01};
  // python3: sum([0.007] * 5) / 5 is 0.007000000000000001, so the sample variance of
  // this constant series comes out 9.4e-37 rather than 0.
  static const std::vector<double> hedgeConstantOdd = {0.007, 0.007, 0.007, 0.007, 0.007};
  static const std::vector<double> hedgeZero = {0.0, 0.0, 0.0, 0.0};
  // Finite yields whose variance overflows.
  static const std::vector<double> hedgeHuge = {1e200, -1e200, 1e200, -1e200};
  static const struct {
    const char* what;
    const double* stock;
    const double* hedge;
    int32_t count;
  } kCases[] = {
      {"null stock", nullptr, kHedge.data(), 8},
      {"null hedge", kStock.data(), nullptr, 8},
      {"no day", kStock.data(), kHedge.data(), 0},
      {"one day", kStock.data(), kHedge.data(), 1},
      {"negative count", kStock.data(), kHedge.data(), -4},
      {"NaN stock yield", stockNaN.data(), kHedge.data(), 4},
      {"NaN hedge yield", kStock.data(), hedgeNaN.data(), 4},
      {"infinite hedge yield", kStock.data(), hedgeInf.data(), 4},
      {"constant hedge", kStock.data(), hedgeConstant.data(), 4},
      {"constant hedge, inexact mean", kStock.data(), hedgeConstantOdd.data(), 5},
      {"zero hedge", kStock.data(), hedgeZero.data(), 4},
      {"overflowing hedge", kStock.data(), hedgeHuge.data(), 4},
  };
  const std::vector<SeriesCall> models = AllSeriesModels();
  ASSERT_EQ(models.size(), 9u);
  for (const SeriesCall& model : models) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << model.name << ": " << c.what);
      EXPECT_EQ(model.call(c.stock, c.hedge, c.count), 0.0);
    }
  }
}

TEST(HedgeModels, NonFiniteParametersAnswerZero) {
  auto targetBeta = Model<HedgeModelTargetBeta>("TargetBetaHedgeRatio");
  auto meanVariance = Model<HedgeModelRiskAversion>("MeanVarianceHedgeRatio");
  auto var = Model<HedgeModelConfidence>("MinimumVarHedgeRatio");
  auto cvar = Model<HedgeModelConfidence>("MinimumCvarHedgeRatio");
  auto combined = Model<HedgeModelCombined>("VarConstrainedUtilityHedgeRatio");
  ASSERT_TRUE(targetBeta && meanVariance && var && cvar && combined);
  const double* s = kStock.data();
  const double* f = kHedge.data();
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(testing::Message() << "parameter " << bad);
    EXPECT_EQ(targetBeta(s, f, 8, bad), 0.0);
    EXPECT_EQ(meanVariance(s, f, 8, bad), 0.0);
    EXPECT_EQ(var(s, f, 8, bad), 0.0);
    EXPECT_EQ(cvar(s, f, 8, bad), 0.0);
    EXPECT_EQ(combined(s, f, 8, bad, 3.0, 0.95), 0.0);
    EXPECT_EQ(combined(s, f, 8, 0.0, bad, 0.95), 0.0);
    EXPECT_EQ(combined(s, f, 8, 0.0, 3.0, bad), 0.0);
  }
}

}  // namespace
