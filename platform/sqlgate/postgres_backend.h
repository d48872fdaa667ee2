// The PostgreSQL backend: one libpq connection, made from the URL and the given user
// and password through keyword/value arrays (never a spliced conninfo), with
// client_encoding UTF8 and a bounded connect timeout.
#ifndef IFHEDGE_SQLGATE_POSTGRES_BACKEND_H_
#define IFHEDGE_SQLGATE_POSTGRES_BACKEND_H_

#include <memory>
#include <string>

#include "sqlgate/backend.h"

namespace sqlgate {

// kLoginRefused for a refused user or password, kCannotOpen when the server or the
// database cannot be reached. The message may hold the password: the caller scrubs.
[[nodiscard]] Status OpenPostgres(const std::string& url, const std::string& user,
                                  const std::string& password, std::unique_ptr<Backend>* out);

}  // namespace sqlgate

#endif  // IFHEDGE_SQLGATE_POSTGRES_BACKEND_H_
