// Loads the analysis module (libifhedge.so) and calls its business functions: the
// host's side of abi/module_exports.h. Used by ifhost.
//
// A loaded module is never unloaded: it keeps process-wide state (its singletons and
// the host's service pointers) until the process ends. Call() is serialised by
// mutex_, since the module serves one request at a time.
#ifndef IFHEDGE_HOST_MODULE_LOADER_H_
#define IFHEDGE_HOST_MODULE_LOADER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/module_exports.h"
#include "host/services.h"

namespace ifhost {

// One business function as the module registered it.
struct BizFunction {
  int32_t number = 0;
  std::string name;
  BizEntryRoutine entry = nullptr;
};

class ModuleLoader {
 public:
  // Opens the library at `path` (RTLD_NOW | RTLD_LOCAL), resolves the seven exports
  // and runs the start-up order: OnLoad(nullptr), SetIKnown(locator),
  // GetBizFunctionsInfo(0, 1, ...) until it answers 0, OnStart(). A nonzero OnStart
  // result is written to stderr as a warning and the module is kept. `locator` must
  // outlive the process's use of the module. On failure answers null and sets *error,
  // naming the file, and the symbol when one is missing.
  [[nodiscard]] static std::unique_ptr<ModuleLoader> Load(const std::string& path,
                                                          ServiceLocator* locator,
                                                          std::string* error);

  // Ends the host order: OnStop, then OnUnload. The library itself stays loaded (the
  // module keeps process-wide state).
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  const std::vector<BizFunction>& functions() const { return functions_; }
  const std::string& path() const { return path_; }
  const std::string& version() const { return version_; }  // GetLibVersion's text
  int32_t start_result() const { return start_result_; }

  // The function registered under `name_or_number` (its name, or its number in
  // decimal); null when there is none. The pointer lives as long as the loader.
  [[nodiscard]] const BizFunction* Find(std::string_view name_or_number) const;

  // Calls the function's entry routine with the host context, `request` and
  // `response`; answers the routine's result, or nullopt when the function is
  // unknown or the routine threw.
  [[nodiscard]] std::optional<int32_t> Call(std::string_view name_or_number,
                                            IMessageReader* request,
                                            IMessageBuilder* response);

 private:
  ModuleLoader() = default;

  std::string path_;
  std::string version_;
  IHostContext* context_ = nullptr;
  std::vector<BizFunction> functions_;
  int32_t start_result_ = 0;
  OnStopFn on_stop_ = nullptr;
  OnUnloadFn on_unload_ = nullptr;
  std::mutex mutex_;  // one call into the module at a time
};

}  // namespace ifhost

#endif  // IFHEDGE_HOST_MODULE_LOADER_H_
