// The frames between `ifhost serve` and its workers: what each payload carries,
// payloads cut short or padded, and frames over a real socketpair, whole, large,
// broken off, of an unknown type or past their deadline.
#include "host/worker_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ifhost {
namespace {

using std::chrono::milliseconds;

// One record with a text, an int and a real field, so a round trip passes through each of these
// three value kinds. The values have to follow the order and the types of the fields.
Message SampleMessage() {
  RecordSet set;
  set.name = "records";
  set.fields = {{"in_param", kTextField, 6, 0}, {"corporationId", kIntField, 4, 0},
                {"rate", kRealField, 8, 0}};
  // The length 6 is four ASCII bytes plus D5 FD, which is not valid UTF-8: text has to cross as
  // raw bytes.
  set.records = {{std::string("<a/>\xD5\xFD", 6), int32_t{7}, 0.12}};
  return Message{{set}};
}

class SocketPair {
 public:
  // If socketpair fails, the check reports it and the descriptors normally stay -1, which Close
  // skips.
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    CloseServer();
    CloseWorker();
  }
  int server() const { return fds_[0]; }
  int worker() const { return fds_[1]; }
  void CloseServer() { Close(0); }
  void CloseWorker() { Close(1); }

 private:
  void Close(int i) {
    // Setting the slot to -1 makes a second close harmless. Tests close one end early and the
    // destructor closes both; without this it could close a descriptor number that had been given
    // out again.
    if (fds_[i] >= 0) close(fds_[i]);
    fds_[i] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST(WorkerProtocol, PayloadsCarryWhatWasPutIn) {
  Hello hello{4242, "", -1, "Mar 21 2018", {{1601, "hedging_tracking"}, {1609, "history_reprodcut"}}};
  std::optional<Hello> hello_back = DecodeHello(EncodeHello(hello));
  ASSERT_TRUE(hello_back);
  EXPECT_EQ(hello_back->pid, 4242);
  EXPECT_EQ(hello_back->start_result, -1);
  EXPECT_EQ(hello_back->version, "Mar 21 2018");
  ASSERT_EQ(hello_back->functions.size(), 2u);
  EXPECT_EQ(hello_back->functions[1].number, 1609);
  EXPECT_EQ(hello_back->functions[1].name, "history_reprodcut");

  Hello refusal;
  refusal.error = "cannot load shared library [x.so]";
  ASSERT_TRUE(DecodeHello(EncodeHello(refusal)));
  EXPECT_EQ(DecodeHello(EncodeHello(refusal))->error, refusal.error);

  // The id has its top bit set and eight different bytes, so a cut to 32 bits or mixed-up bytes
  // would change it.
  CallFrame call{0xfedcba9876543210ULL, "deposit_analysis", SampleMessage()};
  std::optional<CallFrame> call_back = DecodeCall(EncodeCall(call));
  ASSERT_TRUE(call_back);
  EXPECT_EQ(call_back->id, call.id);
  EXPECT_EQ(call_back->function, "deposit_analysis");
  EXPECT_EQ(call_back->request.sets.at(0).records, call.request.sets.at(0).records);

  // The message has to come back with each outcome listed here, not only with kAnswered.
  for (CallOutcome outcome : {CallOutcome::kAnswered, CallOutcome::kUnknown, CallOutcome::kThrew}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    AnswerFrame answer{17, outcome, SampleMessage()};
    std::optional<AnswerFrame> back = DecodeAnswer(EncodeAnswer(answer));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 17u);
    EXPECT_EQ(back->outcome, outcome);
    EXPECT_EQ(back->answer.sets.at(0).name, "records");
    EXPECT_EQ(back->answer.sets.at(0).records, answer.answer.sets.at(0).records);
  }
}

TEST(WorkerProtocol, PayloadsCutShortOrPaddedAreRefused) {
  const std::string hello = EncodeHello({1, "", 0, "v", {{1602, "hedging_regression"}}});
  const std::string call = EncodeCall({3, "time_varying", SampleMessage()});
  const std::string answer = EncodeAnswer({3, CallOutcome::kAnswered, SampleMessage()});
  // Each shorter length is tried, from 0 to one byte less than the whole. A decoder therefore has
  // to check what is left before every read and may not take a missing tail for an empty field.
  for (size_t length = 0; length < hello.size(); ++length) {
    SCOPED_TRACE("hello of " + std::to_string(length) + " bytes");
    EXPECT_FALSE(DecodeHello(hello.substr(0, length)));
  }
  for (size_t length = 0; length < call.size(); ++length) {
    SCOPED_TRACE("call of " + std::to_string(length) + " bytes");
    EXPECT_FALSE(DecodeCall(call.substr(0, length)));
  }
  for (size_t length = 0; length < answer.size(); ++length) {
    SCOPED_TRACE("answer of " + std::to_string(length) + " bytes");
    EXPECT_FALSE(DecodeAnswer(answer.substr(0, length)));
  }
  // One byte too many is refused as well, so a decoder must use up its payload exactly.
  EXPECT_FALSE(DecodeHello(hello + "x"));
  EXPECT_FALSE(DecodeCall(call + "x"));
  EXPECT_FALSE(DecodeAnswer(answer + "x"));
  std::string unknown_outcome = answer;
  unknown_outcome[8] = 9;  // after the 8-byte id
  EXPECT_FALSE(DecodeAnswer(unknown_outcome));
}

TEST(WorkerProtocol, FramesCrossASocketWholeAndInOrder) {
  SocketPair pair;
  // Bigger than the socket's buffer: the writer waits for the reader.
  const std::string large(3 << 20, 'x');
  // Writing needs its own thread: on this one, the large frame would fill the socket's buffer and
  // block for good, as nobody would be reading yet.
  std::thread writer([&] {
    EXPECT_EQ(WriteFrame(pair.worker(), FrameType::kHello, "hi"), FrameStatus::kOk);
    EXPECT_EQ(WriteFrame(pair.worker(), FrameType::kAnswer, large), FrameStatus::kOk);
    EXPECT_EQ(WriteFrame(pair.worker(), FrameType::kRequest, ""), FrameStatus::kOk);
  });
  Frame frame;
  ASSERT_EQ(ReadFrame(pair.server(), &frame), FrameStatus::kOk);
  EXPECT_EQ(frame.type, FrameType::kHello);
  EXPECT_EQ(frame.payload, "hi");
  ASSERT_EQ(ReadFrame(pair.server(), &frame), FrameStatus::kOk);
  EXPECT_EQ(frame.type, FrameType::kAnswer);
  EXPECT_EQ(frame.payload, large);
  // The same Frame is reused, so an empty payload has to replace the 3 MiB left by the frame
  // before.
  ASSERT_EQ(ReadFrame(pair.server(), &frame), FrameStatus::kOk);
  EXPECT_EQ(frame.type, FrameType::kRequest);
  EXPECT_EQ(frame.payload, "");
  writer.join();
}

TEST(WorkerProtocol, BrokenFramesAreTold) {
  // A header is five bytes: the payload length, lowest byte first, then the type. 04 00 00 00
  // promises 4 bytes and only 2 follow. The strings are given their sizes because they hold zero
  // bytes, and "ab" is a separate literal because it would otherwise be read as part of the hex
  // escape.
  const struct {
    const char* label;
    std::string bytes;  // what the peer writes before it closes
    FrameStatus status;
  } cases[] = {
      {"closed at once", "", FrameStatus::kClosed},
      {"half a header", std::string("\x02\x00", 2), FrameStatus::kClosed},
      {"half a payload", std::string("\x04\x00\x00\x00\x03" "ab", 7), FrameStatus::kClosed},
      {"unknown type", std::string("\x00\x00\x00\x00\x09", 5), FrameStatus::kInvalid},
      {"length past the limit", std::string("\xff\xff\xff\x7f\x03", 5), FrameStatus::kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SocketPair pair;
    ASSERT_EQ(write(pair.worker(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // What was written before the close can still be read, so the reader meets the bytes first and
    // the end of the stream after them. The too long length must be refused from the header alone:
    // waiting for its payload would end in kClosed.
    pair.CloseWorker();
    Frame frame;
    EXPECT_EQ(ReadFrame(pair.server(), &frame), c.status);
  }
  SocketPair closed;
  closed.CloseWorker();
  // A plain write to a closed peer raises SIGPIPE, which by default ends the process, so
  // WriteFrame has to turn this case into a status.
  EXPECT_EQ(WriteFrame(closed.server(), FrameType::kRequest, "x"), FrameStatus::kClosed);

  // A worker that ends with the request unread never took it; one that read it did.
  SocketPair unread;
  ASSERT_EQ(WriteFrame(unread.server(), FrameType::kRequest, "request"), FrameStatus::kOk);
  unread.CloseWorker();
  Frame frame;
  // On Linux, closing a Unix socket that still holds unread data gives the peer a connection
  // reset, while one that was read empty gives a plain end of stream. The two statuses rest on
  // that difference.
  EXPECT_EQ(ReadFrame(unread.server(), &frame), FrameStatus::kUnread);
  SocketPair taken;
  ASSERT_EQ(WriteFrame(taken.server(), FrameType::kRequest, "request"), FrameStatus::kOk);
  ASSERT_EQ(ReadFrame(taken.worker(), &frame), FrameStatus::kOk);
  taken.CloseWorker();
  EXPECT_EQ(ReadFrame(taken.server(), &frame), FrameStatus::kClosed);
}

TEST(WorkerProtocol, AReadEndsAtItsDeadline) {
  SocketPair pair;
  Frame frame;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(20);
  EXPECT_EQ(ReadFrame(pair.server(), &frame, deadline), FrameStatus::kTimedOut);
  // A frame begun but not finished in time is no better.
  ASSERT_EQ(write(pair.worker(), "\x05\x00\x00\x00\x03" "ab", 7), 7);
  // A new deadline is needed because the first has passed. The header promises 5 bytes and 2
  // arrive, so the time limit has to cover the payload as well as the header.
  EXPECT_EQ(ReadFrame(pair.server(), &frame, std::chrono::steady_clock::now() + milliseconds(20)),
            FrameStatus::kTimedOut);
  // A deadline already past ends the read, whatever is waiting.
  SocketPair ready;
  ASSERT_EQ(WriteFrame(ready.worker(), FrameType::kHello, "x"), FrameStatus::kOk);
  // The frame is already waiting in the buffer, so the deadline has to be checked before any data
  // is taken.
  EXPECT_EQ(ReadFrame(ready.server(), &frame, std::chrono::steady_clock::now() - milliseconds(1)),
            FrameStatus::kTimedOut);
}

}  // namespace
}  // namespace ifhost
