#include "tuxedo/tuxedo_client.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "abi/atmi.h"
#include "entry/export.h"
#include "entry/module_state.h"
#include "infra/config.h"
#include "infra/kx_log.h"
#include "infra/library_loader.h"

namespace {

constexpr long kTpinitBufferSize = 256;
constexpr long kAnswerBufferSize = 409600;
constexpr int kJoinAttempts = 10;
constexpr std::chrono::milliseconds kJoinPause{50};
constexpr int kCallAttempts = 2;
// The start line shows this in place of the password, whatever its length.
constexpr const char* kPasswordMask = "******";
constexpr const char* kAddressPrefix = "WSNADDR=//";

// The process-wide client: created at the first OnStart, never destroyed.
struct TuxedoClient {
  std::mutex mutex;
  void* handle = nullptr;     // libwtuxws32.so, kept to the end of the process
  AtmiEntryPoints calls;      // null where the library lacks a name
  bool usable = false;        // every entry point but tpacall was found
  bool configured = false;    // address and password were taken from the configuration
  std::string address;        // the configuration record's TuxedoIp
  char password[kTpIdentSize] = {};
  // tuxputenv may keep the pointer it is given, as putenv does: every text handed to
  // it stays here, unchanged, to the end of the process.
  std::list<std::string> environment;
};

TuxedoClient& Client() {
  static TuxedoClient* const client = new TuxedoClient();
  return *client;
}

// A text as an error line shows it; tpstrerror answers null for a number it does not know.
const char* ErrorText(const TuxedoClient& c, int error) {
  const char* text = c.calls.tpstrerror(error);
  return text != nullptr ? text : "";
}

// Requires c.mutex. Looks up the twelve names, loading the library first when it is
// not loaded yet: 0 when the client is usable, -1 otherwise.
int32_t LoadLocked(TuxedoClient& c) {
  if (c.usable) return 0;
  std::string error;
  if (c.handle == nullptr) c.handle = LoadModuleLibrary(kAtmiLibraryName, &error);
  if (c.handle == nullptr) {
    KX_ERROR("[initTuxedoRuntimeEnviroment]%s", error.c_str());
    return -1;
  }
  AtmiEntryPoints& api = c.calls;
  const struct { const char* name; void** slot; bool required; } entries[] = {
      {"tpinit", reinterpret_cast<void**>(&api.tpinit), true},
      {"tpterm", reinterpret_cast<void**>(&api.tpterm), true},
      {"tpchkauth", reinterpret_cast<void**>(&api.tpchkauth), true},
      {"tpfree", reinterpret_cast<void**>(&api.tpfree), true},
      {"tpalloc", reinterpret_cast<void**>(&api.tpalloc), true},
      {"tpcall", reinterpret_cast<void**>(&api.tpcall), true},
      {"tpacall", reinterpret_cast<void**>(&api.tpacall), false},
      {"tpgetrply", reinterpret_cast<void**>(&api.tpgetrply), true},
      {"gettperrno", reinterpret_cast<void**>(&api.gettperrno), true},
      {"tpstrerror", reinterpret_cast<void**>(&api.tpstrerror), true},
      {"gettpurcode", reinterpret_cast<void**>(&api.gettpurcode), true},
      {"tuxputenv", reinterpret_cast<void**>(&api.tuxputenv), true},
  };
  bool usable = true;
  for (const auto& e : entries) {
    *e.slot = FindLibrarySymbol(c.handle, e.name, kAtmiLibraryName, &error);
    if (*e.slot == nullptr && e.required) {
      KX_ERROR("[initTuxedoRuntimeEnviroment]%s", error.c_str());
      usable = false;
    }
  }
  c.usable = usable;
  return usable ? 0 : -1;
}

// Requires c.mutex and a usable client. Hands "WSNADDR=//address" to the library.
void PutAddressLocked(TuxedoClient& c) {
  std::string setting = kAddressPrefix + c.address;
  if (c.environment.empty() || c.environment.back() != setting) {
    c.environment.push_back(std::move(setting));
  }
  // A failure shows in tpinit, which then finds no address.
  static_cast<void>(c.calls.tuxputenv(c.environment.back().data()));
}

// Requires c.mutex and a usable client.
int32_t JoinLocked(TuxedoClient& c) {
  static_cast<void>(c.calls.tpterm());  // leaves an earlier association, if any
  if (c.address.empty()) {
    // An installation without the middleware: no point in ten attempts to join nowhere.
    KX_ERROR("[TuxedoInit]未配置中间件地址(if-config.VelaAppServer.TuxedoIp)，不加入应用");
    return -1;
  }
  char type[] = "TPINIT";
  char* buffer = c.calls.tpalloc(type, nullptr, kTpinitBufferSize);
  if (buffer == nullptr) {
    const int error = c.calls.gettperrno();
    KX_ERROR("tpalloc分配TPINIT buffer失败！错误号:%d=%s", error, ErrorText(c, error));
    return -1;
  }
  PutAddressLocked(c);
  auto* info = reinterpret_cast<TPINIT*>(buffer);
  info->usrname[0] = '\0';
  info->cltname[0] = '\0';
  std::memcpy(info->passwd, c.password, sizeof info->passwd);
  info->flags = TPMULTICONTEXTS;

  int32_t result = -1;
  for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kJoinPause);
    if (c.calls.tpinit(info) >= 0) {
      result = 0;
      break;
    }
    // The attempts ride out a listener that is not up yet; one that took the
    // connection and never answered would cost the whole wait ten times over.
    if (c.calls.gettperrno() == TPETIME) break;
  }
  if (result != 0) {
    const int error = c.calls.gettperrno();
    KX_ERROR("Tuxedo初始化失败！错误号:%d=%s", error, ErrorText(c, error));
  }
  // The buffer held the password; the library wipes TPINIT buffers as it frees them.
  c.calls.tpfree(buffer);
  return result;
}

// Requires c.mutex and a usable, configured client.
int32_t CallLocked(TuxedoClient& c, const std::string& body, std::string& answer,
                   ServiceCallEnd& end) {
  end = ServiceCallEnd::kRefused;
  const std::string message = BuildServiceMessage(body, corporationId, departmentId);
  char type[] = "STRING";
  char* request = c.calls.tpalloc(type, nullptr, static_cast<long>(message.size() + 1));
  char* reply = c.calls.tpalloc(type, nullptr, kAnswerBufferSize);
  if (request == nullptr || reply == nullptr) {
    KX_ERROR("CallService service name %s", kMarginServiceName);
    answer = "服务调用函数CallService内部tpalloc error";
    KX_ERROR("%s", answer.c_str());
    c.calls.tpfree(request);
    c.calls.tpfree(reply);
    return -1;
  }
  std::memcpy(request, message.c_str(), message.size() + 1);

  std::string service = kMarginServiceName;  // tpcall takes a char*
  int32_t result = -1;
  bool noAnswer = false;
  for (int attempt = 1; attempt <= kCallAttempts; ++attempt) {
    long length = 0;
    // Length 0: the STRING buffer's own end counts.
    if (c.calls.tpcall(service.data(), request, 0, &reply, &length, 0) >= 0) {
      answer.assign(reply);
      result = 0;
      break;
    }
    const int error = c.calls.gettperrno();
    const bool connectionLost = error == TPESYSTEM || error == TPEPROTO;
    // No answer: a call that timed out (a hung service is not waited for twice), or a
    // connection lost again right after joining anew.
    if (error == TPETIME || (attempt == kCallAttempts && connectionLost)) {
      noAnswer = true;
      break;
    }
    if (attempt == kCallAttempts) break;
    // A lost connection (system or protocol error) is joined again before the retry.
    if (connectionLost && JoinLocked(c) != 0) {
      noAnswer = true;
      break;
    }
  }
  if (result == 0) end = ServiceCallEnd::kAnswered;
  if (noAnswer) end = ServiceCallEnd::kNoAnswer;
  if (result != 0) {
    const int error = c.calls.gettperrno();
    char text[512];
    std::snprintf(text, sizeof text, "调用服务 %s 失败, tpErrNo=[%d], tpErrMsg=[%s]\n",
                  kMarginServiceName, error, ErrorText(c, error));
    answer = text;
    KX_ERROR("%s", text);
  }
  c.calls.tpfree(request);
  c.calls.tpfree(reply);
  return result;
}

}  // namespace

std::string BuildServiceMessage(const std::string& body, int32_t organisation,
                                int32_t department) {
  std::string message = body;
  if (organisation >= 0) message += "<l_org_id>" + std::to_string(organisation) + "</l_org_id>";
  if (department >= 0) message += "<l_dept_id>" + std::to_string(department) + "</l_dept_id>";
  return message;
}

int32_t initTuxedoRuntimeEnviroment() {
  KX_DEBUG("[initTuxedoRuntimeEnviroment]Enter");
  TuxedoClient& c = Client();
  int32_t result = -1;
  {
    const std::lock_guard<std::mutex> lock(c.mutex);
    if (LoadLocked(c) == 0) {
      try {
        CIfConfig* config = GetConfig();
        KX_DEBUG("[TuxedoInit]Enter: ip=%s,pwd=%s", config->tuxedoIp.c_str(), kPasswordMask);
        c.address = config->tuxedoIp;
        // The record holds at most 31 bytes; the field keeps its NUL in any case.
        std::memset(c.password, 0, sizeof c.password);
        std::strncpy(c.password, config->tuxedoPassword.c_str(), sizeof c.password - 1);
        c.configured = true;
        result = JoinLocked(c);
      } catch (const std::exception& e) {
        // A start without its configuration fails; the module still answers requests.
        KX_ERROR("[initTuxedoRuntimeEnviroment]读取配置文件失败：%s", e.what());
      }
    }
  }
  KX_DEBUG("[initTuxedoRuntimeEnviroment]Leave");
  return result;
}

int32_t TuxedoInit() {
  TuxedoClient& c = Client();
  const std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.usable || !c.configured) {
    KX_ERROR("[TuxedoInit]中间件客户端未就绪，无法加入应用");
    return -1;
  }
  return JoinLocked(c);
}

int32_t CallService(const std::string& body, std::string& answer) {
  ServiceCallEnd end = ServiceCallEnd::kAnswered;
  return CallService(body, answer, end);
}

int32_t CallService(const std::string& body, std::string& answer, ServiceCallEnd& end) {
  TuxedoClient& c = Client();
  const std::lock_guard<std::mutex> lock(c.mutex);
  end = ServiceCallEnd::kNoAnswer;
  if (!c.usable || !c.configured) {
    answer = std::string("中间件客户端未就绪(") + kAtmiLibraryName + "未加载或未读取配置)，无法调用服务" +
             kMarginServiceName;
    KX_ERROR("[CallService]%s", answer.c_str());
    return -1;
  }
  try {
    return CallLocked(c, body, answer, end);
  } catch (const std::exception& e) {
    end = ServiceCallEnd::kRefused;
    answer = std::string("调用服务") + kMarginServiceName + "时发生异常：" + e.what();
    KX_ERROR("[CallService]%s", answer.c_str());
    return -1;
  }
}

IFHEDGE_EXPORT int32_t OnStart() {
  try {
    return initTuxedoRuntimeEnviroment();
  } catch (...) {
    return -1;  // nothing crosses the export; the module serves on without the client
  }
}
