/*
 * Works out where the programs' files lie from the place of the running executable, and loads the
 * shared JSON settings. ApplyInstallationSettings joins the steps: HostConfigPath picks the file,
 * ReadHostConfig parses it, and the key goes into the process environment. Problems come back as
 * text, with an empty string for success. Since setenv is not thread-safe, call it before other
 * threads start.
 */
#include "host/installation.h"

#include <stdlib.h>

#include <fstream>

#include "abi/module_exports.h"

namespace ifhost {

namespace fs = std::filesystem;

fs::path ExecutableDirectory() {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing; the link does not depend on
  // argv[0] or the current directory.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::string DefaultModulePath() {
  fs::path dir = ExecutableDirectory();
  if (dir.empty()) return "libifhedge.so";
  // Folds ".." as text only, so /opt/x/bin gives /opt/x/lib/libifhedge.so whether or not it
  // exists.
  return (dir / ".." / "lib" / "libifhedge.so").lexically_normal().string();
}

std::string DefaultDashboardDir() {
  fs::path dir = ExecutableDirectory();
  if (dir.empty()) return {};
  return (dir / ".." / "share" / "ifhedge" / "dashboard").lexically_normal().string();
}

fs::path HostConfigPath(const std::string& explicit_path) {
  // Not checked for existence here, so a missing explicit file becomes an error in ReadHostConfig,
  // unlike a missing default.
  if (!explicit_path.empty()) return explicit_path;
  fs::path dir = ExecutableDirectory();
  if (dir.empty()) return {};
  fs::path path = dir / ".." / "etc" / "ifhost.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};  // the default file is optional
  return path;
}

std::string ReadHostConfig(const fs::path& path, nlohmann::json* config) {
  std::ifstream in(path);
  if (!in) return "cannot read configuration [" + path.string() + "]";
  try {
    in >> *config;
  } catch (const nlohmann::json::exception& e) {
    return "configuration [" + path.string() + "] is not valid JSON: " + e.what();
  }
  // Valid JSON such as [1] parses but is refused here, so callers can look up keys.
  if (!config->is_object()) return "configuration [" + path.string() + "] is not a JSON object";
  return {};
}

std::string ApplyInstallationSettings(const std::string& explicit_path) {
  fs::path path = HostConfigPath(explicit_path);
  if (path.empty()) return {};
  nlohmann::json config;
  if (std::string error = ReadHostConfig(path, &config); !error.empty()) return error;
  if (auto key = config.find("default_key"); key != config.end()) {
    if (!key->is_string()) {
      return "configuration [" + path.string() + "]: \"default_key\" must be a string";
    }
    // overwrite = 0: a key the environment already sets wins.
    if (setenv(kDefaultKeyVariable, key->get<std::string>().c_str(), 0) != 0) {
      return std::string("cannot set ") + kDefaultKeyVariable;
    }
  }
  return {};
}

}  // namespace ifhost
