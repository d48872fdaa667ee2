// Answers as the host holds them, made by hand for the tests of the host's JSON and
// CSV forms (header only: the tests that include it link the host's code).
#ifndef IFHEDGE_TESTS_SUPPORT_HOST_ANSWERS_H_
#define IFHEDGE_TESTS_SUPPORT_HOST_ANSWERS_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/function_table.h"
#include "host/message.h"
#include "textcode/gbk.h"

// The function table's row of `name`; throws when there is none.
inline const ifhost::FunctionSpec& Spec(const char* name) {
  const ifhost::FunctionSpec* spec = ifhost::FindFunctionSpec(name);
  if (spec == nullptr) throw std::runtime_error(std::string("no table row for ") + name);
  return *spec;
}

// A text function's answer as the host's response holds it: out_param in GBK.
inline ifhost::Message TextAnswer(const std::string& utf8) {
  ifhost::Message answer;
  ifhost::RecordSet& set = answer.sets.emplace_back();
  set.fields.push_back({"out_param", ifhost::kTextField, static_cast<int32_t>(utf8.size() + 1), 4});
  set.records.push_back({textcode::Utf8ToGbk(utf8).value()});
  return answer;
}

#endif  // IFHEDGE_TESTS_SUPPORT_HOST_ANSWERS_H_
