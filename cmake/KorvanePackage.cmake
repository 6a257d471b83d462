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
if(TARGET KrvNet)
  list(APPEND _krv_package_libraries Net=KrvNet)
  install(TARGETS KrvNet LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${KRV_CLIENT_COMPONENT})
  krv_public_headers(FILES ${PROJECT_SOURCE_DIR}/link/krv_net_c.h)
  krv_public_headers(FILES ${PROJECT_SOURCE_DIR}/link/krv_net_types.h SUBDIR link)
  krv_pkgconfig(NAME krv-net LIBRARY KrvNet DESCRIPTION "Korvane cabinet link library (C API) for games")
  add_library(krv_net_public INTERFACE)
  target_link_libraries(krv_net_public INTERFACE KrvNet)
  target_include_directories(krv_net_public INTERFACE ${KRV_PUBLIC_INCLUDE_DIR})
  add_library(Korvane::Net ALIAS krv_net_public)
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
