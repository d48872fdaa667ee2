#include "infra/kx_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "entry/module_state.h"
#include "support/fake_host.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

extern "C" void SetIKnown(IKnown* known);

namespace {

int64_t g_now = 1000000;
int64_t TestClock() { return g_now; }

// Each test runs in its own working directory with its own if-config.xml.
class KxLogTest : public testing::Test {
 protected:
  void SetUp() override {
    CKXLog::SetClockForTest(TestClock);
    chdir_ = std::make_unique<ScopedChdir>(dir_.path());
    SetIKnown(host_.known());
    CKXLog::GetInstance()->ResetForTest();
  }
  void TearDown() override {
    SetIKnown(nullptr);
    chdir_.reset();
    CKXLog::SetClockForTest(nullptr);
  }

  void WriteConfig(const std::string& level) {
    dir_.Write("if-config.xml",
               "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<if-config><log><loglevel>" + level +
                   "</loglevel></log></if-config>\n");
  }

  // Writes one line at each level and answers which levels reached the host.
  std::vector<int32_t> LevelsThatPass() {
    host_.lines.clear();
    CKXLog* log = CKXLog::GetInstance();
    kxWriteDebug(log, "[T]debug");
    kxWriteWarn(log, "[T]warn");
    kxWriteError(log, "[T]error");
    kxWriteSevere(log, "[T]severe");
    std::vector<int32_t> levels;
    for (const LoggedLine& l : host_.lines) levels.push_back(l.level);
    return levels;
  }

  // In a child: a level-0 file is replaced by what `make` puts at its path; true
  // when the refresh and the write path both fall back to level 3 quietly.
  bool LevelThreeWith(void (*make)(const std::filesystem::path&)) {
    const std::filesystem::path config = dir_.path() / "if-config.xml";
    std::filesystem::remove_all(config);  // an earlier child's directory
    WriteConfig("0");
    CKXLog* log = CKXLog::GetInstance();
    if (log->RefreshLevel() != 0 || log->Level() != 0) return false;
    std::filesystem::remove(config);
    make(config);
    if (log->RefreshLevel() != -1 || log->Level() != 3) return false;
    log->ResetForTest();
    const bool errorsOnly = LevelsThatPass() == std::vector<int32_t>{3, 4};
    // A throwing refresh would have ended in the fallback file.
    return errorsOnly && !std::filesystem::exists(dir_.path() / "NovaError.log");
  }

  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  FakeHost host_;
};

TEST_F(KxLogTest, LevelFromConfiguration) {
  static const struct { const char* loglevel; std::vector<int32_t> pass; } cases[] = {
      {"0", {0, 2, 3, 4}}, {"2", {2, 3, 4}}, {"3", {3, 4}}, {"4", {4}},
      {"5", {}},           {"2x", {2, 3, 4}}, {"", {0, 2, 3, 4}}, {"-1", {0, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loglevel);
    WriteConfig(c.loglevel);
    CKXLog::GetInstance()->ResetForTest();
    EXPECT_EQ(LevelsThatPass(), c.pass);
  }
}

TEST_F(KxLogTest, MissingOrBrokenConfigurationMeansErrorsOnly) {
  static const struct { const char* name; const char* content; } cases[] = {
      {"missing", nullptr},
      {"malformed", "<if-config><log><loglevel>0</loglevel></log"},
      {"not xml", "loglevel=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "if-config.xml");
    if (c.content != nullptr) dir_.Write("if-config.xml", c.content);
    CKXLog::GetInstance()->ResetForTest();
    EXPECT_EQ(LevelsThatPass(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(CKXLog::GetInstance()->Level(), 3);
  }
}

// A directory or a FIFO in the file's place reads as no file: level 3, and neither
// the refresh nor a line written afterwards throws or waits for a FIFO's writer.
// In a child each, so that a hang ends the child instead of the run.
TEST_F(KxLogTest, NonRegularFileMeansErrorsOnly) {
  GTEST_FLAG_SET(death_test_style, "fast");
  static const struct { const char* kind; void (*make)(const std::filesystem::path&); } cases[] = {
      {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"FIFO", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EXIT(
        {
          ArmHangGuard();
          std::exit(LevelThreeWith(c.make) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST_F(KxLogTest, LevelKeptWhenLogElementIsAbsent) {
  WriteConfig("0");
  EXPECT_EQ(CKXLog::GetInstance()->RefreshLevel(), 0);
  dir_.Write("if-config.xml", "<if-config><db/></if-config>");
  EXPECT_EQ(CKXLog::GetInstance()->RefreshLevel(), 0);
  EXPECT_EQ(CKXLog::GetInstance()->Level(), 0);
  dir_.Write("if-config.xml", "<other><log><loglevel>4</loglevel></log></other>");
  EXPECT_EQ(CKXLog::GetInstance()->RefreshLevel(), -1);
  EXPECT_EQ(CKXLog::GetInstance()->Level(), 0);
}

TEST_F(KxLogTest, RefreshesAtMostEveryTenSeconds) {
  WriteConfig("0");
  EXPECT_EQ(LevelsThatPass().size(), 4u);  // first line refreshes

  WriteConfig("4");
  g_now += 9999;
  EXPECT_EQ(LevelsThatPass().size(), 4u);  // not yet re-read
  g_now += 1;
  EXPECT_EQ(LevelsThatPass(), (std::vector<int32_t>{4}));

  // A dropped line still triggers the refresh.
  WriteConfig("0");
  g_now += 10000;
  host_.lines.clear();
  kxWriteDebug(CKXLog::GetInstance(), "[T]dropped?");
  EXPECT_EQ(host_.lines.size(), 1u);

  std::filesystem::remove(dir_.path() / "if-config.xml");
  g_now += 10000;
  EXPECT_EQ(LevelsThatPass(), (std::vector<int32_t>{3, 4}));
}

TEST_F(KxLogTest, LinesBeforeSetIKnownAreLost) {
  WriteConfig("0");
  SetIKnown(nullptr);
  CKXLog::GetInstance()->ResetForTest();
  EXPECT_EQ(kxWriteError(CKXLog::GetInstance(), "[T]lost"), -1);
  EXPECT_EQ(host_.logServiceQueries, 0);

  SetIKnown(host_.known());
  EXPECT_EQ(kxWriteError(CKXLog::GetInstance(), "[T]kept %d", 7), 0);
  ASSERT_EQ(host_.lines.size(), 1u);
  EXPECT_EQ(host_.lines[0].text, "[T]kept 7");  // nothing added: no time, level, newline
  EXPECT_EQ(host_.lines[0].level, 3);
  EXPECT_EQ(host_.lines[0].context, FakeHost::kContextValue);
  EXPECT_EQ(host_.logServiceQueries, 1);
  kxWriteError(CKXLog::GetInstance(), "[T]again");
  EXPECT_EQ(host_.logServiceQueries, 1);  // the service is kept
}

TEST_F(KxLogTest, HostFailuresDropTheLine) {
  WriteConfig("0");
  CKXLog* log = CKXLog::GetInstance();

  host_.offerLogService = false;
  EXPECT_EQ(kxWriteError(log, "[T]no service"), -1);
  EXPECT_EQ(kxWriteError(log, "[T]no service"), -1);
  EXPECT_EQ(host_.logServiceQueries, 2);  // asked again on every line
  host_.offerLogService = true;

  host_.failNewRecord = true;
  EXPECT_EQ(kxWriteError(log, "[T]no record"), -1);
  host_.failNewRecord = false;

  g_pHostContext = nullptr;  // as before a host that offers no "proc_c"
  EXPECT_EQ(kxWriteError(log, "[T]no context"), -1);
  EXPECT_EQ(host_.liveRecords, 0);
  EXPECT_TRUE(host_.lines.empty());
}

TEST_F(KxLogTest, ThrowingHostFallsBackToLocalFile) {
  WriteConfig("0");
  host_.throwOnWrite = true;
  {
    ScopedUmask noMask(0);  // the mode asked for is the mode the file gets
    EXPECT_EQ(kxWriteError(CKXLog::GetInstance(), "[T]boom"), -1);
  }
  EXPECT_EQ(host_.liveRecords, 0);
  const std::string fallback = dir_.Read("NovaError.log");
  // "0" + "yyyy-mm-dd hh:mm:ss " + two blanks + the text.
  ASSERT_EQ(fallback.size(), 1 + 20 + 2 + std::string("写日志异常！").size() + 1);
  EXPECT_EQ(fallback[0], '0');
  EXPECT_EQ(fallback.substr(21, 2), "  ");
  EXPECT_EQ(fallback.substr(23), "写日志异常！\n");
  // A log is for the owner and the owner's group.
  EXPECT_EQ(FileMode(dir_.path() / "NovaError.log"), 0640);

  // A second failure appends; a file made narrower by its owner stays so.
  ASSERT_EQ(::chmod((dir_.path() / "NovaError.log").c_str(), 0600), 0);
  EXPECT_EQ(kxWriteSevere(CKXLog::GetInstance(), "[T]boom"), -1);
  EXPECT_EQ(dir_.Read("NovaError.log").size(), 2 * fallback.size());
  EXPECT_EQ(FileMode(dir_.path() / "NovaError.log"), 0600);
}

// The expected texts are written out by hand: the bytes kept are the request's first
// ones up to the last whole character within 1,024 bytes, then "…(共N字节)" with N the
// whole request's length. 中 is the two GBK bytes D6 D0; 81 30 89 38 is a four-byte
// GB18030 sequence.
TEST(LoggedRequest, CutsALongRequestAtAWholeCharacterAndNotesItsLength) {
  const std::string a1024(1024, 'a');
  const std::string zhong = "\xD6\xD0";
  const std::string four = "\x81\x30\x89\x38";
  std::string zhong600;
  for (int i = 0; i < 600; ++i) zhong600 += zhong;
  std::string zhong512;
  for (int i = 0; i < 512; ++i) zhong512 += zhong;
  std::string zhong511;
  for (int i = 0; i < 511; ++i) zhong511 += zhong;
  const struct {
    const char* label;
    std::string text;
    std::string logged;
  } cases[] = {
      {"empty", "", ""},
      {"short", "<in fund='1'/>", "<in fund='1'/>"},
      {"exactly the limit", a1024, a1024},
      {"a byte over", a1024 + "b", a1024 + "…(共1025字节)"},
      {"a two-byte character across the limit", a1024.substr(1) + zhong,
       a1024.substr(1) + "…(共1025字节)"},
      {"a two-byte character ending at the limit", a1024.substr(2) + zhong + "x",
       a1024.substr(2) + zhong + "…(共1025字节)"},
      {"a four-byte sequence across the limit", a1024.substr(3) + four + "b",
       a1024.substr(3) + "…(共1026字节)"},
      {"a four-byte sequence ending at the limit", a1024.substr(4) + four + "b",
       a1024.substr(4) + four + "…(共1025字节)"},
      {"two-byte characters only", zhong600, zhong512 + "…(共1200字节)"},
      {"two-byte characters from an odd offset", "a" + zhong600, "a" + zhong511 + "…(共1201字节)"},
      {"a megabyte", std::string(1 << 20, 'x'), std::string(1024, 'x') + "…(共1048576字节)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(LoggedRequest(c.text), c.logged);
    EXPECT_EQ(LoggedRequest(c.text.c_str()), c.logged);
  }
  EXPECT_EQ(LoggedRequest(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(kLoggedRequestBytes, 1024u);
}

TEST_F(KxLogTest, LongLinesAreCut) {
  WriteConfig("0");
  const std::string big(CKXLog::kBufferSize + 100, 'x');
  EXPECT_EQ(kxWriteError(CKXLog::GetInstance(), "%s", big.c_str()), 0);
  ASSERT_EQ(host_.lines.size(), 1u);
  EXPECT_EQ(host_.lines[0].text.size(), CKXLog::kBufferSize - 1);
}

}  // namespace
