// The exported ATMI calls of libwtuxws32.so (abi/atmi.h): a thin skin over the
// buffer table and the client contexts that checks every argument, keeps the error
// number per thread and lets no exception out.
//
// Contexts. Without TPMULTICONTEXTS the process has one association, shared by all
// threads; with it each thread has its own, made by its tpinit and ended by its
// tpterm or when the thread ends (there is no tpsetctxt: a thread holds one context,
// and a second tpinit replaces it). A process uses one of the two modes at a time:
// the other one's tpinit fails with TPEPROTO until every context has ended. A thread
// without a context calls in vain with TPEPROTO.
//
// Settings, read by tpinit from tuxputenv's settings, else the environment: WSNADDR
// names the listener, ATMI_REPLY_TIMEOUT the seconds a call of the new context waits
// for its reply.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "abi/atmi.h"
#include "atmi/atmi_link.h"
#include "atmi/client_buffers.h"
#include "atmi/client_context.h"

#define ATMI_EXPORT extern "C" __attribute__((visibility("default")))

namespace atmi {
namespace {

constexpr const char* kAddressVariable = "WSNADDR";
// Seconds a call waits for its reply (a decimal number above 0, at most a day); unset
// or empty: kReplyTimeout.
constexpr const char* kReplyTimeoutVariable = "ATMI_REPLY_TIMEOUT";
constexpr double kLongestReplyTimeout = 86400;
constexpr long kCallFlags = TPNOTRAN | TPNOCHANGE | TPNOBLOCK | TPNOTIME | TPSIGRSTRT;
constexpr long kACallFlags = TPNOREPLY | TPNOTRAN | TPNOBLOCK | TPNOTIME | TPSIGRSTRT;
constexpr long kReplyFlags = TPGETANY | TPNOCHANGE | TPNOBLOCK | TPNOTIME | TPSIGRSTRT;

thread_local int t_error = 0;
thread_local long t_urcode = 0;

int Failed(int error) {
  t_error = error;
  return -1;
}

enum class Mode { kNone, kSingle, kMulti };

// The process's associations and its environment of tuxputenv. Created on first use,
// never destroyed; mutex guards every member.
struct Process {
  std::mutex mutex;
  Mode mode = Mode::kNone;
  int live = 0;                              // contexts of the current mode
  std::shared_ptr<ClientContext> single;     // the context of single-context mode
  std::map<std::string, std::string> env;    // tuxputenv's settings, copied
};

Process& TheProcess() {
  static Process* const process = new Process();
  return *process;
}

// Requires TheProcess().mutex: one context fewer; the mode is free once none is left.
void ForgetOneLocked(Process& p) {
  if (--p.live <= 0) {
    p.live = 0;
    p.mode = Mode::kNone;
  }
}

// The calling thread's context of multi-context mode, left when the thread ends.
struct ThreadContext {
  std::shared_ptr<ClientContext> context;
  ~ThreadContext() {
    if (!context) return;
    Process& p = TheProcess();
    {
      const std::lock_guard<std::mutex> lock(p.mutex);
      ForgetOneLocked(p);
    }
    context->Leave();
  }
};
thread_local ThreadContext t_context;

std::shared_ptr<ClientContext> CurrentContext() {
  Process& p = TheProcess();
  const std::lock_guard<std::mutex> lock(p.mutex);
  if (p.mode == Mode::kSingle) return p.single;
  if (p.mode == Mode::kMulti) return t_context.context;
  return nullptr;
}

std::string Setting(const std::string& name) {
  Process& p = TheProcess();
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (const auto found = p.env.find(name); found != p.env.end()) return found->second;
  }
  const char* value = ::getenv(name.c_str());
  return value != nullptr ? value : "";
}

// The reply limit the settings name; none when the text is not such a number.
std::optional<Millis> ReplyTimeout(const std::string& text) {
  if (text.empty()) return kReplyTimeout;
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [last, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || last != end || !(seconds > 0) || seconds > kLongestReplyTimeout) {
    return std::nullopt;
  }
  return std::max(Millis(1), Millis(static_cast<int64_t>(seconds * 1000.0 + 0.5)));
}

std::string Field(const char* field) { return std::string(field, ::strnlen(field, kTpIdentSize)); }

// The call record of a service name and an input buffer; 0 or an error number.
int BuildCall(const char* svc, const char* data, long len, CallRequest* call) {
  if (svc == nullptr) return TPEINVAL;
  const std::size_t nameSize = ::strnlen(svc, kMaxServiceName + 1);
  if (nameSize == 0 || nameSize > kMaxServiceName) return TPEINVAL;
  call->service.assign(svc, nameSize);
  if (data == nullptr) {
    call->kind = BufferKind::kNone;
    return 0;
  }
  const std::optional<BufferInfo> info = BufferTable::Instance().Find(data);
  if (!info || info->type == BufferType::kTpinit) return TPEINVAL;
  if (info->type == BufferType::kString) {
    // The string's own end counts, whatever the length says.
    const std::size_t size = ::strnlen(data, info->size);
    if (size == info->size) return TPEINVAL;  // no NUL inside the buffer
    call->kind = BufferKind::kString;
    call->data.assign(data, size);
    return 0;
  }
  if (len < 0 || static_cast<std::size_t>(len) > info->size) return TPEINVAL;
  call->kind = BufferKind::kBytes;
  call->data.assign(data, static_cast<std::size_t>(len));
  return 0;
}

// Checks an output buffer pointer before anything is sent: 0 or TPEINVAL.
int CheckOutput(char** data, long* len) {
  if (data == nullptr || len == nullptr) return TPEINVAL;
  return BufferTable::Instance().Find(*data) ? 0 : TPEINVAL;
}

// Puts a reply's data into *data (a larger or retyped buffer replaces it) and sets
// *len; then the reply's status. 0, or -1 with the error number.
int Deliver(const CallReply& reply, char** data, long* len, long flags) {
  t_urcode = static_cast<long>(reply.urcode);
  if (reply.kind == BufferKind::kNone) {
    *len = 0;
  } else {
    BufferTable& table = BufferTable::Instance();
    const std::optional<BufferInfo> info = table.Find(*data);
    if (!info) return Failed(TPEINVAL);
    const bool isString = reply.kind == BufferKind::kString;
    const bool sameKind = isString == (info->type == BufferType::kString) &&
                          info->type != BufferType::kTpinit;
    if (!sameKind && (flags & TPNOCHANGE) != 0) return Failed(TPEOTYPE);
    const std::size_t needed = reply.data.size() + (isString ? 1 : 0);
    if (!sameKind || needed > info->size) {
      const BufferType type = sameKind ? info->type
                              : isString ? BufferType::kString
                                         : BufferType::kCarray;
      int error = 0;
      char* larger = table.Allocate(type, needed, &error);
      if (larger == nullptr) return Failed(error);
      table.Free(*data);
      *data = larger;
    }
    std::memcpy(*data, reply.data.data(), reply.data.size());
    if (isString) (*data)[reply.data.size()] = '\0';
    *len = static_cast<long>(needed);
  }
  return reply.status == 0 ? 0 : Failed(reply.status);
}

template <typename Body>
int Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Failed(TPEOS);
  } catch (...) {
    return Failed(TPESYSTEM);
  }
}

int Init(TPINIT* info) {
  const bool multi = info != nullptr && (info->flags & TPMULTICONTEXTS) != 0;
  const Mode wanted = multi ? Mode::kMulti : Mode::kSingle;
  Process& p = TheProcess();
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (p.mode != Mode::kNone && p.mode != wanted) return Failed(TPEPROTO);
    if (wanted == Mode::kSingle && p.single) return 0;  // joined already
  }
  const std::optional<Millis> replyTimeout = ReplyTimeout(Setting(kReplyTimeoutVariable));
  if (!replyTimeout) return Failed(TPEINVAL);
  JoinRequest join;
  if (info != nullptr) {
    join.user = Field(info->usrname);
    join.client = Field(info->cltname);
    join.password = Field(info->passwd);
    join.group = Field(info->grpname);
  }
  CallFailure failure;
  std::shared_ptr<ClientContext> context =
      ClientContext::Join(Setting(kAddressVariable), join, *replyTimeout, &failure);
  ::explicit_bzero(join.password.data(), join.password.size());
  if (!context) return Failed(failure.error);

  std::shared_ptr<ClientContext> unused;  // left outside the lock
  int result = 0;
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (p.mode != Mode::kNone && p.mode != wanted) {
      unused = std::move(context);  // the other mode won meanwhile
      result = Failed(TPEPROTO);
    } else if (wanted == Mode::kSingle) {
      if (p.single) {
        unused = std::move(context);  // another thread joined meanwhile
      } else {
        p.single = std::move(context);
        p.mode = wanted;
        ++p.live;
      }
    } else {
      unused = std::move(t_context.context);  // this thread's earlier context
      t_context.context = std::move(context);
      p.mode = wanted;
      if (!unused) ++p.live;
    }
  }
  if (unused) unused->Leave();
  return result;
}

int Term() {
  Process& p = TheProcess();
  std::shared_ptr<ClientContext> ending;
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (p.mode == Mode::kSingle) {
      ending = std::move(p.single);
    } else if (p.mode == Mode::kMulti) {
      ending = std::move(t_context.context);
    }
    if (ending) ForgetOneLocked(p);
  }
  if (ending) ending->Leave();
  return 0;
}

int Call(char* svc, char* idata, long ilen, char** odata, long* olen, long flags) {
  if ((flags & ~kCallFlags) != 0) return Failed(TPEINVAL);
  CallRequest call;
  if (const int error = BuildCall(svc, idata, ilen, &call); error != 0) return Failed(error);
  if (const int error = CheckOutput(odata, olen); error != 0) return Failed(error);
  const std::shared_ptr<ClientContext> context = CurrentContext();
  if (!context) return Failed(TPEPROTO);
  CallReply reply;
  CallFailure failure;
  if (!context->Call(call, (flags & TPNOTIME) != 0, &reply, &failure)) {
    return Failed(failure.error);
  }
  return Deliver(reply, odata, olen, flags);
}

int ACall(char* svc, char* data, long len, long flags) {
  if ((flags & ~kACallFlags) != 0) return Failed(TPEINVAL);
  CallRequest call;
  if (const int error = BuildCall(svc, data, len, &call); error != 0) return Failed(error);
  call.noReply = (flags & TPNOREPLY) != 0;
  const std::shared_ptr<ClientContext> context = CurrentContext();
  if (!context) return Failed(TPEPROTO);
  CallFailure failure;
  const int descriptor = context->ACall(call, &failure);
  return descriptor < 0 ? Failed(failure.error) : descriptor;
}

int GetReply(int* cd, char** data, long* len, long flags) {
  if ((flags & ~kReplyFlags) != 0 || cd == nullptr) return Failed(TPEINVAL);
  if (const int error = CheckOutput(data, len); error != 0) return Failed(error);
  const std::shared_ptr<ClientContext> context = CurrentContext();
  if (!context) return Failed(TPEPROTO);
  CallReply reply;
  CallFailure failure;
  if (!context->GetReply(cd, (flags & TPGETANY) != 0, (flags & TPNOTIME) != 0, &reply,
                         &failure)) {
    return Failed(failure.error);
  }
  return Deliver(reply, data, len, flags);
}

int PutEnv(const char* text) {
  if (text == nullptr) return -1;
  const std::string setting(text);
  const std::size_t equals = setting.find('=');
  if (equals == 0) return -1;
  Process& p = TheProcess();
  const std::lock_guard<std::mutex> lock(p.mutex);
  if (equals == std::string::npos) {
    p.env.erase(setting);  // "NAME" alone removes the setting, as putenv does
  } else {
    p.env[setting.substr(0, equals)] = setting.substr(equals + 1);
  }
  return 0;
}

}  // namespace
}  // namespace atmi

ATMI_EXPORT int tpinit(TPINIT* tpinfo) {
  return atmi::Guarded([&] { return atmi::Init(tpinfo); });
}

ATMI_EXPORT int tpterm() {
  return atmi::Guarded([] { return atmi::Term(); });
}

ATMI_EXPORT int tpchkauth() { return TPSYSAUTH; }  // ifmargind always asks for the password

ATMI_EXPORT void tpfree(char* ptr) {
  try {
    atmi::BufferTable::Instance().Free(ptr);
  } catch (...) {
    // Nothing to report: tpfree answers nothing.
  }
}

ATMI_EXPORT char* tpalloc(char* type, char* /*subtype*/, long size) {
  try {
    int error = 0;
    char* buffer = atmi::BufferTable::Instance().Allocate(type, size, &error);
    if (buffer == nullptr) atmi::t_error = error;
    return buffer;
  } catch (...) {
    atmi::t_error = TPEOS;
    return nullptr;
  }
}

ATMI_EXPORT int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags) {
  return atmi::Guarded([&] { return atmi::Call(svc, idata, ilen, odata, olen, flags); });
}

ATMI_EXPORT int tpacall(char* svc, char* data, long len, long flags) {
  return atmi::Guarded([&] { return atmi::ACall(svc, data, len, flags); });
}

ATMI_EXPORT int tpgetrply(int* cd, char** data, long* len, long flags) {
  return atmi::Guarded([&] { return atmi::GetReply(cd, data, len, flags); });
}

ATMI_EXPORT int gettperrno() { return atmi::t_error; }

ATMI_EXPORT char* tpstrerror(int err) {
  return const_cast<char*>(atmi::ErrorText(err));  // the published signature is not const
}

ATMI_EXPORT long gettpurcode() { return atmi::t_urcode; }

ATMI_EXPORT int tuxputenv(char* string) {
  try {
    return atmi::PutEnv(string);
  } catch (...) {
    return -1;
  }
}
