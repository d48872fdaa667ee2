// The log files of our programs: created 0640, appended to, and put back under the
// writer's descriptor after a rotation moved them away.
#include "logfile/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(LogFile, IsCreatedReadableByTheGroupOnlyAndAnExistingOneKeepsItsMode) {
  TempDir dir;
  ScopedUmask no_mask(0);  // the mode asked for is the mode the file gets
  std::string error;
  const fs::path created = dir.path() / "new.log";
  const int fd = logfile::OpenForAppend(created.string(), &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_TRUE(CloseOnExec(fd));
  ::close(fd);
  EXPECT_EQ(FileMode(created), 0640);

  // Neither widened nor narrowed: whoever made it chose.
  for (int mode : {0600, 0644, 0660}) {
    SCOPED_TRACE(mode);
    const fs::path there = dir.Write("there-" + std::to_string(mode) + ".log", "earlier\n");
    ASSERT_EQ(::chmod(there.c_str(), static_cast<mode_t>(mode)), 0);
    const int again = logfile::OpenForAppend(there.string(), &error);
    ASSERT_GE(again, 0) << error;
    EXPECT_TRUE(WriteAll(again, "later\n"));
    ::close(again);
    EXPECT_EQ(FileMode(there), mode);
    EXPECT_EQ(ReadFile(there), "earlier\nlater\n");  // appended, not truncated
  }

  const std::string missing = (dir.path() / "no-such-folder" / "x.log").string();
  EXPECT_EQ(logfile::OpenForAppend(missing, &error), -1);
  EXPECT_NE(error.find("cannot open log file [" + missing + "]"), std::string::npos) << error;
}

TEST(LogFile, ReopensUnderTheSameDescriptorAfterTheFileWasMovedAway) {
  TempDir dir;
  ScopedUmask no_mask(0);
  const fs::path path = dir.path() / "serve.log";
  std::string error;
  const int fd = logfile::OpenForAppend(path.string(), &error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_TRUE(WriteAll(fd, "one\n"));
  fs::rename(path, dir.path() / "serve.log.1");
  ASSERT_TRUE(WriteAll(fd, "two\n"));  // still the moved file
  ASSERT_TRUE(logfile::ReopenOnto(path.string(), fd, &error)) << error;
  EXPECT_TRUE(CloseOnExec(fd));
  ASSERT_TRUE(WriteAll(fd, "three\n"));
  EXPECT_EQ(ReadFile(dir.path() / "serve.log.1"), "one\ntwo\n");
  EXPECT_EQ(ReadFile(path), "three\n");
  EXPECT_EQ(FileMode(path), 0640);

  // A path that cannot be opened (a folder stands there now): the descriptor keeps
  // the file it had.
  fs::rename(path, dir.path() / "serve.log.2");
  fs::create_directory(path);
  EXPECT_FALSE(logfile::ReopenOnto(path.string(), fd, &error));
  const std::string named = path.string();  // "[" + path.string() trips g++ 12's -Wrestrict
  EXPECT_NE(error.find("[" + named + "]"), std::string::npos) << error;
  ASSERT_TRUE(WriteAll(fd, "four\n"));
  EXPECT_EQ(ReadFile(dir.path() / "serve.log.2"), "three\nfour\n");
  ::close(fd);
}

}  // namespace
