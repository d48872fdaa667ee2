// A temporary directory removed with its content at scope exit, a scope that makes
// it the working directory (the module reads if-config.xml from there), and the
// permission bits of files with a scope for the umask they are made under.
#ifndef IFHEDGE_TESTS_SUPPORT_TEMP_DIR_H_
#define IFHEDGE_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& name, std::string_view content) const;
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Reads a whole file; "" when it cannot be opened.
std::string ReadFile(const std::filesystem::path& path);

// The permission bits of a file (st_mode & 0777); -1 when it is not there.
int FileMode(const std::filesystem::path& path);

// Sets the process's umask for the scope and puts the old one back: with 0, a file
// gets exactly the mode its creator asks for. Process-wide: not for tests that run
// threads creating files meanwhile.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned previous_;
};

#endif  // IFHEDGE_TESTS_SUPPORT_TEMP_DIR_H_
