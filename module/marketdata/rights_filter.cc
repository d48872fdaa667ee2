/*
 * Builds SQL conditions for a caller to add to its own where clause. The getters all end in
 * RightsFilter, which puts in corporationId and departmentId as they stand at the call.
 */
#include "marketdata/rights_filter.h"

#include "entry/module_state.h"

namespace {

// Operators of the caller's organisation.
constexpr int kSchemeRightsLevel = 2;

// column in (select <key> from <table> r where r.<key> = column and r.l_org_id = ORG
// [and r.l_dept_id = DEPT])
std::string RightsFilter(int level, const char* column, const char* table, const char* key) {
  if (level != 2 && level != 3 && level != 4) return "1 = 1";
  // The subquery repeats the column, so the column needs its table alias: a bare l_fund_id would
  // bind to r inside it and compare r with itself. The alias must not be r either.
  std::string condition = std::string(column) + " in (select r." + key + " from " + table +
                          " r where r." + key + " = " + column +
                          " and r.l_org_id = " + std::to_string(corporationId);
  if (level != 2) condition += " and r.l_dept_id = " + std::to_string(departmentId);
  return condition + ")";
}

}  // namespace

std::string GetFundRightsFilter(int level, const char* column) {
  return RightsFilter(level, column, "tfundinfo", "l_fund_id");
}

std::string GetOperatorRightsFilter(int level, const char* column) {
  return RightsFilter(level, column, "toperator", "l_operator_no");
}

std::string GetSchemeRightsFilter(const char* scheme) {
  const std::string column = std::string(scheme) + ".l_add_operator";
  return GetOperatorRightsFilter(kSchemeRightsLevel, column.c_str());
}
