#include "host_call.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "db_env.h"
#include "textcode/gbk.h"

std::string CallHost(const char* function, const std::string& inParam) {
  DbEnv& env = DbEnv::Get();
  const std::filesystem::path in = env.dir.Write("request.xml", *textcode::GbkToUtf8(inParam));
  const std::string command = std::string(IFHOST_PATH) + " call " + function + " --in " +
                              in.string() + " --workdir " + env.dir.path().string() + " --log " +
                              (env.dir.path() / "host.log").string() +
                              " --corporation-id 1 --department-id 1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, n);
  }
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << command;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return textcode::Utf8ToGbk(out).value_or("(not UTF-8)");
}
