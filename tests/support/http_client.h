// A small HTTP/1.1 client for the tests and benchmarks of `ifhost serve`: one TCP
// connection to a loopback port, requests sent on it one after another while the
// server keeps it open (a new connection when it closed), answers read by their
// Content-Length, their chunked framing or the end of the connection; and raw bytes,
// for the tests that send what no well-behaved client would. Every wait is bounded.
// One object per thread.
//
// When IFHEDGE_HTTP_RECORD names a folder, every exchange Request completes (an answer
// came) is appended to http-PID.jsonl there, one JSON object a line: the test (its
// --gtest_filter), method, path, the request's Content-Type, Accept and body (null
// when over 64 KiB), the status, the answer's Content-Type and body. The OpenAPI tests
// check every answer against the service's document. Raw bytes are not recorded.
#ifndef IFHEDGE_TESTS_SUPPORT_HTTP_CLIENT_H_
#define IFHEDGE_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpResponse {
  bool answered = false;  // false: no answer came (refused, reset, timed out); `error` says why
  std::string error;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; a repeated one keeps its last
  std::string body;

  // The header's value, "" when there is none (`name` in lower case).
  std::string Header(const std::string& name) const;
};

class HttpConnection {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit HttpConnection(int port, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // One request and its answer, on the open connection or a new one. `chunked` sends
  // the body in chunks of 1,000 bytes without a Content-Length. A connection the
  // server closed before it answered is not tried again: the answer says so.
  HttpResponse Request(const std::string& method, const std::string& path,
                       const Headers& headers = {}, const std::string& body = "",
                       bool chunked = false);

  // Opens the connection when it is not open: false with `error` set when it cannot.
  bool Connect(std::string* error = nullptr);
  // Sends bytes as they are; false when the connection cannot take them.
  bool SendRaw(std::string_view bytes);
  // Reads one answer off the connection (after SendRaw).
  HttpResponse ReadResponse(bool head = false);
  // Whether the server ends the connection within the timeout (reading and dropping
  // whatever else comes first).
  bool ServerCloses();
  void Close();
  // Open, and not ended by the server's last answer ("Connection: close").
  bool connected() const { return fd_ >= 0 && !closing_; }

 private:
  // Reads until `buffer_` holds at least `size` bytes; false at the end or on timeout.
  bool Fill(size_t size, std::string* error);
  // Reads until `buffer_` holds `delimiter`; its position, or npos.
  size_t FillUntil(std::string_view delimiter, std::string* error);

  int port_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  std::string buffer_;  // bytes read and not yet taken by an answer
  bool peer_closed_ = false;
  bool closing_ = false;  // the last answer said the server closes the connection
};

#endif  // IFHEDGE_TESTS_SUPPORT_HTTP_CLIENT_H_
