# Included by CTest (see QuorvelSuiteTests.cmake) when a test binary is newer
# than its list of suites: lists the binary's suites and writes one add_test
# per suite to QUORVEL_SUITES_FILE.
execute_process(
  COMMAND "${QUORVEL_SUITES_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${QUORVEL_SUITES_WORKING_DIRECTORY}"
  TIMEOUT ${QUORVEL_SUITES_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  string(REPLACE "\n" "\n    " listing "${listing}")
  message(FATAL_ERROR
    "Listing the tests of ${QUORVEL_SUITES_EXECUTABLE} failed (${result}):\n    ${listing}\n    ${errors}")
endif()

# GoogleTest prints each suite flush left, ending in a dot (a typed suite's
# type after "  # "), and its cases indented below it.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^[ \t]")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+#.*$" "" suite "${line}")
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  if(suite STREQUAL "" OR suite MATCHES "[][\"]")
    message(FATAL_ERROR "Unexpected line in the test listing of ${QUORVEL_SUITES_EXECUTABLE}: ${line}")
  endif()
  set(name "${QUORVEL_SUITES_PREFIX}${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${QUORVEL_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${QUORVEL_SUITES_WORKING_DIRECTORY}]==]"
    " ENVIRONMENT [==[${QUORVEL_SUITES_ENVIRONMENT}]==])\n")
  if(suite MATCHES "^DISABLED_|/DISABLED_")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${QUORVEL_SUITES_EXECUTABLE} lists no tests")
endif()
file(WRITE "${QUORVEL_SUITES_FILE}" "${script}")
