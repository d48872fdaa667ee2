// The commands of ifdb, the platform database's administration tool: creating the
// schema (init), loading a SQL script through the query library (load) and
// encrypting a password for kxuserpassword or if-config.xml (encrypt). Each command
// prints its failures on stderr and answers the process's exit status. No state is
// kept between calls.
#ifndef IFHEDGE_SCHEMA_IFDB_TOOL_H_
#define IFHEDGE_SCHEMA_IFDB_TOOL_H_

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ifdb {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

enum class Backend { kSqlite, kPostgres };

// Where a command works: a SQLite file, or a PostgreSQL database with its login.
struct DbTarget {
  Backend backend = Backend::kSqlite;
  std::string path;                     // SQLite file
  std::string url;                      // postgresql://HOST:PORT/DB
  std::string user;                     // empty: libpq's default
  std::optional<std::string> password;  // none: libpq's default (PGPASSWORD, .pgpass)
};

// Creates the schema. A database that holds any table is refused unless `force`,
// which first drops the schema's objects (SQLite: every table and view of the file).
[[nodiscard]] int RunInit(const DbTarget& target, bool force);

// Runs the statements of the UTF-8 script `file` through libsqlgate.so, each
// converted to GBK, and commits; on the first error rolls back and names the
// statement.
[[nodiscard]] int RunLoad(const DbTarget& target, const std::string& file);

// Reads one line from `in` and prints its 32-digit cipher text with `key`, or with
// the installation's default key when `key` is empty.
[[nodiscard]] int RunEncrypt(std::istream& in, const std::optional<std::string>& key);

// One line of `in` without its line end; nullopt at the end of the input.
[[nodiscard]] std::optional<std::string> ReadLine(std::istream& in);

// A context of libsqlgate.so for `target` (its dbname form: "sqlite:PATH" or the URL),
// or a negative code with the library's message (GBK) in `message`.
[[nodiscard]] int32_t ConnectThroughLibrary(const DbTarget& target, char* message,
                                            int32_t size);

// `text` with every occurrence of each non-empty secret replaced by "********", and
// the password of a "scheme://user:password@host" URL in it masked as well.
[[nodiscard]] std::string Scrub(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace ifdb

#endif  // IFHEDGE_SCHEMA_IFDB_TOOL_H_
