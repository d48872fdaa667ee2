// Loading a module and calling its functions, against two stand-in libraries.
#include "host/module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "fixture_module.h"
#include "host/message.h"

namespace ifhost {
namespace {

FixtureTrace* TraceOf(const char* path) {
  // The loader opened it RTLD_LOCAL; RTLD_NOLOAD finds that same copy.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto trace_of = reinterpret_cast<FixtureTraceFn>(dlsym(handle, kFixtureTraceName));
  return trace_of != nullptr ? trace_of() : nullptr;
}

TEST(ModuleLoader, NamesTheFileThatCannotBeLoaded) {
  const std::string path = "/nonexistent/dir/libifhedge.so";
  ServiceLocator locator(nullptr);
  std::string error;
  EXPECT_EQ(ModuleLoader::Load(path, &locator, &error), nullptr);
  EXPECT_NE(error.find("[" + path + "]"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;  // dlerror's reason
}

TEST(ModuleLoader, NamesTheMissingEntryPointAndTheFile) {
  ServiceLocator locator(nullptr);
  std::string error;
  EXPECT_EQ(ModuleLoader::Load(IFHOST_FIXTURE_PARTIAL, &locator, &error), nullptr);
  EXPECT_EQ(error, std::string("no entry point [OnStart] in shared library [") +
                       IFHOST_FIXTURE_PARTIAL + "]");
}

// The fixture module keeps its trace for the life of the process, so one test runs
// the whole sequence: start-up order, the function table, and calls.
TEST(ModuleLoader, StartsTheModuleInHostOrderAndCallsItsFunctions) {
  ServiceLocator locator(nullptr);
  std::string error;
  std::unique_ptr<ModuleLoader> module =
      ModuleLoader::Load(IFHOST_FIXTURE_MODULE, &locator, &error);
  ASSERT_NE(module, nullptr) << error;

  FixtureTrace* trace = TraceOf(IFHOST_FIXTURE_MODULE);
  ASSERT_NE(trace, nullptr);
  // OnLoad, SetIKnown, GetBizFunctionsInfo 0, 1, 2 (which answers 0), OnStart.
  EXPECT_STREQ(trace->calls, "LKGGGS");
  EXPECT_EQ(trace->known, static_cast<IKnown*>(&locator));
  EXPECT_EQ(module->start_result(), 5);  // a failed OnStart still leaves a module
  EXPECT_EQ(module->version(), "Jan 02 2020");

  ASSERT_EQ(module->functions().size(), 2u);
  EXPECT_EQ(module->functions()[0].number, 7001);
  EXPECT_EQ(module->functions()[0].name, "echo");
  EXPECT_EQ(module->functions()[1].number, 7002);
  EXPECT_EQ(module->functions()[1].name, "throws");

  struct Lookup {
    const char* key;
    int32_t number;  // 0: not found
  };
  const Lookup lookups[] = {
      {"echo", 7001}, {"7001", 7001}, {"throws", 7002}, {"7002", 7002},
      {"ECHO", 0},    {"700", 0},     {"7001x", 0},     {"", 0},
      {" 7001", 0},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.key);
    const BizFunction* found = module->Find(l.key);
    EXPECT_EQ(found != nullptr ? found->number : 0, l.number);
  }

  for (const char* key : {"echo", "7001"}) {
    SCOPED_TRACE(key);
    RecordSet set;
    set.fields = {{"in_param", kTextField, 4, 0}};
    set.records = {{std::string(key)}};
    MessageReader* request = MessageReader::Create(Message{{set}});
    MessageBuilder* response = MessageBuilder::Create();
    EXPECT_EQ(module->Call(key, request, response), 0);
    EXPECT_EQ(trace->context, static_cast<IHostContext*>(locator.context()));
    MessageReader* answer = static_cast<MessageReader*>(response->GetReader());
    EXPECT_EQ(std::string(answer->GetString("out_param")), std::string("echo:") + key);
    answer->Release();
    response->Release();
    request->Release();
  }

  MessageReader* request = MessageReader::Create(Message{});
  MessageBuilder* response = MessageBuilder::Create();
  int calls_before = trace->entry_calls;
  EXPECT_EQ(module->Call("nothing", request, response), std::nullopt);
  EXPECT_EQ(trace->entry_calls, calls_before);  // an unknown name calls nothing
  EXPECT_EQ(module->Call("throws", request, response), std::nullopt);  // caught by the host
  EXPECT_EQ(trace->entry_calls, calls_before + 1);
  response->Release();
  request->Release();
  EXPECT_STREQ(trace->calls, "LKGGGS");  // nothing stops while the host serves
  module.reset();
  EXPECT_STREQ(trace->calls, "LKGGGSTU");  // the host order ends with OnStop, OnUnload
}

}  // namespace
}  // namespace ifhost
