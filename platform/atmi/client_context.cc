/*
 * Speaks the client side of the framed protocol over one socket. Join walks the address list,
 * connects, sends the join frame and hands the joined socket to a new context. Call and ACall then
 * number each request and send it through SendLocked, while Call and GetReply take replies through
 * AwaitLocked, which files replies meant for other descriptors in arrived_. Public methods take
 * mutex_ once and the Locked helpers rely on it. Failures of the stream go through BreakLocked,
 * after which the context refuses further work.
 */
#include "atmi/client_context.h"

#include <sys/socket.h>

#include <climits>
#include <utility>

#include "abi/atmi.h"

namespace atmi {
namespace {

constexpr std::string_view kAddressPrefix = "//";

// Returns false so that a caller can record the failure and leave in one statement. It overwrites
// whatever was recorded before.
bool Fail(CallFailure* failure, int error, std::string reason) {
  failure->error = error;
  failure->reason = std::move(reason);
  return false;
}

// Reads the one reply the server sends to a join.
bool ReadJoinReply(int fd, CallFailure* failure) {
  Frame frame;
  const Deadline deadline = DeadlineIn(kJoinTimeout);
  const IoStatus status = ReadFrame(fd, kClientMaxPayload, deadline, kJoinTimeout, deadline, &frame);
  if (status == IoStatus::kBadFrame || status == IoStatus::kTooLong) {
    return Fail(failure, TPEPROTO, std::string("join answer: ") + IoStatusText(status));
  }
  // A listener that takes the connection but does not answer is hung, not starting:
  // the caller can tell it from one that is not there yet and stop asking.
  if (status == IoStatus::kTimeout) {
    return Fail(failure, TPETIME, "join answer: timed out");
  }
  if (status != IoStatus::kOk) {
    return Fail(failure, TPESYSTEM, std::string("join answer: ") + IoStatusText(status));
  }
  JoinReply reply;
  if (frame.header.kind != FrameKind::kJoinReply || !DecodeJoinReply(frame.payload, &reply)) {
    return Fail(failure, TPEPROTO, "join answer: not a join reply");
  }
  // The server's own status becomes the caller's error number unchanged; zero means joined.
  if (reply.status != 0) return Fail(failure, reply.status, "join refused: " + reply.reason);
  return true;
}

}  // namespace

ClientContext::ClientContext(Socket socket, Millis replyTimeout)
    : replyTimeout_(replyTimeout), socket_(std::move(socket)) {}

ClientContext::~ClientContext() { Leave(); }

// Each address that fails overwrites the failure, so after a whole list has failed the caller sees
// the reason for the last one. The failure means something only when null is returned, since a
// success leaves the earlier text in it.
std::unique_ptr<ClientContext> ClientContext::Join(std::string_view addresses,
                                                   const JoinRequest& join,
                                                   Millis replyTimeout,
                                                   CallFailure* failure) {
  // Preset for an empty list, where the loop body never runs.
  Fail(failure, TPEINVAL, "no listener address (WSNADDR=//HOST:PORT)");
  while (!addresses.empty()) {
    const std::size_t comma = addresses.find(',');
    std::string_view one = addresses.substr(0, comma);
    // With "//a:1,//b:2" the first pass takes "//a:1" and leaves "//b:2"; the second finds no
    // comma, takes the rest and leaves an empty view, which ends the loop. An empty entry between
    // two commas fails the prefix check and is passed over.
    addresses = comma == std::string_view::npos ? std::string_view() : addresses.substr(comma + 1);
    if (one.substr(0, kAddressPrefix.size()) != kAddressPrefix) {
      Fail(failure, TPEINVAL, "listener address without //: " + std::string(one));
      continue;
    }
    const std::optional<HostPort> where = ParseHostPort(one.substr(kAddressPrefix.size()));
    if (!where) {
      Fail(failure, TPEINVAL, "listener address not HOST:PORT: " + std::string(one));
      continue;
    }
    Socket socket;
    std::string error;
    if (!ConnectLoopback(*where, kConnectTimeout, &socket, &error)) {
      Fail(failure, TPESYSTEM, error);
      continue;
    }
    const std::string frame = EncodeFrame(FrameKind::kJoin, 0, EncodeJoin(join));
    const IoStatus sent = WriteAll(socket.fd(), frame, DeadlineIn(kJoinTimeout));
    if (sent != IoStatus::kOk) {
      Fail(failure, TPESYSTEM, std::string("join: ") + IoStatusText(sent));
      continue;
    }
    // A refused password ends the attempt: another listener of the list would be
    // asked the same question.
    if (!ReadJoinReply(socket.fd(), failure)) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<ClientContext>(new ClientContext(std::move(socket), replyTimeout));
  }
  return nullptr;
}

// Descriptors run from 1 to INT_MAX, then start at 1 again: after 2147483647 comes 1. They must
// fit the int that ACall returns, and 0 is kept for calls without reply and for "any" in
// AwaitLocked. Numbers still in either container are skipped, or a reply could be matched to the
// wrong call.
uint32_t ClientContext::NextDescriptorLocked() {
  do {
    lastDescriptor_ = lastDescriptor_ >= static_cast<uint32_t>(INT_MAX) ? 1 : lastDescriptor_ + 1;
  } while (outstanding_.count(lastDescriptor_) != 0 || arrived_.count(lastDescriptor_) != 0);
  return lastDescriptor_;
}

// Keeps the first reason for later refusals. Replies that arrived but were not collected are
// dropped together with the outstanding calls.
bool ClientContext::BreakLocked(int error, std::string reason, CallFailure* failure) {
  // Copied here because the last line moves the text into the failure.
  if (broken_.empty()) broken_ = reason;
  socket_.Close();
  outstanding_.clear();
  arrived_.clear();
  return Fail(failure, error, std::move(reason));
}

bool ClientContext::SendLocked(const CallRequest& call, uint32_t descriptor, CallFailure* failure) {
  if (!broken_.empty() || !socket_.valid()) {
    return Fail(failure, TPESYSTEM, "the connection to the listener is gone: " + broken_);
  }
  // A server that has gone away is noticed before the call is sent.
  if (PeerHasClosed(socket_.fd())) {
    return BreakLocked(TPESYSTEM, "the listener closed the connection", failure);
  }
  const std::string frame = EncodeFrame(FrameKind::kCall, descriptor, EncodeCall(call));
  const IoStatus sent = WriteAll(socket_.fd(), frame, DeadlineIn(replyTimeout_));
  // Part of the frame may already be on the stream, so no further frame could follow it in step. A
  // send that runs out of time is therefore final too, and is reported as TPESYSTEM.
  if (sent != IoStatus::kOk) {
    return BreakLocked(TPESYSTEM, std::string("call: ") + IoStatusText(sent), failure);
  }
  return true;
}

bool ClientContext::AwaitLocked(uint32_t descriptor, bool waitForever, uint32_t* got,
                                CallReply* reply, CallFailure* failure) {
  // Set once for the whole wait, so replies to other calls do not extend it.
  const Deadline deadline = waitForever ? Deadline() : DeadlineIn(replyTimeout_);
  for (;;) {
    Frame frame;
    const IoStatus status = ReadFrame(socket_.fd(), kClientMaxPayload, deadline, replyTimeout_,
                                      deadline, &frame);
    if (status == IoStatus::kTimeout) {
      // The reply may still come; the connection cannot tell it from the next one.
      return BreakLocked(TPETIME, "no reply in time", failure);
    }
    if (status == IoStatus::kBadFrame || status == IoStatus::kTooLong) {
      return BreakLocked(TPEPROTO, std::string("reply: ") + IoStatusText(status), failure);
    }
    if (status != IoStatus::kOk) {
      return BreakLocked(TPESYSTEM, std::string("reply: ") + IoStatusText(status), failure);
    }
    CallReply one;
    if (frame.header.kind != FrameKind::kReply || !DecodeCallReply(frame.payload, &one)) {
      return BreakLocked(TPEPROTO, "reply: not a call reply", failure);
    }
    const uint32_t from = frame.header.descriptor;
    // For a synchronous Call the descriptor matches directly, as it was never put in outstanding_;
    // the erase below then does nothing.
    if (from == descriptor || (descriptor == 0 && outstanding_.count(from) != 0)) {
      outstanding_.erase(from);
      *got = from;
      *reply = std::move(one);
      return true;
    }
    if (outstanding_.count(from) == 0) {
      return BreakLocked(TPEPROTO, "reply for a call that was not made", failure);
    }
    // The reply belongs to another asynchronous call. If Call waits for 7 while 5 is outstanding
    // and 5 answers first, 5 moves to arrived_ and reading goes on; GetReply later returns it
    // without touching the socket.
    outstanding_.erase(from);
    arrived_.emplace(from, std::move(one));
  }
}

bool ClientContext::Call(const CallRequest& call, bool waitForever, CallReply* reply,
                         CallFailure* failure) {
  // Held through the send and the whole wait, so other callers, Leave included, queue until the
  // reply or a failure comes.
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t descriptor = NextDescriptorLocked();
  if (!SendLocked(call, descriptor, failure)) return false;
  uint32_t got = 0;
  return AwaitLocked(descriptor, waitForever, &got, reply, failure);
}

int ClientContext::ACall(const CallRequest& call, CallFailure* failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Replies not yet collected count as well: 40 outstanding and 24 arrived make 64, and the next
  // call is refused until GetReply frees a place. Calls without reply take no place.
  if (!call.noReply && outstanding_.size() + arrived_.size() >= kMaxOutstanding) {
    Fail(failure, TPELIMIT, "too many calls without their replies collected");
    return -1;
  }
  const uint32_t descriptor = call.noReply ? 0 : NextDescriptorLocked();
  if (!SendLocked(call, descriptor, failure)) return -1;
  // Only after the send succeeded, so that a refused call leaves no descriptor to wait for.
  if (!call.noReply) outstanding_.insert(descriptor);
  return static_cast<int>(descriptor);
}

bool ClientContext::GetReply(int* descriptor, bool any, bool waitForever, CallReply* reply,
                             CallFailure* failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!broken_.empty() || !socket_.valid()) {
    return Fail(failure, TPESYSTEM, "the connection to the listener is gone: " + broken_);
  }
  if (any) {
    if (!arrived_.empty()) {
      // The lowest descriptor, which need not be the reply that came first.
      const auto first = arrived_.begin();
      *descriptor = static_cast<int>(first->first);
      *reply = std::move(first->second);
      arrived_.erase(first);
      return true;
    }
    // With nothing outstanding no reply can come, and waiting would end in a timeout that breaks
    // the connection.
    if (outstanding_.empty()) return Fail(failure, TPEBADDESC, "no call is waiting for a reply");
    uint32_t got = 0;
    if (!AwaitLocked(0, waitForever, &got, reply, failure)) return false;
    *descriptor = static_cast<int>(got);
    return true;
  }
  // Zero or negative becomes 0, which AwaitLocked would read as "any"; the check below must reject
  // it before that call.
  const uint32_t wanted = *descriptor > 0 ? static_cast<uint32_t>(*descriptor) : 0;
  if (const auto found = arrived_.find(wanted); wanted != 0 && found != arrived_.end()) {
    *reply = std::move(found->second);
    // Frees the place in the limit and lets the number be used again.
    arrived_.erase(found);
    return true;
  }
  if (wanted == 0 || outstanding_.count(wanted) == 0) {
    return Fail(failure, TPEBADDESC, "descriptor " + std::to_string(*descriptor) +
                                         " has no call waiting for a reply");
  }
  uint32_t got = 0;
  return AwaitLocked(wanted, waitForever, &got, reply, failure);
}

// May be called more than once, as the destructor calls it again: with the socket closed, only the
// unset reason is left to fill in.
void ClientContext::Leave() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (socket_.valid() && broken_.empty()) {
    // Best effort: the server also notices the closed connection.
    static_cast<void>(WriteAll(socket_.fd(), EncodeFrame(FrameKind::kLeave, 0, {}),
                               DeadlineIn(Millis(1000))));
  }
  if (socket_.valid()) ::shutdown(socket_.fd(), SHUT_RDWR);
  socket_.Close();
  // Makes later calls fail with a reason, while one recorded by an earlier break is kept.
  if (broken_.empty()) broken_ = "left";
}

}  // namespace atmi
