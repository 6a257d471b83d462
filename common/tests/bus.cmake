krv_add_test(NAME error_record_tests SOURCES error_record_test.cpp LIBS krv_common)

if(TARGET krv_broadcast AND KRV_TESTS)
  # Helper processes: a broadcaster, and a stand-in server the private bus activates.
  add_executable(broadcast_probe broadcast_probe.cpp)
  target_link_libraries(broadcast_probe PRIVATE krv_broadcast krv_warnings)
  add_executable(bus_probe_server bus_probe_server.cpp)
  target_link_libraries(bus_probe_server PRIVATE krv_bus krv_warnings)
  file(GENERATE OUTPUT ${KRV_DBUS_BUILD_SERVICES_DIR}/com.korvane.testing.Probe.service
       CONTENT "[D-BUS Service]\nName=com.korvane.testing.Probe\nExec=$<TARGET_FILE:bus_probe_server>\n")

  krv_add_test(NAME broadcast_tests SOURCES broadcast_test.cpp LIBS krv_broadcast)
  target_compile_definitions(broadcast_tests PRIVATE KRV_BROADCAST_PROBE="$<TARGET_FILE:broadcast_probe>")
  add_dependencies(broadcast_tests broadcast_probe)

  add_executable(private_bus_holder private_bus_holder.cpp)
  target_link_libraries(private_bus_holder PRIVATE krv_testing krv_warnings)

  krv_add_test(NAME private_bus_tests SOURCES private_bus_test.cpp LIBS krv_bus krv_platform)
  target_compile_definitions(private_bus_tests PRIVATE
    KRV_BUILD_DBUS_SERVICES_DIR="${KRV_DBUS_BUILD_SERVICES_DIR}"
    KRV_PRIVATE_BUS_HOLDER="$<TARGET_FILE:private_bus_holder>")
  add_dependencies(private_bus_tests bus_probe_server private_bus_holder)
endif()

if(TARGET krv_bus AND KRV_TESTS)
  add_executable(bus_policy_probe bus_policy_probe.cpp)
  target_link_libraries(bus_policy_probe PRIVATE krv_bus krv_warnings)
  krv_add_test(NAME bus_policy_tests SOURCES bus_policy_test.cpp LIBS krv_bus)
  target_compile_definitions(bus_policy_tests PRIVATE
    KRV_POLICY_PROBE="$<TARGET_FILE:bus_policy_probe>"
    KRV_POLICY_FILE="${PROJECT_SOURCE_DIR}/platform/bus/dbus/com.korvane.conf")
  add_dependencies(bus_policy_tests bus_policy_probe)
endif()
