/*
 * Picks the back-end mode by probing the file system anew on each call, keeping no result.
 */
#include "tuxedo/server_type.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "infra/kx_log.h"

int32_t GetServerType() {
  char cwd[4096];
  std::string parent = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  // "/srv/app/run" becomes "/srv/app"; a failed getcwd leaves "", so the probe starts at "/bin".
  const std::size_t slash = parent.rfind('/');
  parent.resize(slash == std::string::npos ? 0 : slash);
  const std::string probe = parent + "/bin/libwtuxws32.so";

  struct stat st {};
  // Any stat failure, even denied access, counts as absent.
  if (stat(probe.c_str(), &st) != 0) {
    KX_DEBUG("[GetServerType]后台模式：TUXEDO");
    return kServerTuxedo;
  }
  KX_DEBUG("[GetServerType]后台模式：NOVA");
  return kServerNova;
}
