// The API tokens of `ifhost serve`: each configured identity holds the SHA-256 of
// its token (never the token), its name for the logs and the ids it acts for. A
// presented token is hashed and compared with every configured hash in constant
// time, so neither the answer's timing nor the logs tell anything about a token.
// A TokenTable is immutable after construction and safe to read from any thread.
#ifndef IFHEDGE_HOST_API_TOKENS_H_
#define IFHEDGE_HOST_API_TOKENS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/exchange.h"

namespace ifhost {

using Sha256Digest = std::array<uint8_t, 32>;

// FIPS 180-4 SHA-256 (OpenSSL's libcrypto).
[[nodiscard]] Sha256Digest Sha256(std::string_view data);
// 64 lower-case hex digits.
[[nodiscard]] std::string HexOf(const Sha256Digest& digest);
// 64 hex digits of either case; nullopt otherwise.
[[nodiscard]] std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex);

struct ApiIdentity {
  std::string name;  // shown in the logs in place of the token
  Sha256Digest token_sha256{};
  Caller caller;
};

class TokenTable {
 public:
  TokenTable() = default;
  explicit TokenTable(std::vector<ApiIdentity> identities) : identities_(std::move(identities)) {}

  bool empty() const { return identities_.empty(); }
  const std::vector<ApiIdentity>& identities() const { return identities_; }

  // The identity whose hash is the token's, or null. Every configured hash is
  // compared, whatever matched first.
  [[nodiscard]] const ApiIdentity* Find(std::string_view token) const;

 private:
  std::vector<ApiIdentity> identities_;
};

// The token of an "Authorization: Bearer TOKEN" header (the scheme in any case);
// nullopt for another scheme or an empty token.
[[nodiscard]] std::optional<std::string_view> BearerToken(std::string_view authorization);

}  // namespace ifhost

#endif  // IFHEDGE_HOST_API_TOKENS_H_
