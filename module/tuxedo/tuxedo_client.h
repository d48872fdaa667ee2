// The middleware client's start-up: OnStart prepares the configuration record
// (reading if-config.xml, encrypting a plain database password in place).
#ifndef IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_
#define IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_

#include <cstdint>

// 0 when the client is ready, -1 otherwise (the error lines say why).
int32_t initTuxedoRuntimeEnviroment();

#endif  // IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_
