// ifmargind's log file: created 0640, opened anew on SIGHUP after logrotate moved it
// away (the calls after it are logged there, those before stay in the moved file),
// and SIGTERM still stops the server.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "atmi_calls.h"
#include "margin_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Long after any honest answer: a guard, not a timing check.
constexpr auto kGuard = std::chrono::seconds(60);

bool Pinged(const MarginServer& server) {
  if (SetAddress(server.Address()) != 0 || Join(server.options().password) != 0) return false;
  std::string answer;
  int error = 0;
  const bool ok = CallText("svc_ping", "", &answer, &error) == 0;
  tpterm();
  return ok;
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(MarginServerLog, SighupOpensTheLogAnewAndSigtermStillStops) {
  MarginEnv& env = MarginEnv::Get();  // made before the umask changes
  ScopedUmask noMask(0);  // the mode asked for is the mode the files get
  std::unique_ptr<MarginServer> server = env.StartServer();
  const fs::path path = server->LogPath();
  EXPECT_EQ(FileMode(path), 0640);
  ASSERT_TRUE(Pinged(*server));

  const fs::path moved = path.string() + ".1";
  fs::rename(path, moved);
  ASSERT_EQ(::kill(server->pid(), SIGHUP), 0);
  const auto limit = std::chrono::steady_clock::now() + kGuard;
  while (ReadFile(path).find("SIGHUP: the log file was opened anew") == std::string::npos &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(ReadFile(path).find("SIGHUP: the log file was opened anew"), std::string::npos)
      << ReadFile(moved);
  ASSERT_TRUE(Pinged(*server));  // SIGHUP did not stop it
  ASSERT_TRUE(Pinged(*server));
  EXPECT_EQ(server->Stop(), 0);

  const std::string before = ReadFile(moved);
  const std::string after = ReadFile(path);
  const std::string ping = "service=svc_ping asset=- status=ok ms=";
  EXPECT_EQ(Count(before, ping), 1) << before;
  EXPECT_EQ(Count(after, ping), 2) << after;
  EXPECT_EQ(Count(before, "listening on"), 1);
  EXPECT_EQ(Count(after, "listening on"), 0);
  EXPECT_EQ(Count(after, "stopped"), 1) << after;
  EXPECT_EQ(Count(before, "stopped"), 0);
  EXPECT_EQ(FileMode(path), 0640);
}

}  // namespace
