// A host double for module unit tests: a service locator with "proc_c"/"context"
// and a log service that records every line, with switches that make each host
// operation fail the way a real host can (no service, no record, a throwing write).
#ifndef IFHEDGE_TESTS_SUPPORT_FAKE_HOST_H_
#define IFHEDGE_TESTS_SUPPORT_FAKE_HOST_H_

#include <string>
#include <vector>

#include "abi/host_services.h"

struct LoggedLine {
  int32_t level;
  std::string text;
  int32_t context;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  IKnown* known();
  IHostContext* context();

  std::vector<LoggedLine> lines;
  bool offerLogService = true;   // "cloud.dlog" answered by the locator
  bool offerProc = true;         // "proc_c" answered by the locator
  bool failNewRecord = false;    // NewRecord answers null
  bool throwOnWrite = false;     // Write throws
  int logServiceQueries = 0;     // how often "cloud.dlog" was asked for
  int liveRecords = 0;           // records created and not yet released
  IPackService* packService = nullptr;  // what the context hands out

  static constexpr int32_t kContextValue = 4711;

  // How many logged lines contain `needle`.
  int CountLines(const std::string& needle) const;

 private:
  struct Impl;
  Impl* impl_;
};

#endif  // IFHEDGE_TESTS_SUPPORT_FAKE_HOST_H_
