# Run at build time, after a test program is linked: lists its test suites and writes one ctest
# test per suite, which runs the suite's cases in one process of the program.
#   -D PROGRAM=<path> -D NAME=<program name> -D OUT=<file> -D DIR=<working folder>
#   -D TIMEOUT=<s> -D COST=<s per case> -D LABELS=<a;b> (list separated by ',')
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${status}):\n${listing}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    # Disabled suites do not run unless asked for by name.
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
    endif()
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endif()
endforeach()

string(REPLACE "," ";" labels "${LABELS}")
set(out "")
foreach(suite IN LISTS suites)
  if(cases_${suite} EQUAL 0)
    continue()
  endif()
  # The program's name keeps apart suites of the same name in two programs.
  set(test "${NAME}:${suite}")
  math(EXPR cost "${cases_${suite}} * ${COST}")
  string(APPEND out
    "add_test([=[${test}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [==[${DIR}]==] "
    "TIMEOUT ${TIMEOUT} COST ${cost}")
  if(labels)
    string(APPEND out " LABELS [==[${labels}]==]")
  endif()
  string(APPEND out ")\n")
endforeach()
file(WRITE "${OUT}" "${out}")
