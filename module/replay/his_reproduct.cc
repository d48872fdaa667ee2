#include "replay/his_reproduct.h"

#include <new>

#include "abi/host_services.h"
#include "db/qry_sql.h"
#include "infra/kx_log.h"

CHisReproduct* CHisReproduct::GetInstance() {
  static CHisReproduct* instance = nullptr;  // lives to the end of the process
  if (instance == nullptr) instance = new (std::nothrow) CHisReproduct();
  return instance;
}

CHisReproduct::CHisReproduct() {
  static_cast<void>(CQrySQL::Connect(CQrySQL::GetDefaultContext()));  // outcome logged there
}

// Not built yet: answers the errCode/errMsg record set with -1.
int32_t CHisReproduct::history_reproduct(IHostContext* /*context*/, IMessageReader* /*request*/,
                                         IMessageBuilder* response) {
  KX_ERROR("[CHisReproduct::history_reproduct]功能尚未实现");
  if (response == nullptr) return -1;
  response->BeginSet();
  response->AddField("errCode", 'S', 255, 4);
  response->AddField("errMsg", 'S', 255, 4);
  response->AddInt(-1);
  response->AddString("功能尚未实现：history_reprodcut");
  return -1;
}

int32_t HistoryReproductEntry(IHostContext* context, IMessageReader* request,
                              IMessageBuilder* response) {
  CHisReproduct* replay = CHisReproduct::GetInstance();
  if (replay == nullptr) {
    KX_SEVERE("[HistoryReproductEntry]CHisReproduct对象创建失败");
    return -1;
  }
  return replay->history_reproduct(context, request, response);
}
