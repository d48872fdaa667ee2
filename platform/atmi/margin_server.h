// The listener of ifmargind: accepts clients on a loopback socket, serves each on a
// thread of its own (join with the application password, then calls until the
// client leaves) and stops cleanly when told to.
//
// Nothing a client does reaches beyond its own connection: a first frame that is
// not a join, a wrong password, bytes of another protocol, a frame longer than the
// limit, or a frame that stalls half-way (or a handshake that takes too long) ends
// that connection only, after at most the timeout. Connections beyond the limit
// are closed at once. A call runs its service on the connection's thread; a slow
// database delays the callers waiting for a session, never the reading of other
// clients' frames.
//
// Run() is called once, from one thread; the log is shared by every connection.
#ifndef IFHEDGE_ATMI_MARGIN_SERVER_H_
#define IFHEDGE_ATMI_MARGIN_SERVER_H_

#include <atomic>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "atmi/margin_service.h"
#include "atmi/socket_io.h"

namespace ifmargind {

// Writes timestamped lines to a stream, one whole line at a time; any thread. Control
// characters of a line are written as "?", so that no client text can forge a line.
class ServerLog {
 public:
  explicit ServerLog(std::FILE* out) : out_(out) {}
  void Line(std::string_view text);

 private:
  std::mutex mutex_;
  std::FILE* out_;  // guarded by mutex_
};

using Service = std::function<ServiceOutcome(std::string_view body)>;

struct ServerOptions {
  std::string password;            // the application password tpinit must present
  uint32_t maxFrameBytes = 65536;  // the longest payload a client may send
  int maxClients = 64;
  atmi::Millis handshakeTimeout{10000};  // connect to a completed join
  atmi::Millis ioTimeout{10000};         // the first byte of a frame to its last
  atmi::Millis idleTimeout{0};           // between calls; 0: no limit
};

class MarginServer {
 public:
  MarginServer(ServerOptions options, atmi::Socket listener, std::map<std::string, Service> services,
               ServerLog* log);
  ~MarginServer();
  MarginServer(const MarginServer&) = delete;
  MarginServer& operator=(const MarginServer&) = delete;

  // Serves until `stopFd` becomes readable; then stops accepting, ends every
  // connection (a call in progress finishes first) and waits for their threads.
  void Run(int stopFd);

 private:
  struct Connection {
    atmi::Socket socket;
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve(Connection* connection);
  // False when the client did not join; the reason is logged.
  bool Handshake(Connection* connection);
  // Runs one call and writes its reply; false when the connection must end.
  bool Answer(Connection* connection, const atmi::Frame& frame);
  void Accept();
  // Joins the threads of connections that have ended.
  void Reap();

  const ServerOptions options_;
  atmi::Socket listener_;
  const std::map<std::string, Service> services_;
  ServerLog* const log_;

  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by mutex_
};

// True when the two texts are equal; the time taken does not depend on what they hold.
[[nodiscard]] bool SamePassword(std::string_view given, std::string_view expected);

}  // namespace ifmargind

#endif  // IFHEDGE_ATMI_MARGIN_SERVER_H_
