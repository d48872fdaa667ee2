// Whole requests of the benchmarks through the module's entry routines, with the
// host's messages: one call, the fields of a message request, a run of calls measured
// in a child process of its own (so that its peak memory is its own), and the demo
// scheme they ask about. The module must be connected (RunConfigurations does it).
#ifndef IFHEDGE_BENCH_REQUEST_RUNS_H_
#define IFHEDGE_BENCH_REQUEST_RUNS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/message.h"

struct RequestFigures {
  double seconds = 1e9;      // the best run after the first
  double databaseShare = 0;  // of the best run's time, in the query library
  uint64_t queries = 0;      // of the last run
  double peakMb = 0;         // of the child process
};

// Runs `request` (true when it answered as expected) runs + 1 times in a child
// process; the first run, which back-fills tcl_quote, is left out of the time. Exits
// when a run fails.
RequestFigures MeasureInChild(const std::function<bool()>& request, int runs);

// One request through the entry routine of the function `name`; the response goes to
// `check`, whose answer is returned.
bool CallEntry(const char* name, ifhost::Message request,
               const std::function<bool(const ifhost::Message&)>& check);

// A request of one record holding the text fields, from a caller of company 1 and
// department 1.
ifhost::Message FieldsMessage(const std::vector<std::pair<std::string, std::string>>& fields);

struct BenchScheme {
  std::string id;
  std::string type;
  std::string index;
  std::vector<std::pair<std::string, std::string>> holdings;  // code, amount
};

// The scheme holding the most securities now (the lowest number among equals).
BenchScheme LargestScheme();

#endif  // IFHEDGE_BENCH_REQUEST_RUNS_H_
