# Run at build time, after a test program is linked: lists its test suites and writes one ctest
# test per few suites, which runs their cases in one process of the program.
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
# Suites are run a few to a process: a sanitized program spends up to two seconds of processor
# time starting and ending, more than most suites take. Consecutive suites join one ctest test
# until it holds about `group_cost` seconds of cases; the test's name lists them.
set(group_cost 8)
set(out "")
set(group "")
set(filter "")
set(cost 0)
function(flush_group)
  if(NOT group)
    return()
  endif()
  # The program's name keeps apart suites of the same name in two programs.
  set(test "${NAME}:${group}")
  string(CONCAT line
    "add_test([=[${test}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [==[${DIR}]==] "
    "TIMEOUT ${TIMEOUT} COST ${cost}")
  if(labels)
    string(APPEND line " LABELS [==[${labels}]==]")
  endif()
  string(APPEND line ")\n")
  set(out "${out}${line}" PARENT_SCOPE)
  set(group "" PARENT_SCOPE)
  set(filter "" PARENT_SCOPE)
  set(cost 0 PARENT_SCOPE)
endfunction()
foreach(suite IN LISTS suites)
  if(cases_${suite} EQUAL 0)
    continue()
  endif()
  if(group)
    string(APPEND group "+${suite}")
    string(APPEND filter ":${suite}.*")
  else()
    set(group "${suite}")
    set(filter "${suite}.*")
  endif()
  math(EXPR cost "${cost} + ${cases_${suite}} * ${COST}")
  if(cost GREATER_EQUAL group_cost)
    flush_group()
  endif()
endforeach()
flush_group()
file(WRITE "${OUT}" "${out}")
