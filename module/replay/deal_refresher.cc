/*
 * Asks the database's table catalogue whether the quote table is there.
 */
#include "replay/deal_refresher.h"

#include <string>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"

bool CDealRefresher::GetRealDealRecord() {
  // table_name is compared as exact text, so the name is given in upper case.
  const std::string sql = "select count(*) tb_exist from user_tables where table_name='TCL_QUOTE'";
  ResultSet rs;
  std::string error;
  if (QueryRows(sql, {}, rs, error) != 0) {
    KX_ERROR("[CDealRefresher::GetRealDealRecord]查询TCL_QUOTE表是否存在出错：%s\nSQL=%s",
             error.c_str(), sql.c_str());
    return false;
  }
  return !rs.IsEof() && rs.IntOf("tb_exist") > 0;
}
