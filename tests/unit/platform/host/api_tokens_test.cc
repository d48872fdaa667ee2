// API tokens: the SHA-256 they are stored as, the hex form of ifhost.json, the
// lookup of a presented token and the bearer header it comes in.
#include "host/api_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace ifhost {
namespace {

// Takes token handling in stages: hashing a text, reading a stored hash from hex, finding the
// identity behind a presented token, and cutting that token out of a header value. The digest of
// "abc" pinned in the first test is the one the hex test parses and compares with Sha256("abc"),
// so a change in the hash shows in both. The table is filled with digests but asked with plain
// tokens, so the lookup has to hash what it is given before comparing.
TEST(Sha256, MatchesTheStandardsVectors) {
  // FIPS 180-4 examples (and the empty message).
  const struct {
    // The 56-byte message matters for padding: 56 + 1 + 8 = 65 bytes no longer fit one 64-byte
    // block, so a second is needed.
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
    // Cut to 20 characters so that a failure does not print a million letters.
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(HexOf(Sha256(c.message)), c.digest);
  }
}

TEST(Sha256Hex, ReadsSixtyFourHexDigitsOfEitherCase) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string not_hex = lower;
  not_hex[0] = 'g';
  std::string blank = lower;
  // The length stays 64, so only the check of each character can refuse this text.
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
    // Must stop the test on a mismatch, since the digest is dereferenced below.
    ASSERT_EQ(digest.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*digest, Sha256("abc"));
    }
  }
}

TEST(TokenTable, FindsTheIdentityOfEachConfiguredTokenOnly) {
  TokenTable table({{"desk-a", Sha256("token-a"), {1, 2}}, {"desk-b", Sha256("token-b"), {3, 4}}});
  const struct {
    const char* token;
    const char* name;  // null: no identity
  } cases[] = {
      {"token-a", "desk-a"}, {"token-b", "desk-b"}, {"token-", nullptr},
      {"token-ab", nullptr}, {"TOKEN-A", nullptr},  {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // A prefix, a longer text and another case of a configured token must all miss: the match is
    // on the whole token.
    const ApiIdentity* identity = table.Find(c.token);
    if (c.name == nullptr) {
      EXPECT_EQ(identity, nullptr);
    } else {
      ASSERT_NE(identity, nullptr);
      EXPECT_EQ(identity->name, c.name);
    }
  }
  const ApiIdentity* b = table.Find("token-b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->caller.corporation_id, 3);
  EXPECT_EQ(b->caller.department_id, 4);
  EXPECT_EQ(TokenTable().Find("token-a"), nullptr);
}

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
    // Blanks around the token are dropped but inner ones stay, so "Bearer a b" gives "a b".
    std::optional<std::string_view> token = BearerToken(c.header);
    if (c.token == nullptr) {
      // The streamed *token is evaluated only when the check fails, which is when a token exists.
      EXPECT_FALSE(token.has_value()) << *token;
    } else {
      ASSERT_TRUE(token.has_value());
      EXPECT_EQ(*token, c.token);
    }
  }
}

}  // namespace
}  // namespace ifhost
