/*
 * Binds each function number and name to an entry routine that the host can call through a plain
 * function pointer. The templates build these routines at compile time: TextEntry and MessageEntry
 * fix the name and handler and forward to the adapters, while RunTextMethod turns a
 * CHedgingManager method into a text handler. A text call thus runs from the table through
 * TextEntry, CallTextFunction and RunTextMethod to the manager.
 */
#include "entry/biz_functions.h"

#include <stdexcept>

#include "analysis/deposit_analysis.h"
#include "analysis/hedging_manager.h"
#include "entry/adapters.h"
#include "infra/kx_log.h"
#include "replay/his_reproduct.h"

namespace {

using TextMethod = std::string (CHedgingManager::*)(const char*);

// A text handler: the manager's business method on the parameter text. A manager
// that cannot be made fails the request, answered by the adapter in the function's root.
template <TextMethod Method>
int32_t RunTextMethod(const std::string& param, std::string& answer) {
  CHedgingManager* manager = CHedgingManager::GetInstance();
  if (manager == nullptr) {
    KX_SEVERE("[CHedgingManager::GetInstance]对象创建失败");
    // Thrown rather than returned, because the adapter ignores the result code and builds an error
    // answer only from an exception.
    throw std::runtime_error("CHedgingManager对象创建失败");
  }
  answer = (manager->*Method)(param.c_str());
  return 0;
}

// The entry signature has no room for a name, root or handler, so they are template arguments and
// every function gets its own instance.
template <const char* Name, const char* Root, TextHandler Handler>
int32_t TextEntry(IHostContext* /*context*/, IMessageReader* request, IMessageBuilder* response) {
  return CallTextFunction(Name, Root, request, response, Handler);
}

template <const char* Name, MessageHandler Handler>
int32_t MessageEntry(IHostContext* context, IMessageReader* request, IMessageBuilder* response) {
  return CallMessageFunction(Name, context, request, response, Handler);
}

// Named arrays rather than literals at the point of use: a string literal cannot be a template
// argument, an array with static storage can.
constexpr char kHedgingTracking[] = "hedging_tracking";
constexpr char kHedgingRegression[] = "hedging_regression";
constexpr char kTimeVarying[] = "time_varying";
constexpr char kCalcPosition[] = "calc_position";
constexpr char kSelectContract[] = "select_contract";
constexpr char kScenarioAnalysis[] = "scenario_analysis";
constexpr char kTrendAnalysis[] = "trend_analysis";
constexpr char kDepositAnalysis[] = "deposit_analysis";
// The registered name is spelled this way; clients address the function by it.
constexpr char kHistoryReprodcut[] = "history_reprodcut";

}  // namespace

// The position is the index the host asks for: index 0 yields 1601, index 8 yields 1609. A new row
// needs kBizFunctionCount raised with it; a count above the number of rows would leave entries
// with null pointers.
const BizFunction kBizFunctions[kBizFunctionCount] = {
    {1601, kHedgingTracking,
     TextEntry<kHedgingTracking, kTrackingAnswerRoot,
               RunTextMethod<&CHedgingManager::hedging_tracking>>},
    {1602, kHedgingRegression,
     TextEntry<kHedgingRegression, kRegressionAnswerRoot,
               RunTextMethod<&CHedgingManager::hedging_regression>>},
    {1603, kTimeVarying,
     TextEntry<kTimeVarying, kTimeVaryingAnswerRoot, RunTextMethod<&CHedgingManager::time_varying>>},
    {1604, kCalcPosition,
     TextEntry<kCalcPosition, kPositionAnswerRoot, RunTextMethod<&CHedgingManager::calc_position>>},
    {1605, kSelectContract,
     TextEntry<kSelectContract, kContractAnswerRoot,
               RunTextMethod<&CHedgingManager::select_contract>>},
    {1606, kScenarioAnalysis,
     TextEntry<kScenarioAnalysis, kScenarioAnswerRoot,
               RunTextMethod<&CHedgingManager::scenario_analysis>>},
    {1607, kTrendAnalysis,
     TextEntry<kTrendAnalysis, kTrendAnswerRoot, RunTextMethod<&CHedgingManager::trend_analysis>>},
    {1608, kDepositAnalysis, MessageEntry<kDepositAnalysis, DepositAnalysisEntry>},
    {1609, kHistoryReprodcut, MessageEntry<kHistoryReprodcut, HistoryReproductEntry>},
};
