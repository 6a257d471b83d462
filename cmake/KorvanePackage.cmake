# Install pieces for games: the link library beside the two client libraries, and the
# CMake package that gives all three as imported targets:
#   find_package(Korvane REQUIRED COMPONENTS InputApi MotionApi Net)
#   target_link_libraries(game PRIVATE Korvane::InputApi Korvane::MotionApi Korvane::Net)
include(CMakePackageConfigHelpers)

set(_krv_package_libraries "")
if(TARGET KrvInputApi)
  list(APPEND _krv_package_libraries InputApi=KrvInputApi)
endif()
if(TARGET KrvMotionApi)
  list(APPEND _krv_package_libraries MotionApi=KrvMotionApi)
endif()

# The link library is built by link/; games use its C API.
krv_link_for_games()
if(TARGET KrvNet)
  list(APPEND _krv_package_libraries Net=KrvNet)
endif()

if(_krv_package_libraries)
  set(KRV_PACKAGE_LIBRARIES "${_krv_package_libraries}")
  set(_krv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
  configure_package_config_file(${KRV_PACKAGE_DIR}/KorvaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/KorvaneConfig.cmake
    INSTALL_DESTINATION ${_krv_cmake_dir}
    PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/KorvaneConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/KorvaneConfig.cmake ${CMAKE_BINARY_DIR}/package/KorvaneConfigVersion.cmake
          DESTINATION ${_krv_cmake_dir} COMPONENT ${KRV_CLIENT_COMPONENT})
endif()
