// The services the host gives the module through its IKnown: the locator itself,
// "proc_c" with its "context" (the host context and the packing service), and the
// log service "cloud.dlog" with its log records. Used by ifhost and its tests.
//
// The locator and the services it answers belong to the host: they are created
// before the module is loaded and live to the end of the process (the module keeps
// pointers to them), so their AddRef/Release do nothing. Log records are
// reference-counted and deleted at zero. No exception leaves a virtual operation.
#ifndef IFHEDGE_HOST_SERVICES_H_
#define IFHEDGE_HOST_SERVICES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "abi/host_services.h"

namespace ifhost {

// What GetContextValue answers: the number of this host instance. A process holds
// one module instance and one host context, so it is always 1.
inline constexpr int32_t kHostContextValue = 1;

// Encodes messages as PackMessage does and reads them back.
class PackService final : public IPackService {
 public:
  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;
  // The host has one packed format; `version` is accepted whatever it is.
  IMessageBuilder* NewBuilder(int32_t version) override;
  // Null when the bytes are not exactly one packed message.
  IMessageReader* NewReader(const void* bytes, int32_t length) override;
};

class HostContext final : public IHostContext {
 public:
  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;
  int32_t GetContextValue() override;  // kHostContextValue
  IPackService* GetPackService() override;

 private:
  PackService pack_;
};

// The "proc_c" service: answers "context".
class ProcService final : public IKnown {
 public:
  explicit ProcService(HostContext* context) : context_(context) {}
  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;

 private:
  HostContext* context_;
};

// One log line on its way: its text (GBK, as the module writes it) and context value.
class LogRecord final : public ILogRecord {
 public:
  [[nodiscard]] static LogRecord* Create();

  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;
  int32_t SetText(const char* text) override;
  int32_t SetContext(int32_t value) override;

  const std::string& text() const { return text_; }
  int32_t context() const { return context_; }

 private:
  LogRecord() = default;
  ~LogRecord() = default;

  std::atomic<int32_t> references_{1};
  std::string text_;
  int32_t context_ = 0;
};

// Level names of the log lines; other numbers show as their digits.
[[nodiscard]] std::string LogLevelName(int32_t level);

// The levels the host's own lines use (WriteText).
inline constexpr int32_t kLogInfo = 1;
inline constexpr int32_t kLogWarn = 2;
inline constexpr int32_t kLogError = 3;

// One log line: local time with milliseconds, level name, the text in UTF-8 (bytes
// that are not GBK show as U+FFFD), a line end. Example:
//   2024-03-05 14:07:08.009 DEBUG [deposit_analysis]功能函数处理完成
[[nodiscard]] std::string FormatLogLine(std::chrono::system_clock::time_point when,
                                        int32_t level, std::string_view gbk_text);

// The same line for a text that is UTF-8 already (the host's own lines).
[[nodiscard]] std::string FormatLogLineUtf8(std::chrono::system_clock::time_point when,
                                            int32_t level, std::string_view utf8_text);

// The service "cloud.dlog": writes each record as one line to its sink and flushes
// it. Lines from several threads do not interleave (mutex_ guards the sink), nor
// do those of several processes appending to one file: each line is one write(2).
class LogService final : public ILogService {
 public:
  // Writes to `sink`, which stays the caller's (e.g. stderr).
  explicit LogService(std::FILE* sink) : sink_(sink) {}
  // Appends to the file at `path`, created with mode 0640 when it is not there
  // (logfile::kLogFileMode); null (and *error set) when it cannot be opened.
  [[nodiscard]] static std::unique_ptr<LogService> OpenFile(const std::string& path,
                                                            std::string* error);
  ~LogService();
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;

  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;
  ILogRecord* NewRecord() override;
  // 0 when the line was written; -1 for a null or foreign record or a failed write.
  int32_t Write(int32_t reserved, int32_t level, ILogRecord* record) override;

  // One line of the host's own, `utf8_text` being UTF-8; false when it could not be
  // written.
  bool WriteText(int32_t level, std::string_view utf8_text);

  // Opens the file of OpenFile anew at its path, as after logrotate moved it away:
  // the next line goes into the new file. False, with *error set, when it cannot be
  // opened; the lines then go on into the old one. A service over a stream of the
  // caller's has nothing to reopen and answers true.
  [[nodiscard]] bool Reopen(std::string* error);
  // The path of OpenFile; "" for a stream of the caller's.
  const std::string& path() const { return path_; }

 private:
  LogService(std::FILE* sink, bool owned, std::string path)
      : sink_(sink), owned_(owned), path_(std::move(path)) {}
  bool WriteLine(const std::string& line);

  std::mutex mutex_;
  std::FILE* sink_;  // its descriptor is replaced by Reopen under mutex_
  bool owned_ = false;
  const std::string path_;
};

// The IKnown handed to the module's SetIKnown: answers "proc_c" and "cloud.dlog".
class ServiceLocator final : public IKnown {
 public:
  // `log` stays the caller's and must outlive the locator; null answers no log.
  explicit ServiceLocator(ILogService* log) : proc_(&context_), log_(log) {}
  ServiceLocator(const ServiceLocator&) = delete;
  ServiceLocator& operator=(const ServiceLocator&) = delete;

  int32_t QueryObject(const char* name, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;

  HostContext* context() { return &context_; }

 private:
  HostContext context_;
  ProcService proc_;
  ILogService* log_;
};

}  // namespace ifhost

#endif  // IFHEDGE_HOST_SERVICES_H_
