/*
 * Wraps single HTTP exchanges and checks on their text for the integration tests. Each sender
 * opens its own HttpConnection, builds its headers with Headers and has Reply copy the response
 * into a plain HttpReply. The metric readers and ErrorShapeProblem work on body text already
 * fetched, so they need no server, and no state is kept between calls.
 */
#include "serve_client.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/http_client.h"

namespace {

// An empty argument leaves its header out altogether rather than sending it with an empty value.
HttpConnection::Headers Headers(const std::string& authorization, const std::string& content_type = "") {
  HttpConnection::Headers headers;
  if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
  if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
  return headers;
}

HttpReply Reply(const HttpResponse& response) {
  HttpReply reply;
  reply.answered = response.answered;
  reply.error = response.error;
  // Without an answer only `answered` and `error` are filled; status stays 0, so a comparison with
  // an expected status fails.
  if (!response.answered) return reply;
  reply.status = response.status;
  reply.body = response.body;
  reply.content_type = response.Header("content-type");
  reply.www_authenticate = response.Header("www-authenticate");
  reply.connection = response.Header("connection");
  reply.headers = response.headers;
  return reply;
}

}  // namespace

// Each on a connection of its own, with the client's generous timeout: long enough for
// any request of the tests on a loaded machine, and a hang still ends.
HttpReply HttpGet(int port, const std::string& path, const std::string& authorization) {
  HttpConnection http(port);
  return Reply(http.Request("GET", path, Headers(authorization)));
}

HttpReply HttpPost(int port, const std::string& path, const std::string& body,
                   const std::string& authorization, const std::string& content_type) {
  HttpConnection http(port);
  return Reply(http.Request("POST", path, Headers(authorization, content_type), body));
}

HttpReply HttpPostChunked(int port, const std::string& path, const std::string& body,
                          const std::string& authorization) {
  HttpConnection http(port);
  return Reply(http.Request("POST", path, Headers(authorization, "text/plain"), body, /*chunked=*/true));
}

std::string Bearer(const std::string& token) { return "Bearer " + token; }

std::optional<double> MetricValue(const std::string& metrics, const std::string& series) {
  std::istringstream in(metrics);
  for (std::string line; std::getline(in, line);) {
    // The length test guards the index after it. The space demanded there makes the match exact:
    // `a_total` takes "a_total 3" but neither "a_total_x 3" nor "a_total{k="v"} 3".
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ') {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return std::nullopt;
}

// A family with no samples sums to 0, so unlike MetricValue this cannot tell absent from zero.
double MetricSum(const std::string& metrics, const std::string& name) {
  std::istringstream in(metrics);
  double sum = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size()) continue;
    const char next = line[name.size()];
    // A space or a brace ends the name: for `a`, the lines "a 1", "a{k="x y"} 2" and "a_b 4" sum
    // to 3.
    if (next != ' ' && next != '{') continue;
    // Taken after the last space, since a label's value may hold spaces itself.
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit; a
  // slow call can overrun the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ErrorShapeProblem(const std::string& body, const std::string& code) {
  // With exceptions off, bad JSON comes back as a discarded value.
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return "not JSON: " + body;
  if (!json.is_object() || json.size() != 1 || !json.contains("error")) {
    return "not {\"error\": …}: " + body;
  }
  // Indexing a const object needs the key to exist, which the check above ensures.
  const nlohmann::json& error = json["error"];
  if (!error.is_object() || error.size() != 2 || !error.contains("code") ||
      !error.contains("message")) {
    return "the error is not {code, message}: " + body;
  }
  if (error["code"] != code) return "code is not " + code + ": " + body;
  // The type is tested first because get<std::string>() throws on anything but a string.
  if (!error["message"].is_string() || error["message"].get<std::string>().empty()) {
    return "no message: " + body;
  }
  return "";
}
