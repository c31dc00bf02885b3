# Build helpers shared by every library and program.
include(GoogleTest)
set(KR_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The sanitizer builds compile without optimising: they are for tests, whose run time is mostly
# waiting, and a clean build takes far less. Fuzz targets keep -O1, where speed is coverage.
set(KR_SAN_FLAGS "")
set(KR_SAN_OPT -O0)
if(KR_FUZZ)
  set(KR_SAN_OPT -O1)
endif()
if(KR_SANITIZE STREQUAL "address,undefined")
  set(KR_SAN_FLAGS ${KR_SAN_OPT} -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KR_SANITIZE STREQUAL "thread")
  set(KR_SAN_FLAGS ${KR_SAN_OPT} -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(KR_SAN_FLAGS)
  add_compile_options(${KR_SAN_FLAGS})
  add_link_options(${KR_SAN_FLAGS})
  # Line tables are enough for the sanitizers' stack traces; full debug information makes every
  # object several times larger and the clean build slower.
  add_compile_options(-g1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gold links the large test programs in less than half the time of the default linker.
    add_link_options(-fuse-ld=gold)
  endif()
endif()
if(KR_SANITIZE STREQUAL "address,undefined" AND NOT KR_FUZZ)
  # The checks' data makes a test program hundreds of megabytes, and a position-independent one
  # relocates all of it at every start: each test case runs in a process of its own, so fixed
  # addresses cut seconds of start-up from every one.
  add_link_options(-no-pie)
endif()

# Every target that is our own code.
function(kr_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 warns falsely about overlapping copies when optimising string concatenation, and
    # takes values inside moved variants for uninitialised when optimising.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
  endif()
endfunction()

# kr_installed(target): one of the two programs. Both are built into build/bin, side by side as
# they are installed, because korvane starts the korvaned found beside it.
include(GNUInstallDirs)
function(kr_installed target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# kr_unity(target BATCH n [ALONE file...]): the target's sources are compiled n to a unit, as each
# alone spends most of its time generating the same header code (Asio, GoogleTest, our own types)
# again; those named under ALONE (relative to src/), whose file-local names clash with another's,
# are compiled alone.
function(kr_unity target)
  cmake_parse_arguments(A "" "BATCH" "ALONE" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${A_BATCH})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Included into one unit, a file's local types count as a header's, which g++ warns of when a
    # coroutine frame holds them; they are still local to the one target.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(alone IN LISTS A_ALONE)
    set_source_files_properties(src/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# kr_library(name [DEPS public...] [PRIVATE_DEPS private...] [TEST_LABELS labels...]
#            [TEST_COST seconds])
# Sources: src/**/*.cpp; headers: include/; tests: tests/*.cpp, one gtest program. With the
# label "tsan" the test program also runs in the thread-sanitizer build. TEST_COST: about how long
# each test case takes (see kr_test_program).
function(kr_library name)
  cmake_parse_arguments(A "" "TEST_COST" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS;ALONE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    kr_unity(${name} BATCH 8 ALONE ${A_ALONE})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    kr_strict(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND KR_TESTS)
    kr_test_program(${name}-tests SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS}
                    LABELS ${A_TEST_LABELS} COST ${A_TEST_COST})
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    if("tsan" IN_LIST A_TEST_LABELS)
      add_dependencies(kr-tsan-tests ${name}-tests)
    endif()
  endif()
endfunction()

# kr_test_program(name SOURCES ... DEPS ... [LABELS ...] [COST seconds] [EACH_CASE])
# One gtest program. Each of its test suites becomes a ctest test that runs the suite's cases in
# one process of the program: a sanitized program takes about a second of processor time to
# start, far more than most cases take. EACH_CASE: every case becomes a ctest test of its own
# instead, for cases long enough to run side by side. COST: about how long each case takes, so
# that a parallel run starts the long ones first instead of leaving them for its end.
function(kr_test_program name)
  cmake_parse_arguments(A "EACH_CASE" "COST" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT KR_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  kr_unity(${name} BATCH 6)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Helpers that tests of several libraries and programs share.
  target_link_libraries(${name} PRIVATE kr-test-support)
  target_compile_definitions(${name} PRIVATE
    KR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KR_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KR_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  kr_strict(${name})
  if(NOT A_COST)
    set(A_COST 1)
  endif()
  if(A_EACH_CASE)
    set(props TIMEOUT 600 COST ${A_COST})
    if(A_LABELS)
      list(APPEND props LABELS "${A_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
    return()
  endif()
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  string(REPLACE ";" "," labels "${A_LABELS}")
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS "${suites_file}"
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${name}>" -D "NAME=${name}"
            -D "OUT=${suites_file}" -D "DIR=${CMAKE_CURRENT_BINARY_DIR}" -D TIMEOUT=600
            -D "COST=${A_COST}" -D "LABELS=${labels}" -P "${KR_CMAKE_DIR}/gtest_suites.cmake"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${suites_file}\")\n"
    "  include(\"${suites_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# kr_program(name DEPS ...): a program from src/**/*.cpp of the current folder.
function(kr_program name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  kr_strict(${name})
endfunction()

# Concurrency tests also run under ThreadSanitizer: kr_tsan_test(name SOURCES ... DEPS ...)
# adds the program to every build with the label "tsan"; the thread-sanitizer build builds
# only the programs behind the target kr-tsan-tests.
if(NOT TARGET kr-tsan-tests)
  add_custom_target(kr-tsan-tests)
endif()
function(kr_tsan_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  kr_test_program(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} LABELS tsan)
  if(TARGET ${name})
    add_dependencies(kr-tsan-tests ${name})
  endif()
endfunction()

# libFuzzer targets (clang, KR_FUZZ=ON): kr_fuzzer(name SOURCES ... DEPS ...).
if(NOT TARGET kr-fuzzers)
  add_custom_target(kr-fuzzers)
endif()
if(KR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
function(kr_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KR_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/libs/kr-core/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(kr-fuzzers ${name})
endfunction()

# Google Benchmark programs: kr_bench(name SOURCES ... DEPS ...), output in bench/.
function(kr_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  kr_strict(${name})
endfunction()
