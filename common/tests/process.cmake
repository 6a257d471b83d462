# Multi-process tests of the settings store and their worker program.
if(KRV_TESTS)
  add_executable(settings_worker settings_worker.cpp)
  target_link_libraries(settings_worker PRIVATE krv_common SQLite::SQLite3 krv_warnings)
  krv_add_test(NAME settings_process_tests SOURCES settings_process_test.cpp LIBS krv_common SQLite::SQLite3)
  add_dependencies(settings_process_tests settings_worker)
endif()
