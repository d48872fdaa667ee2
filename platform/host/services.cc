/*
 * Implements the objects a module reaches from the host by name, and the log writer behind them.
 * The way in is ServiceLocator::QueryObject, which answers the log service or ProcService; that
 * one answers the HostContext, which hands out its PackService. For logging, the module takes a
 * record from NewRecord, fills it and passes it to Write, which formats a line and sends it
 * through WriteLine, the same last step the host's WriteText uses. Failures, exceptions included,
 * come back as null, -1 or false.
 */
#include "host/services.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

#include "host/message.h"
#include "logfile/log_file.h"
#include "textcode/gbk.h"

namespace ifhost {
namespace {

// A null name matches nothing; strcmp must not be given one.
bool NameIs(const char* name, const char* expected) {
  return name != nullptr && std::strcmp(name, expected) == 0;
}

}  // namespace

// ---- PackService ----

int32_t PackService::QueryObject(const char*, void**) { return -1; }
// A constant, since nothing is counted: Release never reports zero, and extra or missing calls
// have no effect.
int32_t PackService::AddRef() { return 1; }
int32_t PackService::Release() { return 1; }

IMessageBuilder* PackService::NewBuilder(int32_t) {
  try {
    // Exceptions end here as a null result, so the module has to check what it gets.
    return MessageBuilder::Create();
  } catch (...) {
    return nullptr;
  }
}

IMessageReader* PackService::NewReader(const void* bytes, int32_t length) {
  try {
    // The sign is checked before the cast to size_t below, where -1 would become a huge length.
    if (bytes == nullptr || length < 0) return nullptr;
    std::optional<Message> message = UnpackMessage(bytes, static_cast<size_t>(length));
    if (!message) return nullptr;
    return MessageReader::Create(std::move(*message));
  } catch (...) {
    return nullptr;
  }
}

// ---- HostContext and "proc_c" ----

int32_t HostContext::QueryObject(const char*, void**) { return -1; }
int32_t HostContext::AddRef() { return 1; }
int32_t HostContext::Release() { return 1; }
int32_t HostContext::GetContextValue() { return kHostContextValue; }
// Points at a member, so it stays valid exactly as long as this HostContext.
IPackService* HostContext::GetPackService() { return &pack_; }

// Answers 0 on a match, else -1 with *out untouched. The pointer is converted to IHostContext*
// before it is stored as void*, so the receiver must cast it back to that same type.
int32_t ProcService::QueryObject(const char* name, void** out) {
  if (out == nullptr || !NameIs(name, kContextServiceName)) return -1;
  *out = static_cast<IHostContext*>(context_);
  return 0;
}
int32_t ProcService::AddRef() { return 1; }
int32_t ProcService::Release() { return 1; }

// ---- Log records and the log service ----

LogRecord* LogRecord::Create() { return new LogRecord(); }

int32_t LogRecord::QueryObject(const char*, void**) { return -1; }

int32_t LogRecord::AddRef() { return ++references_; }

// The count starts at 1 for the creator: after one AddRef the first Release answers 1, the second
// answers 0 and deletes. The result is kept in a local because the member is gone after the
// delete.
int32_t LogRecord::Release() {
  int32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

int32_t LogRecord::SetText(const char* text) {
  try {
    // The text is copied, so the caller's buffer may be reused at once; null is stored as an empty
    // text.
    text_ = text != nullptr ? text : "";
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t LogRecord::SetContext(int32_t value) {
  context_ = value;
  return 0;
}

std::string LogLevelName(int32_t level) {
  static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "SEVERE"};
  // Both ends are checked before indexing: 3 gives ERROR, while 5 and -1 come out as "5" and "-1".
  if (level >= 0 && level < static_cast<int32_t>(std::size(kNames))) return kNames[level];
  return std::to_string(level);
}

namespace {

// "2024-03-05 14:07:08.009 DEBUG "
std::string LinePrefix(std::chrono::system_clock::time_point when, int32_t level) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  auto millis = since_epoch.count() % 1000;
  std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
  // Example: -1 ms divides into 0 s and -1 ms, which becomes -1 s and 999 ms, the last millisecond
  // before the epoch.
  if (millis < 0) {  // before 1970: floor, not truncate
    millis += 1000;
    --seconds;
  }
  std::tm local{};
  // The _r form fills our own struct; lines are formatted outside mutex_, so several threads can
  // be here at once.
  localtime_r(&seconds, &local);
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // Starts on strftime's terminating NUL, at index n, so the milliseconds join the stamp: 9 gives
  // ".009".
  std::snprintf(stamp + n, sizeof(stamp) - n, ".%03d", static_cast<int>(millis));

  std::string line = stamp;
  line += ' ';
  line += LogLevelName(level);
  line += ' ';
  return line;
}

}  // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point when, int32_t level,
                          std::string_view gbk_text) {
  std::string line = LinePrefix(when, level);
  line += textcode::GbkToUtf8Lossy(gbk_text);
  line += '\n';
  return line;
}

std::string FormatLogLineUtf8(std::chrono::system_clock::time_point when, int32_t level,
                              std::string_view utf8_text) {
  std::string line = LinePrefix(when, level);
  line += utf8_text;
  line += '\n';
  return line;
}

std::unique_ptr<LogService> LogService::OpenFile(const std::string& path, std::string* error) {
  const int fd = logfile::OpenForAppend(path, error);
  if (fd < 0) return nullptr;
  // Once this succeeds the stream owns the descriptor and fclose closes both; until then it has to
  // be closed by hand.
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    // Built before the close, which could overwrite errno.
    if (error != nullptr) *error = "cannot open log file [" + path + "]: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<LogService>(new LogService(file, /*owned=*/true, path));
}

bool LogService::Reopen(std::string* error) {
  // path_ is const, so it can be read without the lock.
  if (path_.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // WriteLine leaves nothing in the stream's buffer; the descriptor is all there is.
  return logfile::ReopenOnto(path_, fileno(sink_), error);
}

LogService::~LogService() {
  // A stream passed in by the caller has owned_ false and is left open.
  if (owned_ && sink_ != nullptr) std::fclose(sink_);
}

int32_t LogService::QueryObject(const char*, void**) { return -1; }
int32_t LogService::AddRef() { return 1; }
int32_t LogService::Release() { return 1; }

ILogRecord* LogService::NewRecord() {
  try {
    return LogRecord::Create();
  } catch (...) {
    return nullptr;
  }
}

int32_t LogService::Write(int32_t, int32_t level, ILogRecord* record) {
  try {
    // Gives null for a null record as well as for another ILogRecord implementation, so one test
    // covers both.
    auto* ours = dynamic_cast<LogRecord*>(record);
    if (ours == nullptr || sink_ == nullptr) return -1;
    // The time is taken before WriteLine locks, so lines from competing threads may land slightly
    // out of time order.
    return WriteLine(FormatLogLine(std::chrono::system_clock::now(), level, ours->text())) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

bool LogService::WriteText(int32_t level, std::string_view utf8_text) {
  try {
    if (sink_ == nullptr) return false;
    return WriteLine(FormatLogLineUtf8(std::chrono::system_clock::now(), level, utf8_text));
  } catch (...) {
    return false;
  }
}

// Callers check sink_ for null first. False may also mean that part of the line was already
// written.
bool LogService::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Past the stream's buffer, with one write(2): a file that several processes
  // append to (the workers of `ifhost serve`) gets whole lines.
  if (std::fflush(sink_) != 0) return false;
  const int fd = fileno(sink_);
  size_t done = 0;
  // A short write goes on where it stopped: if 60 of 100 bytes were taken, the next call sends the
  // other 40. An interrupted call wrote nothing and is repeated; a result of 0 counts as failure,
  // as retrying it could loop forever.
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---- ServiceLocator ----

int32_t ServiceLocator::QueryObject(const char* name, void** out) {
  if (out == nullptr) return -1;
  if (NameIs(name, kProcServiceName)) {
    *out = static_cast<IKnown*>(&proc_);
    return 0;
  }
  // Without a log the name falls through to -1, the same answer as for an unknown service.
  if (NameIs(name, kLogServiceName) && log_ != nullptr) {
    *out = log_;
    return 0;
  }
  return -1;
}
int32_t ServiceLocator::AddRef() { return 1; }
int32_t ServiceLocator::Release() { return 1; }

}  // namespace ifhost
