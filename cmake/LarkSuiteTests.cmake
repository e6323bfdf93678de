# Run after a GoogleTest program is linked: lists its cases and writes a CTest file that
# registers one test per suite (--gtest_filter=Suite.*). A suite runs in one process, so its
# SetUpTestSuite fixtures are made once and the sanitizer start-up is paid once per suite,
# not once per case. A suite whose name ends in "Slow" also gets the label "slow", which the
# default test run leaves out. The suite and case counts, of the default run and of the slow
# suites, go to a side file for the test command's summary.
# Inputs: TEST_EXECUTABLE, CTEST_FILE, COUNT_FILE, WORKING_DIR, LABELS, TIMEOUT.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(suite "")
set(slow FALSE)
set(counts_default_suites 0)
set(counts_default_cases 0)
set(counts_slow_suites 0)
set(counts_slow_cases 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(labels "${LABELS}")
    set(slow FALSE)
    if(suite MATCHES "Slow$")
      set(slow TRUE)
      list(APPEND labels slow)
    endif()
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(slow)
      math(EXPR counts_slow_suites "${counts_slow_suites} + 1")
    else()
      math(EXPR counts_default_suites "${counts_default_suites} + 1")
    endif()
    string(APPEND content
      "add_test([==[${suite}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\""
      " LABELS [==[${labels}]==] TIMEOUT ${TIMEOUT}"
      " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] [0-9]+ tests?, listed below:]==])\n")
  elseif(line MATCHES "^  ([^ #]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_"
         AND NOT suite MATCHES "^DISABLED_")
    if(slow)
      math(EXPR counts_slow_cases "${counts_slow_cases} + 1")
    else()
      math(EXPR counts_default_cases "${counts_default_cases} + 1")
    endif()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
file(WRITE "${COUNT_FILE}" "${counts_default_suites} ${counts_default_cases} "
  "${counts_slow_suites} ${counts_slow_cases}\n")
