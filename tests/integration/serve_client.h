// The HTTP side of the tests of `ifhost serve`: one request to a server on loopback
// (a connection of its own, generous timeouts), the value of a series in its
// /metrics text, a bounded wait, and the error shape every JSON error must have.
#ifndef IFHEDGE_TESTS_INTEGRATION_SERVE_CLIENT_H_
#define IFHEDGE_TESTS_INTEGRATION_SERVE_CLIENT_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

struct HttpReply {
  bool answered = false;  // false: no response came (refused, reset); `error` says why
  std::string error;
  int status = 0;
  std::string body;
  std::string content_type;
  std::string www_authenticate;
  std::string connection;
  std::map<std::string, std::string> headers;  // every header, its name in lower case
};

// `authorization`, when not empty, is the Authorization header's value.
HttpReply HttpGet(int port, const std::string& path, const std::string& authorization = "");
HttpReply HttpPost(int port, const std::string& path, const std::string& body,
                   const std::string& authorization = "",
                   const std::string& content_type = "text/plain");
// The body sent chunked, without a Content-Length.
HttpReply HttpPostChunked(int port, const std::string& path, const std::string& body,
                          const std::string& authorization = "");
// "Bearer TOKEN"
std::string Bearer(const std::string& token);

// The value of the sample `series` (a name with its labels, as the text shows it:
// `ifhost_worker_requests_total{worker="0"}`), or nullopt when it is not there.
std::optional<double> MetricValue(const std::string& metrics, const std::string& series);
// The sum of every sample of the family `name`.
double MetricSum(const std::string& metrics, const std::string& name);

// Polls `condition` until it holds (true) or `limit` passes (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// "" when `body` is {"error": {"code": `code`, "message": a non-empty text}} with
// nothing else; otherwise what is wrong with it.
std::string ErrorShapeProblem(const std::string& body, const std::string& code);

#endif  // IFHEDGE_TESTS_INTEGRATION_SERVE_CLIENT_H_
