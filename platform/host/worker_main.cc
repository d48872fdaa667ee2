#include "host/worker_main.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host/module_loader.h"
#include "host/services.h"
#include "host/worker_protocol.h"

namespace ifhost {
namespace {

constexpr int kExitServed = 0;
constexpr int kExitNoModule = 1;
constexpr int kExitBrokenFrame = 3;

// The reason goes to the server in the hello, which reports it; the worker then ends.
int RefuseStart(int fd, const std::string& error) {
  Hello hello;
  hello.pid = static_cast<int32_t>(getpid());
  hello.error = error;
  static_cast<void>(WriteFrame(fd, FrameType::kHello, EncodeHello(hello)));  // exiting anyway
  return kExitNoModule;
}

AnswerFrame Serve(ModuleLoader& module, CallFrame call) {
  AnswerFrame answer;
  answer.id = call.id;
  const BizFunction* function = module.Find(call.function);
  if (function == nullptr) {
    answer.outcome = CallOutcome::kUnknown;
    return answer;
  }
  MessageReader* request = MessageReader::Create(std::move(call.request));
  MessageBuilder* response = MessageBuilder::Create();
  std::optional<int32_t> result = module.Call(function->name, request, response);
  answer.answer = response->message();
  response->Release();
  request->Release();
  answer.outcome = result ? CallOutcome::kAnswered : CallOutcome::kThrew;
  return answer;
}

// Opens the log file anew on every SIGHUP, for the life of the process (the log
// lives as long). The caller has blocked SIGHUP in every thread.
void TakeSighup(LogService* log, int slot) {
  std::thread([log, slot] {
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    const std::string who = "ifhost worker " + std::to_string(slot) + " (pid " +
                            std::to_string(static_cast<int>(getpid())) + "): ";
    for (;;) {
      int signal = 0;
      if (sigwait(&hangup, &signal) != 0) return;
      std::string error;
      if (log->Reopen(&error)) {
        static_cast<void>(log->WriteText(kLogInfo, who + "SIGHUP: the log file was opened anew"));
      } else {
        static_cast<void>(
            log->WriteText(kLogError, who + "SIGHUP: " + error + "; writing on to the old file"));
      }
    }
  }).detach();
}

}  // namespace

int RunWorker(const WorkerOptions& options) {
  // The server may die without closing our socket (SIGKILL): end with it. Checking
  // the parent after the request closes the race with a server that died first.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || (options.parent > 0 && getppid() != options.parent)) {
    return kExitNoModule;
  }
  signal(SIGPIPE, SIG_IGN);
  // The server starts us with SIGHUP blocked already; a worker started by hand gets
  // the same, before any thread of the module's could take it.
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangup, nullptr);

  LogService* log = nullptr;
  if (options.log_path.empty()) {
    log = new LogService(stderr);
  } else {
    std::string error;
    log = LogService::OpenFile(options.log_path, &error).release();
    if (log == nullptr) return RefuseStart(options.fd, error);
    TakeSighup(log, options.slot);
  }
  if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) {
    return RefuseStart(options.fd, "cannot change to working directory [" + options.workdir +
                                       "]: " + std::strerror(errno));
  }
  // The module keeps pointers to the services: they live to the end of the process.
  static ServiceLocator* locator = nullptr;
  locator = new ServiceLocator(log);
  std::string error;
  std::unique_ptr<ModuleLoader> module = ModuleLoader::Load(options.module_path, locator, &error);
  if (!module) return RefuseStart(options.fd, error);

  Hello hello;
  hello.pid = static_cast<int32_t>(getpid());
  hello.start_result = module->start_result();
  hello.version = module->version();
  for (const BizFunction& function : module->functions()) {
    hello.functions.push_back({function.number, function.name});
  }
  if (WriteFrame(options.fd, FrameType::kHello, EncodeHello(hello)) != FrameStatus::kOk) {
    return kExitBrokenFrame;
  }

  for (;;) {
    Frame frame;
    FrameStatus status = ReadFrame(options.fd, &frame);
    if (status == FrameStatus::kClosed) return kExitServed;  // the server is done with us
    if (status != FrameStatus::kOk || frame.type != FrameType::kRequest) {
      std::fprintf(stderr, "ifhost worker %d: unreadable request frame (%s)\n",
                   static_cast<int>(getpid()), FrameStatusName(status));
      return kExitBrokenFrame;
    }
    std::optional<CallFrame> call = DecodeCall(frame.payload);
    if (!call) {
      std::fprintf(stderr, "ifhost worker %d: malformed request\n", static_cast<int>(getpid()));
      return kExitBrokenFrame;
    }
    AnswerFrame answer = Serve(*module, std::move(*call));
    if (WriteFrame(options.fd, FrameType::kAnswer, EncodeAnswer(answer)) != FrameStatus::kOk) {
      return kExitBrokenFrame;
    }
  }
}

}  // namespace ifhost
