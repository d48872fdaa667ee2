// The platform's database functions on SQLite (sf_fee_total, sf_init_date,
// sf_avg_price, sf_get_deposit_ratio), registered as C++ scalar functions that read
// the schema's tables through the connection they are called on. The query library
// registers them on every SQLite connection it opens; the schema tests do too.
// The PostgreSQL forms (postgres/functions.sql) compute the same values.
#ifndef IFHEDGE_SCHEMA_SQLITE_FUNCTIONS_H_
#define IFHEDGE_SCHEMA_SQLITE_FUNCTIONS_H_

struct sqlite3;

// Registers every function on `db`. The functions hold no state of their own; each
// call prepares its statements on the calling connection, so they follow that
// connection's threading rules.
void RegisterPlatformFunctions(sqlite3* db);

#endif  // IFHEDGE_SCHEMA_SQLITE_FUNCTIONS_H_
