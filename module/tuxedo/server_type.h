// The back-end mode test: which kind of platform back end this host belongs to.
#ifndef IFHEDGE_TUXEDO_SERVER_TYPE_H_
#define IFHEDGE_TUXEDO_SERVER_TYPE_H_

#include <cstdint>

enum ServerType : int32_t {
  kServerNova = 1,    // the parent of the working directory holds bin/libwtuxws32.so
  kServerTuxedo = 2,
};

// 1 "NOVA" when <parent of the working directory>/bin/libwtuxws32.so exists,
// 2 "TUXEDO" otherwise; writes the debug line naming the mode.
int32_t GetServerType();

#endif  // IFHEDGE_TUXEDO_SERVER_TYPE_H_
