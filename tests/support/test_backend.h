// The backend this test binary runs on: CMake defines IFHEDGE_TEST_BACKEND_POSTGRES
// for the postgres.* binaries of a test built for both. Only tests include it.
#ifndef IFHEDGE_TESTS_SUPPORT_TEST_BACKEND_H_
#define IFHEDGE_TESTS_SUPPORT_TEST_BACKEND_H_

#include "support/demo_service.h"

#ifdef IFHEDGE_TEST_BACKEND_POSTGRES
inline constexpr DemoBackend kTestBackend = DemoBackend::kPostgres;
#else
inline constexpr DemoBackend kTestBackend = DemoBackend::kSqlite;
#endif

#endif  // IFHEDGE_TESTS_SUPPORT_TEST_BACKEND_H_
