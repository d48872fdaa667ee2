#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "abi/module_exports.h"
#include "analysis/hedging_manager.h"
#include "entry/module_state.h"
#include "infra/kx_log.h"
#include "support/fake_host.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

extern "C" {
int32_t GetBizFunctionsInfo(int32_t index, BizFunctionInfo* info);
const char* GetLibVersion();
void SetIKnown(IKnown* known);
int32_t OnStart();
}

namespace {

class ExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    chdir_ = std::make_unique<ScopedChdir>(dir_.path());
    dir_.Write("if-config.xml", "<if-config><log><loglevel>0</loglevel></log></if-config>");
    SetIKnown(host_.known());
    CKXLog::GetInstance()->ResetForTest();
  }
  void TearDown() override {
    SetIKnown(nullptr);
    chdir_.reset();
  }

  // A failed load leaves no record, so every case starts without one.
  void ExpectStartFailures() {
    static const struct { const char* name; const char* content; const char* reason; } cases[] = {
        {"missing", nullptr, "cannot open file "},
        {"malformed", "<if-config><db><password>abc</password></db", "expected >"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::filesystem::remove(dir_.path() / "if-config.xml");
      if (c.content != nullptr) dir_.Write("if-config.xml", c.content);
      host_.lines.clear();
      EXPECT_NE(OnStart(), 0);
      // Without a readable file the level is 3: only the error line is written.
      ASSERT_EQ(host_.lines.size(), 1u);
      EXPECT_EQ(host_.lines[0].level, kLogError);
      EXPECT_NE(host_.lines[0].text.find("[initTuxedoRuntimeEnviroment]"), std::string::npos);
      EXPECT_NE(host_.lines[0].text.find(c.reason), std::string::npos) << host_.lines[0].text;
      if (c.content != nullptr) {
        EXPECT_EQ(dir_.Read("if-config.xml"), c.content);
      }
    }
  }

  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  FakeHost host_;
};

TEST_F(ExportsTest, EnumeratesTheNineFunctions) {
  static const struct { int32_t id; const char* name; } table[] = {
      {1601, "hedging_tracking"},  {1602, "hedging_regression"}, {1603, "time_varying"},
      {1604, "calc_position"},     {1605, "select_contract"},    {1606, "scenario_analysis"},
      {1607, "trend_analysis"},    {1608, "deposit_analysis"},   {1609, "history_reprodcut"},
  };
  for (int32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(table[i].name);
    BizFunctionInfo info{};
    info.reserved = &info;  // must be overwritten with null
    ASSERT_EQ(GetBizFunctionsInfo(i, &info), 1);
    EXPECT_EQ(info.functionId, table[i].id);
    EXPECT_EQ(info.stamp, 20090806);
    EXPECT_NE(info.entry, nullptr);
    EXPECT_EQ(info.reserved, nullptr);
    EXPECT_STREQ(info.functionName, table[i].name);
    EXPECT_EQ(host_.CountLines(std::string("功能函数") + table[i].name + "注册成功"), 1);
  }
}

TEST_F(ExportsTest, IndicesOutsideTheTableLeaveTheRecordAlone) {
  for (int32_t index : {9, -1, 10, 1000, -2147483647 - 1}) {
    SCOPED_TRACE(index);
    BizFunctionInfo info{};
    std::memset(&info, 0xAB, sizeof info);
    BizFunctionInfo before = info;
    EXPECT_EQ(GetBizFunctionsInfo(index, &info), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  }
  EXPECT_TRUE(host_.lines.empty());
}

TEST_F(ExportsTest, NullRecordIsAcceptedSilently) {
  EXPECT_EQ(GetBizFunctionsInfo(4, nullptr), 1);
  EXPECT_TRUE(host_.lines.empty());
}

TEST_F(ExportsTest, SetIKnownNullDropsLaterLines) {
  g_pHostContext = nullptr;
  SetIKnown(nullptr);
  EXPECT_EQ(g_pKnown, nullptr);
  EXPECT_EQ(g_pHostContext, nullptr);
  CKXLog::GetInstance()->ResetForTest();
  EXPECT_EQ(kxWriteSevere(CKXLog::GetInstance(), "[T]dropped"), -1);

  SetIKnown(host_.known());
  EXPECT_EQ(g_pKnown, host_.known());
  EXPECT_EQ(g_pHostContext, host_.context());
}

TEST_F(ExportsTest, VersionAndSingleManager) {
  EXPECT_STREQ(GetLibVersion(), "Mar 21 2018");
  CHedgingManager* first = CHedgingManager::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CHedgingManager::GetInstance(), first);
}

// In a new process each (threadsafe style: the child runs this test alone): the
// configuration record, once made, lives to the end of the process, and an earlier
// test of this binary makes it (the manager connects on first use), which would
// hide the start and the failures tested below.
// OnStart now also joins the middleware: with a configuration that names no
// TuxedoIp it reads the file (the mode line shows the record was made) and then
// fails, saying why, without trying to join. The start that succeeds, against a
// running ifmargind, is tested with the client (tests/unit/module/tuxedo).
TEST_F(ExportsTest, OnStartReadsTheConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool ok = OnStart() == -1 &&
                        host_.CountLines("[initTuxedoRuntimeEnviroment]Enter") == 1 &&
                        host_.CountLines("[initTuxedoRuntimeEnviroment]Leave") == 1 &&
                        host_.CountLines("后台模式：") == 1 &&
                        host_.CountLines("[TuxedoInit]未配置中间件地址") == 1;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ExportsTest, OnStartFailsWithoutUsableConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExpectStartFailures();
        std::exit(HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// In a fresh process, before any log object exists: with `make`'s file in place of
// if-config.xml, the nine functions still enumerate (the log object is created on
// the way and stays at level 3), and OnStart answers -1 with one error line that
// names the file and what it is. What went wrong goes to stderr.
bool EnumeratesAndRefusesStart(void (*make)(const std::filesystem::path&), const char* kind) {
  TempDir dir;
  ScopedChdir chdir(dir.path());
  const std::filesystem::path config = std::filesystem::current_path() / "if-config.xml";
  make(config);
  FakeHost host;
  SetIKnown(host.known());
  bool ok = true;
  for (int32_t i = 0; i < 9; ++i) {
    BizFunctionInfo info{};
    if (GetBizFunctionsInfo(i, &info) != 1 || info.entry == nullptr) {
      std::fprintf(stderr, "function %d not enumerated\n", i);
      ok = false;
    }
  }
  if (CKXLog::GetInstance()->Level() != kLogError) {
    std::fprintf(stderr, "level %d\n", CKXLog::GetInstance()->Level());
    ok = false;
  }
  host.lines.clear();
  if (OnStart() != -1) {
    std::fprintf(stderr, "OnStart did not fail\n");
    ok = false;
  }
  const std::string reason = config.string() + " is not a regular file (" + kind + ")";
  if (host.lines.size() != 1 || host.lines[0].level != kLogError ||
      host.lines[0].text.find("[initTuxedoRuntimeEnviroment]") != 0 ||
      host.lines[0].text.find(reason) == std::string::npos) {
    for (const LoggedLine& line : host.lines) std::fprintf(stderr, "line: %s\n", line.text.c_str());
    ok = false;
  }
  if (std::filesystem::exists(dir.path() / "NovaError.log")) {
    std::fprintf(stderr, "logging failed\n");
    ok = false;
  }
  SetIKnown(nullptr);
  return ok;
}

// Threadsafe style: the child runs this test alone in a new process, so the log
// object and the configuration record are created there for the first time.
TEST(ExportsWithoutRegularConfig, EnumerateAndStartFailsClearly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const struct { const char* kind; void (*make)(const std::filesystem::path&); } cases[] = {
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"a FIFO", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EXIT(
        {
          ArmHangGuard();
          std::exit(EnumeratesAndRefusesStart(c.make, c.kind) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
