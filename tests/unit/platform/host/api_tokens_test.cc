// API tokens: the SHA-256 they are stored as, the hex form of ifhost.json, the
// lookup of a presented token (and its last day) and the bearer header it comes in.
#include "host/api_tokens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace ifhost {
namespace {

// The messages differ in how they fill the 64-byte blocks SHA-256 works on. The 56-byte message
// leaves too little room in its block for the padding and the 8-byte length, so a second block is
// needed. A million bytes are exactly 15625 blocks, so the padding gets a block of its own.
TEST(Sha256, MatchesTheStandardsVectors) {
  // FIPS 180-4 examples (and the empty message).
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters so that a failure doesn't print the message of a million letters.
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(HexOf(Sha256(c.message)), c.digest);
  }
}

TEST(Sha256Hex, ReadsSixtyFourHexDigitsOfEitherCase) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and a plain char may be negative.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string not_hex = lower;
  // The length stays at 64 here and in the blank case, so a check of the length alone would not
  // refuse them.
  not_hex[0] = 'g';
  std::string blank = lower;
  blank[31] = ' ';
  const struct {
    const char* label;
    std::string hex;
    bool valid;
  } cases[] = {
      {"lower case", lower, true},
      {"upper case", upper, true},
      {"one digit short", lower.substr(1), false},
      {"one digit more", lower + "0", false},
      {"not a hex digit", not_hex, false},
      {"blank inside", blank, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<Sha256Digest> digest = ParseSha256Hex(c.hex);
    // ASSERT ends the whole test on a mismatch, so the dereference below is never reached with an
    // empty optional.
    ASSERT_EQ(digest.has_value(), c.valid);
    if (c.valid) {
      // The hex text above is the digest of "abc", so both spellings must give the same bytes as
      // hashing "abc".
      EXPECT_EQ(*digest, Sha256("abc"));
    }
  }
}

TEST(TokenTable, FindsTheIdentityOfEachConfiguredTokenOnly) {
  // The table is given digests while Find takes the token as presented, so a match depends on
  // hashing the token first. An std::nullopt in the last place means the token has no last day.
  TokenTable table({{"desk-a", Sha256("token-a"), {1, 2}, std::nullopt},
                    {"desk-b", Sha256("token-b"), {3, 4}, std::nullopt}});
  const struct {
    const char* token;
    const char* name;  // null: no identity
  } cases[] = {
      {"token-a", "desk-a"}, {"token-b", "desk-b"}, {"token-", nullptr},
      {"token-ab", nullptr}, {"TOKEN-A", nullptr},  {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const ApiIdentity* identity = table.Find(c.token);
    if (c.name == nullptr) {
      EXPECT_EQ(identity, nullptr);
    } else {
      ASSERT_NE(identity, nullptr);
      EXPECT_EQ(identity->name, c.name);
    }
  }
  // The loop compares names only. The four ids all differ, so an identity paired with the wrong
  // caller, or a corporation swapped with a department, shows up here.
  const ApiIdentity* b = table.Find("token-b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->caller.corporation_id, 3);
  EXPECT_EQ(b->caller.department_id, 4);
  EXPECT_EQ(TokenTable().Find("token-a"), nullptr);
}

// Days since 1970-01-01 and seconds since the epoch below are Python's
// (datetime.date.fromisoformat(day) - date(1970, 1, 1)).days and
// datetime(..., tzinfo=timezone.utc).timestamp(), not this code's.
TEST(IsoDay, ReadsRealDatesInTheOneFormOnly) {
  const struct {
    const char* text;
    // 1970-01-01 is day 0 and a valid result, so the mark for a refusal has to be negative.
    int64_t days;  // -1: refused
  } cases[] = {
      {"2027-06-30", 20999},
      {"2028-02-29", 21243},  // leap year
      {"2000-02-29", 11016},  // divisible by 400
      {"1970-01-01", 0},
      {"9999-12-31", 2932896},
      {"2027-02-29", -1},   // no leap year
      {"2100-02-29", -1},   // divisible by 100 only
      {"2027-06-31", -1},
      {"2027-13-01", -1},
      {"2027-00-10", -1},
      {"2027-06-00", -1},
      {"2027-6-30", -1},
      {"27-06-30", -1},
      {"20270630", -1},
      {"2027/06/30", -1},
      {"2027-06-30 ", -1},
      {" 2027-06-30", -1},
      {"2027-06-30T00:00:00Z", -1},
      {"+027-06-30", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::chrono::sys_days> day = ParseIsoDay(c.text);
    if (c.days < 0) {
      EXPECT_FALSE(day.has_value());
    } else {
      ASSERT_TRUE(day.has_value());
      EXPECT_EQ(day->time_since_epoch().count(), c.days);
    }
  }
}

TEST(TokenTable, AnExpiredTokenIsFoundNoMoreFromTheNextDayOnInUtc) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // desk-a's last day is 2027-06-30 (day 20999); 2027-07-01 00:00:00 UTC is 1814400000.
  const auto end = system_clock::time_point(seconds(1814400000));
  TokenTable table({{"desk-a", Sha256("token-a"), {1, 2}, ParseIsoDay("2027-06-30")},
                    {"desk-b", Sha256("token-b"), {3, 4}, std::nullopt},
                    {"desk-z", Sha256("token-z"), {5, 6}, ParseIsoDay("9999-12-31")}});
  const struct {
    const char* label;
    system_clock::time_point now;
    bool a_found;
  } cases[] = {
      {"a year before", end - seconds(366 * 86400), true},
      {"its last day begins", end - seconds(86400), true},
      {"the last millisecond of its last day", end - milliseconds(1), true},
      {"the next day begins", end, false},
      {"years later", end + seconds(10 * 366 * 86400), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ApiIdentity* a = table.Find("token-a", c.now);
    // Comparing the two bools checks both directions: found through the last millisecond of day
    // 20999, gone from the first moment of day 21000.
    EXPECT_EQ(a != nullptr, c.a_found);
    if (a != nullptr) {
      EXPECT_EQ(a->name, "desk-a");
    }
    // A token without an end is valid whenever; an expired one is no other's.
    const ApiIdentity* b = table.Find("token-b", c.now);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "desk-b");
    EXPECT_EQ(table.Find("token-c", c.now), nullptr);
    // The last day there is: valid at every moment the system clock can hold.
    EXPECT_NE(table.Find("token-z", c.now), nullptr);
  }
  // Where the system clock counts nanoseconds in 64 bits, it ends in the year 2262. Turning
  // 9999-12-31 into such ticks would overflow, so the expiry has to be compared in a coarser unit
  // such as days. The same goes for any arithmetic that adds to the largest time point.
  EXPECT_NE(table.Find("token-z", system_clock::time_point::max()), nullptr);
  // Find without a time asks the clock, once per call: this one is past 2027 only
  // after 2027.
  const bool expired_now = system_clock::now() >= end;
  EXPECT_EQ(table.Find("token-a") == nullptr, expired_now);
}

// The byte counts differ from the expected ones: the two Chinese characters take 6 bytes, the
// mixed text takes 5 and U+1F511 takes 4.
TEST(Utf8Characters, CountsCharactersNotBytes) {
  const struct {
    const char* text;
    size_t characters;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"令牌", 2}, {"a令b", 3}, {"\xF0\x9F\x94\x91", 1},  // U+1F511
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8Characters(c.text), c.characters);
  }
}

// The scheme matches in any case and needs a blank after it. Blanks around the token are dropped
// but those inside it stay, so "Bearer a b" gives "a b". A scheme followed by nothing but blanks
// gives no token rather than an empty one.
TEST(BearerToken, TakesTheTokenOfTheBearerSchemeOnly) {
  const struct {
    const char* header;
    const char* token;  // null: none
  } cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER \t abc  ", "abc"},
      {"  Bearer abc", "abc"},
      {"Bearer a b", "a b"},
      {"Bearer", nullptr},
      {"Bearer ", nullptr},
      {"Bearer    ", nullptr},
      {"Bearerabc", nullptr},
      {"Basic abc", nullptr},
      {"Token abc", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    std::optional<std::string_view> token = BearerToken(c.header);
    if (c.token == nullptr) {
      // The streamed dereference runs only when the expectation fails, which is when there is a
      // token to print.
      EXPECT_FALSE(token.has_value()) << *token;
    } else {
      ASSERT_TRUE(token.has_value());
      // A string_view compared with a C string compares the characters, not the pointers.
      EXPECT_EQ(*token, c.token);
    }
  }
}

}  // namespace
}  // namespace ifhost
