# Shared build settings for every target of the project.

add_library(krv_warnings INTERFACE)
target_compile_options(krv_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

if(KRV_FUZZ)
  # Every library a fuzz target reaches carries coverage and sanitizer checks; only the
  # fuzz binaries themselves link libFuzzer's main. Undefined behaviour stops the fuzzer
  # (with the input that shows it) instead of being reported and passed over.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KRV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_package(PkgConfig REQUIRED)
if(KRV_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# krv_add_test(NAME name SOURCES ... LIBS ... [ENV k=v ...] [LABELS ...])
# One GoogleTest executable; each test case becomes a CTest test.
function(krv_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT KRV_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} krv_testing GTest::gtest GTest::gmock GTest::gtest_main krv_warnings)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}" LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()

# krv_add_fuzz(NAME name SOURCES ... LIBS ... [CORPUS dir])
# With KRV_FUZZ a libFuzzer binary; always a smoke test that runs the target over its
# corpus (or a few seconds of random input when fuzzing is built). The smoke test fails
# when the target leaves files behind (run_leaving_nothing.sh).
# KRV_FUZZ_SECONDS sets how long each smoke run fuzzes: a few seconds in the test suite,
# a minute in CI's fuzzing pass. `krv_fuzzers` builds every fuzz binary and nothing else.
set(KRV_LEAVING_NOTHING sh ${CMAKE_CURRENT_LIST_DIR}/run_leaving_nothing.sh)
set(KRV_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs in its smoke test")
if(KRV_FUZZ)
  add_custom_target(krv_fuzzers)
endif()
function(krv_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(KRV_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(krv_fuzzers ${F_NAME})
    # On a copy of the corpus: the fuzzer adds what it finds to its first folder.
    add_test(NAME ${F_NAME}_smoke COMMAND ${KRV_LEAVING_NOTHING} sh -c
             "d=$(mktemp -d) && cp -r \"$1\"/. \"$d\" 2>/dev/null; \"$0\" -max_total_time=${KRV_FUZZ_SECONDS} -rss_limit_mb=2048 \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc"
             $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
    set_tests_properties(${F_NAME}_smoke PROPERTIES LABELS fuzz TIMEOUT 600)
  elseif(KRV_TESTS)
    # Without libFuzzer: a driver that feeds every corpus file (and some generated
    # inputs) to the same entry point, so the target still runs in every build.
    add_executable(${F_NAME}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
    set_target_properties(${F_NAME}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME ${F_NAME}_replay COMMAND ${KRV_LEAVING_NOTHING} $<TARGET_FILE:${F_NAME}_replay> ${F_CORPUS})
  endif()
endfunction()

if(KRV_FUZZ AND KRV_TESTS)
  add_executable(krv_fuzz_ub_check ${CMAKE_CURRENT_LIST_DIR}/fuzz_ub_check.cpp)
  target_link_options(krv_fuzz_ub_check PRIVATE -fsanitize=fuzzer)
  set_target_properties(krv_fuzz_ub_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_undefined_behaviour_stops_the_fuzzer
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/expect_fuzzer_stops.sh $<TARGET_FILE:krv_fuzz_ub_check>)
endif()

# The test command itself: it names every test that needed its second run.
if(KRV_TESTS)
  add_test(NAME test_script_names_tests_that_needed_a_second_run
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/retry_report_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(test_script_names_tests_that_needed_a_second_run PROPERTIES TIMEOUT 120)
endif()
