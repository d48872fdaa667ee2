// One request to a message function through the real host: `ifhost call NAME --field
// … --json` in the database test's working directory (DbEnv), its record sets read
// back with every text in GBK, as this test's literals are compiled.
#ifndef IFHEDGE_TESTS_INTEGRATION_MESSAGE_CALL_H_
#define IFHEDGE_TESTS_INTEGRATION_MESSAGE_CALL_H_

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct HostAnswer {
  int status = -1;      // ifhost's exit status, -1 when it did not exit normally
  nlohmann::json sets;  // the answer's "record_sets": [{name, fields, records}, …]
  std::string log;      // the lines the request logged (loglevel 0), GBK
};

// `fields` are "name=value" (ASCII or UTF-8); the caller is of that company and
// department.
HostAnswer CallMessageFunction(const std::string& function, const std::vector<std::string>& fields,
                               int corporation = 1, int department = 1);

// The names of a record set's fields.
std::vector<std::string> FieldNames(const nlohmann::json& set);

#endif  // IFHEDGE_TESTS_INTEGRATION_MESSAGE_CALL_H_
