/*
 * Checks DES from the single block up to the password functions built on it. Published vectors
 * first establish the single-block cipher; ComposedDoubleBlock then builds the two-key double
 * block from such single calls and serves as the reference for the double-block transform and for
 * key derivation. Password encryption is compared with fixed cipher texts, round trips and
 * malformed input. Nearly all comparisons are made on upper-case hex text. The last tests change
 * an environment variable of the process, which their fixture puts back.
 */
#include "cipher/des_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi/module_exports.h"

namespace {

// Two digits make one byte, so "4E6F" gives 4E 6F. An odd digit at the end is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Written as i + 1 < size, since size() - 1 would wrap round to a huge number for an empty
  // string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The high four bits come first and the digits are upper case, as in the expected texts, because
// results are compared as strings.
std::string ToHex(const uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xF];
  }
  return hex;
}

// The first byte is the most significant: 01 23 45 67 becomes 0x01234567. Each shifted byte is
// widened to unsigned 32 bits first, since shifting a promoted int by 24 would run into the sign
// bit for bytes from 0x80 up.
uint32_t Word(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | bytes[3];
}

// The reverse of Word for two words: the shifts run 24, 16, 8, 0, so the most significant byte
// comes out first.
std::string BlockHex(const uint32_t block[2]) {
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(block[0] >> (24 - 8 * i));
    bytes[4 + i] = static_cast<uint8_t>(block[1] >> (24 - 8 * i));
  }
  return ToHex(bytes, 8);
}

std::string Des(const std::string& keyHex, const std::string& blockHex,
                des::Direction direction) {
  // Key and block must each be 16 hex digits, because eight bytes are read from both. The
  // direction goes into the key schedule alone; TransformBlock replaces the two words in place and
  // is the same call for encryption and decryption.
  const std::vector<uint8_t> key = FromHex(keyHex);
  const std::vector<uint8_t> block = FromHex(blockHex);
  uint32_t words[2] = {Word(block.data()), Word(block.data() + 4)};
  des::TransformBlock(words, des::MakeKeySchedule(key.data(), direction));
  return BlockHex(words);
}

// d3des's double block, composed here from single-DES calls: the first key on both
// halves, swap the middle words, the second key the other way, swap, the first key.
std::vector<uint8_t> ComposedDoubleBlock(const std::vector<uint8_t>& key16,
                                         const std::vector<uint8_t>& data16, bool encrypt) {
  const std::string k1 = ToHex(key16.data(), 8);
  const std::string k2 = ToHex(key16.data() + 8, 8);
  // The middle pass runs against the outer ones: encrypt, decrypt, encrypt one way, and decrypt,
  // encrypt, decrypt the other way.
  const des::Direction outer = encrypt ? des::Direction::kEncrypt : des::Direction::kDecrypt;
  const des::Direction inner = encrypt ? des::Direction::kDecrypt : des::Direction::kEncrypt;
  std::string left = ToHex(data16.data(), 8);
  std::string right = ToHex(data16.data() + 8, 8);
  const std::pair<const std::string*, des::Direction> passes[3] = {
      {&k1, outer}, {&k2, inner}, {&k1, outer}};
  for (int pass = 0; pass < 3; ++pass) {
    // The swap belongs between passes, so it happens before the second and third, but not before
    // the first or after the last. This symmetry lets the same loop undo itself when the
    // directions are reversed.
    if (pass > 0) {
      // With the words A B on the left and C D on the right, the halves become A C and B D. B is
      // saved first because `left` is overwritten before `right` is built.
      const std::string leftSecond = left.substr(8);
      left = left.substr(0, 8) + right.substr(0, 8);
      right = leftSecond + right.substr(8);
    }
    left = Des(*passes[pass].first, left, passes[pass].second);
    right = Des(*passes[pass].first, right, passes[pass].second);
  }
  return FromHex(left + right);
}

// Plays two parts in key derivation: it is the block into which the key's characters are folded,
// and the double key under which that block is encrypted.
const std::vector<uint8_t> kTable = FromHex("0123456789ABCDEFFEDCBA9876543210");

// Published DES known answers: FIPS 81 / NBS SP 500-20 (variable plaintext, variable
// key, permutation and substitution tests) and well-known textbook examples.
struct DesVector {
  // All three are 16 upper-case hex digits. Plain and cipher text are each compared as strings,
  // depending on the direction tested.
  const char* key;
  const char* plain;
  const char* cipher;
};
// DES ignores the lowest bit of every key byte, so 23 and 22 in the same place of a key are
// equivalent. That is why two rows with different keys can share a cipher text.
const DesVector kDesVectors[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0123456789ABCDEF", "0123456789ABCDE7", "C95744256A5ED31D"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "ED39D950FA74BCC4"},
    // Parity bits cleared: the same key as the first row.
    {"0022446688AACCEE", "4E6F772069732074", "3FA40E8A984D4815"},
};

TEST(DesCipher, MatchesPublishedVectors) {
  for (const DesVector& v : kDesVectors) {
    SCOPED_TRACE(std::string(v.key) + " " + v.plain);
    EXPECT_EQ(Des(v.key, v.plain, des::Direction::kEncrypt), v.cipher);
  }
}

// The same rows run backwards, which depends on the schedule being built for decryption.
TEST(DesCipher, DecryptionInvertsPublishedVectors) {
  for (const DesVector& v : kDesVectors) {
    SCOPED_TRACE(std::string(v.key) + " " + v.cipher);
    EXPECT_EQ(Des(v.key, v.cipher, des::Direction::kDecrypt), v.plain);
  }
}

TEST(DoubleBlock, MatchesD3desVector) {
  // The two halves differ only in their last byte, EF against FF.
  const std::vector<uint8_t> plain = FromHex("0123456789ABCDEF0123456789ABCDFF");
  const char* kCipher = "27A08440406ADF60278F47CF42D615D7";
  uint8_t out[16];
  des::TransformDoubleBlock(plain.data(), out,
                            des::MakeDoubleKeySchedules(kTable.data(), des::Direction::kEncrypt));
  EXPECT_EQ(ToHex(out, 16), kCipher);

  // In place, backwards.
  des::TransformDoubleBlock(out, out,
                            des::MakeDoubleKeySchedules(kTable.data(), des::Direction::kDecrypt));
  // Input and output were the same buffer in the second call, so this also shows that the
  // transform may overwrite its own input.
  EXPECT_EQ(ToHex(out, 16), ToHex(plain.data(), 16));
}

TEST(DoubleBlock, SwapsMiddleWordsBetweenPasses) {
  // A key whose halves differ and a block whose words all differ, so that a missing
  // or misplaced swap changes the answer.
  const std::vector<uint8_t> key = FromHex("133457799BBCDFF10E329232EA6D0D73");
  const std::vector<uint8_t> data = FromHex("4E6F772069732074C95744256A5ED31D");
  // Decryption is applied to the same data and compared with the composed answer, not run as a
  // round trip, in which matching mistakes in both directions could cancel out.
  for (bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
    uint8_t out[16];
    des::TransformDoubleBlock(
        data.data(), out,
        des::MakeDoubleKeySchedules(
            key.data(), encrypt ? des::Direction::kEncrypt : des::Direction::kDecrypt));
    EXPECT_EQ(ToHex(out, 16), ToHex(ComposedDoubleBlock(key, data, encrypt).data(), 16));
  }
}

// With no characters to fold in, the table is still encrypted once under itself. An empty key must
// therefore not return the table unchanged.
TEST(KeyDerivation, EmptyKeyEncryptsTableOnce) {
  const des::DerivedKey derived = des::DeriveKey("");
  EXPECT_NE(ToHex(derived.data(), 16), ToHex(kTable.data(), 16));
  EXPECT_EQ(ToHex(derived.data(), 16),
            ToHex(ComposedDoubleBlock(kTable, kTable, true).data(), 16));
  // Composed independently from single-DES operations of another DES implementation.
  EXPECT_EQ(ToHex(derived.data(), 16), "8903F890A2CE7CAE61B017843EE77C08");
}

TEST(KeyDerivation, FoldsSevenBitCharactersIntoTable) {
  struct Case {
    const char* key;
    const char* expected;  // composed independently, as above
  };
  const Case cases[] = {
      {"GrEeNlAnTeRn", "980217ABE27E60F0257769CF54710063"},
      {"abc", "9485ECE9C1FA70F34D30CC96111C0D58"},
      // The eighth bit is dropped: the same as "abc".
      {"\xE1\xE2\xE3", "9485ECE9C1FA70F34D30CC96111C0D58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<uint8_t> folded = kTable;
    // Each character is XORed into the table byte at its position, without its eighth bit. For
    // "abc" the first byte is 01 ^ 61 = 60, and E1 gives the same because E1 & 7F is 61. The keys
    // listed here must not exceed 16 characters, the size of the block.
    for (std::size_t i = 0; c.key[i] != '\0'; ++i) {
      folded[i] ^= static_cast<uint8_t>(c.key[i]) & 0x7F;
    }
    const des::DerivedKey derived = des::DeriveKey(c.key);
    EXPECT_EQ(ToHex(derived.data(), 16),
              ToHex(ComposedDoubleBlock(kTable, folded, true).data(), 16));
    EXPECT_EQ(ToHex(derived.data(), 16), c.expected);
  }
}

// The first 16 characters are folded in and the block is encrypted; the 17th then goes into byte 0
// of that result, which is encrypted again. The steps are chained through the block, while the
// encrypting key stays the table throughout.
TEST(KeyDerivation, LongKeyRunsOneStepPerSixteenCharacters) {
  const std::string key = "ABCDEFGHIJKLMNOPQ";  // 17 characters: two runs
  std::vector<uint8_t> expected = kTable;
  for (std::size_t i = 0; i < 16; ++i) expected[i] ^= static_cast<uint8_t>(key[i]);
  expected = ComposedDoubleBlock(kTable, expected, true);
  expected[0] ^= static_cast<uint8_t>(key[16]);
  expected = ComposedDoubleBlock(kTable, expected, true);
  const des::DerivedKey derived = des::DeriveKey(key);
  EXPECT_EQ(ToHex(derived.data(), 16), ToHex(expected.data(), 16));
}

// An empty string passes, so the length has to be checked separately.
bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST(PasswordCipher, MatchesComposedCipherTexts) {
  // Each composed independently from single-DES operations of another DES
  // implementation: derive the key, then encrypt the zero-padded text.
  struct Case {
    const char* text;
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"secret", "GrEeNlAnTeRn", "7E5810DD7406F1376EF03DCC1A581B1D"},
      {"", "GrEeNlAnTeRn", "922EF02A363FE8ADE931950EC6226C44"},
      {"secret", "abc", "18C6258CC1A54B721CC7DBF069BD288F"},
      {"secret", "", "13E59E77E0EAA1C8F570C22B8E989989"},
      {"0123456789abcdef", "GrEeNlAnTeRn", "028C00984F478D3B1A457967A3243EF9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.key);
    // 16 encrypted bytes make 32 digits and a terminating zero. Even an empty text fills a whole
    // block, so the cipher text has this length for every accepted text.
    char cipher[33];
    ASSERT_EQ(EncryptPassword(c.text, c.key, cipher), 0);
    EXPECT_STREQ(cipher, c.cipher);
    char plain[17];
    // Decrypts the listed cipher text, not the one just produced, so each direction is checked on
    // its own.
    ASSERT_EQ(DecryptPassword(c.cipher, c.key, plain), 0);
    EXPECT_STREQ(plain, c.text);
  }
}

TEST(PasswordCipher, RoundTripsTexts) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
  };
  // These sit at the edges of what is accepted: a 16-byte text leaves no room for padding in the
  // block, and 15 bytes is the longest key, since 16 are refused. Bytes above 0x7F must come back
  // intact in a text, although a key loses their eighth bit.
  const Case cases[] = {
      {"empty text", "", "GrEeNlAnTeRn"},
      {"one byte", "x", "GrEeNlAnTeRn"},
      {"sixteen bytes", "ABCDEFGHIJKLMNOP", "GrEeNlAnTeRn"},
      {"GBK bytes", "\xC3\xDC\xC2\xEB\xB2\xE2\xCA\xD4", "GrEeNlAnTeRn"},
      {"empty key", "oracle", ""},
      {"fifteen-byte key", "oracle", "123456789012345"},
      {"GBK key", "oracle", "\xC3\xDC\xD4\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char cipher[33];
    ASSERT_EQ(EncryptPassword(c.text, c.key, cipher), 0);
    EXPECT_EQ(std::strlen(cipher), 32u);
    EXPECT_TRUE(IsUpperHex(cipher)) << cipher;
    char plain[17];
    ASSERT_EQ(DecryptPassword(cipher, c.key, plain), 0);
    EXPECT_STREQ(plain, c.text);
  }
}

// The two keys differ in their last character only.
TEST(PasswordCipher, KeyChangesCipherText) {
  char withDefault[33];
  char withOther[33];
  ASSERT_EQ(EncryptPassword("oracle", "GrEeNlAnTeRn", withDefault), 0);
  ASSERT_EQ(EncryptPassword("oracle", "GrEeNlAnTeRm", withOther), 0);
  EXPECT_STRNE(withDefault, withOther);
  char plain[17];
  // A wrong key still gives 0: the return code tells that the input was well formed, not that the
  // key was the right one. A caller has to judge by the text.
  ASSERT_EQ(DecryptPassword(withDefault, "GrEeNlAnTeRm", plain), 0);
  EXPECT_STRNE(plain, "oracle");
}

// EncryptPassword writes upper case, but cipher text from elsewhere may be in lower case and must
// decrypt to the same text.
TEST(PasswordCipher, DecryptReadsLowerCaseDigits) {
  char plain[17];
  ASSERT_EQ(DecryptPassword("7ee71fbe8b412888eba73422eae1ad41", "GrEeNlAnTeRn", plain), 0);
  EXPECT_STREQ(plain, "secret");
}

TEST(PasswordCipher, DecryptStopsAtFirstZeroByte) {
  const des::DerivedKey derived = des::DeriveKey("GrEeNlAnTeRn");
  // EncryptPassword takes a C string and so cannot produce a block with bytes after a zero. The
  // block is encrypted directly with the derived key instead, and "cd" after the zero must not
  // reach the result.
  uint8_t block[16] = {'a', 'b', 0, 'c', 'd'};
  des::TransformDoubleBlock(
      block, block, des::MakeDoubleKeySchedules(derived.data(), des::Direction::kEncrypt));
  char plain[17];
  ASSERT_EQ(DecryptPassword(ToHex(block, 16).c_str(), "GrEeNlAnTeRn", plain), 0);
  EXPECT_STREQ(plain, "ab");
}

TEST(PasswordCipher, RejectsOversizedOrMalformedInput) {
  // A cipher text that decrypts properly. The malformed ones are made from it by one change, so
  // nothing else can be the reason for the refusal.
  const std::string kValid = "7E5810DD7406F1376EF03DCC1A581B1D";
  struct Case {
    const char* name;
    bool encrypt;
    std::string input;
    const char* key;
  };
  // The sign and the blank are listed because common number parsers accept a leading sign or stop
  // quietly at a blank; here every character has to be a hex digit. The 16-byte key is refused by
  // the password functions, although DeriveKey itself takes longer keys.
  const Case cases[] = {
      {"17-byte text", true, "ABCDEFGHIJKLMNOPQ", "GrEeNlAnTeRn"},
      {"16-byte key on encrypt", true, "oracle", "1234567890123456"},
      {"31 digits", false, kValid.substr(0, 31), "GrEeNlAnTeRn"},
      {"33 digits", false, kValid + "0", "GrEeNlAnTeRn"},
      {"empty cipher text", false, "", "GrEeNlAnTeRn"},
      {"letter beyond F", false, "G" + kValid.substr(1), "GrEeNlAnTeRn"},
      {"blank", false, kValid.substr(0, 31) + " ", "GrEeNlAnTeRn"},
      {"sign", false, "-" + kValid.substr(1), "GrEeNlAnTeRn"},
      {"16-byte key on decrypt", false, kValid, "1234567890123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[33];
    // The mark makes a write visible: a refused call must leave the caller's buffer as it was.
    std::memset(out, '#', sizeof out);
    const int32_t rc = c.encrypt ? EncryptPassword(c.input.c_str(), c.key, out)
                                 : DecryptPassword(c.input.c_str(), c.key, out);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out[0], '#');  // untouched
  }
  char out[33];
  // A null text or key is refused with -1 like other bad input.
  EXPECT_EQ(EncryptPassword(nullptr, "k", out), -1);
  EXPECT_EQ(DecryptPassword(kValid.c_str(), nullptr, out), -1);
}

// Restores the variable as it was before the test.
class DefaultKeyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv(kDefaultKeyVariable);
    // Unset and empty are different states to restore, so whether the variable existed is kept
    // apart from its value. The value is copied because a later setenv may invalidate the pointer
    // that getenv returned.
    had_ = value != nullptr;
    if (had_) saved_ = value;
  }
  // gtest runs this even after a failed assertion in the test, so the setting does not leak into
  // later tests.
  void TearDown() override {
    if (had_) {
      setenv(kDefaultKeyVariable, saved_.c_str(), 1);
    } else {
      unsetenv(kDefaultKeyVariable);
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// The variable is changed several times in one process, and each change must show in the next
// call, so the value may not be cached.
TEST_F(DefaultKeyEnvironment, ReadsInstallationSetting) {
  setenv(kDefaultKeyVariable, "GrEeNlAnTeRn", 1);
  EXPECT_EQ(DefaultCipherKey(), std::optional<std::string>("GrEeNlAnTeRn"));
  // An empty argument asks for the installation's key, while a given key is used as it stands,
  // whether or not the variable is set.
  EXPECT_EQ(CipherKeyFor(""), std::optional<std::string>("GrEeNlAnTeRn"));
  EXPECT_EQ(CipherKeyFor("other"), std::optional<std::string>("other"));

  // A variable that is set but empty counts as no default, the same as one that is not set.
  setenv(kDefaultKeyVariable, "", 1);
  EXPECT_EQ(DefaultCipherKey(), std::nullopt);

  unsetenv(kDefaultKeyVariable);
  EXPECT_EQ(DefaultCipherKey(), std::nullopt);
  // Without a default the result is nullopt and not an empty key, so a caller can tell a missing
  // setting from a key.
  EXPECT_EQ(CipherKeyFor(""), std::nullopt);
  EXPECT_EQ(CipherKeyFor("other"), std::optional<std::string>("other"));
}

}  // namespace
