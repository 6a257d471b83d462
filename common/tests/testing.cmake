# The test harness itself (common/testing/): the test world and its helper program.
if(KRV_TESTS)
  add_executable(test_world_probe ${PROJECT_SOURCE_DIR}/common/testing/tests/test_world_probe.cpp)
  target_link_libraries(test_world_probe PRIVATE krv_testing krv_platform krv_warnings)
  krv_add_test(NAME test_world_tests SOURCES ${PROJECT_SOURCE_DIR}/common/testing/tests/test_world_test.cpp
    LIBS krv_platform SQLite::SQLite3)
  target_compile_definitions(test_world_tests PRIVATE KRV_TEST_WORLD_PROBE="$<TARGET_FILE:test_world_probe>")
  add_dependencies(test_world_tests test_world_probe)
endif()

# The test world empties the settings database in place between tests.
target_link_libraries(krv_testing PRIVATE SQLite::SQLite3)
