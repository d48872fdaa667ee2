/*
 * Runs one message function in a child ifhost process and turns what it prints into a HostAnswer.
 * CallMessageFunction works in the folder that DbEnv shares between calls, so it clears the log
 * before the process starts and reads it after the process ends. The JSON on standard output then
 * passes through ToGbk. A failed start or an unreadable answer is recorded as a test failure, and
 * a HostAnswer still comes back.
 */
#include "message_call.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "db_env.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "textcode/gbk.h"

namespace {

// Every text of the answer in GBK.
void ToGbk(nlohmann::json& value) {
  if (value.is_string()) {
    value = textcode::Utf8ToGbk(value.get<std::string>()).value_or("(not GBK)");
  } else if (value.is_array() || value.is_object()) {
    // The items are taken by reference, so nested texts change in place; an object's keys stay as
    // they were.
    for (nlohmann::json& item : value) ToGbk(item);
  }
}

}  // namespace

HostAnswer CallMessageFunction(const std::string& function, const std::vector<std::string>& fields,
                               int corporation, int department) {
  DbEnv& env = DbEnv::Get();
  const std::filesystem::path log = env.dir.path() / "host.log";
  // The path is the same for each call, and lines of an earlier request must not reach this
  // answer.
  std::filesystem::remove(log);
  std::vector<std::string> args = {IFHOST_PATH,  "call",  function,         "--json",
                                   "--workdir",  env.dir.path().string(), "--log",
                                   log.string(), "--corporation-id", std::to_string(corporation),
                                   "--department-id", std::to_string(department)};
  for (const std::string& field : fields) {
    args.push_back("--field");
    args.push_back(field);
  }
  const ProcessRun run = RunProcess(std::move(args));
  HostAnswer answer;
  if (!run.started) {
    ADD_FAILURE() << "cannot start " << IFHOST_PATH;
    return answer;
  }
  answer.status = run.status;
  answer.log = textcode::Utf8ToGbk(ReadFile(log)).value_or("(not GBK)");
  try {
    nlohmann::json parsed = nlohmann::json::parse(run.out);
    answer.sets = parsed.at("record_sets");
    ToGbk(answer.sets);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << function << ": no JSON answer: " << e.what() << "\n" << run.err;
    answer.sets = nlohmann::json::array();
  }
  return answer;
}

std::vector<std::string> FieldNames(const nlohmann::json& set) {
  std::vector<std::string> names;
  for (const nlohmann::json& name : set.at("fields")) names.push_back(name.get<std::string>());
  return names;
}
