# Registers the tests of one GoogleTest executable with ctest. Included by ctest (script mode) from the
# file gamehost_test() generates, before any test runs, with these variables set:
#   _gh_exe          the executable
#   _gh_target       its target name (the prefix of the test names)
#   _gh_workdir      the working directory of its tests
#   _gh_output       the file written here and included by ctest
#   _gh_case_timeout the time budget of one case, in seconds
#   _gh_case_cost    the time one case roughly takes, in seconds (the order in which ctest starts them)
#   _gh_properties   further test properties, as CMake code ("NAME [==[value]==] ...")
#   _gh_cmake        the cmake program
#
# By default every test suite is one ctest test named <target>/<suite>, which runs all of the suite's
# cases in one process (--gtest_filter=<suite>.*). With GAMEHOST_TEST_PER_CASE=1 in the environment
# of ctest, every case is a test of its own, named <suite>.<case>, as gtest_discover_tests names them.

execute_process(
  COMMAND "${_gh_cmake}" -E env "ASAN_OPTIONS=detect_leaks=0" "${_gh_exe}" --gtest_list_tests
  WORKING_DIRECTORY "${_gh_workdir}"
  OUTPUT_VARIABLE _gh_listing
  ERROR_VARIABLE _gh_errors
  RESULT_VARIABLE _gh_rc
  TIMEOUT 300)

set(_gh_code "")
if(NOT _gh_rc EQUAL 0)
  # A test that fails and says why, so a program that cannot even list its cases is not silently
  # skipped.
  string(REPLACE "]==]" "] ==]" _gh_errors "${_gh_errors}")
  string(APPEND _gh_code
    "add_test([==[${_gh_target}/listing]==] \"${_gh_cmake}\" -E echo [==[${_gh_exe} --gtest_list_tests failed (${_gh_rc}): ${_gh_errors}]==])\n"
    "set_tests_properties([==[${_gh_target}/listing]==] PROPERTIES WILL_FAIL TRUE)\n")
  file(WRITE "${_gh_output}" "${_gh_code}")
  return()
endif()

# The listing: "Suite." lines, each followed by "  Case" lines; comments (# GetParam() = ...) dropped.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" _gh_listing "${_gh_listing}")
string(REPLACE ";" "" _gh_listing "${_gh_listing}")
string(REPLACE "[" "" _gh_listing "${_gh_listing}")
string(REPLACE "]" "" _gh_listing "${_gh_listing}")
string(REPLACE "\n" ";" _gh_lines "${_gh_listing}")

set(_gh_suites "")
set(_gh_suite "")
foreach(_gh_line IN LISTS _gh_lines)
  if(_gh_line MATCHES "^([^ ].*)\\.$")
    set(_gh_suite "${CMAKE_MATCH_1}")
  elseif(_gh_line MATCHES "^  ([^ ]+)$" AND NOT _gh_suite STREQUAL "")
    # ctest includes the lists of all programs into one scope: a suite is known by this program's
    # list of suites, not by its variable, which a suite of the same name elsewhere has already set.
    list(FIND _gh_suites "${_gh_suite}" _gh_known)
    if(_gh_known EQUAL -1)
      list(APPEND _gh_suites "${_gh_suite}")
      set("_gh_cases_${_gh_suite}" "")
    endif()
    list(APPEND "_gh_cases_${_gh_suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(_gh_per_case "$ENV{GAMEHOST_TEST_PER_CASE}")
foreach(_gh_suite IN LISTS _gh_suites)
  set(_gh_cases "${_gh_cases_${_gh_suite}}")
  list(LENGTH _gh_cases _gh_count)
  if(_gh_per_case)
    foreach(_gh_case IN LISTS _gh_cases)
      set(_gh_name "${_gh_suite}.${_gh_case}")
      string(APPEND _gh_code
        "add_test([==[${_gh_name}]==] [==[${_gh_exe}]==] [==[--gtest_filter=${_gh_name}]==])\n"
        "set_tests_properties([==[${_gh_name}]==] PROPERTIES WORKING_DIRECTORY [==[${_gh_workdir}]==]"
        " TIMEOUT ${_gh_case_timeout} COST ${_gh_case_cost} ${_gh_properties})\n")
      if(_gh_case MATCHES "^DISABLED_" OR _gh_suite MATCHES "^DISABLED_")
        string(APPEND _gh_code "set_tests_properties([==[${_gh_name}]==] PROPERTIES DISABLED TRUE)\n")
      endif()
    endforeach()
  else()
    # A suite has the budget of all its cases (at most an hour); ctest starts the longer suites first.
    math(EXPR _gh_timeout "${_gh_case_timeout} * ${_gh_count}")
    math(EXPR _gh_cost "${_gh_case_cost} * ${_gh_count}")
    if(_gh_timeout GREATER 3600)
      set(_gh_timeout 3600)
    endif()
    set(_gh_name "${_gh_target}/${_gh_suite}")
    string(APPEND _gh_code
      "add_test([==[${_gh_name}]==] [==[${_gh_exe}]==] [==[--gtest_filter=${_gh_suite}.*]==])\n"
      "set_tests_properties([==[${_gh_name}]==] PROPERTIES WORKING_DIRECTORY [==[${_gh_workdir}]==]"
      " TIMEOUT ${_gh_timeout} COST ${_gh_cost} ${_gh_properties})\n")
  endif()
endforeach()
file(WRITE "${_gh_output}" "${_gh_code}")
