// The middleware's pieces that need no server: frames and their payloads, addresses,
// the error texts, the client's buffer rules and the server's body reader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "abi/atmi.h"
#include "atmi/client_buffers.h"
#include "atmi/margin_server.h"
#include "atmi/margin_service.h"
#include "atmi/socket_io.h"
#include "atmi/wire.h"

namespace {

using atmi::FrameHeader;
using atmi::FrameKind;
using atmi::HeaderStatus;

// Takes the bytes as ints, so that 0xFF needs no cast at the call. Zeros are kept, because the
// string grows by push_back; a C string literal would end at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(WireFrame, HeaderIsMagicVersionKindDescriptorLength) {
  // The length word is not passed in: the encoder takes it from the payload, here 3 for "abc". The
  // descriptor 0x01020304 has four different bytes, so a wrong byte order shows.
  const std::string frame = atmi::EncodeFrame(FrameKind::kCall, 0x01020304, "abc");
  // Written out by hand from the layout: "IM", version 1, kind 3, two big-endian words.
  EXPECT_EQ(frame, Bytes({'I', 'M', 1, 3, 1, 2, 3, 4, 0, 0, 0, 3}) + "abc");
  FrameHeader header;
  // The limit equals the payload's length, which makes this the boundary case too: a length of 3
  // under a limit of 3 is still accepted.
  ASSERT_EQ(atmi::DecodeHeader(reinterpret_cast<const unsigned char*>(frame.data()), 3, &header),
            HeaderStatus::kOk);
  EXPECT_EQ(header.kind, FrameKind::kCall);
  EXPECT_EQ(header.descriptor, 0x01020304u);
  EXPECT_EQ(header.length, 3u);
}

TEST(WireFrame, HeadersOfAnotherProtocolOrTooLongAreRefused) {
  // Each refused header but the HTTP one breaks one rule and is otherwise well formed, so the
  // status names that rule. Kinds 0 and 6 lie just outside the range, and a length of 101 is one
  // above the limit of 100. The four 0xFF bytes must be read as unsigned: as a signed -1 they
  // would pass a check against the limit.
  static const struct {
    const char* name;
    std::string header;
    uint32_t limit;
    HeaderStatus expected;
  } cases[] = {
      {"http", "GET / HTTP/1.", 100, HeaderStatus::kBadMagic},
      {"version 2", Bytes({'I', 'M', 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}), 100, HeaderStatus::kBadVersion},
      {"kind 0", Bytes({'I', 'M', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 100, HeaderStatus::kBadKind},
      {"kind 6", Bytes({'I', 'M', 1, 6, 0, 0, 0, 0, 0, 0, 0, 0}), 100, HeaderStatus::kBadKind},
      {"one byte over", Bytes({'I', 'M', 1, 1, 0, 0, 0, 0, 0, 0, 0, 101}), 100, HeaderStatus::kTooLong},
      {"4 GiB", Bytes({'I', 'M', 1, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), 65536,
       HeaderStatus::kTooLong},
      {"at the limit", Bytes({'I', 'M', 1, 5, 0, 0, 0, 0, 0, 0, 0, 100}), 100, HeaderStatus::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameHeader header;
    EXPECT_EQ(atmi::DecodeHeader(reinterpret_cast<const unsigned char*>(c.header.data()), c.limit,
                                 &header),
              c.expected);
  }
}

TEST(WirePayload, RecordsReadBackAsWritten) {
  // The four texts differ, so two fields swapped by the encoder or the decoder would show. The
  // blank in the password shows that a text is delimited by its length and not by white space.
  atmi::JoinRequest join{"user", "client", "pass word", "group"};
  atmi::JoinRequest joinBack;
  ASSERT_TRUE(atmi::DecodeJoin(atmi::EncodeJoin(join), &joinBack));
  EXPECT_EQ(joinBack.user, "user");
  EXPECT_EQ(joinBack.client, "client");
  EXPECT_EQ(joinBack.password, "pass word");
  EXPECT_EQ(joinBack.group, "group");
  // The join's layout: four texts behind their one-byte lengths.
  EXPECT_EQ(atmi::EncodeJoin({"", "", "pw", ""}), Bytes({0, 0, 2}) + "pw" + Bytes({0}));

  atmi::CallRequest call{"svc_if_balance", atmi::BufferKind::kString, true, "<a>1</a>"};
  atmi::CallRequest callBack;
  ASSERT_TRUE(atmi::DecodeCall(atmi::EncodeCall(call), &callBack));
  EXPECT_EQ(callBack.service, "svc_if_balance");
  EXPECT_EQ(callBack.kind, atmi::BufferKind::kString);
  EXPECT_TRUE(callBack.noReply);
  EXPECT_EQ(callBack.data, "<a>1</a>");

  // The negative urcode checks that the sign survives the trip through the encoded bytes; read
  // back as unsigned, -7 would become a large positive number.
  atmi::CallReply reply{TPESVCFAIL, -7, atmi::BufferKind::kString, "<error>x</error>"};
  atmi::CallReply replyBack;
  ASSERT_TRUE(atmi::DecodeCallReply(atmi::EncodeCallReply(reply), &replyBack));
  EXPECT_EQ(replyBack.status, TPESVCFAIL);
  EXPECT_EQ(replyBack.urcode, -7);
  EXPECT_EQ(replyBack.data, "<error>x</error>");

  atmi::JoinReply refused{TPEPERM, "wrong"};
  atmi::JoinReply refusedBack;
  ASSERT_TRUE(atmi::DecodeJoinReply(atmi::EncodeJoinReply(refused), &refusedBack));
  EXPECT_EQ(refusedBack.status, TPEPERM);
  EXPECT_EQ(refusedBack.reason, "wrong");
}

TEST(WirePayload, CutOrPaddedRecordsAreRefused) {
  // Four one-character texts behind one-byte lengths make 8 bytes. Cuts to 0 up to 7 bytes must
  // fail, and so must 9 bytes with the extra "x": the decoder has to use up the record exactly.
  const std::string join = atmi::EncodeJoin({"u", "c", "p", "g"});
  for (std::size_t size = 0; size < join.size(); ++size) {
    SCOPED_TRACE(size);
    atmi::JoinRequest out;
    EXPECT_FALSE(atmi::DecodeJoin(join.substr(0, size), &out));
  }
  atmi::JoinRequest out;
  EXPECT_FALSE(atmi::DecodeJoin(join + "x", &out));

  // The data is empty here, so what gets cut is the fixed part of the reply. An empty reply still
  // needs all of its leading fields.
  const std::string reply = atmi::EncodeCallReply({0, 0, atmi::BufferKind::kString, ""});
  for (std::size_t size = 0; size < reply.size(); ++size) {
    SCOPED_TRACE(size);
    atmi::CallReply back;
    EXPECT_FALSE(atmi::DecodeCallReply(reply.substr(0, size), &back));
  }
  atmi::CallRequest call;
  // A buffer kind that does not exist, a flag byte beyond the one flag, data without a kind.
  EXPECT_FALSE(atmi::DecodeCall(Bytes({1, 's', 3, 0}), &call));
  EXPECT_FALSE(atmi::DecodeCall(Bytes({1, 's', 1, 2}), &call));
  EXPECT_FALSE(atmi::DecodeCall(Bytes({1, 's', 0, 0}) + "data", &call));
  // The same four bytes as in the case above but with nothing after them: length 1, "s", kind 0,
  // flag 0. Kind 0 is valid as long as no data follows, so the refusal above is due to the data.
  EXPECT_TRUE(atmi::DecodeCall(Bytes({1, 's', 0, 0}), &call));
}

TEST(WireAddress, HostAndPortAreRead) {
  // Ports run from 0 to 65535, and 65536 is the first one refused. An IPv6 host needs brackets,
  // which are not part of the parsed host; without them, "::1:8610" does not tell where the
  // address ends and the port begins.
  static const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8610", true, "127.0.0.1", 8610},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:65535", true, "::1", 65535},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8610", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"::1:8610", false, "", 0},
      {"127.0.0.1:86x0", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"[::1]8610", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<atmi::HostPort> parsed = atmi::ParseHostPort(c.text);
    // An ASSERT, because the lines below dereference the optional. A mismatch ends the whole test,
    // so the remaining cases are not tried.
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(WireAddress, OtherThanLoopbackIsRefusedBeforeConnecting) {
  // TEST-NET-1 addresses: nothing is sent anywhere, the check comes first.
  for (const char* host : {"192.0.2.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    atmi::Socket socket;
    std::string error;
    EXPECT_FALSE(atmi::ConnectLoopback({host, 8610}, atmi::Millis(1000), &socket, &error));
    EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
    uint16_t port = 0;
    EXPECT_FALSE(atmi::ListenLoopback({host, 0}, 1, &socket, &port, &error));
    EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
  }
}

TEST(ErrorTexts, StandardTextsByNumber) {
  static const char* const names[] = {
      "TPEABORT", "TPEBADDESC", "TPEBLOCK", "TPEINVAL", "TPELIMIT", "TPENOENT",
      "TPEOS",    "TPEPERM",    "TPEPROTO", "TPESVCERR", "TPESVCFAIL", "TPESYSTEM",
      "TPETIME",  "TPETRAN",    "TPGOTSIG", "TPERMERR", "TPEITYPE", "TPEOTYPE",
  };
  // The entry at index number - 1 belongs to the error number, so the order of the table is itself
  // under test. The call of rfind with position 0 matches at the start of the text only: "TPEABORT
  // - " must be its beginning, not just occur in it.
  for (int number = 1; number <= 18; ++number) {
    SCOPED_TRACE(names[number - 1]);
    // Must come first and be fatal, since building a std::string from a null pointer in the next
    // line is undefined.
    ASSERT_NE(atmi::ErrorText(number), nullptr);
    EXPECT_EQ(std::string(atmi::ErrorText(number)).rfind(std::string(names[number - 1]) + " - ", 0), 0u);
    EXPECT_EQ(atmi::ErrorName(number), names[number - 1]);
  }
  EXPECT_STREQ(atmi::ErrorText(TPENOENT), "TPENOENT - no entry found");
  EXPECT_STREQ(atmi::ErrorText(TPESYSTEM), "TPESYSTEM - internal system error");
  EXPECT_STREQ(atmi::ErrorText(TPEPROTO), "TPEPROTO - protocol error");
  // 0 and 19 are the direct neighbours of the valid range 1 to 18, so an index off by one in
  // either direction would return a text here.
  for (int unknown : {0, -1, 19, 1000}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(atmi::ErrorText(unknown), nullptr);
  }
}

TEST(ClientBuffers, SizesFollowTheTypeRules) {
  atmi::BufferTable& table = atmi::BufferTable::Instance();
  // The requested size is raised to the type's minimum and otherwise kept: STRING gets 512 bytes
  // for 0, 1 and 512, but 513 for 513, with no rounding up. The minimum of TPINIT is four 32-byte
  // texts and three longs, which is 152 bytes where a long has 8.
  static const struct {
    const char* type;
    long size;
    std::size_t expected;
  } cases[] = {
      {"STRING", 0, 512},   {"STRING", 1, 512},  {"STRING", 512, 512}, {"STRING", 513, 513},
      {"CARRAY", 0, 512},   {"X_OCTET", 4096, 4096},
      {"TPINIT", 0, 4 * 32 + 3 * sizeof(long)}, {"TPINIT", 256, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.size));
    int error = 0;
    char* buffer = table.Allocate(c.type, c.size, &error);
    ASSERT_NE(buffer, nullptr);
    const std::optional<atmi::BufferInfo> info = table.Find(buffer);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, c.expected);
    // Building the string with an explicit length takes in all bytes, zeros included. The
    // comparison thus covers the whole buffer up to its raised size, not just the size asked for.
    EXPECT_EQ(std::string(buffer, c.expected), std::string(c.expected, '\0'));
    table.Free(buffer);
    EXPECT_FALSE(table.Find(buffer).has_value());
  }
}

TEST(ClientBuffers, BadRequestsAndForeignPointers) {
  atmi::BufferTable& table = atmi::BufferTable::Instance();
  // A null type and a negative size are invalid arguments, while an unknown type name is a missing
  // entry. The lower-case "string" shows that type names are case-sensitive.
  static const struct {
    const char* type;
    long size;
    int error;
  } cases[] = {
      {nullptr, 10, TPEINVAL}, {"STRING", -1, TPEINVAL}, {"FML32", 10, TPENOENT}, {"string", 10, TPENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type != nullptr ? c.type : "null");
    // Reset to 0 for each case, so the expected code must have been set by this very call.
    int error = 0;
    EXPECT_EQ(table.Allocate(c.type, c.size, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  // This array lies on the stack. Handing it to the heap's free would be undefined behaviour, so
  // the table has to recognise pointers that it did not give out.
  char foreign[16] = "not ours";
  EXPECT_FALSE(table.Find(foreign).has_value());
  table.Free(foreign);  // left alone
  EXPECT_STREQ(foreign, "not ours");
  table.Free(nullptr);
}

TEST(ServiceBody, ElementsOneAfterAnother) {
  // White space between elements is skipped, an element without content gives an empty text, the
  // five predefined entities are resolved, and an empty body is valid and gives no elements.
  static const struct {
    const char* body;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"<l_asset_id>12</l_asset_id><l_org_id>1</l_org_id><l_dept_id>-1</l_dept_id>",
       {{"l_asset_id", "12"}, {"l_org_id", "1"}, {"l_dept_id", "-1"}}},
      {"  <a>1</a>\n\t<b></b> ", {{"a", "1"}, {"b", ""}}},
      {"<a>x &lt;&amp;&gt; &apos;&quot;</a>", {{"a", "x <&> '\""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::map<std::string, std::string> elements;
    std::string error;
    ASSERT_TRUE(ifmargind::ParseServiceBody(c.body, &elements, &error)) << error;
    EXPECT_EQ(elements, c.expected);
  }
}

TEST(ServiceBody, AnythingElseIsRefused) {
  for (const char* body : {
           "garbage", "<a>1</b>", "<a>1", "<a x='1'>1</a>", "<a><b>1</b></a>", "<a>1</a><a>2</a>",
           "<a>&foo;</a>", "<?xml version='1.0'?><a>1</a>", "<1a>1</1a>", "<a>1</a>tail", "<>1</>",
           "<a>1</a >",
       }) {
    SCOPED_TRACE(body);
    // Made anew for each body, so a message left by an earlier case cannot satisfy the check
    // below.
    std::map<std::string, std::string> elements;
    std::string error;
    EXPECT_FALSE(ifmargind::ParseServiceBody(body, &elements, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ServiceBody, IdsAreDecimalIntegers) {
  // The whole text must be the number: a plus sign, blanks, a fraction or a hex prefix make it
  // invalid. INT64_MAX is read, and the value one above it gives no result instead of being
  // clamped.
  static const struct {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"12", 12}, {"-1", -1}, {"0", 0}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.0", std::nullopt}, {"0x1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ifmargind::ParseId(c.text), c.expected);
  }
}

TEST(ServerPassword, EqualOnlyWhenEveryByteIs) {
  // The cases cover a difference in the last byte alone, a prefix of the right password, the right
  // password with one byte more, and two empty texts, which count as equal.
  static const struct {
    const char* given;
    const char* expected;
    bool same;
  } cases[] = {
      {"secret", "secret", true},  {"secreT", "secret", false}, {"secre", "secret", false},
      {"secret!", "secret", false}, {"", "secret", false},      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " / " + c.expected);
    EXPECT_EQ(ifmargind::SamePassword(c.given, c.expected), c.same);
  }
  // A NUL inside does not end the comparison.
  EXPECT_FALSE(ifmargind::SamePassword(std::string("ab\0c", 4), std::string("ab\0d", 4)));
}

}  // namespace
