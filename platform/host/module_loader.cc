/*
 * Opens a shared library, finds its entry points by name, starts it and then passes calls to the
 * functions it lists. Load calls none of the exports until all of them are resolved, and keeps in
 * the loader what later steps need: the host context, the function table and the stop and unload
 * hooks. Call and the destructor take the same mutex, so stopping does not overlap a running call.
 * Exceptions thrown by the exports are caught here and do not reach the host's callers.
 */
#include "host/module_loader.h"

#include <dlfcn.h>

#include <cstdio>

#include "host/function_kinds.h"

namespace ifhost {
namespace {

// Stops a module whose GetBizFunctionsInfo never answers 0.
constexpr int32_t kMaxFunctions = 4096;

struct Exports {
  GetBizFunctionsInfoFn get_biz_functions_info = nullptr;
  GetLibVersionFn get_lib_version = nullptr;
  OnLoadFn on_load = nullptr;
  OnStartFn on_start = nullptr;
  OnStopFn on_stop = nullptr;
  OnUnloadFn on_unload = nullptr;
  SetIKnownFn set_iknown = nullptr;
};

// Fn is deduced from the field being filled. dlsym returns an untyped address, so the field's
// declared type has to match the module's function.
template <typename Fn>
bool Resolve(void* handle, const char* symbol, const std::string& path, Fn* fn,
             std::string* error) {
  void* address = dlsym(handle, symbol);
  if (address == nullptr) {
    *error = std::string("no entry point [") + symbol + "] in shared library [" + path + "]";
    return false;
  }
  *fn = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

std::unique_ptr<ModuleLoader> ModuleLoader::Load(const std::string& path,
                                                 ServiceLocator* locator,
                                                 std::string* error) {
  std::string ignored;
  // Lets the code below write *error without testing it each time.
  if (error == nullptr) error = &ignored;
  dlerror();  // drop any stale message
  // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
  // keeps the library's symbols from serving libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so the text is fetched once and kept.
    const char* why = dlerror();
    *error = "cannot load shared library [" + path + "]: " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  Exports e;
  // Stops at the first missing symbol, so the error names that one.
  if (!Resolve(handle, kGetBizFunctionsInfoName, path, &e.get_biz_functions_info, error) ||
      !Resolve(handle, kGetLibVersionName, path, &e.get_lib_version, error) ||
      !Resolve(handle, kOnLoadName, path, &e.on_load, error) ||
      !Resolve(handle, kOnStartName, path, &e.on_start, error) ||
      !Resolve(handle, kOnStopName, path, &e.on_stop, error) ||
      !Resolve(handle, kOnUnloadName, path, &e.on_unload, error) ||
      !Resolve(handle, kSetIKnownName, path, &e.set_iknown, error)) {
    // None of the module's code has run yet, so it can go again.
    dlclose(handle);
    return nullptr;
  }

  std::unique_ptr<ModuleLoader> loader(new ModuleLoader());
  loader->path_ = path;
  loader->context_ = locator != nullptr ? locator->context() : nullptr;
  // The hooks are set before start-up begins, so when start-up throws, destroying the loader on
  // return still runs OnStop and OnUnload.
  loader->on_stop_ = e.on_stop;
  loader->on_unload_ = e.on_unload;
  try {
    e.on_load(nullptr);
    e.set_iknown(locator);
    // With three functions, indexes 0 to 2 are stored and the 0 answered for index 3 ends the
    // loop.
    for (int32_t index = 0; index < kMaxFunctions; ++index) {
      BizFunctionInfo info{};
      if (e.get_biz_functions_info(index, &info) == 0) break;
      BizFunction function;
      function.number = info.functionId;
      function.name = info.functionName != nullptr ? info.functionName : "";
      function.entry = info.entry;
      loader->functions_.push_back(std::move(function));
    }
    const char* version = e.get_lib_version();
    loader->version_ = version != nullptr ? version : "";
    loader->start_result_ = e.on_start();
  } catch (...) {
    // The module's start-up code ran, so the library stays loaded.
    *error = "shared library [" + path + "] failed during start-up";
    return nullptr;
  }
  if (loader->start_result_ != 0) {
    std::fprintf(stderr,
                 "ifhost: warning: OnStart of shared library [%s] answered %d; "
                 "serving without what it failed to start\n",
                 path.c_str(), loader->start_result_);
  }
  return loader;
}

ModuleLoader::~ModuleLoader() {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // Both hooks share one try block, so OnUnload is skipped if OnStop throws.
    if (on_stop_ != nullptr) on_stop_();
    if (on_unload_ != nullptr) on_unload_();
  } catch (...) {
    // Nothing is left to serve; a module failing to stop changes nothing for the host.
  }
}

const BizFunction* ModuleLoader::Find(std::string_view name_or_number) const {
  return FindFunction(functions_, name_or_number);
}

std::optional<int32_t> ModuleLoader::Call(std::string_view name_or_number,
                                          IMessageReader* request,
                                          IMessageBuilder* response) {
  const BizFunction* function = Find(name_or_number);
  if (function == nullptr || function->entry == nullptr) return std::nullopt;
  // The lookup needs no lock because functions_ does not change after Load. The mutex is not
  // recursive, so an entry routine must not come back into Call on this loader.
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    return function->entry(context_, request, response);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ifhost
