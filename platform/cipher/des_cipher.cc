#include "cipher/des_cipher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "abi/module_exports.h"

namespace des {
namespace {

// The tables of FIPS 46-3. Entries are 1-based bit numbers of the input, bit 1 being
// the most significant one.

constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};

constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr uint8_t kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each as 4 rows of 16 columns.
constexpr uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Output bit i (from the most significant) is input bit table[i] of an
// `inputBits`-wide value.
template <std::size_t N>
uint64_t Permute(uint64_t input, unsigned inputBits, const uint8_t (&table)[N]) {
  uint64_t output = 0;
  for (uint8_t position : table) {
    output = (output << 1) | ((input >> (inputBits - position)) & 1);
  }
  return output;
}

uint32_t Rotate28(uint32_t half, unsigned count) {
  return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFF;
}

// The cipher function f(R, K).
uint32_t RoundFunction(uint32_t right, uint64_t roundKey) {
  const uint64_t mixed = Permute(right, 32, kExpansion) ^ roundKey;
  uint32_t substituted = 0;
  for (unsigned box = 0; box < 8; ++box) {
    const unsigned six = static_cast<unsigned>(mixed >> (42 - 6 * box)) & 0x3F;
    const unsigned row = ((six >> 4) & 0x2) | (six & 0x1);
    const unsigned column = (six >> 1) & 0xF;
    substituted = (substituted << 4) | kSBoxes[box][row][column];
  }
  return static_cast<uint32_t>(Permute(substituted, 32, kRoundPermutation));
}

uint64_t LoadBigEndian64(const uint8_t bytes[8]) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

uint32_t LoadBigEndian32(const uint8_t bytes[4]) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

void StoreBigEndian32(uint32_t value, uint8_t bytes[4]) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

// The schedules of the default key table, which every derivation encrypts with.
const DoubleKeySchedules& DefaultTableSchedules() {
  static const DoubleKeySchedules schedules =
      MakeDoubleKeySchedules(kDefaultKeyTable.data(), Direction::kEncrypt);
  return schedules;
}

}  // namespace

KeySchedule MakeKeySchedule(const uint8_t key[8], Direction direction) {
  const uint64_t permuted = Permute(LoadBigEndian64(key), 64, kPermutedChoice1);
  uint32_t c = static_cast<uint32_t>(permuted >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(permuted) & 0x0FFFFFFF;
  KeySchedule schedule;
  for (int round = 0; round < 16; ++round) {
    c = Rotate28(c, kLeftShifts[round]);
    d = Rotate28(d, kLeftShifts[round]);
    const uint64_t roundKey = Permute((uint64_t{c} << 28) | d, 56, kPermutedChoice2);
    const int slot = direction == Direction::kEncrypt ? round : 15 - round;
    schedule.roundKeys[static_cast<std::size_t>(slot)] = roundKey;
  }
  return schedule;
}

void TransformBlock(uint32_t block[2], const KeySchedule& schedule) {
  const uint64_t permuted =
      Permute((uint64_t{block[0]} << 32) | block[1], 64, kInitialPermutation);
  uint32_t left = static_cast<uint32_t>(permuted >> 32);
  uint32_t right = static_cast<uint32_t>(permuted);
  for (uint64_t roundKey : schedule.roundKeys) {
    const uint32_t next = left ^ RoundFunction(right, roundKey);
    left = right;
    right = next;
  }
  // The halves of the last round go into FP swapped (R16 L16).
  const uint64_t output = Permute((uint64_t{right} << 32) | left, 64, kFinalPermutation);
  block[0] = static_cast<uint32_t>(output >> 32);
  block[1] = static_cast<uint32_t>(output);
}

DoubleKeySchedules MakeDoubleKeySchedules(const uint8_t key[16], Direction direction) {
  const Direction reverse =
      direction == Direction::kEncrypt ? Direction::kDecrypt : Direction::kEncrypt;
  DoubleKeySchedules schedules;
  schedules.first = MakeKeySchedule(key, direction);
  schedules.second = MakeKeySchedule(key + 8, reverse);
  schedules.third = schedules.first;
  return schedules;
}

void TransformDoubleBlock(const uint8_t in[16], uint8_t out[16],
                          const DoubleKeySchedules& schedules) {
  uint32_t left[2] = {LoadBigEndian32(in), LoadBigEndian32(in + 4)};
  uint32_t right[2] = {LoadBigEndian32(in + 8), LoadBigEndian32(in + 12)};
  const KeySchedule* passes[3] = {&schedules.first, &schedules.second, &schedules.third};
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) std::swap(left[1], right[0]);
    TransformBlock(left, *passes[pass]);
    TransformBlock(right, *passes[pass]);
  }
  StoreBigEndian32(left[0], out);
  StoreBigEndian32(left[1], out + 4);
  StoreBigEndian32(right[0], out + 8);
  StoreBigEndian32(right[1], out + 12);
}

DerivedKey DeriveKey(std::string_view keyText) {
  const std::size_t length = std::min(keyText.size(), keyText.find('\0'));
  DerivedKey derived = kDefaultKeyTable;
  std::size_t next = 0;
  do {
    for (std::size_t i = 0; i < derived.size() && next < length; ++i, ++next) {
      derived[i] ^= static_cast<uint8_t>(keyText[next]) & 0x7F;
    }
    TransformDoubleBlock(derived.data(), derived.data(), DefaultTableSchedules());
  } while (next < length);
  return derived;
}

}  // namespace des

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

des::DoubleKeySchedules PasswordSchedules(const char* key, des::Direction direction) {
  const des::DerivedKey derived = des::DeriveKey(key);
  return des::MakeDoubleKeySchedules(derived.data(), direction);
}

}  // namespace

int32_t EncryptPassword(const char* text, const char* key, char out[33]) {
  if (text == nullptr || key == nullptr || out == nullptr) return -1;
  const std::size_t textLength = std::strlen(text);
  if (textLength > kMaxPasswordBytes || std::strlen(key) > kMaxCipherKeyBytes) return -1;

  uint8_t block[16] = {};
  std::memcpy(block, text, textLength);
  des::TransformDoubleBlock(block, block, PasswordSchedules(key, des::Direction::kEncrypt));
  for (std::size_t i = 0; i < sizeof block; ++i) {
    out[2 * i] = kHexDigits[block[i] >> 4];
    out[2 * i + 1] = kHexDigits[block[i] & 0xF];
  }
  out[kCipherTextDigits] = '\0';
  return 0;
}

int32_t DecryptPassword(const char* hex, const char* key, char out[17]) {
  if (hex == nullptr || key == nullptr || out == nullptr) return -1;
  if (std::strlen(hex) != kCipherTextDigits || std::strlen(key) > kMaxCipherKeyBytes) {
    return -1;
  }
  uint8_t block[16];
  for (std::size_t i = 0; i < sizeof block; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    block[i] = static_cast<uint8_t>((high << 4) | low);
  }
  des::TransformDoubleBlock(block, block, PasswordSchedules(key, des::Direction::kDecrypt));
  std::size_t length = 0;
  while (length < sizeof block && block[length] != 0) ++length;
  std::memcpy(out, block, length);
  out[length] = '\0';
  return 0;
}

std::optional<std::string> DefaultCipherKey() {
  const char* value = std::getenv(kDefaultKeyVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> CipherKeyFor(std::string_view configuredKey) {
  if (configuredKey.empty()) return DefaultCipherKey();
  return std::string(configuredKey);
}
