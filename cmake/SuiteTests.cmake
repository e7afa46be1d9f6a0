# suite_add_tests(<library> [DIRS dir...] [EXCLUDE regex...] [UNBATCHED regex...] [LIBS lib...]
#                 [ENV VAR=value...] [PCH header...] [BATCH files])
#
# Collects the test files that sit beside a library's sources and builds one
# GoogleTest executable per label:
#   *_test.cpp    -> label unit         (fast, no network)
#   *_itest.cpp   -> label integration  (loopback sockets, real files, peers)
#   *_guitest.cpp -> label gui          (widgets, offscreen)
#   *_e2e.cpp     -> label e2e          (real windows, an Xvfb of their own: scripts/e2e-session)
# Adding a test file never means editing a list: the glob is re-checked at build time.
# EXCLUDE drops files whose path matches (a sub-area with test executables of its own).
# Test files are compiled in batches (see below); UNBATCHED names files that must be
# compiled on their own, BATCH how many go in a batch. PCH names headers precompiled for the
# test executables.
include(GoogleTest)

# The labels whose executables this build makes. The asan build runs only the
# unit and integration tests, so it builds no others.
set(SUITE_TEST_LABELS "unit;integration;gui;e2e" CACHE STRING "Test labels to build")
# How ctest runs the GoogleTest tests of the unit, integration and gui labels: one process
# per test ("test"), or one per test suite ("suite"), whose tests then share the process's
# start and exit (under the sanitizers about 0.2 s each, most of it the dynamic loader). The
# e2e tests always run one per process, each on a desktop of its own.
set(SUITE_TEST_PROCESSES "test" CACHE STRING "One test process per GoogleTest test (test) or per test suite (suite)")
set_property(CACHE SUITE_TEST_PROCESSES PROPERTY STRINGS test suite)
# The time one test may take; in a shared process the test executable's watchdog holds it.
set(SUITE_TEST_TIME_LIMIT 120 CACHE STRING "Seconds one unit, integration or gui test may take")
# Compile options for the test code alone, after the build type's (a preset sets them).
set(SUITE_TEST_CODE_FLAGS "" CACHE STRING "Extra compile options of the test executables' own files")
# Test files compiled together by default (a library may ask for others with BATCH): a batch
# of 16 costs about four fifths of two of 8 (GoogleTest's, Qt's and the library's templates
# instantiated once per batch) at about 2 GB. Test batches compile at most one per 3 GB of
# the machine's memory at a time, so a many-core machine does not run out of it.
set(SUITE_TEST_BATCH_SIZE 16 CACHE STRING "Test files compiled together in one batch")
cmake_host_system_information(RESULT _suite_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _suite_test_batch_jobs "${_suite_memory_mib} / 3072")
if(_suite_test_batch_jobs LESS 1)
  set(_suite_test_batch_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS suite_test_batches=${_suite_test_batch_jobs})

function(suite_add_tests lib)
  if(NOT SUITE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "BATCH" "DIRS;EXCLUDE;UNBATCHED;LIBS;ENV;PCH" ${ARGN})
  if(NOT T_BATCH)
    set(T_BATCH ${SUITE_TEST_BATCH_SIZE})
  endif()
  if(NOT T_DIRS)
    set(T_DIRS "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(kinds "test:unit" "itest:integration" "guitest:gui" "e2e:e2e")
  foreach(kind IN LISTS kinds)
    string(REPLACE ":" ";" kl "${kind}")
    list(GET kl 0 suffix)
    list(GET kl 1 label)
    if(NOT label IN_LIST SUITE_TEST_LABELS)
      continue()
    endif()
    set(files "")
    foreach(d IN LISTS T_DIRS)
      if(suffix STREQUAL "e2e")
        file(GLOB_RECURSE found CONFIGURE_DEPENDS "${d}/*_e2e.cpp")
      else()
        file(GLOB_RECURSE found CONFIGURE_DEPENDS "${d}/*_${suffix}.cpp")
      endif()
      list(APPEND files ${found})
    endforeach()
    foreach(rx IN LISTS T_EXCLUDE)
      list(FILTER files EXCLUDE REGEX "${rx}")
    endforeach()
    if(NOT files)
      continue()
    endif()
    set(exe "${lib}_${label}_tests")
    add_executable(${exe} ${files})
    target_link_libraries(${exe} PRIVATE ${lib} ${T_LIBS} suite_test_env suite_test_limit GTest::gtest GTest::gmock GTest::gtest_main)
    suite_path_definitions(${exe} PRIVATE SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                                          SUITE_BINARY_DIR=${CMAKE_BINARY_DIR})
    suite_warnings(${exe})
    # Test files are small and share heavy headers and templates (GoogleTest,
    # Qt, JSON): compiled a batch at a time they cost a fraction. Helpers in a
    # test file's anonymous namespace must therefore have names of their own.
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${T_BATCH} JOB_POOL_COMPILE suite_test_batches)
    # In a batch no test file is the main file, so GCC would flag every fixture
    # that uses the file's anonymous namespace.
    target_compile_options(${exe} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # Test code is assertions and set-up; the code under test keeps its own
    # optimisation in its library. -O1 compiles test batches about a third faster
    # than -O2; the presets may lower it further below.
    target_compile_options(${exe} PRIVATE $<$<CONFIG:Release>:-O1>)
    # The ci preset compiles the test code at -O0 (14 % less compile time than -O1 over all
    # test programs, and the tests take as long). Under the sanitizers the asan preset
    # compiles it at -O0 with the address checks only, which costs its batches about half;
    # the code under test keeps its own level and every check, so reports from it are as
    # before.
    if(SUITE_TEST_CODE_FLAGS)
      target_compile_options(${exe} PRIVATE ${SUITE_TEST_CODE_FLAGS})
    endif()
    # Headers that every batch of this library's tests parses, precompiled once
    # per executable (the library's own header cannot be reused: other flags).
    if(T_PCH)
      target_precompile_headers(${exe} PRIVATE ${T_PCH})
    endif()
    foreach(rx IN LISTS T_UNBATCHED)
      set(alone ${files})
      list(FILTER alone INCLUDE REGEX "${rx}")
      set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    # Each end-to-end test runs on a desktop of its own (X server, D-Bus session, keyring,
    # HOME), so they can run side by side; the listing of the tests goes through it as well.
    if(label STREQUAL "e2e")
      set_target_properties(${exe} PROPERTIES
        CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/e2e-session")
    endif()
    suite_discover_tests(${exe} LABEL ${label} ENVIRONMENT ${T_ENV})
  endforeach()
endfunction()

# suite_discover_tests(<executable> LABEL <label> [PREFIX prefix] [ENVIRONMENT VAR=value...])
#
# Registers a GoogleTest executable's tests with ctest when ctest runs (the list is read from
# the executable then, so a build never runs a test program): one ctest test per GoogleTest
# test, or per test suite where SUITE_TEST_PROCESSES says so (never for e2e tests).
function(suite_discover_tests exe)
  cmake_parse_arguments(D "" "LABEL;PREFIX" "ENVIRONMENT" ${ARGN})
  if(SUITE_TEST_PROCESSES STREQUAL "suite" AND NOT D_LABEL STREQUAL "e2e")
    get_property(count TARGET ${exe} PROPERTY SUITE_DISCOVERY_COUNT)
    if(NOT count)
      set(count 0)
    endif()
    math(EXPR count "${count} + 1")
    set_property(TARGET ${exe} PROPERTY SUITE_DISCOVERY_COUNT ${count})
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}[${count}]_groups_include.cmake")
    set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}[${count}]_groups.cmake")
    get_property(executor TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR)
    file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${exe}>]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${exe}>]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${CMAKE_SOURCE_DIR}/cmake/SuiteTestGroupsAdd.cmake]==])
    suite_test_groups_impl(
      EXECUTABLE [==[$<TARGET_FILE:${exe}>]==]
      EXECUTOR [==[${executor}]==]
      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      PREFIX [==[${D_PREFIX}]==]
      LABELS [==[${D_LABEL}]==]
      ENVIRONMENT [==[${D_ENVIRONMENT}]==]
      TIME_LIMIT ${SUITE_TEST_TIME_LIMIT}
      DISCOVERY_TIMEOUT 60
      CTEST_FILE [==[${tests_file}]==])
  endif()
  include([==[${tests_file}]==])
else()
  add_test([==[${exe}_NOT_BUILT]==] [==[${exe}_NOT_BUILT]==])
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  else()
    set(props LABELS ${D_LABEL})
    if(D_ENVIRONMENT)
      list(APPEND props ENVIRONMENT "${D_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${exe}
      TEST_PREFIX "${D_PREFIX}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props})
  endif()
endfunction()
