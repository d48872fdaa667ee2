// The middleware client's start-up: OnStart prepares the configuration record
// (reading if-config.xml, encrypting a plain database password in place). The
// workstation client itself (loading libwtuxws32.so, joining the application) is
// not built yet, so the result speaks for the configuration only.
#ifndef IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_
#define IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_

#include <cstdint>

// 0 when the configuration record is ready, -1 otherwise (the error lines say why).
int32_t initTuxedoRuntimeEnviroment();

#endif  // IFHEDGE_TUXEDO_TUXEDO_CLIENT_H_
