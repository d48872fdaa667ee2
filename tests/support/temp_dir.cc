#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// The folders whose TempDir has not been destroyed yet, with the process that made
// each. A process that ends by exit() without destroying them (a test environment
// that lives to the end, a death-test child) removes its own at exit; a forked
// child shares the list but not the folders of its parent. Lives to the end of the
// process.
struct LiveFolders {
  std::mutex mutex;
  std::map<std::string, pid_t> owners;
};

LiveFolders& Live() {
  static LiveFolders* live = new LiveFolders();
  return *live;
}

void RemoveOwnFoldersAtExit() {
  LiveFolders& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (const auto& [folder, owner] : live.owners) {
    std::error_code ignored;  // nothing to report to at exit
    if (owner == getpid()) std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace

TempDir::TempDir() {
  static const bool registered = std::atexit(RemoveOwnFoldersAtExit) == 0;
  static_cast<void>(registered);  // without it folders may stay behind, nothing worse
  std::string pattern = (std::filesystem::temp_directory_path() / "ifhedge-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().owners[path_.string()] = getpid();
}

TempDir::~TempDir() {
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().owners.erase(path_.string());
  }
  std::error_code ignored;  // a leftover temp directory is harmless
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, std::string_view content) const {
  std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(path_ / name); }

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int FileMode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(previous_)); }
