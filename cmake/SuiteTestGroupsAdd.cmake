# Run by ctest (through the include file suite_discover_tests writes): lists a test
# executable's GoogleTest tests and adds one ctest test per test suite, which runs the
# suite's tests in one process (--gtest_filter=Suite.*).
#
# Each test is held to TIME_LIMIT seconds inside the process (SUITE_TEST_TIME_LIMIT, read by
# the watchdog every test executable links); the group's own time-out is the sum, a guard
# for a process that hangs outside its tests. Groups with more tests cost more, so ctest
# starts them first and a large one does not trail at the end of a run.
cmake_minimum_required(VERSION 3.25)

function(suite_test_groups_impl)
  cmake_parse_arguments(_ "" "EXECUTABLE;WORKING_DIR;PREFIX;CTEST_FILE;DISCOVERY_TIMEOUT;TIME_LIMIT"
                        "EXECUTOR;LABELS;ENVIRONMENT" ${ARGN})
  execute_process(
    COMMAND ${__EXECUTOR} "${__EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${__WORKING_DIR}"
    TIMEOUT ${__DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${__EXECUTABLE} failed (${result}):\n${output}")
  endif()

  # A suite line is "Suite." (a typed suite adds "  # TypeParam = ..."), its tests follow
  # indented by two spaces. Names are C++ identifiers and '/', so no escaping is needed.
  # Comments (type and parameter values) may hold any character: drop them, and the list
  # separators and brackets, which no name has, before the output becomes a list.
  string(REGEX REPLACE " *#[^\n]*" "" output "${output}")
  string(REGEX REPLACE "[][;]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("tests_${suite}" "")
    elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)")
      list(APPEND "tests_${suite}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(command "")
  foreach(arg IN LISTS __EXECUTOR)
    string(APPEND command " [==[${arg}]==]")
  endforeach()
  set(env ${__ENVIRONMENT} "SUITE_TEST_TIME_LIMIT=${__TIME_LIMIT}")
  # A bracket argument keeps a list one property value.
  set(props "WORKING_DIRECTORY [==[${__WORKING_DIR}]==] LABELS [==[${__LABELS}]==] ENVIRONMENT [==[${env}]==]")
  set(script "")
  foreach(suite IN LISTS suites)
    list(LENGTH "tests_${suite}" n)
    if(n EQUAL 0)
      continue()
    endif()
    set(name "${__PREFIX}${suite}")
    math(EXPR timeout "${__TIME_LIMIT} * ${n} + 60")
    string(APPEND script
      "add_test([==[${name}]==]${command} [==[${__EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ${props} TIMEOUT ${timeout} COST ${n})\n")
  endforeach()
  file(WRITE "${__CTEST_FILE}" "${script}")
endfunction()
