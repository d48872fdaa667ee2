#include "message_call.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "db_env.h"
#include "support/temp_dir.h"
#include "textcode/gbk.h"

extern char** environ;

namespace {

// Every text of the answer in GBK.
void ToGbk(nlohmann::json& value) {
  if (value.is_string()) {
    value = textcode::Utf8ToGbk(value.get<std::string>()).value_or("(not GBK)");
  } else if (value.is_array() || value.is_object()) {
    for (nlohmann::json& item : value) ToGbk(item);
  }
}

}  // namespace

HostAnswer CallMessageFunction(const std::string& function, const std::vector<std::string>& fields) {
  DbEnv& env = DbEnv::Get();
  const std::filesystem::path out = env.dir.path() / "answer.json";
  const std::filesystem::path log = env.dir.path() / "host.log";
  std::filesystem::remove(log);
  std::vector<std::string> args = {IFHOST_PATH,  "call",  function,         "--json",
                                   "--workdir",  env.dir.path().string(), "--log",
                                   log.string(), "--corporation-id", "1", "--department-id", "1"};
  for (const std::string& field : fields) {
    args.push_back("--field");
    args.push_back(field);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  HostAnswer answer;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, IFHOST_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << IFHOST_PATH;
    return answer;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  answer.log = textcode::Utf8ToGbk(ReadFile(log)).value_or("(not GBK)");
  try {
    nlohmann::json parsed = nlohmann::json::parse(ReadFile(out));
    answer.sets = parsed.at("record_sets");
    ToGbk(answer.sets);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << function << ": no JSON answer: " << e.what();
    answer.sets = nlohmann::json::array();
  }
  return answer;
}

std::vector<std::string> FieldNames(const nlohmann::json& set) {
  std::vector<std::string> names;
  for (const nlohmann::json& name : set.at("fields")) names.push_back(name.get<std::string>());
  return names;
}
