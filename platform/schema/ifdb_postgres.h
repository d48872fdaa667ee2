// The PostgreSQL connection of the ifdb commands that talk to libpq directly (init,
// and the demo generator's table writer).
#ifndef IFHEDGE_SCHEMA_IFDB_POSTGRES_H_
#define IFHEDGE_SCHEMA_IFDB_POSTGRES_H_

#include <libpq-fe.h>

#include "schema/ifdb_tool.h"

namespace ifdb {

// Connects to target.url (a URL, expanded into its parts) as target.user with
// target.password, where given, in UTF-8, as application "ifdb", giving up after 10
// seconds unless the URL names its own connect_timeout. The caller owns the answer
// (PQfinish) and checks PQstatus; null only when libpq is out of memory.
[[nodiscard]] PGconn* ConnectPostgres(const DbTarget& target);

}  // namespace ifdb

#endif  // IFHEDGE_SCHEMA_IFDB_POSTGRES_H_
