// deposit_analysis: the margin, profit and change of free capital of a futures
// position in every active contract of an index when the index moves by ±10 % and by
// the caller's custom move.
#include "analysis/deposit_analysis.h"

#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include "abi/host_services.h"
#include "analysis/hedging_manager.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/message_fields.h"

namespace {

constexpr int32_t kFieldWidth = 255;
constexpr int32_t kFieldScale = 4;
constexpr double kExtremeMove = 0.1;
constexpr double kExtremeRange = 10;  // per cent
constexpr double kRangeLimit = 100;
constexpr double kMoveLimit = 1;  // a fraction: the whole index
constexpr double kRatioLimit = 100;

// The order ties three places together: calcDeposit declares the columns in it and adds three
// strings, one integer and nine doubles by position, and Figures returns the doubles in the same
// order. Moving a name without its value puts figures under the wrong column.
constexpr std::array<const char*, 13> kColumns = {
    "vc_inter_code",         "c_position_flag",    "c_up_down",
    "l_multiple",            "en_last_price",      "en_extreme_range",
    "en_extreme_deposit",    "en_extreme_profit",  "en_extreme_capital_change",
    "en_custom_range",       "en_custom_deposit",  "en_custom_profit",
    "en_custom_capital_change"};

// 13 - 4 = 9 fixes the size of DepositFigures, and calcDeposit adds 4 to a figure's index to find
// its column name.
constexpr std::size_t kFirstRealColumn = 4;  // en_last_price
constexpr std::array<const char*, 2> kUpDown = {"涨", "跌"};

// The real figures of one record, in column order from en_last_price on.
using DepositFigures = std::array<double, kColumns.size() - kFirstRealColumn>;

// The rise (direction +1) or fall (-1) record of a contract; s is +1 long, -1 short.
DepositFigures Figures(const FuturesContract& c, const DepositRequest& r, double s,
                       double direction) {
  // Held as doubles, so price x multiple x amount is never an integer product that could overflow;
  // a result too large becomes infinite and is caught in calcDeposit.
  const double p = c.lastPrice;
  const double m = c.multiple;
  const double a = r.futureAmount;
  const double x = r.indexRange;
  const double ratio = r.depositRatio;
  // Example, long and rising: price 4000, multiple 300, amount 2 make a value of 2,400,000. With
  // ratio 0.1 the 10 % move gives margin 264,000 and profit 240,000; the margin grew by 24,000, so
  // free capital changes by 240,000 x (1 - 0.1) = 216,000. A short position loses 240,000 and
  // still needs the extra 24,000, hence -240,000 x (1 + 0.1) = -264,000.
  return {p,
          direction * kExtremeRange,
          (1 + direction * kExtremeMove) * p * m * a * ratio,
          direction * s * kExtremeMove * p * m * a,
          direction * s * kExtremeMove * p * m * a * (1 - s * ratio),
          direction * 100 * x,
          (1 + direction * x) * p * m * a * ratio,
          direction * s * x * p * m * a,
          direction * s * x * p * m * a * (1 - s * ratio)};
}

// Read from a monotonic clock, so only the difference between two calls has a meaning.
double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The answer of a request that was refused or failed: one record set errCode / errMsg
// (-1 and the reason), declared as the history replay declares it, and nothing else,
// so that a caller can tell it from an index without contracts.
void WriteFailure(IMessageBuilder* response, std::string reason) {
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  response->BeginSet();
  response->AddField("errCode", 'S', kFieldWidth, kFieldScale);
  response->AddField("errMsg", 'S', kFieldWidth, kFieldScale);
  response->AddInt(-1);
  response->AddString(reason.c_str());
}

// The three steps; 0 when no step left a reason in the message, else -1 (the reason
// then is the answer).
int DepositWork(CHedgingManager& manager, IHostContext* context, IMessageReader* request,
                IMessageBuilder* response) {
  std::string message;
  DepositRequest record;
  std::vector<FuturesContract> contracts;
  if (manager.getDepositAnalysisData(request, message, record) != 0 ||
      manager.getFuturesInfo(context, record.targetCode, contracts, message) != 0) {
    WriteFailure(response, message);
    return -1;
  }
  // An empty contract list declares the columns without records and leaves no reason.
  if (manager.calcDeposit(response, record, contracts, message) != 0 && !message.empty()) {
    WriteFailure(response, message);
    return -1;
  }
  return 0;
}

// Blanks only, or nothing: no number the caller gave.
bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int CHedgingManager::getDepositAnalysisData(IMessageReader* request, std::string& message,
                                            DepositRequest& record) {
  KX_DEBUG("[CHedgingManager::getDepositAnalysisData]enter!");
  // Numbers that do not read fail the check of the field, as a missing one would.
  const std::optional<double> indexRange = MessageReal(request, "indexRange");
  const std::optional<int32_t> futureAmount = MessageInt32(request, "futureAmount");
  const std::optional<double> depositRatio = MessageReal(request, "depositRatio");
  record.targetCode = MessageText(request, "targetCode");
  record.positionFlag = MessageText(request, "positionFlag");
  record.indexRange = indexRange.value_or(0);
  record.futureAmount = futureAmount.value_or(0);
  record.depositRatio = depositRatio.value_or(0);

  const char* failure = nullptr;
  if (!indexRange || *indexRange > kRangeLimit || *indexRange < -kRangeLimit) {
    failure = "指数涨跌不符合要求!";
  } else if (Blank(MessageText(request, "indexRange")) || std::fabs(*indexRange) >= kMoveLimit) {
    // A move the caller did not give is no move of 0; the fall record of a move of
    // 100 % or more would take the index to 0 or below.
    failure = "指数涨跌不符合要求!";
  } else if (!futureAmount || *futureAmount <= 0) {
    failure = "期货份数不能小于等于0!";
  } else if (!depositRatio || *depositRatio > kRatioLimit || *depositRatio <= 0) {
    failure = "保证金比例不符合要求!";
  } else if (record.targetCode.empty()) {
    failure = "跟踪指数不能为空!";
  } else if (record.positionFlag != "1" && record.positionFlag != "2") {
    failure = "多空标志不符合要求!";
  }
  if (failure != nullptr) {
    message += failure;
    message += '\n';
    KX_DEBUG("[CHedgingManager::getDepositAnalysisData]%s", failure);
    return -1;
  }
  KX_DEBUG("[CHedgingManager::getDepositAnalysisData]exit!");
  return 0;
}

int CHedgingManager::getFuturesInfo(IHostContext* context, const std::string& indexCode,
                                    std::vector<FuturesContract>& contracts,
                                    std::string& message) {
  KX_ERROR("[CHedgingManager::getFuturesInfo]enter!");
  // Ordered by code, so that every backend lists the contracts alike.
  const std::string sql =
      "select a.vc_inter_code, a.l_multiple, b.en_last_price from tfuturesinfo a "
      "join tstockinfo b on a.vc_inter_code = b.vc_inter_code "
      "where a.c_status in ('1', '2') and a.vc_target_code = ? order by a.vc_inter_code";
  KX_ERROR("[CHedgingManager::getFuturesInfo]查询期货合约信息SQL：%s", sql.c_str());
  IPackService* packer = context != nullptr ? context->GetPackService() : nullptr;
  IMessageBuilder* builder = packer != nullptr ? packer->NewBuilder(2) : nullptr;
  IMessageReader* rows = nullptr;
  // A missing service, a missing builder and a failed fetch all leave rows null, so the one test
  // below covers them. The index code is bound to the ? and never becomes part of the SQL text.
  if (builder != nullptr &&
      CQrySQL::FetchPacket(CQrySQL::GetDefaultContext(), sql, {indexCode}, builder) == 0) {
    rows = builder->GetReader();
  }
  // Needed on success and failure alike. The reader has a Release of its own after the loop, so a
  // return added inside the loop would have to release it first.
  if (builder != nullptr) builder->Release();
  if (rows == nullptr) {
    message += "查询期货合约信息失败\n";
    KX_ERROR("[CHedgingManager::getFuturesInfo]查询期货合约信息失败，SQL：%s", sql.c_str());
    return -1;
  }
  // Cleared only once the query has succeeded, so after -1 the caller's list is as it was.
  contracts.clear();
  for (; rows->IsEof() == 0; rows->Next()) {
    FuturesContract contract;
    const char* code = rows->GetString("vc_inter_code");
    contract.interCode = code != nullptr ? code : "";
    contract.multiple = rows->GetInt("l_multiple");
    contract.lastPrice = rows->GetDouble("en_last_price");
    contracts.push_back(std::move(contract));
  }
  rows->Release();
  KX_ERROR("[CHedgingManager::getFuturesInfo]exit!");
  return 0;
}

int CHedgingManager::calcDeposit(IMessageBuilder* response, const DepositRequest& record,
                                 const std::vector<FuturesContract>& contracts,
                                 std::string& message) {
  KX_DEBUG("[CHedgingManager::calcDeposit]enter!");
  const double s = record.positionFlag == "1" ? 1 : -1;
  // The checks bound the request's numbers; a price from the database is any double,
  // so every figure is checked before anything is written: a figure that is not
  // finite answers its reason instead of the columns.
  std::vector<std::array<DepositFigures, 2>> figures;
  for (const FuturesContract& c : contracts) {
    figures.push_back({Figures(c, record, s, 1), Figures(c, record, s, -1)});
    for (const DepositFigures& f : figures.back()) {
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (std::isfinite(f[i])) continue;
        const std::string reason = std::string("计算结果不是有限数：") + c.interCode + " " +
                                   kColumns[kFirstRealColumn + i];
        KX_ERROR("[CHedgingManager::calcDeposit]%s", reason.c_str());
        message += reason + "\n";
        return -1;
      }
    }
  }
  response->BeginSet();
  for (const char* column : kColumns) response->AddField(column, 'S', kFieldWidth, kFieldScale);
  if (contracts.empty()) {
    KX_DEBUG("[CHedgingManager::calcDeposit]enter!");
    return -1;
  }
  for (std::size_t k = 0; k < contracts.size(); ++k) {
    for (std::size_t d = 0; d < kUpDown.size(); ++d) {
      response->AddString(contracts[k].interCode.c_str());
      response->AddString(record.positionFlag.c_str());
      response->AddString(kUpDown[d]);
      response->AddInt(contracts[k].multiple);
      for (double value : figures[k][d]) response->AddDouble(value);
    }
  }
  KX_DEBUG("[CHedgingManager::calcDeposit]exit!");
  return 0;
}

int32_t DepositAnalysisEntry(IHostContext* context, IMessageReader* request,
                             IMessageBuilder* response) {
  if (context == nullptr || request == nullptr || response == nullptr) {
    KX_ERROR("[fbase_main::deposit_analysis]传入的数据包为空！");
    return -1;
  }
  KX_DEBUG("[fbase_main::deposit_analysis]God like enter!");
  const double start = NowMs();
  CHedgingManager* manager = CHedgingManager::GetInstance();
  // Without the object not even the columns are declared, and the answer is still 0.
  if (manager == nullptr) {
    KX_SEVERE("[CHedgingManager::GetInstance]对象创建失败");
  } else {
    static_cast<void>(DepositWork(*manager, context, request, response));  // logged there
  }
  KX_DEBUG("[fbase_main::deposit_analysis]exit, tEnd - tStart = %f!", NowMs() - start);
  return 0;
}
