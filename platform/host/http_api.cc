#include "host/http_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/backtest.h"
#include "host/exchange.h"
#include "host/function_csv.h"
#include "host/function_json.h"
#include "host/function_kinds.h"
#include "host/function_table.h"
#include "host/http_connections.h"
#include "host/openapi.h"
#include "host/reference_data.h"
#include "host/serve_metrics.h"
#include "host/static_files.h"
#include "textcode/gbk.h"

namespace ifhost {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kXmlType = "application/xml; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

constexpr const char* kRouteHealth = "/healthz";
constexpr const char* kRouteMetrics = "/metrics";
constexpr const char* kRouteList = "/v1/functions";
constexpr const char* kRouteCall = "/v1/functions/{name}";
constexpr const char* kRouteReference = "/v1/reference";
constexpr const char* kRouteBatch = "/v1/batch";
constexpr const char* kRouteBacktest = "/v1/backtest";
constexpr const char* kRouteOpenApi = "/v1/openapi.json";
constexpr const char* kRouteChartJs = "/vendor/chart.js";
constexpr const char* kRouteStatic = "/{file}";
constexpr std::string_view kCallPrefix = "/v1/functions/";

// The dashboard's pages load only what the server itself serves.
constexpr const char* kStaticPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// A connection's memory: its request line and headers must fit in it (431 and 414
// beyond), and it is the buffer bodies and answers pass through.
constexpr size_t kConnectionMemory = size_t{32} << 10;
// The event loop's threads: they parse and write, never wait; one a core (at most 16),
// for the requests they answer themselves (the list, the health, the files).
unsigned EventThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 2u, 16u);
}
// A body over the limit is read and dropped up to this many times the limit, so that
// the 413 reaches a client that sends it chunked; beyond, the connection is closed.
constexpr size_t kDroppedBodyFactor = 4;
// How often overdue requests are looked for.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
constexpr size_t kLoggedPathBytes = 200;
// The most items one batch may hold.
constexpr size_t kMaxBatchItems = 100;
// How deep a batch's arrays and objects may nest: an item's request is written out
// again as JSON text, and the writer recurses once a level, so a body of a million
// brackets would overflow a thread's stack. A request of fields is three levels down.
constexpr size_t kMaxBatchDepth = 64;
// A batch item whose answer could not be made.
constexpr const char* kFailedItem =
    R"({"status":500,"answer":{"error":{"code":"server_error",)"
    R"("message":"the server failed to answer this item"}}})";
// The media types a function call is sent and answered in.
constexpr std::string_view kJsonMedia = "application/json";
constexpr std::string_view kXmlMedia = "application/xml";

// An answer of the server's own.
struct Reply {
  int status = 200;
  std::string body;
  const char* content_type = kJsonType;
  std::vector<std::pair<const char*, std::string>> headers;
  bool close = false;  // the connection ends after it
};

Reply ErrorReply(int status, const char* code, const std::string& message) {
  Reply reply;
  reply.status = status;
  // A message may quote what the client sent, which need not be UTF-8.
  reply.body = json{{"error", {{"code", code}, {"message", message}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  return reply;
}

// 405, naming the method the route takes.
// A request header's value, "" when it was not sent.
std::string HeaderOf(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value != nullptr ? value : "";
}

Reply MethodNotAllowed(const char* allowed, const std::string& message) {
  Reply reply = ErrorReply(405, "method_not_allowed", message);
  reply.headers.emplace_back("Allow", allowed);
  return reply;
}

// The main table of a typed answer; a failure of the module, which a table has no
// place for, is 422 with the outcome and the missing quotes beside the error's code
// and message, so that a client that asked for a table never takes an empty one for
// an answer.
Reply CsvReply(const FunctionSpec& function, const json& typed) {
  Reply reply;
  if (const std::optional<std::string> failure = ModuleFailure(typed)) {
    reply.status = 422;
    json error = {{"code", "module_error"}, {"message", *failure}};
    error["outcome"] = typed.value("outcome", json());
    error["missing"] = typed.value("missing", json::array());
    reply.body = json{{"error", std::move(error)}}.dump(-1, ' ', false, json::error_handler_t::replace);
    return reply;
  }
  reply.body = MainTableCsv(function, typed);
  reply.content_type = kCsvType;
  return reply;
}

// A path for the log: printable ASCII, the rest escaped, cut at kLoggedPathBytes.
std::string LoggedPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (out.size() >= kLoggedPathBytes) {
      out += "...";
      break;
    }
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// ---- the forms of a call's body and answer ----

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The media type of a Content-Type or of one range of an Accept, in lower case,
// without its parameters; `weight` receives its q (1 when it has none).
std::string MediaType(std::string_view value, double* weight = nullptr) {
  const size_t semicolon = value.find(';');
  if (weight != nullptr) {
    *weight = 1;
    std::string_view parameters = semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1);
    while (!parameters.empty()) {
      const size_t next = parameters.find(';');
      const std::string parameter = LowerCase(TrimBlanks(parameters.substr(0, next)));
      if (parameter.rfind("q=", 0) == 0) *weight = std::atof(parameter.c_str() + 2);
      if (next == std::string_view::npos) break;
      parameters.remove_prefix(next + 1);
    }
  }
  return LowerCase(TrimBlanks(value.substr(0, semicolon)));
}

bool IsJsonType(const std::string& type) {
  return type == "application/json" || (type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

bool IsXmlType(const std::string& type) {
  return type == "application/xml" || type == "text/xml" ||
         (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0);
}

// A JSON body: application/json (or a +json type). Any other type, or none, is the
// in_param XML as it has always been.
bool IsJsonBody(std::string_view content_type) { return IsJsonType(MediaType(content_type)); }

// The forms of a function's answer: the module's XML (text functions), the typed JSON,
// the main table as CSV.
enum class AnswerForm { kXml, kJson, kCsv };

// The form a call is answered in. Each form takes the weight of the most specific
// range of the Accept that covers it (the type itself, type/*, */*); between XML and
// JSON the heavier wins, and a tie (no Accept, */*) answers in the request's own form
// (a message function has no XML). CSV only when `text/csv` itself is named and
// outweighs every other form the function has, so that */* or text/* never turns an
// answer into a table.
AnswerForm ChooseAnswerForm(AdapterKind kind, bool json_body, bool csv_offered, std::string_view accept) {
  struct Rank {
    int specificity = 0;
    double weight = 0;
    void Take(int how_specific, double range_weight) {
      if (how_specific > specificity) {
        specificity = how_specific;
        weight = range_weight;
      }
    }
  } json_rank, xml_rank, csv_rank;
  while (!accept.empty()) {
    const size_t comma = accept.find(',');
    double weight = 1;
    const std::string type = MediaType(accept.substr(0, comma), &weight);
    if (type == "*/*") {
      json_rank.Take(1, weight);
      xml_rank.Take(1, weight);
    } else if (type == "application/*") {
      json_rank.Take(2, weight);
      xml_rank.Take(2, weight);
    } else if (type == "text/*") {
      xml_rank.Take(2, weight);
    } else if (IsJsonType(type)) {
      json_rank.Take(3, weight);
    } else if (IsXmlType(type)) {
      xml_rank.Take(3, weight);
    } else if (type == "text/csv") {
      csv_rank.Take(3, weight);
    }
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  const bool text = kind == AdapterKind::kText;
  const double other = text ? std::max(json_rank.weight, xml_rank.weight) : json_rank.weight;
  if (csv_offered && csv_rank.weight > other) return AnswerForm::kCsv;
  if (!text) return AnswerForm::kJson;
  if (json_rank.weight != xml_rank.weight) {
    return json_rank.weight > xml_rank.weight ? AnswerForm::kJson : AnswerForm::kXml;
  }
  return json_body ? AnswerForm::kJson : AnswerForm::kXml;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The deepest nesting of arrays and objects in a JSON text (brackets within strings
// are text), read without recursion; a text that is not JSON gets some number.
size_t JsonDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The address of a socket's peer, without its port; "-" when it cannot be told.
std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "-";
  if (address == nullptr) return text;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof(text));
  }
  return text;
}

// The most connections the system lets wait for accept(): listen() takes no more.
int SystemBacklog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int backlog = 0;
  if (in >> backlog && backlog > 0) return backlog;
  return SOMAXCONN;
}

// Threads for the work that waits (a worker's answer, the reference data's queries),
// so that the event loop never does. Post may be called from any thread; mutex_ guards
// the queue.
class WaitingWork {
 public:
  explicit WaitingWork(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~WaitingWork() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  WaitingWork(const WaitingWork&) = delete;
  WaitingWork& operator=(const WaitingWork&) = delete;

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, and nothing left to do
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace

struct HttpApi::Impl {
  // One request from its first byte to its end: made by the first call of the access
  // handler, deleted when the request is complete. Its calls come one after another
  // on the event loop; `reply` is written by the waiting work before the connection is
  // resumed, and read after.
  struct Request {
    enum class Phase { kReceiving, kWaiting, kAnswered };
    Phase phase = Phase::kReceiving;
    Clock::time_point start;
    std::string method;
    std::string path;
    std::string address;
    ConnectionTable::Entry* connection = nullptr;
    const char* route = nullptr;
    std::string function;  // UTF-8, for a registered function only
    std::string caller;
    int slot = -1;
    bool has_body = false;
    bool over = false;       // the body is past the limit: it is dropped, then 413
    size_t dropped = 0;
    std::string body;
    std::string content_type;  // of the body, as sent
    std::string accept;        // the Accept header, as sent
    const Caller* ids = nullptr;
    const WorkerFunction* called = nullptr;
    bool counted = false;    // in flight: its answer is due or on its way
    bool decided = false;    // `reply` was decided from the headers alone
    Reply reply;             // that answer, or the one the waiting work made
  };

  Impl(const ServeConfig& config, WorkerPool* pool, LogService* log)
      : config(config),
        pool(pool),
        log(log),
        metrics(FunctionNames(pool), Routes()),
        list(ListText(pool)),
        openapi(OpenApiText()),
        connections(ConnectionTable::Limits{config.max_connections, config.max_connections_per_client,
                                            config.read_timeout}) {}

  static std::vector<std::string> FunctionNames(WorkerPool* pool) {
    std::vector<std::string> names;
    for (const WorkerFunction& function : pool->module().functions) {
      names.push_back(textcode::GbkToUtf8Lossy(function.name));
    }
    return names;
  }
  // The list of functions as GET /v1/functions answers it: the module's, fixed at start.
  static std::string ListText(WorkerPool* pool);
  static std::vector<std::string> Routes() {
    return {kRouteHealth, kRouteMetrics, kRouteList, kRouteCall, kRouteBatch, kRouteBacktest, kRouteReference,
            kRouteOpenApi, kRouteChartJs, kRouteStatic};
  }

  // The library's callbacks.
  static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t length);
  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code);
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload,
                              size_t* upload_size, void** request_context);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** request_context,
                          MHD_RequestTerminationCode code);
  static void OnLibraryMessage(void* cls, const char* format, va_list arguments);

  // The steps of a request.
  MHD_Result Begin(MHD_Connection* connection, Request& request);
  // The answer the headers decide, or nullopt when the request is served once it is in.
  std::optional<Reply> Route(MHD_Connection* connection, Request& request);
  // The 413 of a declared Content-Length over max_body_bytes, or nullopt.
  std::optional<Reply> LengthRefusal(MHD_Connection* connection);
  // A POST route of a body that needs the token: its refusal (405, 401, 413), or
  // nullopt when it is served once the body is in.
  std::optional<Reply> AuthorizedPost(MHD_Connection* connection, Request& request, bool post,
                                      const char* method_hint);
  MHD_Result Receive(Request& request, const char* data, size_t size);
  MHD_Result Serve(MHD_Connection* connection, Request& request);
  MHD_Result Send(MHD_Connection* connection, Request& request, Reply reply);
  // Hands `work` to the waiting threads and suspends the connection until its reply.
  MHD_Result Wait(MHD_Connection* connection, Request& request, std::function<Reply()> work);

  // The caller of a /v1 request, or null with the 401 in `refusal`.
  const Caller* Authorize(MHD_Connection* connection, Request& request, Reply* refusal);
  Reply Health();
  Reply List();
  // The registered function a client names (UTF-8: a name, or a number in decimal), or null.
  const WorkerFunction* FindCalled(const std::string& requested) const;
  // One call of a business function for `caller`: the body in the form its Content-Type
  // says (a text function's in_param XML, or a JSON object of fields checked against
  // the function table), the answer in the form `accept` asks for (the module's XML, or
  // typed JSON). The whole of a call after its headers: the call route and a batch's
  // items make it alike. Runs on a waiting thread; `*slot` receives the worker that
  // served it (-1 for none).
  Reply Call(const Caller& caller, const WorkerFunction& function, const std::string& body,
             std::string_view content_type, std::string_view accept, int* slot);
  // POST /v1/batch: the items over the workers, their answers in order. A waiting thread.
  Reply Batch(const Request& request);
  struct BatchRun;
  // The items over the workers as a batch runs them; their answers' texts in order.
  std::vector<std::string> RunBatch(nlohmann::json items, const Caller& caller, const std::string& address,
                                    const std::string& caller_name);
  void RunBatchItems(BatchRun& run);
  // POST /v1/backtest: the walk-forward evaluation, its module requests as a batch.
  Reply Backtest(const Request& request);
  std::string BatchItem(const BatchRun& run, size_t index);
  Reply Reference(const Caller& caller);
  Reply Static(Request& request);
  void AccessLog(const Request& request, int status);
  // The access log's line: `extra` follows the caller and the worker.
  void LogLine(const std::string& address, const std::string& method, const std::string& path,
               int status, double seconds, const std::string& caller, int slot,
               const std::string& extra = "");
  // A framing the server does not read unambiguously: a coding other than chunked, a
  // length beside a coding, two lengths. Null when the framing is sound.
  const char* FramingProblem(MHD_Connection* connection, bool* has_body);
  void Watch();

  const ServeConfig& config;
  WorkerPool* const pool;
  LogService* const log;
  ServeMetrics metrics;
  const std::string list;
  const std::string openapi;  // the OpenAPI document, made from the function table at start
  ConnectionTable connections;
  std::unique_ptr<WaitingWork> waiting;

  int listen_fd = -1;
  int port = 0;
  // Run starts the event loop and Stop quiesces it, from different threads.
  std::mutex daemon_mutex;
  MHD_Daemon* daemon = nullptr;  // guarded by daemon_mutex
  bool quiesced = false;         // guarded by daemon_mutex: the listening socket is closed
  std::atomic<bool> stopping{false};

  // Requests whose answer is due or on its way: the stop waits for them.
  // Counted without a lock on every request; only the stop waits on it, and looks again
  // now and then, so that no request pays for a wake-up.
  std::atomic<size_t> in_flight{0};
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  bool stop_asked = false;  // guarded by stop_mutex

  std::thread watcher;
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool watch_done = false;  // guarded by watch_mutex
};

MHD_Result HttpApi::Impl::OnAccept(void* cls, const sockaddr* address, socklen_t /*length*/) {
  Impl* self = static_cast<Impl*>(cls);
  return self->connections.Admit(AddressText(address)) ? MHD_YES : MHD_NO;
}

void HttpApi::Impl::OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                                 MHD_ConnectionNotificationCode code) {
  Impl* self = static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* address =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    *socket_context = self->connections.Open(
        AddressText(address != nullptr ? address->client_addr : nullptr),
        fd != nullptr ? fd->connect_fd : -1, Clock::now());
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    // Before the library closes the descriptor: the watchdog then no longer shuts it.
    self->connections.Close(static_cast<ConnectionTable::Entry*>(*socket_context));
    *socket_context = nullptr;
  }
}

MHD_Result HttpApi::Impl::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                    const char* method, const char* /*version*/,
                                    const char* upload, size_t* upload_size,
                                    void** request_context) {
  Impl* self = static_cast<Impl*>(cls);
  Request* request = static_cast<Request*>(*request_context);
  try {
    if (request == nullptr) {
      request = new Request();
      *request_context = request;
      request->start = Clock::now();
      request->method = method != nullptr ? method : "";
      request->path = url != nullptr ? url : "";
      const MHD_ConnectionInfo* context =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      request->connection =
          context != nullptr ? static_cast<ConnectionTable::Entry*>(context->socket_context) : nullptr;
      request->address = request->connection != nullptr ? request->connection->address : "-";
      return self->Begin(connection, *request);
    }
    switch (request->phase) {
      case Request::Phase::kReceiving:
        if (*upload_size != 0) {
          const size_t size = *upload_size;
          *upload_size = 0;
          return self->Receive(*request, upload, size);
        }
        if (request->connection != nullptr) self->connections.RequestRead(request->connection);
        return self->Serve(connection, *request);
      case Request::Phase::kWaiting:
        return self->Send(connection, *request, std::move(request->reply));
      case Request::Phase::kAnswered:
        return MHD_YES;
    }
  } catch (const std::exception&) {
    // No exception crosses into the library: the request is answered as a failure.
  }
  if (request->phase == Request::Phase::kAnswered) return MHD_NO;
  Reply failure = ErrorReply(500, "server_error", "the server failed to answer this request");
  failure.close = true;
  return self->Send(connection, *request, std::move(failure));
}

void HttpApi::Impl::OnCompleted(void* cls, MHD_Connection* /*connection*/, void** request_context,
                                MHD_RequestTerminationCode code) {
  Impl* self = static_cast<Impl*>(cls);
  std::unique_ptr<Request> request(static_cast<Request*>(*request_context));
  *request_context = nullptr;
  if (request == nullptr) return;
  if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) self->connections.CountIdleTimeout();
  if (request->connection != nullptr) self->connections.RequestDone(request->connection, Clock::now());
  if (request->counted) --self->in_flight;
}

void HttpApi::Impl::OnLibraryMessage(void* cls, const char* format, va_list arguments) {
  Impl* self = static_cast<Impl*>(cls);
  char text[512];
  std::vsnprintf(text, sizeof(text), format, arguments);
  std::string line = std::string("http: ") + text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (self->log != nullptr) static_cast<void>(self->log->WriteText(kLogWarn, line));  // advice only
}

const char* HttpApi::Impl::FramingProblem(MHD_Connection* connection, bool* has_body) {
  struct Framing {
    int lengths = 0;
    int codings = 0;
    std::string length;
    std::string coding;
  } framing;
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
        Framing* f = static_cast<Framing*>(cls);
        if (key == nullptr) return MHD_YES;
        if (EqualsIgnoringCase(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
          ++f->lengths;
          f->length = value != nullptr ? value : "";
        } else if (EqualsIgnoringCase(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
          ++f->codings;
          f->coding = value != nullptr ? value : "";
        }
        return MHD_YES;
      },
      &framing);
  *has_body = framing.codings > 0 || (framing.lengths > 0 && framing.length != "0");
  if (framing.lengths > 1) return "the request has more than one Content-Length";
  if (framing.codings > 1 || (framing.codings == 1 && !EqualsIgnoringCase(framing.coding, "chunked"))) {
    return "the only transfer coding read is chunked";
  }
  if (framing.codings == 1 && framing.lengths == 1) {
    return "the request has both a Content-Length and a Transfer-Encoding";
  }
  return nullptr;
}

MHD_Result HttpApi::Impl::Begin(MHD_Connection* connection, Request& request) {
  std::optional<Reply> reply = Route(connection, request);
  if (!reply) return MHD_YES;  // the body, if any, comes next; then Serve
  // An answer given before the request is in ends the connection: an unread body would
  // be taken for the next request. One without a body waits for the request's end, so
  // that the connection is kept and requests sent behind it are answered in turn.
  if (request.has_body || reply->close) {
    reply->close = true;
    return Send(connection, request, std::move(*reply));
  }
  request.reply = std::move(*reply);
  request.decided = true;
  return MHD_YES;
}

std::optional<Reply> HttpApi::Impl::Route(MHD_Connection* connection, Request& request) {
  if (const char* problem = FramingProblem(connection, &request.has_body)) {
    Reply reply = ErrorReply(400, "bad_request", problem);
    reply.close = true;
    return reply;
  }
  const std::string_view path = request.path;
  const bool get = request.method == MHD_HTTP_METHOD_GET || request.method == MHD_HTTP_METHOD_HEAD;
  const bool post = request.method == MHD_HTTP_METHOD_POST;

  if (path == kRouteHealth) {
    request.route = kRouteHealth;
    return get ? Health() : MethodNotAllowed("GET", "the health is read with GET");
  }
  // A connection let in beyond the limits serves the health check only.
  if (request.connection != nullptr && request.connection->reserve) {
    connections.CountOverLimit();
    Reply reply = ErrorReply(503, "too_many_connections",
                             "the server holds as many connections as it may; try again");
    reply.headers.emplace_back("Retry-After", "1");
    reply.close = true;
    return reply;
  }
  if (path == kRouteMetrics) {
    request.route = kRouteMetrics;
    if (!get) return MethodNotAllowed("GET", "the metrics are read with GET");
    Reply reply;
    reply.body = metrics.Render(pool->Stats(), connections.Stats());
    reply.content_type = kMetricsType;
    return reply;
  }
  if (path == kRouteList) {
    request.route = kRouteList;
    if (!get) return MethodNotAllowed("GET", "the list of functions is read with GET");
    Reply refusal;
    if (Authorize(connection, request, &refusal) == nullptr) return refusal;
    return List();
  }
  if (path.substr(0, kCallPrefix.size()) == kCallPrefix && path.size() > kCallPrefix.size() &&
      path.find('/', kCallPrefix.size()) == std::string_view::npos) {
    request.route = kRouteCall;
    if (!post) return MethodNotAllowed("POST", "a function is called with POST");
    Reply refusal;
    request.ids = Authorize(connection, request, &refusal);
    if (request.ids == nullptr) return refusal;
    const std::string requested(path.substr(kCallPrefix.size()));
    request.called = FindCalled(requested);
    if (request.called == nullptr) {
      return ErrorReply(404, "unknown_function", "no business function [" + requested + "]");
    }
    request.function = textcode::GbkToUtf8Lossy(request.called->name);
    request.content_type = HeaderOf(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    request.accept = HeaderOf(connection, MHD_HTTP_HEADER_ACCEPT);
    if (std::optional<Reply> too_large = LengthRefusal(connection)) return too_large;
    return std::nullopt;  // served once the body is in, on a waiting thread
  }
  if (path == kRouteBatch) {
    request.route = kRouteBatch;
    return AuthorizedPost(connection, request, post, "a batch is sent with POST");
  }
  if (path == kRouteBacktest) {
    request.route = kRouteBacktest;
    request.accept = HeaderOf(connection, MHD_HTTP_HEADER_ACCEPT);
    return AuthorizedPost(connection, request, post, "a backtest is asked for with POST");
  }
  if (path == kRouteReference) {
    request.route = kRouteReference;
    if (!get) return MethodNotAllowed("GET", "the reference data is read with GET");
    Reply refusal;
    request.ids = Authorize(connection, request, &refusal);
    if (request.ids == nullptr) return refusal;
    if (request.has_body) return ErrorReply(400, "bad_request", "a GET has no body");
    return std::nullopt;  // read once the request is in, on a waiting thread
  }
  if (path == kRouteOpenApi) {
    // No token: it holds no data, and client generators fetch it first.
    request.route = kRouteOpenApi;
    if (!get) return MethodNotAllowed("GET", "the OpenAPI document is read with GET");
    Reply reply;
    reply.body = openapi;
    return reply;
  }
  request.route = path == kRouteChartJs ? kRouteChartJs : kRouteStatic;
  if (!get) return ErrorReply(404, "not_found", "no such resource");
  return Static(request);
}

std::optional<Reply> HttpApi::Impl::AuthorizedPost(MHD_Connection* connection, Request& request, bool post,
                                                   const char* method_hint) {
  if (!post) return MethodNotAllowed("POST", method_hint);
  Reply refusal;
  request.ids = Authorize(connection, request, &refusal);
  if (request.ids == nullptr) return refusal;
  if (std::optional<Reply> too_large = LengthRefusal(connection)) return too_large;
  return std::nullopt;  // served once the body is in, on a waiting thread
}

std::optional<Reply> HttpApi::Impl::LengthRefusal(MHD_Connection* connection) {
  // A declared length over the limit is refused before a byte of the body is read.
  const std::string length = HeaderOf(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > config.max_body_bytes) {
    return ErrorReply(413, "body_too_large",
                      "the body is over the limit of " + std::to_string(config.max_body_bytes) + " bytes");
  }
  return std::nullopt;
}

MHD_Result HttpApi::Impl::Receive(Request& request, const char* data, size_t size) {
  if (!request.over && request.body.size() + size <= config.max_body_bytes) {
    request.body.append(data, size);
    return MHD_YES;
  }
  request.over = true;
  request.body.clear();
  request.dropped += size;
  // The library answers nothing while a body is coming: dropped up to a bound, it
  // gets its 413; a client that sends more loses the connection without one.
  return request.dropped <= kDroppedBodyFactor * config.max_body_bytes ? MHD_YES : MHD_NO;
}

MHD_Result HttpApi::Impl::Serve(MHD_Connection* connection, Request& request) {
  if (request.decided) return Send(connection, request, std::move(request.reply));
  if (request.over) {
    Reply reply = ErrorReply(413, "body_too_large", "the body is over the limit of " +
                                                        std::to_string(config.max_body_bytes) +
                                                        " bytes");
    reply.close = true;
    return Send(connection, request, std::move(reply));
  }
  if (request.route == kRouteReference) {
    const Caller* caller = request.ids;
    return Wait(connection, request, [this, caller] { return Reference(*caller); });
  }
  if (request.route == kRouteBatch) {
    return Wait(connection, request, [this, &request] { return Batch(request); });
  }
  if (request.route == kRouteBacktest) {
    return Wait(connection, request, [this, &request] { return Backtest(request); });
  }
  return Wait(connection, request, [this, &request] {
    return Call(*request.ids, *request.called, request.body, request.content_type, request.accept,
                &request.slot);
  });
}

MHD_Result HttpApi::Impl::Wait(MHD_Connection* connection, Request& request,
                               std::function<Reply()> work) {
  ++in_flight;
  request.counted = true;
  request.phase = Request::Phase::kWaiting;
  MHD_suspend_connection(connection);
  waiting->Post([&request, connection, work = std::move(work)] {
    try {
      request.reply = work();
    } catch (const std::exception&) {
      request.reply = ErrorReply(500, "server_error", "the server failed to answer this request");
    }
    MHD_resume_connection(connection);  // the event loop sends the reply
  });
  return MHD_YES;
}

MHD_Result HttpApi::Impl::Send(MHD_Connection* connection, Request& request, Reply reply) {
  if (!request.counted) {
    ++in_flight;
    request.counted = true;
  }
  request.phase = Request::Phase::kAnswered;
  AccessLog(request, reply.status);
  // The body is handed over, not copied: the library frees it with the response.
  std::string* body = new std::string(std::move(reply.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  static_cast<void>(MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type));
  for (const auto& [name, value] : reply.headers) {
    static_cast<void>(MHD_add_response_header(response, name, value.c_str()));
  }
  if (reply.close || stopping) {
    static_cast<void>(MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close"));
  }
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);  // the library holds it until it is sent
  return queued;
}

const Caller* HttpApi::Impl::Authorize(MHD_Connection* connection, Request& request, Reply* refusal) {
  if (config.tokens.empty()) {
    request.caller = "local";
    return &config.caller;  // loopback only, acting for the configured ids
  }
  const std::string authorization = HeaderOf(connection, MHD_HTTP_HEADER_AUTHORIZATION);
  const std::optional<std::string_view> token = BearerToken(authorization);
  const ApiIdentity* identity = token ? config.tokens.Find(*token) : nullptr;
  if (identity == nullptr) {
    *refusal = ErrorReply(401, "unauthorized",
                          token ? "the bearer token is not valid" : "a bearer token is required");
    refusal->headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer realm=\"ifhost\"");
    return nullptr;
  }
  request.caller = identity->name;
  return &identity->caller;
}

Reply HttpApi::Impl::Health() {
  const PoolStats stats = pool->Stats();
  const bool serving = !stopping && stats.idle + stats.busy > 0;
  Reply reply;
  reply.status = serving ? 200 : 503;
  reply.body = json{{"status", stopping ? "stopping" : serving ? "ok" : "no_worker"},
                    {"workers", stats.workers.size()},
                    {"idle", stats.idle},
                    {"busy", stats.busy},
                    {"starting", stats.starting},
                    {"down", stats.down},
                    {"waiting", stats.waiting}}
                   .dump();
  return reply;
}

Reply HttpApi::Impl::List() {
  Reply reply;
  reply.body = list;
  return reply;
}

std::string HttpApi::Impl::ListText(WorkerPool* pool) {
  json functions = json::array();
  for (const WorkerFunction& function : pool->module().functions) {
    functions.push_back({{"number", function.number},
                         {"name", textcode::GbkToUtf8Lossy(function.name)},
                         {"kind", AdapterKindName(KindOfFunction(function.number, function.name))}});
  }
  return json{{"functions", std::move(functions)}}.dump();
}

const WorkerFunction* HttpApi::Impl::FindCalled(const std::string& requested) const {
  const std::optional<std::string> requested_gbk = textcode::Utf8ToGbk(requested);
  return requested_gbk ? FindFunction(pool->module().functions, *requested_gbk) : nullptr;
}

Reply HttpApi::Impl::Call(const Caller& caller, const WorkerFunction& function, const std::string& body,
                          std::string_view content_type, std::string_view accept, int* slot) {
  *slot = -1;
  const std::string name = textcode::GbkToUtf8Lossy(function.name);
  const AdapterKind kind = KindOfFunction(function.number, function.name);
  // A function the table does not describe (a stand-in module's) is served as it was
  // before the table: its body passed on, its answer as the module gave it (or in
  // `ifhost call --json`'s wrapping).
  const FunctionSpec* spec = FindFunctionSpec(function.number, function.name);
  const bool json_body = spec != nullptr && kind == AdapterKind::kText && IsJsonBody(content_type);
  std::string in_gbk;
  std::vector<NamedText> fields;
  if (kind == AdapterKind::kText && spec == nullptr && IsJsonBody(content_type)) {
    return ErrorReply(400, "bad_request", "the body of " + name + " is its in_param XML: no table describes its fields");
  }
  if (kind == AdapterKind::kText && !json_body) {
    std::optional<std::string> gbk = textcode::Utf8ToGbk(body);
    if (!gbk) {
      return ErrorReply(400, "bad_request", "the body of " + name + " is not UTF-8 text that GBK can hold");
    }
    in_gbk = std::move(*gbk);
  } else {
    // A body that says it is XML is not read as a message function's JSON.
    json object;
    if (!IsXmlType(MediaType(content_type))) object = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
      return ErrorReply(400, "bad_request", "the body of " + name + " must be a JSON object of request fields");
    }
    if (spec != nullptr) {
      FieldRefusal refusal;
      std::vector<TextField> texts;
      if (kind == AdapterKind::kText) {
        std::optional<std::string> in = InParamFromJson(*spec, object, &refusal);
        if (!in) return ErrorReply(400, refusal.code.c_str(), refusal.message);
        std::optional<std::string> gbk = textcode::Utf8ToGbk(*in);
        if (!gbk) {
          return ErrorReply(400, "bad_request", "the body of " + name + " holds text that GBK cannot hold");
        }
        in_gbk = std::move(*gbk);
      } else if (std::optional<std::vector<TextField>> read = FieldsFromJson(*spec, object, &refusal)) {
        texts = std::move(*read);
      } else {
        return ErrorReply(400, refusal.code.c_str(), refusal.message);
      }
      for (const TextField& field : texts) {
        std::optional<std::string> value = textcode::Utf8ToGbk(field.value);
        if (!value) {
          return ErrorReply(400, "bad_request", "the field [" + field.name + "] is not text that GBK can hold");
        }
        fields.push_back({field.name, std::move(*value)});  // the table's names are ASCII
      }
    } else {
      for (const auto& [key, value] : object.items()) {
        // The caller's ids are the token's: what a body says of them is not used.
        if (key == kCorporationField || key == kDepartmentField) continue;
        if (key == kInParamField) {
          return ErrorReply(400, "bad_request", "in_param is not a request field: send the fields themselves");
        }
        std::string text;
        if (value.is_string()) {
          text = value.get<std::string>();
        } else if (value.is_number()) {
          text = JsonText(value);
        } else {
          return ErrorReply(400, "bad_request", "the field [" + key + "] must be a string or a number");
        }
        std::optional<std::string> key_gbk = textcode::Utf8ToGbk(key);
        std::optional<std::string> text_gbk = textcode::Utf8ToGbk(text);
        if (key.empty() || !key_gbk || !text_gbk) {
          return ErrorReply(400, "bad_request", "the field [" + key + "] is not text that GBK can hold");
        }
        fields.push_back({std::move(*key_gbk), std::move(*text_gbk)});
      }
    }
  }

  WorkerPool::Result result =
      pool->Call(function.name, BuildCallRequest(caller, in_gbk, fields, /*packed=*/false));
  *slot = result.slot;
  switch (result.status) {
    case WorkerPool::Status::kAnswered: {
      Reply reply;
      const AnswerForm form = ChooseAnswerForm(kind, json_body, spec != nullptr, accept);
      const bool answer_json = form != AnswerForm::kXml;
      if (spec != nullptr && answer_json) {
        std::string problem;
        const std::optional<json> typed = TypedAnswer(*spec, result.answer, &problem);
        if (!typed) {
          if (log != nullptr) {
            static_cast<void>(log->WriteText(kLogError, "http: the answer of " + name + " cannot be read: " + problem));
          }
          return ErrorReply(500, "unreadable_answer", "the answer of " + name + " cannot be read: " + problem);
        }
        if (form == AnswerForm::kCsv) return CsvReply(*spec, *typed);
        reply.body = JsonText(*typed);
      } else if (!answer_json) {
        reply.body = OutParamUtf8(result.answer);
        reply.content_type = kXmlType;
      } else {
        reply.body = JsonText(CallAnswerJson(name, function.number, kind, result.answer));
      }
      return reply;
    }
    case WorkerPool::Status::kUnknown:
      return ErrorReply(404, "unknown_function", "the module does not serve [" + name + "]");
    case WorkerPool::Status::kThrew:
      return ErrorReply(500, "module_failed", "business function [" + name + "] failed with an exception");
    case WorkerPool::Status::kBusy: {
      Reply reply = ErrorReply(503, "busy", "every worker is busy; try again");
      reply.headers.emplace_back("Retry-After", "1");
      return reply;
    }
    case WorkerPool::Status::kLost:
      return ErrorReply(503, "worker_lost",
                        "the worker serving this request ended before it answered; it is being restarted");
    case WorkerPool::Status::kTimedOut:
      return ErrorReply(504, "timeout", "the worker did not answer in time and was restarted");
    case WorkerPool::Status::kStopping:
      return ErrorReply(503, "stopping", "the server is stopping");
  }
  return ErrorReply(500, "server_error", "the server failed to answer this request");
}

// One batch's items and answers. The batch's own thread runs items too, so it is
// answered even when no other waiting thread comes free; a runner that starts after the
// last item was taken finds nothing to do, which is why it shares the run instead of
// pointing into the batch's frame.
struct HttpApi::Impl::BatchRun {
  json items;
  Caller caller;
  std::string address;
  std::string caller_name;
  std::atomic<size_t> next{0};  // the next item to take
  std::mutex mutex;
  std::condition_variable all_done;
  std::vector<std::string> answers;  // guarded by mutex
  size_t done = 0;                   // guarded by mutex
};

Reply HttpApi::Impl::Batch(const Request& request) {
  if (JsonDepth(request.body) > kMaxBatchDepth) {
    return ErrorReply(400, "bad_request",
                      "a batch nests arrays and objects at most " + std::to_string(kMaxBatchDepth) + " deep");
  }
  json items = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!items.is_array()) {
    return ErrorReply(400, "bad_request",
                      "the body of a batch must be a JSON array of {\"function\", \"request\"} items");
  }
  if (items.size() > kMaxBatchItems) {
    return ErrorReply(413, "too_many_items", "a batch holds at most " + std::to_string(kMaxBatchItems) +
                                                 " items; this one holds " + std::to_string(items.size()));
  }
  const std::vector<std::string> answers = RunBatch(std::move(items), *request.ids, request.address, request.caller);
  Reply reply;
  reply.body = "[";
  for (size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) reply.body += ',';
    reply.body += answers[i];
  }
  reply.body += ']';
  return reply;
}

std::vector<std::string> HttpApi::Impl::RunBatch(json items, const Caller& caller, const std::string& address,
                                                 const std::string& caller_name) {
  auto run = std::make_shared<BatchRun>();
  const size_t count = items.size();
  run->items = std::move(items);
  run->caller = caller;
  run->address = address;
  run->caller_name = caller_name;
  run->answers.resize(count);
  if (count == 0) return {};
  // As many at once as there are workers: more would only wait in the pool's queue,
  // where a large batch would fill it and turn its own items (and others' requests)
  // away as busy.
  const size_t runners = std::min(count, static_cast<size_t>(std::max(config.workers, 1)));
  for (size_t i = 1; i < runners; ++i) waiting->Post([this, run] { RunBatchItems(*run); });
  RunBatchItems(*run);
  std::unique_lock<std::mutex> lock(run->mutex);
  run->all_done.wait(lock, [&run, count] { return run->done == count; });
  return std::move(run->answers);
}

Reply HttpApi::Impl::Backtest(const Request& request) {
  // The depth first, as for a batch: a body of a million brackets is not parsed.
  BacktestRefusal refusal{400, "bad_request", "the body of backtest must be a JSON object of request fields"};
  std::optional<BacktestRequest> asked;
  if (JsonDepth(request.body) <= kMaxBatchDepth) {
    const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_discarded()) asked = ReadBacktestRequest(body, &refusal);
  }
  if (!asked) return ErrorReply(refusal.status, refusal.code.c_str(), refusal.message);
  std::string error;
  std::optional<ModuleDbSettings> db = ReadModuleDbSettings(config.workdir, &error);
  if (!db) {
    if (log != nullptr) static_cast<void>(log->WriteText(kLogError, "backtest: " + error));
    return ErrorReply(500, "backtest_failed", "the market data cannot be read: " + error);
  }
  // The module's requests go as one batch's items: over the workers, a worker's worth
  // at once, each logged and counted as an item is.
  const ModuleCalls calls = [&](const std::vector<ModuleCall>& wanted) {
    json items = json::array();
    for (const ModuleCall& call : wanted) items.push_back({{"function", call.function}, {"request", call.request}});
    const std::vector<std::string> texts = RunBatch(std::move(items), *request.ids, request.address, request.caller);
    std::vector<ModuleAnswer> answers;
    for (const std::string& text : texts) {
      json item = json::parse(text, nullptr, /*allow_exceptions=*/false);
      ModuleAnswer answer;
      if (item.is_object()) {
        answer.status = item.value("status", 500);
        answer.answer = item.value("answer", json::object());
      } else {
        answer.status = 500;
      }
      answers.push_back(std::move(answer));
    }
    return answers;
  };
  std::optional<json> answer = RunBacktest(*asked, *db, calls, &refusal);
  if (!answer) {
    if (refusal.status >= 500 && log != nullptr) static_cast<void>(log->WriteText(kLogError, "backtest: " + refusal.message));
    return ErrorReply(refusal.status, refusal.code.c_str(), refusal.message);
  }
  Reply reply;
  if (ChooseAnswerForm(AdapterKind::kMessage, true, true, request.accept) == AnswerForm::kCsv) {
    reply.body = BacktestCsv(*answer);
    reply.content_type = kCsvType;
    return reply;
  }
  reply.body = JsonText(*answer);
  return reply;
}

void HttpApi::Impl::RunBatchItems(BatchRun& run) {
  const size_t count = run.answers.size();
  for (size_t index = run.next++; index < count; index = run.next++) {
    std::string answer;
    try {
      answer = BatchItem(run, index);
    } catch (const std::exception&) {
      answer = kFailedItem;
    }
    std::lock_guard<std::mutex> lock(run.mutex);
    run.answers[index] = std::move(answer);
    if (++run.done == count) run.all_done.notify_all();
  }
}

std::string HttpApi::Impl::BatchItem(const BatchRun& run, size_t index) {
  const Clock::time_point start = Clock::now();
  const json& item = run.items[index];
  const std::string which = "item " + std::to_string(index);
  std::string path = kRouteBatch;  // what the log names the item by
  std::string function;            // registered, UTF-8; empty for an item no function serves
  int slot = -1;
  Reply reply;
  if (!item.is_object() || !item.contains("function") || !item.contains("request")) {
    reply = ErrorReply(400, "bad_request", which + " must be an object with \"function\" and \"request\"");
  } else if (const json& named = item.at("function"); !named.is_string() && !named.is_number_integer()) {
    reply = ErrorReply(400, "bad_request", "the function of " + which + " must be a name or a number");
  } else {
    const std::string requested = named.is_string() ? named.get<std::string>() : named.dump();
    path = std::string(kCallPrefix) + requested;
    const WorkerFunction* called = FindCalled(requested);
    if (called == nullptr) {
      reply = ErrorReply(404, "unknown_function", "no business function [" + requested + "]");
    } else {
      function = textcode::GbkToUtf8Lossy(called->name);
      // A text is a text function's in_param; anything else is JSON, as the function's
      // own route takes it. The answer is always the JSON one.
      const json& body = item.at("request");
      reply = body.is_string() ? Call(run.caller, *called, body.get_ref<const std::string&>(), kXmlMedia,
                                      kJsonMedia, &slot)
                               : Call(run.caller, *called, JsonText(body), kJsonMedia, kJsonMedia, &slot);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!function.empty()) metrics.RecordCall(function, reply.status, seconds);
  LogLine(run.address, MHD_HTTP_METHOD_POST, path, reply.status, seconds, run.caller_name, slot,
          "batch=" + std::to_string(index));
  // Every answer the call path gives here is JSON; a text, should one come, is quoted.
  const std::string answer = MediaType(reply.content_type) == kJsonMedia
                                 ? std::move(reply.body)
                                 : json(reply.body).dump(-1, ' ', false, json::error_handler_t::replace);
  return R"({"status":)" + std::to_string(reply.status) + R"(,"answer":)" + answer + "}";
}

Reply HttpApi::Impl::Reference(const Caller& caller) {
  std::string error;
  std::optional<ModuleDbSettings> db = ReadModuleDbSettings(config.workdir, &error);
  std::optional<json> data;
  if (db) data = ReadReferenceData(*db, caller, &error);
  if (!data) {
    if (log != nullptr) static_cast<void>(log->WriteText(kLogError, "reference data: " + error));
    return ErrorReply(500, "reference_failed", "the reference data cannot be read: " + error);
  }
  Reply reply;
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.body = JsonText(*data);
  return reply;
}

Reply HttpApi::Impl::Static(Request& request) {
  // Whole files only: a Range header is not read, so no request asks for more bytes
  // than the file holds.
  const bool chartjs = request.route == kRouteChartJs;
  std::optional<StaticFile> file =
      chartjs ? ReadNamedFile(config.chartjs, StaticContentType("chart.js"))
              : ReadStaticFile(config.dashboard_dir, request.path);
  if (!file) {
    return ErrorReply(404, "not_found",
                      chartjs ? "Chart.js is not installed at [" + config.chartjs + "] (libjs-chart.js)"
                              : std::string("no such resource"));
  }
  Reply reply;
  reply.body = std::move(file->body);
  reply.content_type = file->content_type;
  reply.headers.emplace_back("Content-Security-Policy", kStaticPolicy);
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cache-Control", "no-cache");
  return reply;
}

void HttpApi::Impl::AccessLog(const Request& request, int status) {
  const double seconds = std::chrono::duration<double>(Clock::now() - request.start).count();
  metrics.RecordHttp(request.route != nullptr ? request.route : "other", status);
  if (!request.function.empty()) metrics.RecordCall(request.function, status, seconds);
  LogLine(request.address, request.method, request.path, status, seconds, request.caller, request.slot);
}

void HttpApi::Impl::LogLine(const std::string& address, const std::string& method, const std::string& path,
                            int status, double seconds, const std::string& caller, int slot,
                            const std::string& extra) {
  if (log == nullptr) return;
  char elapsed[32];
  std::snprintf(elapsed, sizeof(elapsed), "%.3f ms", seconds * 1000);
  std::string line = "http " + address + " " + LoggedPath(method) + " " + LoggedPath(path) + " " +
                     std::to_string(status) + " " + elapsed;
  if (!caller.empty()) line += " caller=" + LoggedPath(caller);
  if (slot >= 0) line += " worker=" + std::to_string(slot);
  if (!extra.empty()) line += " " + extra;
  static_cast<void>(log->WriteText(kLogInfo, line));  // a lost log line changes no answer
}

void HttpApi::Impl::Watch() {
  std::unique_lock<std::mutex> lock(watch_mutex);
  while (!watch_wake.wait_for(lock, kWatchInterval, [this] { return watch_done; })) {
    static_cast<void>(connections.ShutOverdue(Clock::now()));  // counted in the table
  }
}

HttpApi::HttpApi(const ServeConfig& config, WorkerPool* pool, LogService* log)
    : impl_(std::make_unique<Impl>(config, pool, log)) {}

HttpApi::~HttpApi() {
  Stop();
  std::lock_guard<std::mutex> lock(impl_->daemon_mutex);
  if (impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
  if (impl_->listen_fd >= 0 && !impl_->quiesced) ::close(impl_->listen_fd);
}

bool HttpApi::Bind(const ListenAddress& address, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    *error = "cannot listen on [" + address.host + "]:" + service + ": the address is not known";
    return false;
  }
  int fd = -1;
  std::string reason;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));  // a restart binds at once
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SystemBacklog()) != 0) {
      reason = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on [" + address.host + "]:" + service +
             (reason.empty() ? std::string() : ": " + reason);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    ::close(fd);
    *error = "cannot tell the port listened on";
    return false;
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return true;
}

int HttpApi::port() const { return impl_->port; }

void HttpApi::Run() {
  Impl& m = *impl_;
  // Every connection is a descriptor: as many as the limits let in, and some for the
  // workers and the files.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = m.config.max_connections + ConnectionTable::kHealthReserve + 256 +
                          static_cast<rlim_t>(m.config.workers) * 4;
    if (files.rlim_cur < wanted) {
      files.rlim_cur = std::min(wanted, files.rlim_max);
      static_cast<void>(setrlimit(RLIMIT_NOFILE, &files));  // fewer only means fewer connections
    }
  }
  std::unique_lock<std::mutex> started(m.daemon_mutex);
  if (m.stopping) return;  // stopped before it ran
  m.waiting = std::make_unique<WaitingWork>(m.config.HttpThreads());
  const unsigned limit =
      static_cast<unsigned>(m.config.max_connections + ConnectionTable::kHealthReserve + EventThreads());
  m.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME |
          MHD_USE_ERROR_LOG,
      0, &Impl::OnAccept, &m, &Impl::OnRequest, &m,
      // First, so that what the library says of the options that follow reaches the log.
      MHD_OPTION_EXTERNAL_LOGGER, &Impl::OnLibraryMessage, &m,
      MHD_OPTION_LISTEN_SOCKET, m.listen_fd,
      MHD_OPTION_THREAD_POOL_SIZE, EventThreads(),
      MHD_OPTION_CONNECTION_LIMIT, limit,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(m.config.idle_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, &m,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, &m,
      MHD_OPTION_END);
  if (m.daemon == nullptr) {
    if (m.log != nullptr) {
      static_cast<void>(m.log->WriteText(kLogError, "http: the server could not start its event loop"));
    }
    m.waiting.reset();
    return;
  }
  started.unlock();
  m.watcher = std::thread([&m] { m.Watch(); });

  // Until Stop: then the requests whose answer is due are answered and sent.
  std::unique_lock<std::mutex> lock(m.stop_mutex);
  m.stop_changed.wait(lock, [&m] { return m.stop_asked; });
  lock.unlock();
  constexpr auto kDrainPoll = std::chrono::milliseconds(10);
  while (m.in_flight > 0) std::this_thread::sleep_for(kDrainPoll);

  {
    std::lock_guard<std::mutex> watch(m.watch_mutex);
    m.watch_done = true;
  }
  m.watch_wake.notify_all();
  m.watcher.join();
  std::lock_guard<std::mutex> stopped(m.daemon_mutex);
  MHD_stop_daemon(m.daemon);
  m.daemon = nullptr;
  m.waiting.reset();
}

void HttpApi::Stop() {
  Impl& m = *impl_;
  m.stopping = true;
  {
    // No more connections: closed, the socket refuses them at once (listening, a
    // client would wait in its queue for an accept that never comes).
    std::lock_guard<std::mutex> lock(m.daemon_mutex);
    if (m.daemon != nullptr && !m.quiesced) {
      const MHD_socket fd = MHD_quiesce_daemon(m.daemon);
      if (fd != MHD_INVALID_SOCKET) ::close(fd);
      m.quiesced = true;
    }
  }
  std::lock_guard<std::mutex> lock(m.stop_mutex);
  m.stop_asked = true;
  m.stop_changed.notify_all();
}

}  // namespace ifhost
