#include "analysis/hedging_manager.h"

#include <new>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/xml_doc.h"

CHedgingManager* CHedgingManager::GetInstance() {
  static CHedgingManager* instance = nullptr;  // lives to the end of the process
  if (instance == nullptr) instance = new (std::nothrow) CHedgingManager();
  return instance;
}

CHedgingManager::CHedgingManager() {
  static_cast<void>(CQrySQL::Connect(CQrySQL::GetDefaultContext()));  // outcome logged there
}

std::string NotBuiltAnswer(const char* name, const char* inParam) {
  XmlDocument doc;
  doc.Parse(inParam != nullptr ? inParam : "");
  KX_ERROR("[CHedgingManager::%s]功能尚未实现", name);
  SetLastErrorMsg(-1, std::string("功能尚未实现：") + name);
  return BuildErrorMsg();
}

std::string CHedgingManager::hedging_tracking(const char* inParam) {
  return NotBuiltAnswer("hedging_tracking", inParam);
}

std::string CHedgingManager::hedging_regression(const char* inParam) {
  return NotBuiltAnswer("hedging_regression", inParam);
}

std::string CHedgingManager::time_varying(const char* inParam) {
  return NotBuiltAnswer("time_varying", inParam);
}

std::string CHedgingManager::calc_position(const char* inParam) {
  return NotBuiltAnswer("calc_position", inParam);
}

std::string CHedgingManager::select_contract(const char* inParam) {
  return NotBuiltAnswer("select_contract", inParam);
}

std::string CHedgingManager::scenario_analysis(const char* inParam) {
  return NotBuiltAnswer("scenario_analysis", inParam);
}

std::string CHedgingManager::trend_analysis(const char* inParam) {
  return NotBuiltAnswer("trend_analysis", inParam);
}
