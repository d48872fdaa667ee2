// Helpers shared by the ifdb commands, and `ifdb encrypt`.
#include <cstdio>
#include <iostream>
#include <regex>
#include <vector>

#include "cipher/des_cipher.h"
#include "schema/ifdb_postgres.h"
#include "schema/ifdb_tool.h"
#include "schema/sqlgate_link.h"

namespace ifdb {

// Yields nullopt only when nothing could be extracted, so an empty line gives an empty string and
// a last line without a newline still counts. One trailing '\r' is dropped: "abc\r\n" gives "abc".
std::optional<std::string> ReadLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Scrub(std::string_view text, const std::vector<std::string>& secrets) {
  static constexpr std::string_view kMask = "********";
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty string is found at every position, so the loop below would insert masks without
    // end.
    if (secret.empty()) continue;
    // The search resumes behind the mask just written; a secret such as "*" would otherwise match
    // inside it forever.
    for (size_t pos = out.find(secret); pos != std::string::npos;
         pos = out.find(secret, pos + kMask.size())) {
      out.replace(pos, secret.size(), kMask);
    }
  }
  static const std::regex kUrlPassword(R"((://[^:/@\s]*:)[^@\s]*@)");
  return std::regex_replace(out, kUrlPassword, "$1********@");
}

// The caller owns the result, must check it with PQstatus, and must release it with PQfinish even
// when the connection failed.
PGconn* ConnectPostgres(const DbTarget& target) {
  // Keywords are applied in order: connect_timeout before dbname is a default the
  // URL may override; the keywords after dbname override the URL's parts.
  std::vector<const char*> keys = {"connect_timeout", "dbname", "client_encoding",
                                   "application_name"};
  std::vector<const char*> values = {"10", target.url.c_str(), "UTF8", "ifdb"};
  if (!target.user.empty()) {
    keys.push_back("user");
    values.push_back(target.user.c_str());
  }
  if (target.password.has_value()) {
    keys.push_back("password");
    values.push_back(target.password->c_str());
  }
  // libpq reads both arrays in step and stops at the null keyword.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // With expand_dbname set, libpq parses the dbname value as a connection URL instead of taking it
  // as a plain database name.
  return PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
}

// The key is settled before the input is read, so key errors end as usage errors without consuming
// the password line; password errors end as failures.
int RunEncrypt(std::istream& in, const std::optional<std::string>& key) {
  std::string key_text;
  // A key that was passed wins over the default even when it is empty.
  if (key.has_value()) {
    key_text = *key;
  } else if (std::optional<std::string> fallback = DefaultCipherKey()) {
    key_text = *fallback;
  } else {
    std::cerr << "ifdb encrypt: no key: pass --key or set IFHEDGE_DEFAULT_KEY\n";
    return kExitUsage;
  }
  if (key_text.size() > kMaxCipherKeyBytes) {
    std::cerr << "ifdb encrypt: the key is longer than " << kMaxCipherKeyBytes << " bytes\n";
    return kExitUsage;
  }
  std::optional<std::string> password = ReadLine(in);
  if (!password.has_value()) {
    std::cerr << "ifdb encrypt: no password on standard input\n";
    return kExitFailure;
  }
  if (password->size() > kMaxPasswordBytes) {
    std::cerr << "ifdb encrypt: the password is longer than " << kMaxPasswordBytes << " bytes\n";
    return kExitFailure;
  }
  // The extra zeroed byte keeps the text terminated when all kCipherTextDigits are filled.
  char cipher[kCipherTextDigits + 1] = {};
  if (EncryptPassword(password->c_str(), key_text.c_str(), cipher) != 0) {
    std::cerr << "ifdb encrypt: the password cannot be encrypted\n";
    return kExitFailure;
  }
  std::cout << cipher << '\n';
  return kExitOk;
}

// Returns the library's context number, which RunLoad treats as a failure when negative and
// otherwise ends with disConnectDb. A SQLite path demo.db is passed as "sqlite:demo.db".
int32_t ConnectThroughLibrary(const DbTarget& target, char* message, int32_t size) {
  const std::string dbname =
      target.backend == Backend::kSqlite ? "sqlite:" + target.path : target.url;
  // An absent password is passed as an empty one here, whereas ConnectPostgres leaves the keyword
  // out.
  return connectDb(dbname.c_str(), target.user.c_str(), target.password.value_or("").c_str(),
                   message, size);
}

}  // namespace ifdb
