#include "infra/kx_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "abi/host_services.h"
#include "entry/module_state.h"
#include "infra/config.h"
#include "infra/xml_doc.h"

namespace {

// One formatting buffer for the whole process, so writing a line allocates nothing.
// Guarded by CKXLog::mutex_.
char g_logBuffer[CKXLog::kBufferSize];

// Test hook (SetClockForTest): set while no line is being written; read under the
// object's mutex.
int64_t (*g_clock)() = nullptr;

constexpr const char* kFallbackLogFile = "NovaError.log";

// Releases a log record on every path out of the write.
struct RecordGuard {
  ILogRecord* record;
  ~RecordGuard() {
    if (record != nullptr) record->Release();
  }
};

// A log file is not for every user of the machine (the umask can narrow it further;
// an existing file keeps its mode).
constexpr mode_t kFallbackLogMode = 0640;

// The last resort when a severe line cannot be sent: one line in a local file,
// appended with one write.
void WriteFallbackFile() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char line[128];
  const int length =
      std::snprintf(line, sizeof line, "0%04d-%02d-%02d %02d:%02d:%02d   %s\n", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, "写日志异常！");
  const int fd =
      ::open(kFallbackLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFallbackLogMode);
  const bool written =
      fd >= 0 && length > 0 && ::write(fd, line, static_cast<std::size_t>(length)) == length;
  const bool closed = fd < 0 || ::close(fd) == 0;
  if (!written || !closed) std::fputs("[CKXLog::WriteFile]出现严重异常！\n", stdout);
}

// The bytes of the GBK character that starts at `at`: one for ASCII (and for a byte
// that starts no character), two for a lead byte and its trail, four for the
// GB18030 sequences that use digits as their second byte.
std::size_t GbkCharacterBytes(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x81 || lead > 0xFE || at + 1 >= text.size()) return 1;
  const unsigned char second = byte(at + 1);
  if (second >= 0x30 && second <= 0x39) return at + 3 < text.size() ? 4 : 1;
  return 2;
}

}  // namespace

std::string LoggedRequest(const char* text) {
  return text == nullptr ? std::string() : LoggedRequest(std::string_view(text));
}

std::string LoggedRequest(std::string_view text) {
  if (text.size() <= kLoggedRequestBytes) return std::string(text);
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t next = kept + GbkCharacterBytes(text, kept);
    if (next > kLoggedRequestBytes) break;
    kept = next;
  }
  char total[64];
  std::snprintf(total, sizeof total, "…(共%zu字节)", text.size());
  return std::string(text.substr(0, kept)) + total;
}

CKXLog* CKXLog::GetInstance() {
  static CKXLog* instance = new CKXLog();  // lives to the end of the process
  return instance;
}

CKXLog::CKXLog() : configPath_(ConfigFilePath()) {
  std::lock_guard<std::mutex> lock(mutex_);
  static_cast<void>(RefreshLevelLocked());  // a missing file leaves level 3
  lastRefresh_ = NowMs();
}

int64_t CKXLog::NowMs() {
  if (g_clock != nullptr) return g_clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CKXLog::SetClockForTest(int64_t (*clock)()) { g_clock = clock; }

void CKXLog::ResetForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  configPath_ = ConfigFilePath();
  level_ = kLogError;
  service_ = nullptr;
  lastRefresh_ = NowMs() - kRefreshIntervalMs;
}

int CKXLog::RefreshLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return RefreshLevelLocked();
}

int CKXLog::RefreshLevelLocked() {
  // Runs inside every log call, also from the exports: nothing may escape it.
  try {
    std::string text;
    std::string error;
    XmlDocument doc;
    if (!ReadConfigText(configPath_, &text, &error)) {
      level_ = kLogError;
      return -1;
    }
    doc.Parse(text);
    const XmlNode* config = doc.Doc().first_node("if-config");
    if (config == nullptr) return -1;
    const XmlNode* loglevel = XmlChild(XmlChild(config, "log"), "loglevel");
    // Without log/loglevel the level stays as it was.
    if (loglevel != nullptr) level_ = std::atoi(XmlText(loglevel).c_str());
    return 0;
  } catch (...) {  // a parse error, or no memory for the text
    level_ = kLogError;
    return -1;
  }
}

int CKXLog::Write(int32_t level, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = NowMs();
  if (now - lastRefresh_ >= kRefreshIntervalMs) {
    static_cast<void>(RefreshLevelLocked());  // a failed read already set level 3
    lastRefresh_ = now;
  }
  if (service_ == nullptr) {
    if (g_pKnown == nullptr) return -1;
    void* found = nullptr;
    static_cast<void>(g_pKnown->QueryObject(kLogServiceName, &found));  // null is checked below
    service_ = static_cast<ILogService*>(found);
    if (service_ == nullptr) return -1;
  }
  if (level < level_) return 0;

  RecordGuard guard{service_->NewRecord()};
  if (guard.record == nullptr) return -1;
  std::vsnprintf(g_logBuffer, sizeof g_logBuffer, format, args);
  guard.record->SetText(g_logBuffer);
  if (g_pHostContext == nullptr) return -1;
  guard.record->SetContext(g_pHostContext->GetContextValue());
  service_->Write(0, level, guard.record);
  return 0;
}

namespace {

int WriteCaught(CKXLog* log, int32_t level, const char* failureLine, const char* format,
                va_list args) {
  try {
    return log->Write(level, format, args);
  } catch (...) {
    kxWriteSevere(log, "%s", failureLine);
    return -1;
  }
}

}  // namespace

int kxWriteDebug(CKXLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = WriteCaught(log, kLogDebug, "[kxWriteDebug]发生错误！", format, args);
  va_end(args);
  return result;
}

int kxWriteWarn(CKXLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = WriteCaught(log, kLogWarn, "[kxWriteWarn]发生错误！", format, args);
  va_end(args);
  return result;
}

int kxWriteError(CKXLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = WriteCaught(log, kLogError, "[kxWriteError]发生错误！", format, args);
  va_end(args);
  return result;
}

int kxWriteSevere(CKXLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result;
  try {
    result = log->Write(kLogSevere, format, args);
  } catch (...) {
    WriteFallbackFile();
    result = -1;
  }
  va_end(args);
  return result;
}
