# The error record belongs to every process's common operations.
target_sources(krv_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/error_record.cpp)

# System-wide messages over the bus.
if(TARGET krv_bus)
  add_library(krv_broadcast STATIC ${CMAKE_CURRENT_LIST_DIR}/broadcast.cpp)
  target_link_libraries(krv_broadcast PUBLIC krv_common krv_bus PRIVATE krv_warnings)

  # The test harness's private bus daemon.
  target_sources(krv_testing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testing/private_bus.cpp)
  target_compile_definitions(krv_testing PRIVATE
    KRV_BUILD_DBUS_SERVICES_DIR="${KRV_DBUS_BUILD_SERVICES_DIR}")
endif()
