/*
 * Sends single HTTP requests to a loopback port and checks what comes back. Each request function
 * builds a fresh client, adds the optional authorization header and flattens the library's result
 * into a plain struct, so a transport failure becomes data instead of an exception. The remaining
 * helpers are independent of the connection: they scan metrics text line by line, poll a
 * condition, and validate a JSON error body.
 */
#include "serve_client.h"

#include <httplib.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace {

// Long enough for any request of the tests on a loaded machine; a hang still ends.
constexpr time_t kTimeoutSeconds = 120;

httplib::Client Connect(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(kTimeoutSeconds, 0);
  client.set_read_timeout(kTimeoutSeconds, 0);
  client.set_write_timeout(kTimeoutSeconds, 0);
  client.set_tcp_nodelay(true);  // the body leaves with the headers, as curl sends it
  return client;
}

httplib::Headers Headers(const std::string& authorization) {
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  return headers;
}

HttpReply Reply(const httplib::Result& result) {
  HttpReply reply;
  // Without a response only `error` is filled: `answered` stays false and `status` stays 0, so
  // callers can tell a lost connection from an HTTP error status.
  if (!result) {
    reply.error = httplib::to_string(result.error());
    return reply;
  }
  reply.answered = true;
  reply.status = result->status;
  reply.body = result->body;
  reply.content_type = result->get_header_value("Content-Type");
  reply.www_authenticate = result->get_header_value("WWW-Authenticate");
  reply.connection = result->get_header_value("Connection");
  // A header name that occurs more than once keeps only the last value visited, since each
  // assignment overwrites the one before.
  for (const auto& [name, value] : result->headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[lower] = value;
  }
  return reply;
}

}  // namespace

HttpReply HttpGet(int port, const std::string& path, const std::string& authorization) {
  httplib::Client client = Connect(port);
  return Reply(client.Get(path, Headers(authorization)));
}

HttpReply HttpPost(int port, const std::string& path, const std::string& body,
                   const std::string& authorization, const std::string& content_type) {
  httplib::Client client = Connect(port);
  return Reply(client.Post(path, Headers(authorization), body, content_type));
}

HttpReply HttpPostChunked(int port, const std::string& path, const std::string& body,
                          const std::string& authorization) {
  httplib::Client client = Connect(port);
  static constexpr size_t kChunk = 1000;
  return Reply(client.Post(
      path, Headers(authorization),
      [&body](size_t offset, httplib::DataSink& sink) {
        // The library calls this repeatedly with the bytes sent so far. A body of 2500 bytes goes
        // out as 1000, 1000 and 500; the call at offset 2500 then ends the stream. An empty body
        // ends at the first call.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        const size_t n = std::min(kChunk, body.size() - offset);
        return sink.write(body.data() + offset, n);
      },
      "text/plain"));
}

std::string Bearer(const std::string& token) { return "Bearer " + token; }

std::optional<double> MetricValue(const std::string& metrics, const std::string& series) {
  std::istringstream in(metrics);
  for (std::string line; std::getline(in, line);) {
    // The space must follow directly, so `a_total` matches neither `a_total_x 5` nor
    // `a_total{worker="0"} 5`.
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ') {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return std::nullopt;
}

double MetricSum(const std::string& metrics, const std::string& name) {
  std::istringstream in(metrics);
  double sum = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size()) continue;
    const char next = line[name.size()];
    // For `a`, the lines `a{w="0"} 3` and `a{w="1"} 4` add up to 7, while `ab 9` is skipped
    // because `b` follows the name. With no match the sum is 0.
    if (next != ' ' && next != '{') continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ErrorShapeProblem(const std::string& body, const std::string& code) {
  // With exceptions off, malformed text yields a discarded value, which the next check reports.
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return "not JSON: " + body;
  if (!json.is_object() || json.size() != 1 || !json.contains("error")) {
    return "not {\"error\": …}: " + body;
  }
  // Indexing a const object needs an existing key, hence the `contains` checks first.
  const nlohmann::json& error = json["error"];
  if (!error.is_object() || error.size() != 2 || !error.contains("code") ||
      !error.contains("message")) {
    return "the error is not {code, message}: " + body;
  }
  if (error["code"] != code) return "code is not " + code + ": " + body;
  if (!error["message"].is_string() || error["message"].get<std::string>().empty()) {
    return "no message: " + body;
  }
  return "";
}
