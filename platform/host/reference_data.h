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
#include <optional>
#include <string>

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
