// A stand-in for the analysis module behind `ifhost serve`, for what the real one
// cannot be made to do on cue: a request that holds its worker until the test lets
// it go, a worker that crashes or exits, an entry routine that throws, an answer
// that shows the ids the host gave the module, and a line of the test's through the
// host's log service.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "abi/host_services.h"
#include "abi/module_exports.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A held request lets go by itself after this, so a failed test cannot leave its
// worker behind.
constexpr std::chrono::seconds kHoldLimit{120};

void Answer(IMessageBuilder* response, const std::string& out) {
  response->BeginSet();
  response->AddField("out_param", 'S', static_cast<int32_t>(out.size() + 1), 4);
  response->AddString(out.c_str());
}

// "<echo corporation='C' department='D'>in_param</echo>"
int32_t Echo(IHostContext*, IMessageReader* request, IMessageBuilder* response) {
  Answer(response, "<echo corporation='" + std::to_string(request->GetInt("corporationId")) +
                       "' department='" + std::to_string(request->GetInt("departmentId")) + "'>" +
                       request->GetString("in_param") + "</echo>");
  return 0;
}

// in_param names a folder: writes held-PID there, then waits for a file "release".
int32_t Hold(IHostContext*, IMessageReader* request, IMessageBuilder* response) {
  const std::filesystem::path dir = request->GetString("in_param");
  std::ofstream(dir / ("held-" + std::to_string(getpid()))) << getpid();
  const auto limit = std::chrono::steady_clock::now() + kHoldLimit;
  while (!std::filesystem::exists(dir / "release") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Answer(response, "<held/>");
  return 0;
}

int32_t Crash(IHostContext*, IMessageReader*, IMessageBuilder*) {
  const rlimit no_core{0, 0};
  static_cast<void>(setrlimit(RLIMIT_CORE, &no_core));  // a crash on purpose leaves no core file
  std::abort();
}

// As the module ends its process when the database refuses its login.
int32_t Exit(IHostContext*, IMessageReader*, IMessageBuilder*) { std::exit(-1); }

int32_t Throws(IHostContext*, IMessageReader*, IMessageBuilder*) {
  throw std::runtime_error("fixture failure");
}

// The host's locator, as SetIKnown handed it over.
IKnown* g_known = nullptr;

// Writes "[fixture]" + in_param as an error line through "cloud.dlog", as the module
// writes its lines; answers "<logged pid='PID'/>".
int32_t Log(IHostContext* context, IMessageReader* request, IMessageBuilder* response) {
  void* found = nullptr;
  if (g_known == nullptr || g_known->QueryObject(kLogServiceName, &found) != 0 || found == nullptr) {
    throw std::runtime_error("no log service");
  }
  auto* log = static_cast<ILogService*>(found);
  ILogRecord* record = log->NewRecord();
  if (record == nullptr) throw std::runtime_error("no log record");
  record->SetText(("[fixture]" + std::string(request->GetString("in_param"))).c_str());
  record->SetContext(context != nullptr ? context->GetContextValue() : 0);
  const int32_t written = log->Write(0, 3, record);
  record->Release();
  if (written != 0) throw std::runtime_error("the line was not written");
  Answer(response, "<logged pid='" + std::to_string(getpid()) + "'/>");
  return 0;
}

struct Row {
  int32_t id;
  const char* name;
  BizEntryRoutine entry;
};
constexpr Row kRows[] = {{7101, "echo", &Echo},   {7102, "hold", &Hold},
                         {7103, "crash", &Crash}, {7104, "exit", &Exit},
                         {7105, "throws", &Throws}, {7106, "log", &Log}};

}  // namespace

FIXTURE_EXPORT int32_t GetBizFunctionsInfo(int32_t index, BizFunctionInfo* info) {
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
FIXTURE_EXPORT void OnLoad(void*) {}
FIXTURE_EXPORT int32_t OnStart() { return 0; }
FIXTURE_EXPORT void OnStop() {}
FIXTURE_EXPORT void OnUnload() {}
FIXTURE_EXPORT void SetIKnown(IKnown* known) { g_known = known; }
