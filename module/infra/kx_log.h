// CKXLog: the module's one path to the host's log service "cloud.dlog".
//
// A line is formatted printf-style into one process-wide buffer and handed to the
// host with its level. Lines below the level read from if-config.xml
// (if-config.log.loglevel, 3 when unset) are dropped; the level is re-read at most
// every ten seconds, so it can be changed while the host runs. Lines written before
// the host handed over its service locator (SetIKnown) are lost.
//
// The object is created by the first GetInstance() and lives to the end of the
// process. Its mutex guards the write path (buffer, service pointer, level), so two
// threads may log at once although the module serves one request at a time.
#ifndef IFHEDGE_INFRA_KX_LOG_H_
#define IFHEDGE_INFRA_KX_LOG_H_

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class ILogService;

enum KxLogLevel : int32_t {
  kLogDebug = 0,
  kLogWarn = 2,
  kLogError = 3,
  kLogSevere = 4,
};

class CKXLog {
 public:
  static CKXLog* GetInstance();

  virtual ~CKXLog() = default;
  CKXLog(const CKXLog&) = delete;
  CKXLog& operator=(const CKXLog&) = delete;

  // Re-reads the level from the configuration file (ReadConfigText). 0, or -1 when
  // the file cannot be read, is no regular file or cannot be parsed (level 3) or has
  // no if-config element (level unchanged). An if-config without log/loglevel keeps
  // the level as it was. Never throws.
  int RefreshLevel();

  // Formats and sends one line at `level`: 0 when sent or filtered out, -1 when it
  // could not be sent. Exceptions from the host propagate to the kxWrite* callers.
  int Write(int32_t level, const char* format, va_list args);

  int32_t Level() const { return level_; }
  const std::string& ConfigPath() const { return configPath_; }

  // Test hooks. ResetForTest makes the object behave as freshly constructed in the
  // current working directory (level 3, no service, refresh due at the next line);
  // SetClockForTest replaces the millisecond clock (null restores steady_clock).
  void ResetForTest();
  static void SetClockForTest(int64_t (*clock)());

  static constexpr std::size_t kBufferSize = 0x180000;
  static constexpr int64_t kRefreshIntervalMs = 10000;

 private:
  CKXLog();
  static int64_t NowMs();
  int RefreshLevelLocked();

  std::mutex mutex_;
  int32_t level_ = kLogError;
  std::string configPath_;
  int64_t lastRefresh_ = 0;
  ILogService* service_ = nullptr;  // the host's, never released
};

// Lines that quote a request (an in_param text, a stock list, an attribute's value)
// quote at most this many bytes of it: a request may be a megabyte.
inline constexpr std::size_t kLoggedRequestBytes = 1024;

// `text` (GBK) as a line quotes it: whole when it is at most kLoggedRequestBytes long;
// else as many whole characters as fit in kLoggedRequestBytes, then "…(共N字节)" with
// its full length. A null text is "". Every line that quotes a request goes
// through it; other long lines (SQL texts, answers) stay whole.
std::string LoggedRequest(const char* text);
std::string LoggedRequest(std::string_view text);

// The four entry points. Callers pass CKXLog::GetInstance() and, by convention,
// ignore the result; the format starts with "[Class::Method]".
int kxWriteDebug(CKXLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kxWriteWarn(CKXLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kxWriteError(CKXLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kxWriteSevere(CKXLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Shorthands used across the module.
#define KX_DEBUG(...) static_cast<void>(kxWriteDebug(CKXLog::GetInstance(), __VA_ARGS__))
#define KX_WARN(...) static_cast<void>(kxWriteWarn(CKXLog::GetInstance(), __VA_ARGS__))
#define KX_ERROR(...) static_cast<void>(kxWriteError(CKXLog::GetInstance(), __VA_ARGS__))
#define KX_SEVERE(...) static_cast<void>(kxWriteSevere(CKXLog::GetInstance(), __VA_ARGS__))

#endif  // IFHEDGE_INFRA_KX_LOG_H_
