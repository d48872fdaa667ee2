/*
 * Turns a presented API token into the identity it belongs to. BearerToken cuts the token out of
 * an Authorization header, and TokenTable::Find hashes it with Sha256 and compares the digest with
 * that of each configured identity. ParseSha256Hex and ParseIsoDay read hashes and expiry days
 * from text and refuse whatever does not fit their form exactly, while HexOf writes a digest as
 * ParseSha256Hex can read it back. The functions share no mutable state.
 */
#include "host/api_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace ifhost {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Only an OpenSSL without SHA-256 gets here; no token may match then.
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
  return digest;
}

std::string HexOf(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex) {
  Sha256Digest digest{};
  // The length check comes first because the loop reads hex[2 * i] and hex[2 * i + 1], up to index
  // 63, without further bounds tests.
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    int high = HexDigit(hex[2 * i]);
    int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair is the high half: "a7" gives 10 << 4 | 7 = 167.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

size_t Utf8Characters(std::string_view text) {
  size_t characters = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx, so a two-byte character such as "é" counts once.
    // The text is not checked for being valid UTF-8.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

bool ApiIdentity::ValidAt(std::chrono::system_clock::time_point now) const {
  // Compared as days: the end of 9999-12-31 is past what a time_point of the system
  // clock (nanoseconds) can hold.
  return !expires || std::chrono::floor<std::chrono::days>(now) <= *expires;
}

std::optional<std::chrono::sys_days> ParseIsoDay(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-dd";
  if (text.size() != kShape.size()) return std::nullopt;
  int digits[8];
  int n = 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == '-') {
      if (c != '-') return std::nullopt;
    } else {
      if (c < '0' || c > '9') return std::nullopt;
      digits[n++] = c - '0';
    }
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = static_cast<unsigned>(digits[4] * 10 + digits[5]);
  const unsigned day = static_cast<unsigned>(digits[6] * 10 + digits[7]);
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;  // 2027-02-30, month 13, day 00
  return std::chrono::sys_days{date};
}

const ApiIdentity* TokenTable::Find(std::string_view token,
                                    std::chrono::system_clock::time_point now) const {
  const Sha256Digest presented = Sha256(token);
  const ApiIdentity* found = nullptr;
  for (const ApiIdentity& identity : identities_) {
    // No early exit, and the day is looked at for every identity: the time spent
    // depends neither on which hash matched nor on whether its token has expired.
    const bool same =
        CRYPTO_memcmp(presented.data(), identity.token_sha256.data(), presented.size()) == 0;
    const bool valid = identity.ValidAt(now);
    // When two identities hold the same hash, the first valid one in the table's order wins. The
    // pointer refers into identities_ and is good only while the table lives.
    if (same && valid && found == nullptr) found = &identity;
  }
  return found;
}

const ApiIdentity* TokenTable::Find(std::string_view token) const {
  return Find(token, std::chrono::system_clock::now());
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  size_t at = 0;
  while (at < authorization.size() && IsBlank(authorization[at])) ++at;
  // Demanding at least one character beyond the scheme keeps the loop below, and the read of
  // authorization[at] after it, inside the view.
  if (authorization.size() - at <= kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  at += kScheme.size();
  if (!IsBlank(authorization[at])) return std::nullopt;
  while (at < authorization.size() && IsBlank(authorization[at])) ++at;
  size_t end = authorization.size();
  while (end > at && IsBlank(authorization[end - 1])) --end;
  if (end == at) return std::nullopt;
  // The result is a view into the caller's header text, not a copy.
  return authorization.substr(at, end - at);
}

}  // namespace ifhost
