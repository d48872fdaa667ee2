// The services the host hands the module: locator, context, packing and logging.
#include "host/services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "host/message.h"
#include "support/temp_dir.h"

namespace ifhost {
namespace {

// Rewinds first because the writer left the position at the end of its output. Each read appends
// only the n bytes it got, so a short last block adds no rubbish.
std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  return text;
}

// Runs a test body with the local time zone set to UTC, and puts the old one back.
class UtcZone {
 public:
  UtcZone() {
    const char* old = std::getenv("TZ");
    // An unset TZ and an empty one are different settings, so the destructor must know which of
    // them to restore.
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    // The POSIX form, a name and an offset of 0, needs no time zone database on the machine.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  ~UtcZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so the restored variable takes effect only after
    // this call.
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(LogLine, HoldsLocalTimeLevelAndUtf8Text) {
  // Has to live until the end of the test, because FormatLogLine prints local time.
  UtcZone utc;
  // 2018-03-21 09:05:07.045 UTC
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1521623107045));
  // The time ends in 45 ms, which must be padded to ".045". Levels 0 to 4 have names, and others
  // such as 5 and -1 are printed as numbers. The four GBK bytes of the first case are two
  // characters and become six bytes of UTF-8.
  struct Case {
    int32_t level;
    std::string gbk;
    std::string line;
  };
  const Case cases[] = {
      {0, "[deposit_analysis]\xD5\xFD\xB3\xA3",
       "2018-03-21 09:05:07.045 DEBUG [deposit_analysis]\xE6\xAD\xA3\xE5\xB8\xB8\n"},
      {1, "i", "2018-03-21 09:05:07.045 INFO i\n"},
      {2, "w", "2018-03-21 09:05:07.045 WARN w\n"},
      {3, "e", "2018-03-21 09:05:07.045 ERROR e\n"},
      {4, "s", "2018-03-21 09:05:07.045 SEVERE s\n"},
      {5, "x", "2018-03-21 09:05:07.045 5 x\n"},
      {-1, "", "2018-03-21 09:05:07.045 -1 \n"},
      // A lone lead byte is not GBK: it shows as U+FFFD, the rest stays.
      {3, "a\xD5!", "2018-03-21 09:05:07.045 ERROR a\xEF\xBF\xBD!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatLogLine(when, c.level, c.gbk), c.line);
  }
}

TEST(LogService, WritesOneFlushedLinePerRecord) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  LogService log(sink);
  for (int32_t level : {0, 3}) {
    ILogRecord* record = log.NewRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->SetText("[CKXLog]\xD5\xFD\xB3\xA3"), 0);
    EXPECT_EQ(record->SetContext(kHostContextValue), 0);
    EXPECT_EQ(log.Write(0, level, record), 0);
    // Write does not take the record over; whoever asked for it releases it afterwards.
    EXPECT_EQ(record->Release(), 0);
  }
  // Write stamps the current time, so only its shape can be checked. The two characters at the end
  // are UTF-8 here while the record was given GBK, which checks the conversion as well.
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (DEBUG|ERROR) \[CKXLog\]正常)");
  std::istringstream lines(ReadAll(sink));
  std::vector<std::string> levels;
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, line)) << text;
    // A line that does not match has no groups. It adds an empty level, so the comparison below
    // fails too.
    levels.push_back(match.size() > 1 ? match[1].str() : "");
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"DEBUG", "ERROR"}));
  EXPECT_EQ(log.Write(0, 0, nullptr), -1);
  std::fclose(sink);
}

TEST(LogService, AppendsToAFileAndReportsOneItCannotOpen) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ifhost_log_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path path = dir / "host.log";
  {
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // service opens the file.
    std::ofstream(path) << "earlier line\n";
  }
  std::string error;
  {
    std::unique_ptr<LogService> log = LogService::OpenFile(path.string(), &error);
    ASSERT_NE(log, nullptr) << error;
    ILogRecord* record = log->NewRecord();
    ASSERT_EQ(record->SetText("later"), 0);
    EXPECT_EQ(log->Write(0, 2, record), 0);
    record->Release();
    // Flushed per line: readable before the service closes the file.
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "earlier line");
    EXPECT_NE(second.find(" WARN later"), std::string::npos) << second;
  }
  // OpenFile does not create missing folders: it returns null and names the path in the error.
  std::string missing = (dir / "no-such-dir" / "x.log").string();
  EXPECT_EQ(LogService::OpenFile(missing, &error), nullptr);
  EXPECT_NE(error.find("[" + missing + "]"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

TEST(LogService, ReopensItsFileAfterARotationMovedItAway) {
  TempDir dir;
  ScopedUmask no_mask(0);  // the mode asked for is the mode the new file gets
  const std::filesystem::path path = dir.path() / "host.log";
  std::string error;
  std::unique_ptr<LogService> log = LogService::OpenFile(path.string(), &error);
  ASSERT_NE(log, nullptr) << error;
  EXPECT_EQ(log->path(), path.string());
  EXPECT_EQ(FileMode(path), 0640);
  // One line of the host's and one of the module's (GBK) on each side of the move.
  const auto module_line = [&](const char* gbk) {
    ILogRecord* record = log->NewRecord();
    // A failed ASSERT in a lambda leaves only the lambda, and the test itself goes on.
    ASSERT_EQ(record->SetText(gbk), 0);
    EXPECT_EQ(log->Write(0, 3, record), 0);
    record->Release();
  };
  ASSERT_TRUE(log->WriteText(kLogInfo, "host before"));
  module_line("[CKXLog]\xC7\xB0");  // 前
  // A rename changes the name and not the open file, so the service keeps writing to the same file
  // until Reopen.
  std::filesystem::rename(path, dir.path() / "host.log.1");
  ASSERT_TRUE(log->WriteText(kLogInfo, "host still before"));  // into the moved file
  ASSERT_TRUE(log->Reopen(&error)) << error;
  ASSERT_TRUE(log->WriteText(kLogInfo, "host after"));
  module_line("[CKXLog]\xBA\xF3");  // 后

  const std::string old_file = ReadFile(dir.path() / "host.log.1");
  const std::string new_file = ReadFile(path);
  // The texts start at the level, which skips the time stamp. Each must be in one file and absent
  // from the other, so a line that was lost, doubled or misplaced across the two is noticed.
  for (const char* text : {" INFO host before\n", " ERROR [CKXLog]前\n", " INFO host still before\n"}) {
    EXPECT_NE(old_file.find(text), std::string::npos) << text << old_file;
    EXPECT_EQ(new_file.find(text), std::string::npos) << text << new_file;
  }
  for (const char* text : {" INFO host after\n", " ERROR [CKXLog]后\n"}) {
    EXPECT_NE(new_file.find(text), std::string::npos) << text << new_file;
    EXPECT_EQ(old_file.find(text), std::string::npos) << text << old_file;
  }
  EXPECT_EQ(FileMode(path), 0640);

  // When the path cannot be opened again, the lines go on into the file it has.
  std::filesystem::rename(path, dir.path() / "host.log.2");
  // Opening a folder for writing fails even for root, whom missing permissions would not stop.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(log->Reopen(&error));
  const std::string named = path.string();  // "[" + path.string() trips g++ 12's -Wrestrict
  EXPECT_NE(error.find("[" + named + "]"), std::string::npos) << error;
  ASSERT_TRUE(log->WriteText(kLogWarn, "host on"));
  EXPECT_NE(ReadFile(dir.path() / "host.log.2").find(" WARN host on\n"), std::string::npos);

  // A stream of the caller's has no path: nothing to reopen, and no failure.
  LogService on_stderr(stderr);
  EXPECT_EQ(on_stderr.path(), "");
  EXPECT_TRUE(on_stderr.Reopen(&error));
}

TEST(ServiceLocator, AnswersTheModulesServices) {
  LogService log(stderr);
  ServiceLocator locator(&log);
  IKnown* known = &locator;

  void* proc = nullptr;
  ASSERT_EQ(known->QueryObject(kProcServiceName, &proc), 0);
  ASSERT_NE(proc, nullptr);
  void* context = nullptr;
  // The context is reached in two steps: the locator hands out the first object, and that one is
  // asked for the context.
  ASSERT_EQ(static_cast<IKnown*>(proc)->QueryObject(kContextServiceName, &context), 0);
  // The caller gets a bare void* and casts it to the interface. The address must therefore be that
  // of the IHostContext part, which may differ from the address of the whole object.
  EXPECT_EQ(context, static_cast<IHostContext*>(locator.context()));
  EXPECT_EQ(static_cast<IHostContext*>(context)->GetContextValue(), kHostContextValue);
  EXPECT_NE(static_cast<IHostContext*>(context)->GetPackService(), nullptr);

  void* dlog = nullptr;
  ASSERT_EQ(known->QueryObject(kLogServiceName, &dlog), 0);
  EXPECT_EQ(dlog, static_cast<ILogService*>(&log));

  for (const char* name : {"context", "nothing", "", "CLOUD.DLOG"}) {
    SCOPED_TRACE(name);
    // Starts as null and must still be null after the refusal, so a caller never finds a pointer
    // beside a -1.
    void* out = nullptr;
    EXPECT_EQ(known->QueryObject(name, &out), -1);
    EXPECT_EQ(out, nullptr);
  }
  void* out = nullptr;
  EXPECT_EQ(known->QueryObject(nullptr, &out), -1);
  EXPECT_EQ(static_cast<IKnown*>(proc)->QueryObject("proc_c", &out), -1);
  EXPECT_EQ(out, nullptr);

  // A locator may be built without a log. It then refuses the log service like an unknown name.
  ServiceLocator without_log(nullptr);
  EXPECT_EQ(without_log.QueryObject(kLogServiceName, &out), -1);
  EXPECT_EQ(out, nullptr);
}

TEST(PackService, ReadsBackWhatItsBuilderBuilt) {
  HostContext context;
  IPackService* pack = context.GetPackService();
  IMessageBuilder* builder = pack->NewBuilder(2);
  ASSERT_NE(builder, nullptr);
  // The set is begun first, then its field is declared, and only then is the value added.
  ASSERT_EQ(builder->BeginSet(), 0);
  ASSERT_EQ(builder->AddField("indexRange", 'S', 5, 0), 0);
  ASSERT_EQ(builder->AddString("0.05"), 0);
  // The packed bytes are held in a string of their own before the builder is released, so the
  // reader below does not depend on the builder's message.
  std::string bytes = PackMessage(static_cast<MessageBuilder*>(builder)->message());
  builder->Release();

  IMessageReader* reader = pack->NewReader(bytes.data(), static_cast<int32_t>(bytes.size()));
  ASSERT_NE(reader, nullptr);
  // The value was added as the text "0.05" and is read as a number, so the conversion happens on
  // the reading side.
  EXPECT_DOUBLE_EQ(reader->GetDouble("indexRange"), 0.05);
  EXPECT_EQ(reader->Release(), 0);

  struct Case {
    const char* label;
    const void* bytes;
    int32_t length;
  };
  // The third case is a valid message without its last byte. In the fourth the length is right for
  // the text, so only the content can be refused.
  const Case cases[] = {
      {"null", nullptr, 4},
      {"negative length", bytes.data(), -1},
      {"cut short", bytes.data(), static_cast<int32_t>(bytes.size() - 1)},
      {"not packed", "<xml/>", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Bad input gives null instead of a reader in an error state, so there is nothing to release.
    EXPECT_EQ(pack->NewReader(c.bytes, c.length), nullptr);
  }
}

}  // namespace
}  // namespace ifhost
