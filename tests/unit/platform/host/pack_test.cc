// The host's packed message form: round trips and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "host/message.h"

namespace ifhost {
namespace {

// Packs messages into bytes, reads them back, and then feeds the reader cut or altered bytes,
// which it must answer with an empty optional. This sample serves the round trip, the cuts and the
// corruption cases, so the fixed offsets used there depend on its first set: renaming "quotes" to
// a name of another length would move them. It mixes full and short records, a set without records
// and a set without fields. The last test builds a smaller message of its own and counts its
// offsets back from the end.
Message Sample() {
  RecordSet quotes;
  quotes.name = "quotes";
  quotes.fields = {{"code", kTextField, 8, 0}, {"volume", kIntField, 4, 0},
                   {"price", kRealField, 12, 4}};
  // Texts with a zero or high bytes are built with an explicit length, as packing must keep every
  // byte.
  quotes.records = {
      {std::string("IF1806"), int32_t{12}, 3812.4},
      {std::string("\xD5\xFD\xB3\xA3", 4), std::numeric_limits<int32_t>::min(), -0.0},
      {std::string("a\0b", 3), int32_t{-1}},  // a short record keeps its length
  };
  RecordSet empty;
  empty.fields = {{"unused", kTextField, 1, 0}};
  RecordSet no_fields;
  no_fields.name = "bare";
  Message message;
  message.sets = {quotes, empty, no_fields};
  return message;
}

TEST(PackMessage, RoundTripsEveryKindOfValue) {
  struct Case {
    const char* label;
    Message message;
  };
  // Records are compared exactly, so any rounding of a double fails. NaN is left to the next test
  // because it never equals itself.
  RecordSet reals;
  reals.fields = {{"r", kRealField, 8, 0}};
  reals.records = {{std::numeric_limits<double>::infinity()},
                   {std::numeric_limits<double>::denorm_min()},
                   {0.1}};
  const Case cases[] = {
      {"no sets", Message{}},
      {"sample", Sample()},
      {"reals", Message{{reals}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = PackMessage(c.message);
    std::optional<Message> back = UnpackMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(back.has_value());
    // The size checks are ASSERTs because the loops below index both messages by the wanted sizes.
    ASSERT_EQ(back->sets.size(), c.message.sets.size());
    for (size_t s = 0; s < c.message.sets.size(); ++s) {
      const RecordSet& want = c.message.sets[s];
      const RecordSet& got = back->sets[s];
      EXPECT_EQ(got.name, want.name);
      ASSERT_EQ(got.fields.size(), want.fields.size());
      for (size_t f = 0; f < want.fields.size(); ++f) {
        EXPECT_EQ(got.fields[f].name, want.fields[f].name);
        EXPECT_EQ(got.fields[f].type, want.fields[f].type);
        EXPECT_EQ(got.fields[f].width, want.fields[f].width);
        EXPECT_EQ(got.fields[f].scale, want.fields[f].scale);
      }
      EXPECT_EQ(got.records, want.records);
    }
  }
}

TEST(PackMessage, KeepsTheSignOfNegativeZeroAndNaN) {
  RecordSet set;
  set.fields = {{"r", kRealField, 8, 0}};
  set.records = {{-0.0}, {std::numeric_limits<double>::quiet_NaN()}};
  std::string bytes = PackMessage(Message{{set}});
  std::optional<Message> back = UnpackMessage(bytes.data(), bytes.size());
  ASSERT_TRUE(back.has_value());
  // Plain equality cannot show this, since -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(std::get<double>(back->sets[0].records[0][0])));
  EXPECT_TRUE(std::isnan(std::get<double>(back->sets[0].records[1][0])));
}

TEST(UnpackMessage, RefusesEveryCutOfAValidMessage) {
  const std::string bytes = PackMessage(Sample());
  // Every proper prefix: inside the magic, the version, a count, a name, a value.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    // A copy of exactly `cut` bytes, so that an over-read is a heap error under ASan.
    std::unique_ptr<char[]> prefix(new char[cut + 1]);
    std::memcpy(prefix.get(), bytes.data(), cut);
    // The longest prefix lacks a single byte, so the reader has to check what is left before each
    // read, up to the last value.
    EXPECT_FALSE(UnpackMessage(prefix.get(), cut).has_value());
  }
}

TEST(UnpackMessage, RefusesCorruptInput) {
  const std::string good = PackMessage(Sample());
  // Overwrites bytes in place and keeps the total length, so the altered field is the only thing
  // wrong.
  auto with = [&](size_t at, std::string replacement) {
    std::string bytes = good;
    bytes.replace(at, replacement.size(), replacement);
    return bytes;
  };
  struct Case {
    const char* label;
    std::string bytes;
  };
  // Four magic bytes and one version byte come first; the set count takes the next four, which
  // puts the name length at 9.
  const size_t kSetCount = 5;       // after magic and version
  const size_t kFirstName = 9;      // the first set's name length
  // Skips the 4-byte name length and the name itself: 9 + 4 + 6 = 19.
  const size_t kFirstFields = 9 + 4 + 6;  // "quotes" is 6 bytes
  const Case cases[] = {
      {"empty", ""},
      {"wrong magic", with(0, "XFHM")},
      {"unknown version", with(4, "\x07")},
      {"set count larger than the input", with(kSetCount, std::string("\xff\xff\xff\x7f", 4))},
      {"name longer than the input", with(kFirstName, std::string("\xf0\xff\xff\xff", 4))},
      {"field count larger than the input",
       with(kFirstFields, std::string("\xff\xff\xff\xff", 4))},
      {"trailing byte", good + "x"},
      {"text of another format", "<DATAPACKET/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(UnpackMessage(c.bytes.data(), c.bytes.size()).has_value());
  }
  EXPECT_FALSE(UnpackMessage(nullptr, 0).has_value());
}

TEST(UnpackMessage, RefusesAValueOfUnknownKindOrTooManyValues) {
  RecordSet set;
  set.fields = {{"n", kIntField, 4, 0}};
  set.records = {{int32_t{1}}};
  std::string bytes = PackMessage(Message{{set}});
  // Layout of the tail: value_count:u32 kind:u8 int:i32.
  std::string bad_kind = bytes;
  // The tail is 4 + 1 + 4 = 9 bytes, so the kind sits 5 from the end and the low byte of the count
  // 9 from the end.
  bad_kind[bytes.size() - 5] = 9;
  EXPECT_FALSE(UnpackMessage(bad_kind.data(), bad_kind.size()).has_value());
  std::string too_many = bytes;
  too_many[bytes.size() - 9] = 2;  // two values for one field
  // Appends a complete second value to match the raised count. The bytes then add up, and only the
  // check of values against fields can refuse them.
  too_many += std::string("\x01\x02\x00\x00\x00", 5);
  EXPECT_FALSE(UnpackMessage(too_many.data(), too_many.size()).has_value());
}

}  // namespace
}  // namespace ifhost
