# quorvel_discover_suites(<target> PREFIX <prefix> [ENVIRONMENT <var=value>...]
#                         [DISCOVERY_TIMEOUT <seconds>])
# registers one CTest test per GoogleTest suite of <target>, named
# <prefix><Suite> and running the binary with --gtest_filter=<Suite>.*.
# The suites are listed when CTest starts (like gtest_discover_tests'
# PRE_TEST mode), from the binary as built.
#
# One process per suite rather than per case: starting a test binary (its
# dynamic linking, the application object, the fonts) costs a fifth of a
# CPU-second on the reference machine, more than most cases take, and the
# suites share their fixtures' set-up the way they do when the binary is
# run by hand. With QUORVEL_TEST_PER_CASE=ON each case is a test of its own
# (<prefix><Suite>.<Case>), for bisecting a case that depends on another.
option(QUORVEL_TEST_PER_CASE "Register each GoogleTest case as a CTest test of its own" OFF)

set(QUORVEL_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/quorvel_suite_tests.cmake)

function(quorvel_discover_suites target)
  cmake_parse_arguments(D "" "PREFIX;DISCOVERY_TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT D_DISCOVERY_TIMEOUT)
    set(D_DISCOVERY_TIMEOUT 60)
  endif()
  if(QUORVEL_TEST_PER_CASE)
    gtest_discover_tests(${target}
      TEST_PREFIX "${D_PREFIX}"
      DISCOVERY_TIMEOUT ${D_DISCOVERY_TIMEOUT}
      PROPERTIES ENVIRONMENT "${D_ENVIRONMENT}"
      DISCOVERY_MODE PRE_TEST)
    return()
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  string(CONCAT content
    "set(QUORVEL_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "set(QUORVEL_SUITES_FILE [==[${base}_tests.cmake]==])\n"
    "if(EXISTS \"\${QUORVEL_SUITES_EXECUTABLE}\")\n"
    "  if(NOT EXISTS \"\${QUORVEL_SUITES_FILE}\" OR\n"
    "     NOT \"\${QUORVEL_SUITES_FILE}\" IS_NEWER_THAN \"\${QUORVEL_SUITES_EXECUTABLE}\" OR\n"
    "     NOT \"\${QUORVEL_SUITES_FILE}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(QUORVEL_SUITES_PREFIX [==[${D_PREFIX}]==])\n"
    "    set(QUORVEL_SUITES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "    set(QUORVEL_SUITES_ENVIRONMENT [==[${D_ENVIRONMENT}]==])\n"
    "    set(QUORVEL_SUITES_TIMEOUT ${D_DISCOVERY_TIMEOUT})\n"
    "    include([==[${QUORVEL_SUITE_TESTS_SCRIPT}]==])\n"
    "  endif()\n"
    "  include(\"\${QUORVEL_SUITES_FILE}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
