# ifhedge_add_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [PREFIX text] [POSTGRES]
#                  [HTTP_RECORD] [BACKEND sqlite|postgres] [PROPERTIES name value...])
# One GoogleTest executable whose cases CTest lists one by one. POSTGRES: the cases
# need the throwaway PostgreSQL cluster; they get the label "postgres", require the
# fixture "postgres" and find the cluster through IFHEDGE_PG_DIR. PREFIX starts every
# case's CTest name (one source built for two backends). BACKEND: the build of such a
# source for one backend, named "sqlite.*" or "postgres.*" (postgres implies POSTGRES).
# PROPERTIES: more CTest properties of every case (a RESOURCE_LOCK, PROCESSORS).
# HTTP_RECORD: the cases talk HTTP to ifhost; their exchanges are recorded in
# IFHEDGE_HTTP_RECORD_DIR (the fixture "http_record_clean" empties it first) and they
# are the fixture "http_record" that the OpenAPI validator requires.
find_package(GTest REQUIRED)
include(GoogleTest)

# The cluster the fixture "postgres" starts (tests/support/pg_cluster.sh).
set(IFHEDGE_PG_DIR ${CMAKE_BINARY_DIR}/tests/pg)
add_test(NAME PgClusterStart
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/pg_cluster.sh start ${IFHEDGE_PG_DIR})
set_tests_properties(PgClusterStart PROPERTIES FIXTURES_SETUP postgres LABELS postgres
  TIMEOUT 180)
add_test(NAME PgClusterStop
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/pg_cluster.sh stop ${IFHEDGE_PG_DIR})
set_tests_properties(PgClusterStop PROPERTIES FIXTURES_CLEANUP postgres LABELS postgres
  TIMEOUT 120)

# The exchanges of the tests that talk HTTP to ifhost (tests/support/http_client.h).
set(IFHEDGE_HTTP_RECORD_DIR ${CMAKE_BINARY_DIR}/tests/http-record)
add_test(NAME HttpRecordClean COMMAND ${CMAKE_COMMAND} -E rm -rf ${IFHEDGE_HTTP_RECORD_DIR})
set_tests_properties(HttpRecordClean PROPERTIES FIXTURES_SETUP http_record_clean LABELS integration)

function(ifhedge_add_test name)
  cmake_parse_arguments(T "POSTGRES;HTTP_RECORD" "PREFIX;BACKEND" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(T_BACKEND)
    if(NOT T_PREFIX)
      set(T_PREFIX "${T_BACKEND}.")
    endif()
    if(T_BACKEND STREQUAL "postgres")
      set(T_POSTGRES TRUE)
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main ifhedge_strict)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${T_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES}
    DISCOVERY_TIMEOUT 30)
  if(T_POSTGRES OR T_HTTP_RECORD)
    # gtest_discover_tests cannot hand a list-valued LABELS on to CTest, so a file of
    # our own, read by CTest after the discovered cases, sets the fixture properties
    # on every case it listed (${name}_TESTS).
    set(required "")
    set(environment "")
    set(more "")
    if(T_POSTGRES)
      list(APPEND T_LABELS postgres)
      list(APPEND required postgres)
      list(APPEND environment "IFHEDGE_PG_DIR=${IFHEDGE_PG_DIR}")
      string(APPEND more "    LABELS \"${T_LABELS}\"\n")
    endif()
    if(T_HTTP_RECORD)
      list(APPEND required http_record_clean)
      list(APPEND environment "IFHEDGE_HTTP_RECORD=${IFHEDGE_HTTP_RECORD_DIR}")
      string(APPEND more "    FIXTURES_SETUP http_record\n")
    endif()
    set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${properties_file}
      "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
      "${more}"
      "    FIXTURES_REQUIRED \"${required}\"\n"
      "    ENVIRONMENT \"${environment}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
  endif()
endfunction()
