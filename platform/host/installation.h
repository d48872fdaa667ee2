// The installation settings the platform's programs share, kept in the host's
// configuration file (build/etc/ifhost.json beside the programs' bin folder): the
// default password-cipher key, handed to the module and to ifdb through the
// environment variable IFHEDGE_DEFAULT_KEY, and the settings of `ifhost serve`
// (serve_config.h). Used by ifhost and ifdb.
#ifndef IFHEDGE_HOST_INSTALLATION_H_
#define IFHEDGE_HOST_INSTALLATION_H_

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace ifhost {

// The folder of the running program (empty when it cannot be told).
[[nodiscard]] std::filesystem::path ExecutableDirectory();

// <program dir>/../lib/libifhedge.so, or the bare name for the dynamic loader's search
// when the program's folder cannot be told.
[[nodiscard]] std::string DefaultModulePath();

// <program dir>/../share/ifhedge/dashboard, where the build puts the dashboard's files.
[[nodiscard]] std::string DefaultDashboardDir();

// The configuration file in force: `explicit_path`, or <program dir>/../etc/ifhost.json
// when it is empty; empty when that default does not exist (it is optional).
[[nodiscard]] std::filesystem::path HostConfigPath(const std::string& explicit_path);

// Reads the JSON object at `path` into *config; answers "" or what is wrong with it.
[[nodiscard]] std::string ReadHostConfig(const std::filesystem::path& path, nlohmann::json* config);

// Reads `explicit_path`, or <program dir>/../etc/ifhost.json when it is empty (that
// one may be missing), and sets IFHEDGE_DEFAULT_KEY from its "default_key" unless the
// environment already sets it. Answers "" or what is wrong with the file.
[[nodiscard]] std::string ApplyInstallationSettings(const std::string& explicit_path);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_INSTALLATION_H_
