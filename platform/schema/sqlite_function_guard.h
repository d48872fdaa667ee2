// The shield between SQLite's C code and a C++ scalar function: SQLite calls the
// function from inside sqlite3_step(), where an exception must not unwind. Register
// GuardedSqlFunction<F> instead of F; whatever F throws becomes the statement's error
// (std::bad_alloc: SQLITE_NOMEM; another exception: its what() text).
#ifndef IFHEDGE_SCHEMA_SQLITE_FUNCTION_GUARD_H_
#define IFHEDGE_SCHEMA_SQLITE_FUNCTION_GUARD_H_

#include <sqlite3.h>

#include <exception>
#include <new>

namespace schema {

using SqlFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

template <SqlFunction F>
void GuardedSqlFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  try {
    F(ctx, argc, argv);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "a database function failed with an unknown exception", -1);
  }
}

}  // namespace schema

#endif  // IFHEDGE_SCHEMA_SQLITE_FUNCTION_GUARD_H_
