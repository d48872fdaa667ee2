#include "tuxedo/tuxedo_client.h"

#include <exception>

#include "entry/export.h"
#include "infra/config.h"
#include "infra/kx_log.h"

int32_t initTuxedoRuntimeEnviroment() {
  KX_DEBUG("[initTuxedoRuntimeEnviroment]Enter");
  int32_t result = 0;
  try {
    CIfConfig* config = GetConfig();
    KX_DEBUG("[TuxedoInit]Enter: ip=%s,pwd=%s", config->tuxedoIp.c_str(), "******");
  } catch (const std::exception& e) {
    // A start without its configuration fails; the module still answers requests.
    KX_ERROR("[initTuxedoRuntimeEnviroment]读取配置文件失败：%s", e.what());
    result = -1;
  }
  KX_DEBUG("[initTuxedoRuntimeEnviroment]Leave");
  return result;
}

IFHEDGE_EXPORT int32_t OnStart() { return initTuxedoRuntimeEnviroment(); }
