/*
 * Wraps dlopen and dlsym so that each failure comes back as null plus a message; a null handle
 * passed on to the symbol lookup fails the same way.
 */
#include "infra/library_loader.h"

#include <dlfcn.h>

void* LoadModuleLibrary(const std::string& file, std::string* error) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    // Read right after the second dlopen, so the reason is that attempt's; dlerror may return
    // null, which must not be appended to a string.
    const char* reason = dlerror();
    *error = "cannot load shared library [" + file + "]: " + (reason != nullptr ? reason : "");
  }
  return handle;
}

void* FindLibrarySymbol(void* handle, const char* symbol, const std::string& file,
                        std::string* error) {
  void* address = handle != nullptr ? dlsym(handle, symbol) : nullptr;
  if (address == nullptr && error != nullptr) {
    *error = std::string("no entry point [") + symbol + "] in shared library [" + file + "]";
  }
  return address;
}
