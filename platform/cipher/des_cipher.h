// The password cipher of if-config.xml and of the database's high-privilege user.
//
// DES (FIPS 46-3) and, on top of it, the two-key triple-DES of the public-domain
// d3des routines: its key derivation from a key text and its transform of one
// 16-byte double block. One static library (ifcipher), included as
// "cipher/des_cipher.h": the module links it for its configuration record and its
// database connection, ifdb and the demo generator to write the passwords the module
// decrypts, the host to log in for its reference data. It logs nothing and depends
// on the boundary headers alone, so that each of them can link it.
//
// There is no shared state: schedules are values, and every function may be called
// from several threads at once.
#ifndef IFHEDGE_CIPHER_DES_CIPHER_H_
#define IFHEDGE_CIPHER_DES_CIPHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace des {

enum class Direction { kEncrypt, kDecrypt };

// The sixteen 48-bit round keys of one DES key, in the order the rounds use them
// (reversed for decryption). Each key sits in the low 48 bits.
struct KeySchedule {
  std::array<uint64_t, 16> roundKeys{};
};

// Schedule of the 8 key bytes; the parity bits (bit 8 of each byte) are ignored.
[[nodiscard]] KeySchedule MakeKeySchedule(const uint8_t key[8], Direction direction);

// The whole block function (IP, 16 rounds, FP) in place on a block held as two
// 32-bit words, each read big-endian from 4 bytes.
void TransformBlock(uint32_t block[2], const KeySchedule& schedule);

// The d3des schedules of a 16-byte key: the first and third pass with the first
// half, the middle pass with the second half in the other direction.
struct DoubleKeySchedules {
  KeySchedule first;
  KeySchedule second;
  KeySchedule third;
};

[[nodiscard]] DoubleKeySchedules MakeDoubleKeySchedules(const uint8_t key[16],
                                                        Direction direction);

// d3des's transform of 16 bytes: both halves through each pass, with the second
// word of the left half and the first word of the right half swapped between the
// passes. `in` and `out` may be the same buffer.
void TransformDoubleBlock(const uint8_t in[16], uint8_t out[16],
                          const DoubleKeySchedules& schedules);

using DerivedKey = std::array<uint8_t, 16>;

// d3des's key derivation: starts from its default key table, folds in each run of
// up to 16 characters of `keyText` (7 bits each) and encrypts the result once per
// run; an empty text still runs once. Stops at the first NUL, as a C text would.
[[nodiscard]] DerivedKey DeriveKey(std::string_view keyText);

// The 16 bytes of d3des's default key table, where every derivation starts.
inline constexpr DerivedKey kDefaultKeyTable = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                                0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                                                0x76, 0x54, 0x32, 0x10};

}  // namespace des

// Longest plain text and key text the password routines accept, in bytes.
inline constexpr std::size_t kMaxPasswordBytes = 16;
inline constexpr std::size_t kMaxCipherKeyBytes = 15;
inline constexpr std::size_t kCipherTextDigits = 32;

// Encrypts `text` (zero-padded to 16 bytes) with the key derived from `key` and
// writes 32 upper-case hex digits and a NUL into `out`. 0, or -1 (out untouched)
// when text is longer than 16 bytes, key longer than 15 bytes, or either is null.
[[nodiscard]] int32_t EncryptPassword(const char* text, const char* key, char out[33]);

// Inverts EncryptPassword: `hex` must be exactly 32 hex digits. Upper case is what
// EncryptPassword writes; lower case is read as well, so a hand-copied text still
// decrypts. Writes the plain text up to its first zero byte (at most 16 bytes) and
// a NUL into `out`. 0, or -1 (out untouched) for any other length, a character
// that is no hex digit, a key longer than 15 bytes, or a null argument.
[[nodiscard]] int32_t DecryptPassword(const char* hex, const char* key, char out[17]);

// The installation's default key: the environment variable kDefaultKeyVariable
// (abi/module_exports.h); nullopt when it is unset or empty.
[[nodiscard]] std::optional<std::string> DefaultCipherKey();

// The key to use for a configured key text: the text itself unless it is empty,
// in which case the default key.
[[nodiscard]] std::optional<std::string> CipherKeyFor(std::string_view configuredKey);

#endif  // IFHEDGE_CIPHER_DES_CIPHER_H_
