// The HTTP/1.1 API of `ifhost serve` (libmicrohttpd): the business functions under
// /v1/functions and in batches under /v1/batch, /healthz and /metrics, the callers'
// identities from their bearer tokens, one JSON shape for every error, and one
// access-log line per request and per batch item (never a header or a body, so never
// a token). docs/service.md describes the API.
//
// An event loop on a few threads reads and writes every connection: a slow client
// holds no thread. What waits (a worker's answer, the reference data) runs on threads
// of its own while its connection is suspended, so /healthz and /metrics answer while
// every worker is busy. The connection limits, the read and idle timeouts and the
// framing rules are the server's (docs/service.md, "Connections"). Run() and Stop()
// may be called from different threads.
#ifndef IFHEDGE_HOST_HTTP_API_H_
#define IFHEDGE_HOST_HTTP_API_H_

#include <memory>
#include <string>

#include "host/serve_config.h"
#include "host/services.h"
#include "host/worker_pool.h"

namespace ifhost {

class HttpApi {
 public:
  // `config`, `pool` and `log` must outlive the object; `log` may be null.
  HttpApi(const ServeConfig& config, WorkerPool* pool, LogService* log);
  ~HttpApi();
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  // Binds the listening socket; false with *error set when it cannot.
  [[nodiscard]] bool Bind(const ListenAddress& address, std::string* error);
  // The bound port (the system's choice for port 0).
  int port() const;
  // Serves until Stop(); returns once the requests in progress are answered.
  void Run();
  // Stops accepting; /healthz answers 503 "stopping" on connections still open.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ifhost

#endif  // IFHEDGE_HOST_HTTP_API_H_
