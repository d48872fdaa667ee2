/*
 * Serves the module's business functions, their list, the reference data, health, metrics and the
 * dashboard's files over HTTP. The constructor sets limits, hooks and routes through Install; Bind
 * must then succeed before Run, which blocks until Stop. For each routed request a hook first
 * resets the thread's note, the handler fills in the note and the answer, and the logger turns
 * both into metrics and a log line. The handlers for the list, the calls and the reference data
 * get the ids they act for from Authorize, and a call goes on to the worker pool.
 */
#include "host/http_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/exchange.h"
#include "host/function_kinds.h"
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
// This and kRouteStatic are labels only: Install registers a regular expression in their place.
// One label for the whole family keeps function and file names out of the route metrics.
constexpr const char* kRouteCall = "/v1/functions/{name}";
constexpr const char* kRouteReference = "/v1/reference";
constexpr const char* kRouteChartJs = "/vendor/chart.js";
constexpr const char* kRouteStatic = "/{file}";

// The dashboard's pages load only what the server itself serves.
constexpr const char* kStaticPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// The keep-alive a client gets: enough requests per connection for a load balancer
// or a benchmark, and idle connections that go within seconds.
constexpr size_t kKeepAliveRequests = 10000;
constexpr time_t kKeepAliveSeconds = 5;
constexpr time_t kReadTimeoutSeconds = 30;
constexpr time_t kWriteTimeoutSeconds = 30;
constexpr size_t kLoggedPathBytes = 200;

// What the access-log line and the metrics need to know about the request being
// served: kept per thread, since a request is served on one thread from its first
// byte to its last (set by the pre-routing handler, read and reset by the logger).
struct RequestNote {
  // The default value means that the pre-routing handler did not run for this request; the log
  // then shows "-" for the time.
  Clock::time_point start{};
  // Points to one of the kRoute constants and not to text of the request, so it needs no owner;
  // null is counted as "other".
  const char* route = nullptr;
  std::string function;  // UTF-8, for a registered function only
  std::string caller;
  // A negative slot leaves the worker out of the log line.
  int slot = -1;
};
thread_local RequestNote note;

void SendError(httplib::Response& res, int status, const char* code, const std::string& message) {
  // The answer has the form {"error": {"code": "busy", "message": "..."}}; clients can branch on
  // the code, while the message is for people.
  res.status = status;
  res.set_content(json{{"error", {{"code", code}, {"message", message}}}}.dump(), kJsonType);
}

// The code of an error the server answers without a handler of ours.
const char* CodeOfStatus(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 413: return "body_too_large";
    case 414: return "uri_too_long";
    case 416: return "range_not_satisfiable";
    case 503: return "unavailable";
    default: return status >= 500 ? "server_error" : "client_error";
  }
}

const char* MessageOfStatus(int status) {
  // 401, 416 and 503 have a code of their own above but share the general text here.
  switch (status) {
    case 400: return "the request could not be read";
    case 404: return "no such resource";
    case 405: return "this method is not allowed here";
    case 413: return "the body is over the server's limit";
    case 414: return "the request target is too long";
    default: return "the request could not be served";
  }
}

// A path for the log: printable ASCII, the rest escaped, cut at kLoggedPathBytes.
std::string LoggedPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    // Tested before each character, so an escape begun at 199 bytes still goes in whole: 199 + 4 +
    // 3 for the dots makes 206 bytes at most.
    if (out.size() >= kLoggedPathBytes) {
      out += "...";
      break;
    }
    // A space is escaped too, so a path stays one word in the log line; a backslash is escaped so
    // that text sent by the client cannot pass for an escape made here.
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

// Tells whether the request announces a body, not whether the body holds anything:
// "Content-Length: 0" counts as well.
bool HasBody(const httplib::Request& req) {
  return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

}  // namespace

// The server and the state its threads share. config is held by reference and pool and log by
// plain pointer, so all three must outlive this object. The log may be null; the pool may not,
// since its function names are read during construction.
struct HttpApi::Impl {
  Impl(const ServeConfig& config, WorkerPool* pool, LogService* log)
      : config(config), pool(pool), log(log), metrics(FunctionNames(pool), Routes()) {}

  // Converts the names exactly as CallFunction does for note.function, so the names given to
  // RecordCall are among those the metrics were built with.
  static std::vector<std::string> FunctionNames(WorkerPool* pool) {
    std::vector<std::string> names;
    for (const WorkerFunction& function : pool->module().functions) {
      names.push_back(textcode::GbkToUtf8Lossy(function.name));
    }
    return names;
  }
  // Has to name every constant that a handler puts into note.route; apart from these, AccessLog
  // passes only "other".
  static std::vector<std::string> Routes() {
    return {kRouteHealth, kRouteMetrics, kRouteList, kRouteCall, kRouteReference, kRouteChartJs,
            kRouteStatic};
  }

  void Install();
  // The caller of a /v1 request, or null after answering 401.
  const Caller* Authorize(const httplib::Request& req, httplib::Response& res);
  void Health(httplib::Response& res);
  void List(const httplib::Request& req, httplib::Response& res);
  void CallFunction(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);
  void Reference(const httplib::Request& req, httplib::Response& res);
  void Static(const httplib::Request& req, httplib::Response& res);
  void AccessLog(const httplib::Request& req, const httplib::Response& res);

  const ServeConfig& config;
  WorkerPool* const pool;
  LogService* const log;
  ServeMetrics metrics;
  httplib::Server server;
  // Atomic because Stop sets it while request threads may be reading it in Health.
  std::atomic<bool> stopping{false};
  // 0 until Bind is called, then the bound port, or a value that is not positive when binding
  // failed.
  int port = 0;
};

void HttpApi::Impl::Install() {
  const int threads = config.HttpThreads();
  // The count is captured by value because the server calls this later, when it starts to listen
  // and Install has long returned. The server takes ownership of the pool it gets.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_payload_max_length(config.max_body_bytes);
  server.set_tcp_nodelay(true);

  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    note = RequestNote{};
    note.start = Clock::now();
    // Unhandled lets the routing go on; this hook answers nothing itself.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every error leaves in one shape; answers our handlers made keep theirs.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // httplib calls this for every status from 400 up, so also after SendError. Without this test
    // the handlers' own codes and messages would be replaced by the general ones.
    if (!res.body.empty()) return;
    SendError(res, res.status, CodeOfStatus(res.status), MessageOfStatus(res.status));
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    // The client gets a fixed text; what the exception said is not passed on to it.
    SendError(res, 500, "server_error", "the server failed to answer this request");
  });
  server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    AccessLog(req, res);
  });

  server.Get(kRouteHealth, [this](const httplib::Request&, httplib::Response& res) {
    note.route = kRouteHealth;
    Health(res);
  });
  server.Get(kRouteMetrics, [this](const httplib::Request&, httplib::Response& res) {
    note.route = kRouteMetrics;
    res.set_content(metrics.Render(pool->Stats()), kMetricsType);
  });
  server.Get(kRouteList, [this](const httplib::Request& req, httplib::Response& res) {
    note.route = kRouteList;
    List(req, res);
  });
  // Because it takes a content reader, the handler runs before the body is read. It leaves the
  // body unread, so the connection has to close, or the rest would be read as the next request.
  server.Post(kRouteList, [](const httplib::Request&, httplib::Response& res,
                             const httplib::ContentReader&) {
    note.route = kRouteList;
    res.set_header("Allow", "GET");
    res.set_header("Connection", "close");
    SendError(res, 405, "method_not_allowed", "the list of functions is read with GET");
  });
  // With a content reader the body is still unread when CallFunction starts, which lets it check
  // the caller, the function and the declared length first. The group captures the name, which has
  // at least one character and no slash.
  server.Post(R"(/v1/functions/([^/]+))",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { CallFunction(req, res, reader); });
  // Must be registered before the catch-all GET below: httplib takes the first pattern that
  // matches, and the path would otherwise be looked up as a dashboard file.
  server.Get(R"(/v1/functions/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
    note.route = kRouteCall;
    res.set_header("Allow", "POST");
    SendError(res, 405, "method_not_allowed", "a function is called with POST");
  });
  server.Get(kRouteReference, [this](const httplib::Request& req, httplib::Response& res) {
    note.route = kRouteReference;
    Reference(req, res);
  });
  // Last: every other GET is one of the dashboard's files.
  server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Static(req, res);
  });
}

// On success the result points into config, so it stays valid for the whole request, and the
// caller's name is noted for the log. On null the answer is already complete, and the handler must
// return without touching it.
const Caller* HttpApi::Impl::Authorize(const httplib::Request& req, httplib::Response& res) {
  if (config.tokens.empty()) {
    note.caller = "local";
    return &config.caller;  // loopback only, acting for the configured ids
  }
  // Needs a name of its own: token is a view into this string and would dangle if it were a
  // temporary.
  const std::string authorization = req.get_header_value("Authorization");
  const std::optional<std::string_view> token = BearerToken(authorization);
  const ApiIdentity* identity = token ? config.tokens.Find(*token) : nullptr;
  if (identity == nullptr) {
    res.set_header("WWW-Authenticate", "Bearer realm=\"ifhost\"");
    // An unread body would be taken for the next request.
    if (HasBody(req)) res.set_header("Connection", "close");
    SendError(res, 401, "unauthorized",
              token ? "the bearer token is not valid" : "a bearer token is required");
    return nullptr;
  }
  note.caller = identity->name;
  return &identity->caller;
}

void HttpApi::Impl::Health(httplib::Response& res) {
  const PoolStats stats = pool->Stats();
  // Only workers that are idle or busy count. With both at 0 and four starting, the answer is 503
  // and "no_worker"; once stopping is set it is 503 even while workers are busy.
  const bool serving = !stopping && stats.idle + stats.busy > 0;
  res.status = serving ? 200 : 503;
  json body = {{"status", stopping ? "stopping" : serving ? "ok" : "no_worker"},
               {"workers", stats.workers.size()},
               {"idle", stats.idle},
               {"busy", stats.busy},
               {"starting", stats.starting},
               {"down", stats.down},
               {"waiting", stats.waiting}};
  res.set_content(body.dump(), kJsonType);
}

void HttpApi::Impl::List(const httplib::Request& req, httplib::Response& res) {
  if (Authorize(req, res) == nullptr) return;
  json functions = json::array();
  for (const WorkerFunction& function : pool->module().functions) {
    // The kind tells a client which body the call expects: plain text for "text", a JSON object
    // for "message".
    functions.push_back({{"number", function.number},
                         {"name", textcode::GbkToUtf8Lossy(function.name)},
                         {"kind", AdapterKindName(KindOfFunction(function.number, function.name))}});
  }
  res.set_content(json{{"functions", std::move(functions)}}.dump(), kJsonType);
}

// Goes through caller, function name, body, fields and worker in that order. A refusal fills in
// the answer and returns, so a worker is asked only after all the checks have passed. While a body
// may be unread or half read, a refusal also closes the connection; once it has been read in full,
// the connection can stay open.
void HttpApi::Impl::CallFunction(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
  // Set before the first check, so refused calls are counted under this route too.
  note.route = kRouteCall;
  const Caller* caller = Authorize(req, res);
  if (caller == nullptr) return;
  const std::string requested = req.matches.size() > 1 ? req.matches[1].str() : std::string();
  // The module's names are GBK, so the name from the path is converted before the search. One that
  // cannot be converted matches nothing and ends in the same 404.
  const std::optional<std::string> requested_gbk = textcode::Utf8ToGbk(requested);
  // The path may give a number instead of a name: /v1/functions/1608 looks for the function with
  // number 1608.
  const WorkerFunction* function =
      requested_gbk ? FindFunction(pool->module().functions, *requested_gbk) : nullptr;
  if (function == nullptr) {
    if (HasBody(req)) res.set_header("Connection", "close");
    SendError(res, 404, "unknown_function", "no business function [" + requested + "]");
    return;
  }
  const std::string name = textcode::GbkToUtf8Lossy(function->name);
  // Set only after the lookup, so invented names do not reach the metrics. From here on AccessLog
  // also records the request as a call, whatever its status, a 413 included.
  note.function = name;

  // A declared length over the limit is refused before a byte of the body is read.
  bool over = req.has_header("Content-Length") &&
              req.get_header_value<uint64_t>("Content-Length") > config.max_body_bytes;
  // Stays true for a request without a body, which goes on with an empty one; a message function
  // refuses that below, because empty text is not JSON.
  bool read = true;
  std::string body;
  if (!over && HasBody(req)) {
    read = reader([&](const char* data, size_t length) {
      // Catches a body that declares no length, such as a chunked one. With a limit of 1000 and
      // 900 bytes held, a piece of 101 is not appended, and returning false ends the reading.
      if (body.size() + length > config.max_body_bytes) {
        over = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
  }
  if (over || !read) {
    res.set_header("Connection", "close");
    // Tested before the read error, because a reader stopped at the limit returns false as well
    // and would otherwise be answered with 400.
    if (over) {
      SendError(res, 413, "body_too_large",
                "the body is over the limit of " + std::to_string(config.max_body_bytes) + " bytes");
    } else {
      SendError(res, 400, "bad_request", "the body could not be read");
    }
    return;
  }

  const AdapterKind kind = KindOfFunction(function->number, function->name);
  std::string in_gbk;
  std::vector<NamedText> fields;
  if (kind == AdapterKind::kText) {
    std::optional<std::string> gbk = textcode::Utf8ToGbk(body);
    if (!gbk) {
      SendError(res, 400, "bad_request",
                "the body of " + name + " is not UTF-8 text that GBK can hold");
      return;
    }
    in_gbk = std::move(*gbk);
  } else {
    // Without exceptions a syntax error gives a discarded value, which the next test turns into a
    // 400; a thrown one would end in the exception handler as a 500.
    json object = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) {
      SendError(res, 400, "bad_request",
                "the body of " + name + " must be a JSON object of request fields");
      return;
    }
    // The object keeps its keys sorted, so the fields reach the module in key order and not in the
    // order of the body. A key sent twice appears once, with its last value.
    for (const auto& [key, value] : object.items()) {
      // The caller's ids are the token's: what a body says of them is not used.
      if (key == kCorporationField || key == kDepartmentField) continue;
      if (key == kInParamField) {
        SendError(res, 400, "bad_request", "in_param is not a request field: send the fields themselves");
        return;
      }
      std::string text;
      if (value.is_string()) {
        text = value.get<std::string>();
      } else if (value.is_number()) {
        // The number's JSON text becomes the field's text: 12 gives "12", and 1e2 is read as a
        // floating-point number and gives "100.0".
        text = value.dump();
      } else {
        SendError(res, 400, "bad_request", "the field [" + key + "] must be a string or a number");
        return;
      }
      std::optional<std::string> key_gbk = textcode::Utf8ToGbk(key);
      std::optional<std::string> text_gbk = textcode::Utf8ToGbk(text);
      if (key.empty() || !key_gbk || !text_gbk) {
        SendError(res, 400, "bad_request", "the field [" + key + "] is not text that GBK can hold");
        return;
      }
      fields.push_back({std::move(*key_gbk), std::move(*text_gbk)});
    }
  }

  // Only one of the two inputs is filled: a text function has no fields, and a message function
  // sends an empty in_param along with its fields.
  WorkerPool::Result result =
      pool->Call(function->name, BuildCallRequest(*caller, in_gbk, fields, /*packed=*/false));
  // Noted before the status is looked at, so the log line can name the worker for a failed call
  // too.
  note.slot = result.slot;
  // Busy, lost and stopping all answer 503, so a client has to tell them apart by the code; only
  // busy comes with a Retry-After.
  switch (result.status) {
    case WorkerPool::Status::kAnswered:
      if (kind == AdapterKind::kText) {
        // An answer without an out_param gives an empty body, still with a success status.
        res.set_content(OutParamUtf8(result.answer), kXmlType);
      } else {
        res.set_content(CallAnswerJson(name, function->number, kind, result.answer).dump(), kJsonType);
      }
      return;
    case WorkerPool::Status::kUnknown:
      SendError(res, 404, "unknown_function", "the module does not serve [" + name + "]");
      return;
    case WorkerPool::Status::kThrew:
      SendError(res, 500, "module_failed", "business function [" + name + "] failed with an exception");
      return;
    case WorkerPool::Status::kBusy:
      res.set_header("Retry-After", "1");
      SendError(res, 503, "busy", "every worker is busy; try again");
      return;
    case WorkerPool::Status::kLost:
      SendError(res, 503, "worker_lost",
                "the worker serving this request ended before it answered; it is being restarted");
      return;
    case WorkerPool::Status::kTimedOut:
      SendError(res, 504, "timeout", "the worker did not answer in time and was restarted");
      return;
    case WorkerPool::Status::kStopping:
      SendError(res, 503, "stopping", "the server is stopping");
      return;
  }
}

void HttpApi::Impl::Reference(const httplib::Request& req, httplib::Response& res) {
  const Caller* caller = Authorize(req, res);
  if (caller == nullptr) return;
  std::string error;
  std::optional<ModuleDbSettings> db = ReadModuleDbSettings(config.workdir, &error);
  // Stays empty when either step fails. Both steps are handed the same error text, which then goes
  // into the log and the answer.
  std::optional<json> data;
  if (db) data = ReadReferenceData(*db, *caller, &error);
  if (!data) {
    if (log != nullptr) static_cast<void>(log->WriteText(kLogError, "reference data: " + error));
    SendError(res, 500, "reference_failed", "the reference data cannot be read: " + error);
    return;
  }
  // The data is read for one caller's ids, so no cache may keep it.
  res.set_header("Cache-Control", "no-store");
  // Bytes that are not valid UTF-8 come out as the replacement character; the default handler
  // would throw, and the whole answer would become a 500.
  res.set_content(data->dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

void HttpApi::Impl::Static(const httplib::Request& req, httplib::Response& res) {
  // Chart.js is read from its own configured path; the request's path only selects it. Other paths
  // are looked up under the dashboard directory.
  const bool chartjs = req.path == kRouteChartJs;
  note.route = chartjs ? kRouteChartJs : kRouteStatic;
  std::optional<StaticFile> file =
      chartjs ? ReadNamedFile(config.chartjs, StaticContentType("chart.js"))
              : ReadStaticFile(config.dashboard_dir, req.path);
  if (!file) {
    SendError(res, 404, "not_found",
              chartjs ? "Chart.js is not installed at [" + config.chartjs + "] (libjs-chart.js)"
                      : std::string("no such resource"));
    return;
  }
  res.set_header("Content-Security-Policy", kStaticPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // A browser may keep a copy but has to ask the server again before using it.
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::move(file->body), file->content_type);
}

void HttpApi::Impl::AccessLog(const httplib::Request& req, const httplib::Response& res) {
  const bool timed = note.start != Clock::time_point{};
  const double seconds =
      timed ? std::chrono::duration<double>(Clock::now() - note.start).count() : 0.0;
  const char* route = note.route != nullptr ? note.route : "other";
  metrics.RecordHttp(route, res.status);
  if (!note.function.empty()) metrics.RecordCall(note.function, res.status, seconds);
  if (log != nullptr) {
    char elapsed[32] = "-";
    if (timed) std::snprintf(elapsed, sizeof(elapsed), "%.3f ms", seconds * 1000);
    // The client chooses method and path, so both are escaped: a line break becomes \x0a and
    // cannot begin a second log line.
    std::string line = "http " + req.remote_addr + " " + LoggedPath(req.method) + " " +
                       LoggedPath(req.path) + " " + std::to_string(res.status) + " " + elapsed;
    if (!note.caller.empty()) line += " caller=" + LoggedPath(note.caller);
    if (note.slot >= 0) line += " worker=" + std::to_string(note.slot);
    static_cast<void>(log->WriteText(kLogInfo, line));  // a lost log line changes no answer
  }
  // httplib can refuse an unreadable request before the pre-routing handler runs, and still logs
  // it. Without this reset that line would carry the start time, route and caller of the thread's
  // previous request.
  note = RequestNote{};
}

HttpApi::HttpApi(const ServeConfig& config, WorkerPool* pool, LogService* log)
    : impl_(std::make_unique<Impl>(config, pool, log)) {
  // The handlers installed here keep the Impl's address, so the object must not move; it stays in
  // place on the heap behind impl_.
  impl_->Install();
}

// Defined here because destroying impl_ needs the complete Impl.
HttpApi::~HttpApi() = default;

bool HttpApi::Bind(const ListenAddress& address, std::string* error) {
  // Port 0 lets the system choose a free port; port() then tells which one it is.
  if (address.port == 0) {
    impl_->port = impl_->server.bind_to_any_port(address.host);
  } else if (impl_->server.bind_to_port(address.host, address.port)) {
    impl_->port = address.port;
  } else {
    impl_->port = -1;
  }
  if (impl_->port <= 0) {
    *error = "cannot listen on [" + address.host + "]:" + std::to_string(address.port);
    return false;
  }
  return true;
}

int HttpApi::port() const { return impl_->port; }

void HttpApi::Run() { static_cast<void>(impl_->server.listen_after_bind()); }  // ends at Stop()

void HttpApi::Stop() {
  // Set before the server is stopped, so a health request still being served can already answer
  // "stopping".
  impl_->stopping = true;
  impl_->server.stop();
}

}  // namespace ifhost
