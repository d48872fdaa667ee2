/*
 * Passes a GBK request to a separate ifhost process as a UTF-8 file in the shared DbEnv directory,
 * and turns what it prints back into GBK.
 */
#include "host_call.h"

#include <gtest/gtest.h>

#include <vector>

#include "db_env.h"
#include "support/child_process.h"
#include "textcode/gbk.h"

std::string CallHost(const char* function, const std::string& inParam, int corporation,
                     int department) {
  DbEnv& env = DbEnv::Get();
  const std::filesystem::path in = env.dir.Write("request.xml", *textcode::GbkToUtf8(inParam));
  std::vector<std::string> args = {IFHOST_PATH, "call", function, "--in", in.string(), "--workdir",
                                   env.dir.path().string(), "--log", (env.dir.path() / "host.log").string(),
                                   "--corporation-id", std::to_string(corporation),
                                   "--department-id", std::to_string(department)};
  ProcessRun run = RunProcess(args);
  // Not an ASSERT, which needs a void function; after a failure the caller still gets whatever was
  // printed.
  EXPECT_EQ(run.status, 0) << IFHOST_PATH << " call " << function << ": " << run.err;
  std::string& out = run.out;
  // Drops one newline only, so "a\n\n" keeps its first.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return textcode::Utf8ToGbk(out).value_or("(not UTF-8)");
}
