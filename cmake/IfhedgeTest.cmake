# ifhedge_add_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [PREFIX text] [POSTGRES]
#                  [BACKEND sqlite|postgres] [PROPERTIES name value...])
# One GoogleTest executable whose cases CTest lists one by one. POSTGRES: the cases
# need the throwaway PostgreSQL cluster; they get the label "postgres", require the
# fixture "postgres" and find the cluster through IFHEDGE_PG_DIR. PREFIX starts every
# case's CTest name (one source built for two backends). BACKEND: the build of such a
# source for one backend, named "sqlite.*" or "postgres.*" (postgres implies POSTGRES).
# PROPERTIES: more CTest properties of every case (a RESOURCE_LOCK, PROCESSORS).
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

function(ifhedge_add_test name)
  cmake_parse_arguments(T "POSTGRES" "PREFIX;BACKEND" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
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
  if(T_POSTGRES)
    # gtest_discover_tests cannot hand a list-valued LABELS on to CTest, so a file of
    # our own, read by CTest after the discovered cases, sets the fixture properties
    # on every case it listed (${name}_TESTS).
    list(APPEND T_LABELS postgres)
    set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_postgres.cmake)
    file(WRITE ${properties_file}
      "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
      "    LABELS \"${T_LABELS}\"\n"
      "    FIXTURES_REQUIRED postgres\n"
      "    ENVIRONMENT \"IFHEDGE_PG_DIR=${IFHEDGE_PG_DIR}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
  endif()
endfunction()
