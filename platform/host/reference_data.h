// What the dashboard needs besides the business functions, read from the module's
// own database: the system date and the trading days up to it, the indices, the
// contracts listed today, and the schemes in force the caller may see (those whose
// operator belongs to the caller's organisation, as the scheme tracking lists them)
// with their share holdings. The answer of GET /v1/reference (docs/service.md).
//
// The database is the one the module's if-config.xml names, reached as the module
// reaches it: the configured user first, then the high-privilege user that
// kxuserpassword holds. Each reading opens its sessions and closes them again, so it
// always shows the database as it is.
#ifndef IFHEDGE_HOST_REFERENCE_DATA_H_
#define IFHEDGE_HOST_REFERENCE_DATA_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/exchange.h"

namespace ifhost {

// The db element of the module's if-config.xml, as UTF-8.
struct ModuleDbSettings {
  std::string dbname;
  std::string user;
  std::string password;  // plain: a cipher text in the file is decrypted
  std::optional<std::string> key;  // the cipher key (the file's, else the installation's)
};

// Reads <workdir>/if-config.xml. Nullopt with *error saying what is missing.
[[nodiscard]] std::optional<ModuleDbSettings> ReadModuleDbSettings(
    const std::filesystem::path& workdir, std::string* error);

// A session on the module's database, logged in as the module logs in (above); the
// host's other readers (the backtest's calendar and quotes) use it. Rows come as text,
// NULL as "". Not shared between threads.
class ModuleDbReader {
 public:
  // `error` receives the reason of a failed call and must outlive the object.
  explicit ModuleDbReader(std::string* error);
  ~ModuleDbReader();
  ModuleDbReader(const ModuleDbReader&) = delete;
  ModuleDbReader& operator=(const ModuleDbReader&) = delete;

  [[nodiscard]] bool Login(const ModuleDbSettings& db);
  // `sql` with `?` marks for `params`.
  [[nodiscard]] bool Fetch(const std::string& sql, const std::vector<std::string>& params,
                           std::vector<std::vector<std::string>>* rows);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The reference data for `caller`. Nullopt with *error (no password in it) when the
// database cannot be reached or read.
[[nodiscard]] std::optional<nlohmann::json> ReadReferenceData(const ModuleDbSettings& db,
                                                              const Caller& caller,
                                                              std::string* error);

// The JSON Schema of that answer, for the service's OpenAPI document: kept beside the
// code that builds the answer, so that the two change together.
[[nodiscard]] nlohmann::ordered_json ReferenceDataSchema();

}  // namespace ifhost

#endif  // IFHEDGE_HOST_REFERENCE_DATA_H_
