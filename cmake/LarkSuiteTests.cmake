# Run after a GoogleTest program is linked: lists its cases and writes a CTest file that
# registers one test per suite (--gtest_filter=Suite.*). A suite runs in one process, so its
# SetUpTestSuite fixtures are made once and the sanitizer start-up is paid once per suite,
# not once per case. A suite whose name ends in "Slow" also gets the label "slow", which the
# default test run leaves out.
# Each suite writes its results to RESULTS_DIR/<program>.<suite>.xml, from which the test command
# counts what passed, failed and skipped.
# Inputs: TEST_EXECUTABLE, CTEST_FILE, RESULTS_DIR, WORKING_DIR, LABELS, TIMEOUT.
# The suites share a cache folder under the build folder, so that no test writes the user's
# caches (the host font scan keeps one there).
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
    get_filename_component(program "${TEST_EXECUTABLE}" NAME)
    string(APPEND content
      "add_test([==[${suite}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==]"
      " [==[--gtest_output=xml:${RESULTS_DIR}/${program}.${suite}.xml]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\""
      " LABELS [==[${labels}]==] TIMEOUT ${TIMEOUT}"
      " ENVIRONMENT [==[XDG_CACHE_HOME=${RESULTS_DIR}/xdg-cache]==]"
      " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] [0-9]+ tests?, listed below:]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
