// The SQLite backend: one sqlite3 connection to an existing database file, opened
// read-write (never created), with a 5 s busy timeout, foreign keys on, WAL journal
// and the platform's database functions registered.
#ifndef IFHEDGE_SQLGATE_SQLITE_BACKEND_H_
#define IFHEDGE_SQLGATE_SQLITE_BACKEND_H_

#include <memory>
#include <string>

#include "sqlgate/backend.h"

namespace sqlgate {

// Opens the file at `path`; kCannotOpen when it is missing or not a database.
[[nodiscard]] Status OpenSqlite(const std::string& path, std::unique_ptr<Backend>* out);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_SQLITE_BACKEND_H_
