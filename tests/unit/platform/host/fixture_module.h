// What the fixture module (fixture_module.cc) exports beyond the seven host entry
// points, so that module_loader_test can see how the host drove it.
#ifndef IFHEDGE_TESTS_HOST_FIXTURE_MODULE_H_
#define IFHEDGE_TESTS_HOST_FIXTURE_MODULE_H_

#include "abi/host_services.h"

struct FixtureTrace {
  char calls[256];        // one letter per export in call order, e.g. "LKGGGS"
  IKnown* known;          // what SetIKnown received
  IHostContext* context;  // what the last entry routine received
  int entry_calls;
};

using FixtureTraceFn = FixtureTrace* (*)();
inline constexpr const char* kFixtureTraceName = "FixtureTraceOf";

#endif  // IFHEDGE_TESTS_HOST_FIXTURE_MODULE_H_
