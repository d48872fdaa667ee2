/*
 * Takes the token out of a request's Authorization header and finds the identity it belongs to.
 * BearerToken cuts the token out, and TokenTable::Find hashes it with Sha256 and compares the
 * digest with the stored ones. ParseSha256Hex and HexOf turn digests from and into hex text.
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
  // Keeps the indices 2 * i and 2 * i + 1 inside the text: 32 bytes need exactly 64 digits.
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    int high = HexDigit(hex[2 * i]);
    int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The shift binds tighter than the "or": "a7" gives 10 << 4 | 7 = 167.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

const ApiIdentity* TokenTable::Find(std::string_view token) const {
  const Sha256Digest presented = Sha256(token);
  const ApiIdentity* found = nullptr;
  for (const ApiIdentity& identity : identities_) {
    // No early exit: the time spent does not depend on which hash matched.
    const bool same =
        CRYPTO_memcmp(presented.data(), identity.token_sha256.data(), presented.size()) == 0;
    // When two identities hold the same hash, the first one in the table wins.
    if (same && found == nullptr) found = &identity;
  }
  return found;
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  size_t at = 0;
  while (at < authorization.size() && IsBlank(authorization[at])) ++at;
  // Guarantees one character after the scheme, so authorization[at] stays in range after the loop;
  // a bare "Bearer" ends here.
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
  // A view into the caller's header text, which has to outlive the result.
  return authorization.substr(at, end - at);
}

}  // namespace ifhost
