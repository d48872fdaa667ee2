/*
 * Accepts clients and serves each on its own thread. Run polls the listener and the stop
 * descriptor; Accept turns a waiting client into a Connection whose thread runs Serve, which does
 * the Handshake and then one Answer per call frame until the client leaves or something fails. The
 * connection list is shared under mutex_ by the accepting thread and the ending ones, and a
 * connection thread sets its done flag last so that Reap can join it. Options and services are
 * const after construction, so the threads read them without a lock.
 */
#include "atmi/margin_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "abi/atmi.h"

namespace ifmargind {
namespace {

using atmi::Deadline;
using atmi::DeadlineIn;
using atmi::Frame;
using atmi::FrameKind;
using atmi::IoStatus;

// How often the accepting loop looks for ended connections while nothing happens.
constexpr int kReapIntervalMs = 1000;
// The pause after the system refused a descriptor, so that a full table is not polled
// in a tight loop.
constexpr useconds_t kNoDescriptorPauseUs = 100'000;
// Every password comparison reads this many bytes of each side: more than a join
// field can hold.
constexpr std::size_t kComparedBytes = 256;

std::string StatusName(int status) { return status == 0 ? "ok" : atmi::ErrorName(status); }

}  // namespace

void ServerLog::Line(std::string_view text) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[32];
  const std::size_t size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(stamp, size);
  char millis[24];
  // Whole milliseconds padded to three digits: 7300000 ns gives 7 and prints as ".007 ".
  std::snprintf(millis, sizeof millis, ".%03ld ", now.tv_nsec / 1'000'000);
  line += millis;
  for (const char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare
    // as negative and be replaced too.
    line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  }
  line.push_back('\n');
  // The line is complete before the lock is taken, so threads wait for one another only during the
  // write and flush.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

bool SamePassword(std::string_view given, std::string_view expected) {
  // Every byte of both fields is read whatever they hold: no early exit that would
  // tell a caller how much of a guess was right.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < kComparedBytes; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    // Differences accumulate and are never cleared, so one unequal byte is enough. The shorter
    // text is padded with zeros, which is why the sizes are compared separately: "ab" and "ab"
    // plus a zero byte differ only in size.
    difference |= static_cast<unsigned>(a ^ b);
  }
  // Bytes past kComparedBytes are never looked at, so two 300-byte texts differing only at byte
  // 280 would leave difference at 0; the size test refuses them.
  return given.size() <= kComparedBytes && difference == 0;
}

MarginServer::MarginServer(ServerOptions options, atmi::Socket listener,
                           std::map<std::string, Service> services, ServerLog* log)
    : options_(std::move(options)),
      listener_(std::move(listener)),
      services_(std::move(services)),
      log_(log) {}

// Run empties the list before it returns, so this matters when Run was not called or did not
// finish: destroying a std::thread that is still joinable would terminate the process.
MarginServer::~MarginServer() {
  for (const auto& c : connections_) {
    if (c->thread.joinable()) c->thread.join();
  }
}

bool MarginServer::Handshake(Connection* c) {
  const int fd = c->socket.fd();
  // One deadline covers the whole handshake read. It is passed both where Serve passes its idle
  // limit and as the final limit, which Serve leaves unset, so sending slowly gains a client no
  // extra time.
  const Deadline hard = DeadlineIn(options_.handshakeTimeout);
  Frame frame;
  const IoStatus read = atmi::ReadFrame(fd, options_.maxFrameBytes, hard, options_.ioTimeout, hard,
                                        &frame);
  if (read != IoStatus::kOk) {
    log_->Line("drop peer=" + c->peer + " reason=before joining: " + atmi::IoStatusText(read));
    return false;
  }
  atmi::JoinRequest join;
  if (frame.header.kind != FrameKind::kJoin || !atmi::DecodeJoin(frame.payload, &join)) {
    ::explicit_bzero(frame.payload.data(), frame.payload.size());
    log_->Line("drop peer=" + c->peer + " reason=the first frame is not a join");
    return false;
  }
  // Compared before the wipes below, which clear both the decoded password and the raw frame;
  // afterwards only this flag is needed. explicit_bzero is used because a compiler may drop a
  // plain memset of memory that is not read again.
  const bool accepted = SamePassword(join.password, options_.password);
  ::explicit_bzero(join.password.data(), join.password.size());
  ::explicit_bzero(frame.payload.data(), frame.payload.size());
  atmi::JoinReply reply;
  if (!accepted) {
    reply.status = TPEPERM;
    reply.reason = "wrong application password";
  }
  // Logged before the reply, as a call is: whoever reads the log after the answer
  // finds the line there.
  log_->Line("join peer=" + c->peer + " user=" + join.user + " client=" + join.client +
             " status=" + StatusName(reply.status));
  // A refused client gets its answer too, so it can tell TPEPERM from a broken connection.
  const IoStatus sent = atmi::WriteAll(
      fd, atmi::EncodeFrame(FrameKind::kJoinReply, 0, atmi::EncodeJoinReply(reply)),
      DeadlineIn(options_.ioTimeout));
  // An accepted client whose answer could not be written is not served either, as it cannot know
  // that it joined.
  return accepted && sent == IoStatus::kOk;
}

bool MarginServer::Answer(Connection* c, const Frame& frame) {
  atmi::CallRequest call;
  if (!atmi::DecodeCall(frame.payload, &call)) {
    log_->Line("drop peer=" + c->peer + " reason=a call frame that cannot be read");
    return false;
  }
  const auto start = atmi::Clock::now();
  atmi::CallReply reply;
  ServiceOutcome outcome;
  const auto found = services_.find(call.service);
  // An unknown service or a wrong buffer type is an answer, not a broken connection: the status
  // goes back and the client may call again.
  if (found == services_.end()) {
    reply.status = TPENOENT;
    outcome.reason = "no such service";
  } else if (call.kind == atmi::BufferKind::kBytes) {
    reply.status = TPEITYPE;
    outcome.reason = "the service takes a STRING buffer";
  } else {
    // An exception leaving a thread's function would terminate the whole process, so a failing
    // service is turned into a TPESVCERR reply for this one call.
    try {
      outcome = found->second(call.data);
      reply.status = outcome.status;
      reply.kind = atmi::BufferKind::kString;
      reply.data = outcome.data;
    } catch (const std::exception& e) {
      reply.status = TPESVCERR;
      outcome.reason = std::string("the service failed: ") + e.what();
    }
  }
  // Covers the lookup and the service, including any wait inside it, but not reading the frame or
  // writing the reply.
  const double ms =
      std::chrono::duration<double, std::milli>(atmi::Clock::now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.3f", ms);
  std::string line = "call peer=" + c->peer + " service=" + call.service +
                     " asset=" + outcome.assetUnit + " status=" + StatusName(reply.status) +
                     " ms=" + elapsed;
  if (!outcome.reason.empty()) line += " reason=" + outcome.reason;
  log_->Line(line);
  // The client hears nothing about such a call, not even a failure; the log line above is the only
  // trace.
  if (call.noReply) return true;
  // Echoes the descriptor of the request, by which the client matches replies to its outstanding
  // calls.
  const IoStatus sent = atmi::WriteAll(
      c->socket.fd(),
      atmi::EncodeFrame(FrameKind::kReply, frame.header.descriptor, atmi::EncodeCallReply(reply)),
      DeadlineIn(options_.ioTimeout));
  if (sent != IoStatus::kOk) {
    log_->Line("drop peer=" + c->peer + " reason=reply: " + atmi::IoStatusText(sent));
    return false;
  }
  return true;
}

void MarginServer::Serve(Connection* c) {
  if (Handshake(c)) {
    for (;;) {
      // Computed anew each round, so the limit applies to each pause between calls and not to the
      // whole association.
      const Deadline idle = options_.idleTimeout.count() > 0 ? DeadlineIn(options_.idleTimeout)
                                                             : Deadline();
      Frame frame;
      const IoStatus read = atmi::ReadFrame(c->socket.fd(), options_.maxFrameBytes, idle,
                                            options_.ioTimeout, Deadline(), &frame);
      if (read == IoStatus::kClosed) {
        log_->Line("leave peer=" + c->peer + " reason=connection closed");
        break;
      }
      if (read != IoStatus::kOk) {
        log_->Line("drop peer=" + c->peer + " reason=" + atmi::IoStatusText(read));
        break;
      }
      if (frame.header.kind == FrameKind::kLeave) {
        log_->Line("leave peer=" + c->peer);
        break;
      }
      if (frame.header.kind != FrameKind::kCall) {
        log_->Line("drop peer=" + c->peer + " reason=a frame that is not a call");
        break;
      }
      // Calls of one client run one after another here; the next frame is not read until this
      // reply is written.
      if (!Answer(c, frame)) break;
    }
  }
  {
    // Run shuts down sockets of this list under the same mutex. Without the lock it could act on a
    // descriptor just closed here, whose number the system may already have given to something
    // else.
    const std::lock_guard<std::mutex> lock(mutex_);
    ::shutdown(c->socket.fd(), SHUT_RDWR);
    c->socket.Close();
  }
  // Must stay after the locked block. Reap joins finished threads while holding mutex_, so a
  // thread that set done first and then waited for the mutex would deadlock with it.
  c->done = true;
}

// Takes every waiting client until accept4 has none left, which relies on a listener that does not
// block.
void MarginServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log_->Line(std::string("accept: ") + std::strerror(errno));
        ::usleep(kNoDescriptorPauseUs);
      }
      return;
    }
    atmi::Socket socket(fd);
    const std::string peer = atmi::PeerName(fd);
    const int one = 1;
    // Sends small replies at once instead of letting TCP hold them back to merge them; a failure
    // costs only speed, so it is ignored.
    static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
    // Held until the connection is in the list. The new thread may already run, but needs this
    // mutex only when it ends, so it cannot finish before it is listed.
    const std::lock_guard<std::mutex> lock(mutex_);
    int live = 0;
    // Ended connections not yet reaped do not count: with a limit of 64, 64 live ones refuse the
    // next client, while 63 live and 5 ended ones admit it.
    for (const auto& c : connections_) live += c->done ? 0 : 1;
    if (live >= options_.maxClients) {
      log_->Line("refuse peer=" + peer + " reason=" + std::to_string(live) +
                 " clients connected (--max-clients)");
      continue;  // the socket closes
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    connection->peer = peer;
    // Stays valid after the unique_ptr moves into the list, since the object itself does not move.
    Connection* raw = connection.get();
    try {
      raw->thread = std::thread(&MarginServer::Serve, this, raw);
    } catch (const std::system_error& e) {
      log_->Line("refuse peer=" + peer + " reason=no thread: " + e.what());
      continue;
    }
    connections_.push_back(std::move(connection));
  }
}

void MarginServer::Reap() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();  // it has ended its work; only its return is left
    it = connections_.erase(it);
  }
}

void MarginServer::Run(int stopFd) {
  for (;;) {
    pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    // The timeout makes the loop come round without any event, so ended threads are joined even
    // when no new client arrives. An interrupted poll just goes on to Reap and tries again.
    const int n = ::poll(fds, 2, kReapIntervalMs);
    if (n < 0 && errno != EINTR) {
      log_->Line(std::string("poll: ") + std::strerror(errno));
      break;
    }
    // Tested before the listener, so a stop request wins over waiting clients. The descriptor is
    // not read and stays readable.
    if (n > 0 && fds[1].revents != 0) break;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) Accept();
    Reap();
  }
  listener_.Close();
  std::list<std::unique_ptr<Connection>> ending;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : connections_) {
      // Wakes threads blocked on their sockets, whose reads then end. A thread inside a service is
      // not interrupted; it notices after the service returns. Sockets already closed by their
      // thread are skipped.
      if (c->socket.valid()) ::shutdown(c->socket.fd(), SHUT_RDWR);
    }
    // Moves the list out so that the joins below run without the mutex, which each ending thread
    // still needs to close its socket.
    ending.swap(connections_);
  }
  for (const auto& c : ending) {
    if (c->thread.joinable()) c->thread.join();
  }
}

}  // namespace ifmargind
