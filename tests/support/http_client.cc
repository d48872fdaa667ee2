/*
 * Runs HTTP/1.1 exchanges over one blocking loopback socket. Request opens or reuses the
 * connection, writes the whole request and hands over to ReadResponse, which cuts the answer out
 * of buffer_; Fill tops that buffer up from the socket under a deadline. Bytes read past the end
 * of one answer stay in buffer_ for the next. The flags peer_closed_ and closing_ outlive an
 * answer, and the next Request turns them into a fresh connection. Answered requests pass through
 * Record on the way out.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char holding a
  // byte above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// A request body larger than this is recorded by its size only.
constexpr size_t kRecordedRequestBytes = size_t{64} << 10;

// Only the key is lowered, so `name` must already be in lower case. The first match wins when a
// header is given twice.
std::string HeaderOf(const HttpConnection::Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (Lower(key) == name) return value;
  }
  return "";
}

// The test this process runs, as CTest names it to GoogleTest ("" when none).
std::string TestName() {
  // The kernel separates the arguments here with NUL bytes, so the loop below cuts at '\0'. The
  // arguments "t" and "--gtest_filter=A.B" give "A.B".
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr std::string_view kFilter = "--gtest_filter=";
  for (size_t at = 0; at < line.size();) {
    const size_t end = line.find('\0', at);
    const std::string_view arg = std::string_view(line).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (arg.substr(0, kFilter.size()) == kFilter) return std::string(arg.substr(kFilter.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// One line a completed exchange, when IFHEDGE_HTTP_RECORD names a folder; threads of
// the process share the file.
void Record(const std::string& method, const std::string& path, const HttpConnection::Headers& headers,
            const std::string& body, const HttpResponse& response) {
  // Read once for the whole process: a change to the environment after the first exchange has no
  // effect.
  static const char* const folder = std::getenv("IFHEDGE_HTTP_RECORD");
  if (folder == nullptr || *folder == '\0') return;
  static std::mutex mutex;
  static const std::string test = TestName();
  nlohmann::json line = {{"test", test},
                         {"method", method},
                         {"path", path},
                         {"request_content_type", HeaderOf(headers, "content-type")},
                         {"accept", HeaderOf(headers, "accept")},
                         {"request_body", body.size() <= kRecordedRequestBytes ? nlohmann::json(body) : nlohmann::json()},
                         {"status", response.status},
                         {"content_type", response.Header("content-type")},
                         {"body", response.body}};
  // Indent -1 keeps the object on one line, since newlines inside strings are escaped. The replace
  // handler puts U+FFFD in place of bytes that are not UTF-8, such as a GBK body, where the
  // default handler would throw.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  static const int made = ::mkdir(folder, 0755);  // the first test to record makes the folder
  static_cast<void>(made);
  // Opened once and kept open, so a failed open turns recording off for the rest of the process.
  // The flush after each line keeps the record complete even if the process is killed later.
  static FILE* const file = std::fopen((std::string(folder) + "/http-" + std::to_string(::getpid()) + ".jsonl").c_str(), "a");
  if (file == nullptr) return;  // a test without its record still tests
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

HttpConnection::HttpConnection(int port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout) {}

HttpConnection::~HttpConnection() { Close(); }

void HttpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Leftover bytes and flags belong to the old connection; kept, they would be read as the start
  // of the next one's answer.
  buffer_.clear();
  peer_closed_ = false;
  closing_ = false;
}

bool HttpConnection::Connect(std::string* error) {
  if (fd_ >= 0) return true;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    if (error != nullptr) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // The text is built before Close, because close() may change errno.
    if (error != nullptr) *error = std::string("connect: ") + std::strerror(errno);
    Close();
    return false;
  }
  const int on = 1;
  // Headers and body leave at once, as curl and browsers send them.
  static_cast<void>(::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)));
  return true;
}

bool HttpConnection::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return; SIGPIPE would end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// `size` is the total wanted in buffer_, not an addition: callers pass buffer_.size() + 1 to wait
// for any new byte. The deadline covers one call, so a caller that loops over Fill gets a new
// timeout after each successful read.
bool HttpConnection::Fill(size_t size, std::string* error) {
  const auto end = Clock::now() + timeout_;
  char chunk[65536];
  while (buffer_.size() < size) {
    if (peer_closed_) {
      *error = "the server closed the connection";
      return false;
    }
    // Rounded down to whole milliseconds: with 0.4 ms left the count is 0 and the wait ends here,
    // instead of polling with a zero timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      *error = "no answer within the timeout";
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline decides
    const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("recv: ") + std::strerror(errno);
      peer_closed_ = true;
      return false;
    }
    if (got == 0) {
      peer_closed_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

size_t HttpConnection::FillUntil(std::string_view delimiter, std::string* error) {
  for (;;) {
    // The search starts from the front each time, so a delimiter split between two reads is still
    // found.
    const size_t at = buffer_.find(delimiter);
    if (at != std::string::npos) return at;
    if (!Fill(buffer_.size() + 1, error)) return std::string::npos;
  }
}

HttpResponse HttpConnection::ReadResponse(bool head) {
  HttpResponse response;
  const size_t head_end = FillUntil("\r\n\r\n", &response.error);
  if (head_end == std::string::npos) return response;
  const std::string block = buffer_.substr(0, head_end);
  buffer_.erase(0, head_end + 4);
  const size_t line_end = block.find("\r\n");
  const std::string status_line = block.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters long and its status code starts at index 9, so the size check
  // keeps the offset below inside the string.
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
    response.error = "not a status line: " + status_line;
    return response;
  }
  response.status = std::atoi(status_line.c_str() + 9);
  // `at` stands on the line break before a header, hence the + 2. For "HTTP/1.1 200 OK\r\nA: b" it
  // starts at 15, the line is taken from 17, and `next` is npos, which ends the loop.
  for (size_t at = line_end; at != std::string::npos && at < block.size();) {
    const size_t next = block.find("\r\n", at + 2);
    const std::string line = block.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    at = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    response.headers[Lower(line.substr(0, colon))] = Trimmed(std::string_view(line).substr(colon + 1));
  }
  // These answers end at the blank line whatever their headers say. A HEAD answer may carry the
  // Content-Length of a body that is not sent, and waiting for it would run into the timeout.
  const bool no_body = head || response.status == 204 || response.status == 304 ||
                       (response.status >= 100 && response.status < 200);
  if (no_body) {
    response.answered = true;
  } else if (Lower(response.Header("transfer-encoding")) == "chunked") {
    for (;;) {
      const size_t size_end = FillUntil("\r\n", &response.error);
      if (size_end == std::string::npos) return response;
      // The size is hexadecimal, and parsing stops at the first other character, so a chunk
      // extension is ignored. "3e8" gives 1000, and Fill then waits for 1002 bytes: the data and
      // its line break.
      const size_t size = std::strtoul(buffer_.substr(0, size_end).c_str(), nullptr, 16);
      buffer_.erase(0, size_end + 2);
      if (!Fill(size + 2, &response.error)) return response;
      response.body.append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
      if (size == 0) break;  // no trailers from this server
    }
    response.answered = true;
  } else if (const std::string length = response.Header("content-length"); !length.empty()) {
    const size_t size = std::strtoull(length.c_str(), nullptr, 10);
    if (!Fill(size, &response.error)) return response;
    response.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
    response.answered = true;
  } else {
    std::string ignored;  // the body ends with the connection
    while (Fill(buffer_.size() + 1, &ignored)) {
    }
    response.body = std::move(buffer_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    buffer_.clear();
    response.answered = true;
  }
  // The server ends the connection after this answer: the next request opens another.
  if (Lower(response.Header("connection")) == "close") closing_ = true;
  return response;
}

bool HttpConnection::ServerCloses() {
  std::string ignored;
  while (Fill(buffer_.size() + 1, &ignored)) buffer_.clear();
  // Fill also fails on a timeout, which leaves the flag false. A receive error sets it, so a reset
  // counts as closing too.
  return peer_closed_;
}

HttpResponse HttpConnection::Request(const std::string& method, const std::string& path,
                                     const Headers& headers, const std::string& body,
                                     bool chunked) {
  HttpResponse response;
  if (fd_ >= 0 && buffer_.empty()) {
    // A kept connection the server has ended since (its idle timeout) reads as the end.
    char byte;
    // The peek takes nothing off the socket. It returns 0 only at the end of the stream; an idle
    // open connection gives -1 and is kept.
    if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) peer_closed_ = true;
  }
  if (peer_closed_ || closing_) Close();  // the server ended the last one: a new connection
  if (!Connect(&response.error)) return response;
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (chunked) {
    request += "Transfer-Encoding: chunked\r\n\r\n";
    static constexpr size_t kChunk = 1000;
    for (size_t at = 0; at < body.size(); at += kChunk) {
      // A body of 2,500 bytes goes out as 1000, 1000 and 500, with the size lines "3e8", "3e8" and
      // "1f4". An empty body sends just the closing zero chunk.
      const size_t n = std::min(kChunk, body.size() - at);
      char size[32];
      std::snprintf(size, sizeof(size), "%zx\r\n", n);
      request += size;
      request.append(body, at, n);
      request += "\r\n";
    }
    request += "0\r\n\r\n";
  } else {
    // An empty POST still states a length of 0, while other methods without a body send no length
    // at all.
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
  }
  if (!SendRaw(request)) {
    // A server that closed while the request went out may still have answered it.
    HttpResponse early = ReadResponse(method == "HEAD");
    if (early.answered) {
      Record(method, path, headers, body, early);
      return early;
    }
    response.error = "the request could not be sent";
    Close();
    return response;
  }
  response = ReadResponse(method == "HEAD");
  if (response.answered) {
    Record(method, path, headers, body, response);
  } else {
    // After a failed read the stream position is unknown: a late or half-read answer would
    // otherwise be taken for the next request's.
    Close();
  }
  return response;
}
