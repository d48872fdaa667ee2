/*
 * Opens log files and swaps a fresh one under a descriptor already in use; ReopenOnto builds on
 * OpenForAppend.
 */
#include "logfile/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logfile {

int OpenForAppend(const std::string& path, std::string* error) {
  int fd = -1;
  do {
    // O_APPEND places each write at the file's current end, so several writers do not overwrite
    // one another.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && error != nullptr) {
    *error = "cannot open log file [" + path + "]: " + std::strerror(errno);
  }
  return fd;
}

bool ReopenOnto(const std::string& path, int fd, std::string* error) {
  const int fresh = OpenForAppend(path, error);
  if (fresh < 0) return false;
  int moved = -1;
  do {
    moved = ::dup3(fresh, fd, O_CLOEXEC);
  } while (moved < 0 && errno == EINTR);
  // close may change errno, so the dup3 error is kept first.
  const int failure = errno;
  ::close(fresh);
  if (moved < 0) {
    if (error != nullptr) {
      *error = "cannot reopen log file [" + path + "]: " + std::strerror(failure);
    }
    return false;
  }
  return true;
}

}  // namespace logfile
