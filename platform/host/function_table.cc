/*
 * Holds the business functions as compile-time constants and looks up rows, fields and type names
 * in them. Attribute lists nest in element or record-set lists, these in answers, and a row of the
 * function table ties a function's number and name to its request fields and its answer, so a
 * constant must stand above the first one that uses it. Text functions (1601 to 1607) describe
 * their answers as nested elements, message functions (1608 and 1609) as record sets. Nothing
 * changes after compilation, so lookups share no mutable state. Codes hold only within their
 * function: next month is 1 in 1604 and 1606 but 2 in 1609.
 */
#include "host/function_table.h"

#include <charconv>

namespace ifhost {
namespace {

using V = ValueType;

// The specs below are filled by position, so these names are what makes a bare bool readable in a
// row. They are all plain bools to the compiler: kRepeated in the slot meant for kRequired would
// compile without complaint.
constexpr bool kRequired = true;
// Also stands for fields that are needed only in some cases, since one bool cannot carry a
// condition: future and futureInterCode of 1604 are optional here and their descriptions say when
// they are needed.
constexpr bool kOptional = false;
// Decides the shape of the typed JSON: a repeated element becomes an array of objects, even where
// a given answer holds just one, so changing the flag of an element changes what clients receive.
constexpr bool kRepeated = true;
constexpr bool kSingle = false;

// ---- the parts every text answer shares -------------------------------------------

constexpr AttributeSpec kErrorAttributes[] = {
    {"code", V::kInteger, "0 success, -1 failure, 100 missing market data, or a library's own code", "", ""},
    {"msg", V::kText, "the reason; \"正常\" on success", "", "message"},
};
// First element in the answers of 1601 to 1607, copied by value into their arrays at compile time,
// so an edit here reaches all seven. Its role, kError, sets it apart from the data: it feeds the
// outcome and not the result.
constexpr ElementSpec kErrorElement = {"ErrorMsg", kSingle, Role::kError,
                                       "the outcome of the request", kErrorAttributes, {}};

// The last column holds the key used in the typed answer in place of the terse XML name: a quote
// c='X' d='20240102' is read as code "X" and date 20240102, the date as an integer.
constexpr AttributeSpec kMissingDayAttributes[] = {
    {"c", V::kText, "internal code of the security or contract", "", "code"},
    {"d", V::kDate, "the trading day its quote is missing", "", "date"},
};
// Shared by the plain missing list and by the per-scheme list of 1601, so a missing quote has the
// same two attributes in both. A change made for one of them changes the other as well.
constexpr ElementSpec kMissingDay[] = {
    {"stock", kRepeated, Role::kMissing, "one missing quote", kMissingDayAttributes, {}},
};
// With code 100: the quotes that are missing, <stocks><stock c='CODE' d='DATE'/>…</stocks>.
constexpr ElementSpec kMissingList = {"stocks", kRepeated, Role::kMissing,
                                      "quotes missing from the market data", {}, kMissingDay};

// ---- the stock list -----------------------------------------------------------------

constexpr FieldSpec kStockOfList[] = {
    {"code", V::kText, kRequired, "internal code of the security (vc_inter_code)", ""},
    {"amount", V::kInteger, kRequired, "quantity held", "shares"},
};
// Repeats code and amount of kStockOfList and adds a required price, because 1604, 1605 and 1606
// need the value of the portfolio: 1000 shares at 12.5 yuan count as 12500 yuan. 1602 and 1603
// work on yields and take the list without prices. The order matches the command line form
// CODE:AMOUNT:PRICE.
constexpr FieldSpec kPricedStock[] = {
    {"code", V::kText, kRequired, "internal code of the security (vc_inter_code)", ""},
    {"amount", V::kInteger, kRequired, "quantity held", "shares"},
    {"price", V::kReal, kRequired, "price of the security, for the stock value (amount × price)", "yuan"},
};

// ---- 1601 hedging_tracking ------------------------------------------------------------

constexpr FieldSpec kTrackingFields[] = {
    {"fund", V::kIdList, kRequired, "funds whose schemes are listed; -1 for every fund", ""},
    {"type", V::kIdList, kRequired,
     "scheme types (c_scheme_type) to list; 1, 3 and 5 are long schemes, any other a short one", ""},
    {"days", V::kInteger, kRequired,
     "sample window of beta and the models: the latest trading days before the system date",
     "trading days"},
    {"interest", V::kReal, kRequired, "risk-free rate", "per cent"},
    {"op", V::kIdList, kRequired, "operators whose schemes are listed; -1 for every operator", ""},
};

// Sits on the list and not on its quotes, so one id covers all the stock entries inside that list.
// 1601 evaluates many schemes in one request, and without the id a missing quote could not be
// traced to the scheme that lacks it.
constexpr AttributeSpec kTrackingMissingAttributes[] = {
    {"scheme", V::kInteger, "the short scheme whose portfolio lacks the quotes", "", ""},
};
// A short scheme whose portfolio lacks quotes: <stocks scheme='ID'><stock c d/>…</stocks>.
constexpr ElementSpec kTrackingMissingList = {"stocks", kRepeated, Role::kMissing,
                                              "quotes missing from a short scheme's portfolio",
                                              kTrackingMissingAttributes, kMissingDay};

// Short schemes write the plain names, long schemes (types 1, 3, 5) the Long_ ones.
constexpr AttributeSpec kHedAttributes[] = {
    {"id", V::kInteger, "scheme id (l_scheme_id)", "", ""},
    {"instance", V::kInteger, "instance id of the scheme's holdings (l_instance_id)", "", ""},
    {"name", V::kText, "scheme name", "", ""},
    {"type", V::kInteger, "scheme type (c_scheme_type): 1, 3 and 5 long, others short", "", ""},
    {"fund", V::kInteger, "fund id", "", ""},
    {"targetcode", V::kText, "internal code of the tracked index", "", ""},
    {"iadddate", V::kDate, "the day the scheme was added", "", ""},
    // short schemes
    {"Beta", V::kReal, "beta of today's holdings against the index over the window", "ratio", ""},
    {"DedsignBeta", V::kReal, "design beta of the scheme", "ratio", ""},
    {"DepositRisk", V::kReal, "futures risk rate: occupied margin over the asset units' balance", "per cent", ""},
    {"en_despoccupy", V::kReal, "margin of the futures position: futures value × margin ratio", "yuan", ""},
    {"StockProfit", V::kReal, "profit of the stock side", "yuan", ""},
    {"FutureProfit", V::kReal, "profit of the futures side", "yuan", ""},
    {"Profit", V::kReal, "profit of the scheme", "yuan", ""},
    {"StockProfitDay", V::kReal, "today's profit of the stock side", "yuan", ""},
    {"FutureProfitDay", V::kReal, "today's profit of the futures side", "yuan", ""},
    {"ProfitDay", V::kReal, "today's profit of the scheme", "yuan", ""},
    {"StockYieldDay", V::kReal, "today's yield of the stock side", "per cent", ""},
    {"FutureYieldDay", V::kReal, "today's yield of the futures side", "per cent", ""},
    {"YieldDay", V::kReal, "today's yield of the scheme", "per cent", ""},
    {"StockYield", V::kReal, "cumulative yield of the stock side", "per cent", ""},
    {"FutureYield", V::kReal, "cumulative yield of the futures side", "per cent", ""},
    {"Yield", V::kReal, "cumulative yield of the scheme", "per cent", ""},
    {"HedRatio", V::kReal, "hedge ratio held: futures value over stock value", "per cent", ""},
    {"EffectiveRatio", V::kReal, "hedge effectiveness", "per cent", ""},
    {"BestHedRatio", V::kReal, "hedge ratio of the scheme's model", "per cent", ""},
    {"FlucRatio", V::kReal, "volatility of the scheme: sample deviation of the day yields × √250", "per cent", ""},
    {"StockFlucRatio", V::kReal, "volatility of the stock side, annualised", "per cent", ""},
    {"FutureFlucRatio", V::kReal, "volatility of the futures side, annualised", "per cent", ""},
    {"SharpRatio", V::kReal, "Sharpe ratio of the scheme", "ratio", ""},
    {"HEI", V::kReal, "hedging effectiveness index", "fraction", ""},
    {"RiskExposure", V::kReal, "beta-weighted stock value less the futures value", "yuan", ""},
    {"StockMaxWithdrRatio", V::kReal, "largest fall of the stock value, relative", "per cent", ""},
    {"FutureMaxWithdrRatio", V::kReal, "largest fall of the futures value, relative", "per cent", ""},
    {"MaxWithdrRatio", V::kReal, "largest fall of the scheme's value, relative", "per cent", ""},
    {"StockMaxWithdr", V::kReal, "largest fall of the stock value", "yuan", ""},
    {"FutureMaxWithdr", V::kReal, "largest fall of the futures value", "yuan", ""},
    {"MaxWithdr", V::kReal, "largest fall of the scheme's value", "yuan", ""},
    {"YieldStockMaxWithdrRatio", V::kReal, "largest fall of the stock side's cumulative yield, relative to 1 + yield", "per cent", ""},
    {"YieldFutureMaxWithdrRatio", V::kReal, "largest fall of the futures side's cumulative yield, relative to 1 + yield", "per cent", ""},
    {"YieldMaxWithdrRatio", V::kReal, "largest fall of the scheme's cumulative yield, relative to 1 + yield", "per cent", ""},
    {"YieldStockMaxWithdr", V::kReal, "largest fall of the stock side's cumulative yield", "fraction", ""},
    {"YieldFutureMaxWithdr", V::kReal, "largest fall of the futures side's cumulative yield", "fraction", ""},
    {"YieldMaxWithdr", V::kReal, "largest fall of the scheme's cumulative yield", "fraction", ""},
    {"AccReturnRate", V::kReal, "accumulated return rate", "per cent", ""},
    {"StockVaule", V::kReal, "stock value", "yuan", ""},
    {"FutureVaule", V::kReal, "futures value", "yuan", ""},
    {"AdjustFutureCount", V::kInteger, "contracts to trade for the model's hedge ratio", "contracts", ""},
    // long schemes
    {"Long_Beta", V::kReal, "beta of the purchase list against the index over the window", "ratio", ""},
    {"Long_DedsignBeta", V::kReal, "design beta of the scheme", "ratio", ""},
    {"Long_DepositRisk", V::kReal, "futures risk rate: occupied margin over the asset units' balance", "per cent", ""},
    {"Long_StockProfit", V::kReal, "profit of the stock side", "yuan", ""},
    {"Long_FutureProfit", V::kReal, "profit of the futures side", "yuan", ""},
    {"Long_Profit", V::kReal, "profit of the scheme", "yuan", ""},
    {"Long_StockProfitDay", V::kReal, "today's profit of the stock side", "yuan", ""},
    {"Long_FutureProfitDay", V::kReal, "today's profit of the futures side", "yuan", ""},
    {"Long_ProfitDay", V::kReal, "today's profit of the scheme", "yuan", ""},
    {"Long_StockYieldDay", V::kReal, "today's yield of the stock side", "per cent", ""},
    {"Long_FutureYieldDay", V::kReal, "today's yield of the futures side", "per cent", ""},
    {"Long_YieldDay", V::kReal, "today's yield of the scheme", "per cent", ""},
    {"Long_StockYield", V::kReal, "cumulative yield of the stock side", "per cent", ""},
    {"Long_FutureYield", V::kReal, "cumulative yield of the futures side", "per cent", ""},
    {"Long_Yield", V::kReal, "cumulative yield of the scheme", "per cent", ""},
    {"Long_HedRatio", V::kReal, "hedge ratio held: futures value over stock value", "per cent", ""},
    {"Long_EffectiveRatio", V::kReal, "hedge effectiveness", "per cent", ""},
    {"Long_BestHedRatio", V::kReal, "hedge ratio of the scheme's model", "per cent", ""},
    {"Long_FlucRatio", V::kReal, "volatility of the scheme, not annualised", "per cent", ""},
    {"Long_StockFlucRatio", V::kReal, "volatility of the stock side, not annualised", "per cent", ""},
    {"Long_FutureFlucRatio", V::kReal, "volatility of the futures side, not annualised", "per cent", ""},
    {"Long_SharpRatio", V::kReal, "Sharpe ratio of the scheme", "ratio", ""},
    {"l_en_despoccupy", V::kReal, "margin of the futures position", "yuan", ""},
    {"Long_HEI", V::kReal, "hedging effectiveness index", "fraction", ""},
    {"Long_RiskExposure", V::kReal, "stock value less the futures value", "yuan", ""},
    {"Long_MaxWithdrRatio", V::kReal, "largest fall of the scheme's value, relative", "per cent", ""},
    {"Long_MaxWithdr", V::kReal, "largest fall of the scheme's value", "yuan", ""},
    {"Long_YieldMaxWithdrRatio", V::kReal, "largest fall of the scheme's cumulative yield, relative to 1 + yield", "per cent", ""},
    {"Long_YieldMaxWithdr", V::kReal, "largest fall of the scheme's cumulative yield", "fraction", ""},
    {"Long_AccReturnRate", V::kReal, "accumulated return rate (always 0)", "per cent", ""},
    {"Long_StockVaule", V::kReal, "stock value: the purchase list still to buy at the latest price", "yuan", ""},
    {"Long_FutureVaule", V::kReal, "futures value", "yuan", ""},
    {"Long_AdjustFutureCount", V::kInteger, "contracts to trade for the model's hedge ratio", "contracts", ""},
    // both
    {"status", V::kInteger, "1 completed, 0 failed, 100 quotes missing", "", ""},
    {"remark", V::kText, "why the evaluation failed; empty when it did not", "", ""},
};
// One element type serves both kinds of scheme, so a reader must look at type before choosing the
// plain or the Long_ names. The two sets are not interchangeable: a daily deviation of 1 per cent
// gives a FlucRatio of about 15.81 (1 × √250), while Long_FlucRatio is not annualised. Ratios and
// yields here are mostly in per cent, unlike the fractions of the later functions.
constexpr ElementSpec kHedElements[] = {
    {"hed", kRepeated, Role::kData, "one scheme in force the caller may see", kHedAttributes, {}, true},
};
// The outcome in ErrorMsg speaks for the request as a whole, while a hed element carries its own
// status and remark. A reader therefore has to check both before using the figures of a scheme.
// The missing list is the per-scheme variant, not the one the other text functions use.
constexpr ElementSpec kTrackingAnswer[] = {
    kErrorElement,
    kTrackingMissingList,
    {"hedging", kSingle, Role::kData, "the schemes, by scheme id", {}, kHedElements},
};

// ---- 1602 hedging_regression -----------------------------------------------------------

constexpr FieldSpec kRegressionFields[] = {
    {"fromdate", V::kDate, kRequired, "first day of the window", ""},
    {"todate", V::kDate, kRequired, "last day of the window", ""},
    {"index", V::kText, kRequired, "internal code of the index", ""},
};
constexpr AttributeSpec kYieldAttributes[] = {
    {"date", V::kDate, "the trading day", "", ""},
    {"combi", V::kReal, "the portfolio's daily yield", "fraction", ""},
    {"index", V::kReal, "the index's daily yield", "fraction", ""},
};
// The most recent day comes first, so a client that draws or compounds the series in time order
// has to walk it backwards.
constexpr ElementSpec kYieldElements[] = {
    {"yield", kRepeated, Role::kData, "both daily yields of a trading day, the most recent first",
     kYieldAttributes, {}, true},
};
constexpr AttributeSpec kRegressionAttributes[] = {
    {"alpha", V::kReal, "intercept of the portfolio's daily yield regressed on the index's", "fraction", ""},
    {"beta", V::kReal, "slope of that regression", "ratio", ""},
    {"corr", V::kReal, "correlation of the two daily yields", "ratio", ""},
    {"se", V::kReal, "residual standard error of the regression", "fraction", ""},
};
// The regression element carries its figures as attributes and the daily yields as children, so
// its typed object holds alpha, beta, corr and se next to the array of yields.
constexpr ElementSpec kRegressionAnswer[] = {
    kErrorElement,
    kMissingList,
    {"regression", kSingle, Role::kData, "the regression and both yield series", kRegressionAttributes,
     kYieldElements},
};

// ---- 1603 time_varying -----------------------------------------------------------------

constexpr FieldSpec kTimeVaryingFields[] = {
    {"fromdate", V::kDate, kRequired, "first day to report", ""},
    {"todate", V::kDate, kRequired, "last day to report", ""},
    {"vdays", V::kInteger, kRequired, "window length: daily yields per beta", "trading days"},
    {"index", V::kText, kRequired, "internal code of the index", ""},
};
// The date is the last day of its window, not the first. With vdays at 60 the beta of a day rests
// on 60 daily yields ending there, so the first reported day already draws on days before
// fromdate.
constexpr AttributeSpec kTimeAttributes[] = {
    {"date", V::kDate, "the reported trading day", "", ""},
    {"beta", V::kReal, "beta over the window ending that day", "ratio", ""},
    {"corr", V::kReal, "correlation over the window ending that day", "ratio", ""},
};
// The name time is used again in the answer of 1607 with other attributes. An element name
// therefore has meaning only inside the answer of its own function, and must be looked up there.
constexpr ElementSpec kTimeElements[] = {
    {"time", kRepeated, Role::kData, "one reported day, the most recent first", kTimeAttributes, {}, true},
};
// The timevarying element has no attributes of its own; it merely wraps the days, so the figures
// are found one level further down than those of the regression in 1602.
constexpr ElementSpec kTimeVaryingAnswer[] = {
    kErrorElement,
    kMissingList,
    {"timevarying", kSingle, Role::kData, "beta and correlation day by day", {}, kTimeElements},
};

// ---- 1604 calc_position ----------------------------------------------------------------

constexpr FieldSpec kPositionFields[] = {
    {"fromdate", V::kDate, kRequired, "first day of the sample window", ""},
    {"todate", V::kDate, kRequired, "last day of the sample window", ""},
    {"useFutureTrackFlag", V::kInteger, kRequired,
     "1: hedge against the futures contract futureInterCode of kind future; any other value: against the index", ""},
    {"future", V::kInteger, kOptional,
     "contract kind of the futures yields (0 current month, 1 next month, 2 next quarter month, 3 the "
     "quarter month after); needed when useFutureTrackFlag is 1", ""},
    {"futureInterCode", V::kText, kOptional,
     "internal code of the futures contract; needed when useFutureTrackFlag is 1", ""},
    {"beta", V::kReal, kRequired, "target beta handed to the models", "ratio"},
    {"A", V::kReal, kRequired, "risk-aversion coefficient handed to the models", ""},
    {"alpha", V::kReal, kRequired, "confidence level handed to the models", "fraction"},
    {"index", V::kText, kRequired, "internal code of the tracked index", ""},
    {"beforedays", V::kInteger, kRequired,
     "trading days before settlement at which the current-month contract is left", "trading days"},
};
// Worked example: with hedratio 0.9, a stockvalue of 10000000, a multiple of 300 and a price of
// 4000, futureamount is 9000000 / 1200000 = 7.5 and roundamount is 8, as halves go up. With beta
// 1, risk is then 10000000 − 8 × 1200000 = 400000 yuan, taken from the rounded position and not
// from the exact one.
constexpr AttributeSpec kPositionAttributes[] = {
    {"type", V::kInteger, "always 1", "", ""},
    {"stockvalue", V::kReal, "market value of the stock list: Σ amount × price", "yuan", ""},
    {"beta", V::kReal, "beta of the portfolio against the hedging series", "ratio", ""},
    {"corr", V::kReal, "correlation of the portfolio and the hedging series", "ratio", ""},
    {"algorithm", V::kText, "the model's algorithm name", "", ""},
    {"model", V::kText, "the model's name", "", ""},
    {"algorithmid", V::kInteger, "algorithm id of the model row", "", ""},
    {"modelid", V::kInteger, "model id of the model row", "", ""},
    {"hedratio", V::kReal, "the model's hedge ratio", "fraction", ""},
    {"futureamount", V::kReal, "exact number of contracts: hedratio × stockvalue / multiple / price", "contracts", ""},
    {"roundamount", V::kInteger, "futureamount rounded half up", "contracts", ""},
    {"hei", V::kReal, "share of the portfolio's yield variance the hedge removes", "fraction", ""},
    {"risk", V::kReal, "beta-weighted stock value not covered by the rounded position", "yuan", ""},
};
// Repeats per active model, so the number of positions follows the models and not the request.
// Clients tell them apart by modelid and algorithmid, since type has the same value in all of
// them.
constexpr ElementSpec kPositionElements[] = {
    {"position", kRepeated, Role::kData, "one active hedge-ratio model", kPositionAttributes, {}, true},
};
// Position data sits below positionset. Since the stock list is the same for all models,
// stockvalue is a figure of the request that is repeated in the positions, not a share to be added
// up.
constexpr ElementSpec kPositionAnswer[] = {
    kErrorElement,
    kMissingList,
    {"positionset", kSingle, Role::kData, "one position per active model", {}, kPositionElements},
};

// ---- 1605 select_contract --------------------------------------------------------------

constexpr FieldSpec kContractFields[] = {
    {"fromdate", V::kDate, kRequired, "first day of the sample window", ""},
    {"todate", V::kDate, kRequired,
     "last day of the sample window; its volume and the average volume before it are taken", ""},
    {"index", V::kText, kRequired, "internal code of the index", ""},
    {"enddate", V::kDate, kRequired, "planned end of the hedge", ""},
    {"amount", V::kInteger, kRequired, "planned number of futures contracts", "contracts"},
};
// Worked examples: beta 1.1, stock value 10000000, price 4000, amount 8 and multiple 300 give
// ricku 11000000 − 9600000 = 1400000. Bases of −3, 1, 4 and 9 give midbasis 4, the upper of the
// two middle values and not their mean. For 100 contracts and an average volume of 400 a day, 5 %
// is 20 a day and futureBuyDays is 5. A dealrate or posrate of 0 can mean that the volume or open
// interest was 0, not that the order is small beside it.
constexpr AttributeSpec kContractAttributes[] = {
    {"type", V::kInteger, "always 1", "", ""},
    {"name", V::kText, "internal code of the contract", "", ""},
    {"price", V::kReal, "latest price of the contract", "index points", ""},
    {"amount", V::kInteger, "the planned number of contracts", "contracts", ""},
    {"enddate", V::kDate, "the request's planned end of the hedge", "", ""},
    {"dateu", V::kInteger, "days from the contract's last settlement to enddate, 0 when it settles on or after it", "calendar days", ""},
    {"ricku", V::kReal, "beta × stock value − price × amount × multiple", "yuan", ""},
    {"tradef", V::kReal, "trading fees of the position", "yuan", ""},
    {"shiftt", V::kInteger, "number of rolls up to enddate", "rolls", ""},
    {"shiftc", V::kReal, "fees of the rolls: shiftt × tradef", "yuan", ""},
    {"predeal", V::kInteger, "volume of the contract on todate", "contracts", ""},
    {"prepos", V::kInteger, "previous open interest of the contract", "contracts", ""},
    {"dealrate", V::kReal, "amount over predeal, 0 when predeal is 0", "fraction", ""},
    {"posrate", V::kReal, "amount over prepos, 0 when prepos is 0", "fraction", ""},
    {"maxbasis", V::kReal, "largest basis (settlement − index close) over the window", "index points", ""},
    {"minbasis", V::kReal, "smallest basis over the window", "index points", ""},
    {"avgbasis", V::kReal, "mean basis over the window", "index points", ""},
    {"midbasis", V::kReal, "median basis (the upper middle value)", "index points", ""},
    {"stdbasis", V::kReal, "sample deviation of the basis", "index points", ""},
    {"varubasis", V::kReal, "0.95 quantile of the basis", "index points", ""},
    {"vardbasis", V::kReal, "0.05 quantile of the basis", "index points", ""},
    {"futureBuyDays", V::kReal, "days to build the position at 5 % of the average daily volume of the ten days before todate", "trading days", ""},
};
// The order is by settlement and not by merit: the first contract is the nearest one, not a
// recommendation. The choice is left to the reader of the figures.
constexpr ElementSpec kContractElements[] = {
    {"contract", kRepeated, Role::kData, "one listed contract of the index, nearest settlement first",
     kContractAttributes, {}, true},
};
// The contracts element only wraps the list. The request's amount and enddate come back inside
// each contract, so a contract can be read without the request at hand.
constexpr ElementSpec kContractAnswer[] = {
    kErrorElement,
    kMissingList,
    {"contracts", kSingle, Role::kData, "the listed contracts compared", {}, kContractElements},
};

// ---- 1606 scenario_analysis ------------------------------------------------------------

constexpr FieldSpec kScenarioFields[] = {
    {"fromdate", V::kDate, kRequired, "first day of the sample window", ""},
    {"todate", V::kDate, kRequired, "last day of the sample window", ""},
    {"future", V::kInteger, kRequired,
     "contract kind of the futures (0 current month, 1 next month, 2 next quarter month, 3 the quarter "
     "month after)", ""},
    {"index", V::kText, kRequired, "internal code of the index", ""},
    {"hedRatio", V::kReal, kRequired, "hedge ratio h that the rates scale", "fraction"},
};
// Figures come in pairs, for the exact and for the rounded number of contracts. At rate 50 with
// hedRatio 0.9, a stock value of 10000000, price 4000 and multiple 300, amount is 4500000 /
// 1200000 = 3.75 and rounded is 4, so ryield, rvol and rbeta describe a slightly larger hedge than
// yield, vol and beta. Mind the units: rate is in per cent, while hedRatio in the request is a
// fraction.
constexpr AttributeSpec kScenarioAttributes[] = {
    {"rate", V::kInteger, "hedging rate r: the share of hedRatio hedged", "per cent", ""},
    {"yield", V::kReal, "cumulative yield of the portfolio hedged with the exact amount", "fraction", ""},
    {"HEI", V::kReal, "share of the portfolio's variance that r / 100 of the index removes", "fraction", ""},
    {"vol", V::kReal, "volatility of the hedged daily yields: sample deviation × √(n / (n − 1))", "fraction", ""},
    {"beta", V::kReal, "beta of the hedged portfolio against the index", "ratio", ""},
    {"amount", V::kReal, "exact number of contracts: r × hedRatio × stock value / 100 / (price × multiple)", "contracts", ""},
    {"rounded", V::kInteger, "amount rounded half up", "contracts", ""},
    {"ryield", V::kReal, "cumulative yield hedged with the rounded amount", "fraction", ""},
    {"rvol", V::kReal, "volatility hedged with the rounded amount", "fraction", ""},
    {"rbeta", V::kReal, "beta hedged with the rounded amount", "ratio", ""},
};
// Rates 0, 5, 10 and so on up to 100 make 100 / 5 + 1 = 21 elements. The range and step are also
// spelled out in the description of 1606 in the function table, and the count in the answer below,
// so these texts have to change together.
constexpr ElementSpec kScenarioElements[] = {
    {"scenario", kRepeated, Role::kData, "one hedging rate, 0 to 100 in steps of 5", kScenarioAttributes, {}, true},
};
// Rate 0 is part of the set: it is the portfolio without any hedge, and gives the base against
// which the other scenarios can be compared.
constexpr ElementSpec kScenarioAnswer[] = {
    kErrorElement,
    kMissingList,
    {"scenarioset", kSingle, Role::kData, "the 21 scenarios", {}, kScenarioElements},
};

// ---- 1607 trend_analysis ---------------------------------------------------------------

constexpr FieldSpec kTrendFields[] = {
    {"l_scheme_id", V::kInteger, kRequired, "the hedging scheme", ""},
    {"c_beta_type", V::kFlag, kOptional,
     "1 (also when absent): every day's beta with the scheme's current holdings; any other value: with "
     "the holdings of that day", ""},
    {"vdays", V::kInteger, kRequired, "back-test days n: the days reported", "trading days"},
    {"targetcode", V::kText, kRequired, "internal code of the index beta is measured against", ""},
    {"sampledays", V::kInteger, kRequired, "beta window m ending on each day", "trading days"},
};
// Profits add up and yields compound. With sprofit 1200 and fprofit −900, profit is 300. Day
// yields of 0.01 and then 0.02 give a totalyield of 1.01 × 1.02 − 1 = 0.0302. As the days are
// listed with the most recent first, the compounding runs from the last element up to the first,
// and the first one holds the total of the period.
constexpr AttributeSpec kTrendDayAttributes[] = {
    {"date", V::kDate, "the trading day", "", ""},
    {"beta", V::kReal, "beta of the holdings against the index over sampledays ending that day", "ratio", ""},
    {"profit", V::kReal, "accumulated profit of the scheme: sprofit + fprofit", "yuan", ""},
    {"sprofit", V::kReal, "accumulated profit of the stock side", "yuan", ""},
    {"fprofit", V::kReal, "accumulated profit of the futures side", "yuan", ""},
    {"yield", V::kReal, "the day's change of profit on the capital employed", "fraction", ""},
    {"totalyield", V::kReal, "yield compounded from the oldest day up to this day", "fraction", ""},
    {"bestratio", V::kReal, "hedge ratio of the scheme's model over the same days", "fraction", ""},
    {"ratio", V::kReal, "futures value over stock value", "fraction", ""},
};
// Uses the same attribute list as the bare time element of the answer below, so a back-test day
// reads alike in either place.
constexpr ElementSpec kTrendDays[] = {
    {"time", kRepeated, Role::kData, "one back-test day, the most recent first", kTrendDayAttributes, {}, true},
};
// Days can arrive in two places, inside trend_analysis or directly under the root, and both are
// described so that neither counts as unknown. A reader that looks only inside trend_analysis
// would lose the days of an analysis that ended early.
constexpr ElementSpec kTrendAnswer[] = {
    kErrorElement,
    kMissingList,
    {"trend_analysis", kSingle, Role::kData, "the back-test days", {}, kTrendDays},
    // An analysis that ended early answers its days without <trend_analysis>.
    {"time", kRepeated, Role::kData, "one back-test day of an analysis that ended early",
     kTrendDayAttributes, {}, true},
};

// ---- 1608 deposit_analysis -------------------------------------------------------------

constexpr FieldSpec kDepositFields[] = {
    {"indexRange", V::kReal, kRequired, "custom index move (0.05 is +5 %)", "fraction"},
    {"futureAmount", V::kInteger, kRequired, "number of futures contracts", "contracts"},
    {"depositRatio", V::kReal, kRequired, "margin ratio", "fraction"},
    {"targetCode", V::kText, kRequired, "internal code of the index", ""},
    {"positionFlag", V::kFlag, kRequired, "\"1\" long futures position, \"2\" short", ""},
};

// errCode/errMsg: history_reprodcut always, deposit_analysis on a refusal or failure.
constexpr AttributeSpec kErrorColumns[] = {
    {"errCode", V::kInteger, "0 success, -1 failure, 100 missing market data", "", "code"},
    {"errMsg", V::kText, "the reason, or \"服务调用成功\" on success", "", "message"},
};
// The request gives the custom move as a fraction and the answer gives it in per cent: an
// indexRange of 0.05 comes back as en_custom_range 5 and −5. The extreme and the custom group have
// the same four figures, so a column added to one group normally has a counterpart in the other.
// Money is in yuan, prices in index points, and l_multiple converts between them.
constexpr AttributeSpec kDepositColumns[] = {
    {"vc_inter_code", V::kText, "internal code of the contract", "", ""},
    {"c_position_flag", V::kFlag, "positionFlag as received", "", ""},
    {"c_up_down", V::kText, "\"涨\" the rise record, \"跌\" the fall record", "", ""},
    {"l_multiple", V::kInteger, "contract multiple", "yuan per index point", ""},
    {"en_last_price", V::kReal, "latest price of the contract", "index points", ""},
    {"en_extreme_range", V::kReal, "extreme move: 10 or −10", "per cent", ""},
    {"en_extreme_deposit", V::kReal, "margin after the extreme move", "yuan", ""},
    {"en_extreme_profit", V::kReal, "profit of the extreme move", "yuan", ""},
    {"en_extreme_capital_change", V::kReal, "change of free capital after the extreme move", "yuan", ""},
    {"en_custom_range", V::kReal, "custom move: ±100 × indexRange", "per cent", ""},
    {"en_custom_deposit", V::kReal, "margin after the custom move", "yuan", ""},
    {"en_custom_profit", V::kReal, "profit of the custom move", "yuan", ""},
    {"en_custom_capital_change", V::kReal, "change of free capital after the custom move", "yuan", ""},
};
// The two sets share no column name, so the columns show whether a record is a refusal (errCode,
// errMsg) or data. Contracts have two records each, one for the rise and one for the fall: four
// listed contracts make eight records, told apart by vc_inter_code together with c_up_down.
constexpr RecordSetSpec kDepositAnswer[] = {
    {"", Role::kError, "", "the refusal or failure of the request", kErrorColumns},
    {"", Role::kData, "records", "a rise and a fall record per listed contract of the index",
     kDepositColumns, true},
};

// ---- 1609 history_reprodcut ------------------------------------------------------------

constexpr FieldSpec kHistoryFields[] = {
    {"l_scheme_id", V::kInteger, kRequired, "the hedging scheme replayed", ""},
    {"c_scheme_type", V::kFlag, kRequired, "\"1\" a long scheme, any other a short one", ""},
    {"vc_index_code", V::kText, kRequired, "internal code of the index", ""},
    {"l_future_index", V::kInteger, kRequired,
     "contract held: 1 current month, 2 next month, 3 near quarter, 4 far quarter", ""},
    {"l_future_amount", V::kInteger, kRequired, "number of futures contracts", "contracts"},
    {"en_margin_rate", V::kReal, kRequired, "margin rate", "fraction"},
    {"l_begin_date", V::kDate, kRequired, "first day of the period", ""},
    {"l_end_date", V::kDate, kRequired, "last day of the period", ""},
};
// The yields are fractions counted from the start of the period and not day by day, so 0.03 on
// some day means 3 per cent up to that day. Adding the records up would count earlier days again;
// the move between two days comes from comparing their records.
constexpr AttributeSpec kReplayColumns[] = {
    {"l_date", V::kDate, "the trading day", "", ""},
    {"en_stock_yield", V::kReal, "cumulative yield of the stock side", "fraction", ""},
    {"en_future_yield", V::kReal, "yield of the futures side since the first day", "fraction", ""},
    {"en_float_profit", V::kReal, "floating profit of the scheme", "yuan", ""},
    {"en_addition_margin", V::kReal, "additional margin the day calls for", "yuan", ""},
};
// The columns come in another order and under other names than the attributes of a missing quote
// in the text answers, but map to the same keys, date and code. Clients can thus read the missing
// quotes of both kinds of function in one way.
constexpr AttributeSpec kLostQuoteColumns[] = {
    {"l_date", V::kDate, "the trading day its quote is missing", "", "date"},
    {"vc_inter_code", V::kText, "internal code of the security or contract", "", "code"},
};
// The error set is present on success too, with errCode 0, so its presence alone does not mean
// failure; the code has to be read. That differs from 1608, where the set appears on a refusal or
// failure. The data goes under the key records in both functions.
constexpr RecordSetSpec kHistoryAnswer[] = {
    {"", Role::kError, "", "the outcome of the request", kErrorColumns},
    {"records", Role::kData, "records", "one record per trading day of the period", kReplayColumns, true},
    {"lostHqinfo", Role::kMissing, "", "quotes missing from tcl_quote (errCode 100)", kLostQuoteColumns},
};

// ---- the table -------------------------------------------------------------------------

constexpr FunctionSpec kFunctions[] = {
    {1601, "hedging_tracking", AdapterKind::kText,
     "profit, yield, risk and effectiveness of every hedging scheme in force the caller may see",
     {"", "tracking-in", kTrackingFields, false, {}}, {}, {"hedging-out", kTrackingAnswer, {}}},
    {1602, "hedging_regression", AdapterKind::kText,
     "a portfolio's daily yields regressed on an index's: alpha, beta, correlation, standard error, "
     "both yield series",
     {"", "regression-in", kRegressionFields, true, kStockOfList}, {},
     {"regression-out", kRegressionAnswer, {}}},
    {1603, "time_varying", AdapterKind::kText,
     "the portfolio's beta and correlation over a rolling window, day by day",
     {"", "time-in", kTimeVaryingFields, true, kStockOfList}, {},
     {"timevarying-out", kTimeVaryingAnswer, {}}},
    {1604, "calc_position", AdapterKind::kText,
     "hedge ratio and number of futures contracts for a portfolio, one answer per active model",
     {"", "position-in", kPositionFields, true, kPricedStock}, {},
     {"position-out", kPositionAnswer, {}}},
    {1605, "select_contract", AdapterKind::kText,
     "the listed futures contracts of an index compared by price, basis, liquidity and rolls",
     {"", "contract-in", kContractFields, true, kPricedStock}, {},
     {"contract-out", kContractAnswer, {}}},
    {1606, "scenario_analysis", AdapterKind::kText,
     "the portfolio hedged at 0 % to 100 % of a hedge ratio in steps of 5 %",
     {"", "scenario-in", kScenarioFields, true, kPricedStock}, {},
     {"scenario-out", kScenarioAnswer, {}}},
    {1607, "trend_analysis", AdapterKind::kText,
     "a hedging scheme day by day: profits, yields, beta, its model's hedge ratio",
     {"in", "trend-in", kTrendFields, false, {}}, {}, {"out", kTrendAnswer, {}}},
    {1608, "deposit_analysis", AdapterKind::kMessage,
     "futures margin, profit and change of free capital under a ±10 % and a custom index move",
     {}, kDepositFields, {"", {}, kDepositAnswer}},
    // The module registers 1609 under this spelling, and clients address it so.
    {1609, "history_reprodcut", AdapterKind::kMessage,
     "a hedging scheme replayed over a past period: yields, floating profit, additional margin",
     {}, kHistoryFields, {"", {}, kHistoryAnswer}},
};

}  // namespace

// Short name of a type for people to read. The switch has no default, so a compiler that warns
// about unhandled enumerators points here when a type is added; the same holds for the two
// switches below, and the three must be extended together.
const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kInteger: return "integer";
    case ValueType::kReal: return "real";
    case ValueType::kDate: return "date";
    case ValueType::kText: return "text";
    case ValueType::kIdList: return "id list";
    case ValueType::kFlag: return "flag";
  }
  // Reached only when the argument is none of the enumerators, for example after a cast from an
  // integer. The function still returns a valid string, so callers need no null check.
  return "value";
}

// Says what a client has to write for a type, with the article included so that the text can
// continue a sentence. It is finer than JsonSchemaType: integer and date share one schema type but
// have different wording here.
const char* ValueTypeJsonForm(ValueType type) {
  switch (type) {
    case ValueType::kInteger: return "an integer";
    case ValueType::kReal: return "a finite number";
    // The integer is year × 10000 + month × 100 + day, so 2 January 2024 is 2024 × 10000 + 1 × 100
    // + 2 = 20240102. Such integers sort in date order.
    case ValueType::kDate: return "a date yyyymmdd (an integer such as 20240102)";
    case ValueType::kText: return "a string";
    case ValueType::kIdList: return "a list of integer ids (an array such as [1, 2], or -1 for all)";
    // The code is a string even when it looks like a digit: "1" fits the form, the number 1 does
    // not.
    case ValueType::kFlag: return "a one-character code (a string such as \"1\")";
  }
  return "a value";
}

// Maps a type to one of the type names of JSON Schema. Several types fall together, so the schema
// type alone cannot express all their rules and cannot be mapped back to a ValueType.
const char* JsonSchemaType(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
    // A date is an integer yyyymmdd in JSON, so the schema type accepts values that are no
    // calendar day, such as 20241399. Checking the day is beyond what this name can state.
    case ValueType::kDate: return "integer";
    // In JSON Schema number also admits whole numbers, so a price of 12 needs no decimal point.
    case ValueType::kReal: return "number";
    case ValueType::kText:
    case ValueType::kFlag: return "string";
    // Names only the outer form; that the items are integer ids has to be stated apart from this.
    case ValueType::kIdList: return "array";
  }
  return "string";
}

// Gives access to the rows in table order, which is ascending by number. They are constants with
// static storage, so they can be used during start-up and from several threads at once.
Items<FunctionSpec> FunctionTable() { return kFunctions; }

// Finds a row by number or by registered name, where one match is enough. The pair is not checked
// for agreement: number 1605 with the name time_varying returns 1603, because that row comes
// first. Callers that hold both values should pass a matching pair. The result points into the
// constant table, stays valid for the life of the program and must not be freed.
const FunctionSpec* FindFunctionSpec(int32_t number, std::string_view name) {
  for (const FunctionSpec& function : kFunctions) {
    if (function.number == number || function.name == name) return &function;
  }
  // Null is an ordinary result and has to be handled: KindOfFunction, for one, turns it into the
  // text kind.
  return nullptr;
}

// Takes what a caller typed and decides first whether it is a number or a name; it never tries
// both. The text counts as a number only if from_chars consumes all of it: "1604" finds
// calc_position, while "1604x" stops at the x and is looked up as a name. FindFunction in
// function_kinds.h applies the same rule to another list, so the two should stay alike.
const FunctionSpec* FindFunctionSpec(std::string_view name_or_number) {
  int32_t number = 0;
  const char* first = name_or_number.data();
  const char* last = first + name_or_number.size();
  // from_chars skips no blanks and accepts no plus sign, so " 1604" and "+1604" are treated as
  // names and not found. Leading zeros do parse: "01604" is 1604.
  const auto [end, ec] = std::from_chars(first, last, number);
  // All three conditions are needed. The test of end rejects trailing characters, and ec rejects
  // text without digits as well as a number too large for int32_t, such as 99999999999, which then
  // goes through the name lookup and ends in null.
  if (!name_or_number.empty() && ec == std::errc() && end == last) {
    for (const FunctionSpec& function : kFunctions) {
      if (function.number == number) return &function;
    }
    // A well-formed number that is not in the table ends the search here. No registered name
    // consists of digits alone, so a search by name could not succeed either.
    return nullptr;
  }
  for (const FunctionSpec& function : kFunctions) {
    // The comparison is exact and case-sensitive, so 1609 is found by name only under the spelling
    // in the table, history_reprodcut.
    if (function.name == name_or_number) return &function;
  }
  return nullptr;
}

// Searches the list it is given, which should be that of the function in question, because
// spellings differ between functions: 1607 has targetcode and 1608 has targetCode, and the match
// is case-sensitive. Should a list hold a name twice, the first entry wins.
const FieldSpec* FindField(Items<FieldSpec> fields, std::string_view name) {
  for (const FieldSpec& field : fields) {
    if (field.name == name) return &field;
  }
  // Also the result for an empty list. Null means that the function does not take a field of this
  // name, not that a value is absent from a request.
  return nullptr;
}

}  // namespace ifhost
