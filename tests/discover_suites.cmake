# Run after each build of the test program: lists its test suites and writes
# one CTest entry per suite, so that the program starts once per suite
# rather than once per test. A failure still shows the failing test's name
# and message, and `ctest -R <suite>` selects a suite as `--gtest_filter`
# selects tests.
#
#   cmake -DTEST_PROGRAM=<path> -DCTEST_FILE=<path> -DTIMEOUT=<seconds> -P discover_suites.cmake
execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with its name and a
  # dot (a parameterized suite's may carry a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND entries
      "add_test([=[${suite}]=] [=[${TEST_PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "no test suites in ${TEST_PROGRAM}")
endif()
file(WRITE "${CTEST_FILE}" "${entries}")
