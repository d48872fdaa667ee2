// The log files of our programs (ifhost and its workers, ifmargind): opened for
// appending, created readable by the owner and the owner's group only, and opened
// anew after logrotate moved them away (the programs do it on SIGHUP) without the
// writers noticing. Plain functions, no state; any thread.
#ifndef IFHEDGE_LOGFILE_LOG_FILE_H_
#define IFHEDGE_LOGFILE_LOG_FILE_H_

#include <sys/types.h>

#include <string>

namespace logfile {

// A log holds what callers asked and who they are: not for every user of the machine.
// The umask can narrow it further; an existing file keeps the mode it has.
inline constexpr mode_t kLogFileMode = 0640;

// A close-on-exec descriptor that appends to `path`, the file created with
// kLogFileMode when it is not there; -1 with *error set when it cannot be opened.
[[nodiscard]] int OpenForAppend(const std::string& path, std::string* error);

// Opens `path` as OpenForAppend does and makes descriptor `fd` refer to it (dup3):
// whoever writes through `fd` writes into the new file from the next write on, and
// no write is lost or split between the two files. False, with *error set and `fd`
// unchanged, when the file cannot be opened.
[[nodiscard]] bool ReopenOnto(const std::string& path, int fd, std::string* error);

}  // namespace logfile

#endif  // IFHEDGE_LOGFILE_LOG_FILE_H_
