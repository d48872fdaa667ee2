// The platform database's DDL, embedded in the binary at build time from the .sql
// files of platform/schema (sqlite/, postgres/), so that ifdb and the tests create the
// schema from anywhere. Texts are UTF-8 (ASCII in practice), several statements each.
#ifndef IFHEDGE_SCHEMA_DDL_H_
#define IFHEDGE_SCHEMA_DDL_H_

#include <string_view>

namespace schema {

// sqlite/schema.sql: tables, indexes, the partition catalog row and the views.
std::string_view SqliteSchemaSql();
// postgres/schema.sql: the same for PostgreSQL (tcl_quote partitioned by l_date).
std::string_view PostgresSchemaSql();
// postgres/functions.sql: the sf_* database functions.
std::string_view PostgresFunctionsSql();
// postgres/drop.sql: drops every object the two files above create.
std::string_view PostgresDropSql();

}  // namespace schema

#endif  // IFHEDGE_SCHEMA_DDL_H_
