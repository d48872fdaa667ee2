// A stand-in for the analysis module: two business functions, an OnStart that
// fails (as the module's does without its middleware client), and a trace of the
// host's calls. Function 7002 throws to check the host catches it.
#include <cstring>
#include <stdexcept>
#include <string>

#include "abi/module_exports.h"
#include "fixture_module.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FixtureTrace trace;

void Note(char letter) {
  size_t n = std::strlen(trace.calls);
  if (n + 1 < sizeof(trace.calls)) trace.calls[n] = letter;
}

// Answers "echo:<text>" in "out_param" and the request's "in_param".
int32_t Echo(IHostContext* context, IMessageReader* request, IMessageBuilder* response) {
  trace.context = context;
  ++trace.entry_calls;
  std::string out = std::string("echo:") + request->GetString("in_param");
  response->BeginSet();
  response->AddField("out_param", 'S', static_cast<int32_t>(out.size() + 1), 4);
  response->AddString(out.c_str());
  return 0;
}

int32_t Throws(IHostContext*, IMessageReader*, IMessageBuilder*) {
  ++trace.entry_calls;
  throw std::runtime_error("fixture failure");
}

struct Row {
  int32_t id;
  const char* name;
  BizEntryRoutine entry;
};
constexpr Row kRows[] = {{7001, "echo", &Echo}, {7002, "throws", &Throws}};

}  // namespace

FIXTURE_EXPORT int32_t GetBizFunctionsInfo(int32_t index, BizFunctionInfo* info) {
  Note('G');
  if (index < 0 || index >= static_cast<int32_t>(sizeof(kRows) / sizeof(kRows[0]))) return 0;
  if (info != nullptr) {
    info->functionId = kRows[index].id;
    info->stamp = kBizFunctionStamp;
    info->entry = kRows[index].entry;
    info->reserved = nullptr;
    info->functionName = kRows[index].name;
  }
  return 1;
}

FIXTURE_EXPORT const char* GetLibVersion() { return "Jan 02 2020"; }
FIXTURE_EXPORT void OnLoad(void*) { Note('L'); }
FIXTURE_EXPORT int32_t OnStart() {
  Note('S');
  return 5;
}
FIXTURE_EXPORT void OnStop() { Note('T'); }
FIXTURE_EXPORT void OnUnload() { Note('U'); }
FIXTURE_EXPORT void SetIKnown(IKnown* known) {
  Note('K');
  trace.known = known;
}

FIXTURE_EXPORT FixtureTrace* FixtureTraceOf() { return &trace; }
