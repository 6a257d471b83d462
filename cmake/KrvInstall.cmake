# What a game developer installs: the client libraries, their C headers under
# include/korvane/, one pkg-config file per library and the CMake package Korvane.
# Everything here is installed in the component "client_api" (also part of a plain
# `cmake --install`). In the build tree the public headers are staged under
# ${KRV_PUBLIC_INCLUDE_DIR}/korvane/ exactly as installed, and Korvane::InputApi,
# Korvane::MotionApi and Korvane::Net name the libraries as the package does.
include(GNUInstallDirs)

set(KRV_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
set(KRV_CLIENT_COMPONENT client_api)
set(KRV_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/package)

# krv_public_headers(FILES header... [SUBDIR dir])
# Stages and installs headers as include/korvane[/dir]/<name>.
function(krv_public_headers)
  cmake_parse_arguments(H "" "SUBDIR" "FILES" ${ARGN})
  set(dest korvane)
  if(H_SUBDIR)
    set(dest korvane/${H_SUBDIR})
  endif()
  foreach(f IN LISTS H_FILES)
    get_filename_component(name ${f} NAME)
    configure_file(${f} ${KRV_PUBLIC_INCLUDE_DIR}/${dest}/${name} COPYONLY)
  endforeach()
  install(FILES ${H_FILES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dest} COMPONENT ${KRV_CLIENT_COMPONENT})
endfunction()

# krv_pkgconfig(NAME krv-input-api LIBRARY KrvInputApi DESCRIPTION "...")
function(krv_pkgconfig)
  cmake_parse_arguments(P "" "NAME;LIBRARY;DESCRIPTION" "" ${ARGN})
  set(PC_NAME ${P_NAME})
  set(PC_LIBRARY ${P_LIBRARY})
  set(PC_DESCRIPTION ${P_DESCRIPTION})
  # Relocatable: the prefix is found from where the file lies, so an install with
  # `cmake --install --prefix` elsewhere still names its own headers and libraries.
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
  configure_file(${KRV_PACKAGE_DIR}/library.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${P_NAME}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${P_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT ${KRV_CLIENT_COMPONENT})
endfunction()

# krv_client_library(TARGET KrvInputApi ALIAS InputApi EXPORTS exports.map
#                    PKGCONFIG krv-input-api DESCRIPTION "...")
# A game client library: only the names of its version script are exported (the static
# parts it links stay inside), versioned with the project, installed with its pkg-config
# file, and known in the build tree as Korvane::<ALIAS> with the staged headers.
function(krv_client_library)
  cmake_parse_arguments(L "" "TARGET;ALIAS;EXPORTS;PKGCONFIG;DESCRIPTION" "" ${ARGN})
  set_target_properties(${L_TARGET} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_link_options(${L_TARGET} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${L_EXPORTS})
  set_property(TARGET ${L_TARGET} APPEND PROPERTY LINK_DEPENDS ${L_EXPORTS})
  target_include_directories(${L_TARGET} INTERFACE $<BUILD_INTERFACE:${KRV_PUBLIC_INCLUDE_DIR}>)
  add_library(Korvane::${L_ALIAS} ALIAS ${L_TARGET})
  install(TARGETS ${L_TARGET} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${KRV_CLIENT_COMPONENT})
  krv_pkgconfig(NAME ${L_PKGCONFIG} LIBRARY ${L_TARGET} DESCRIPTION ${L_DESCRIPTION})
endfunction()

# krv_link_for_games(): the link library (built by link/) as games get it: installed
# with its C API headers and pkg-config file, and Korvane::Net in the build tree.
# Any folder processed after link/ may call it; it acts once.
function(krv_link_for_games)
  if(NOT TARGET KrvNet OR TARGET krv_net_public)
    return()
  endif()
  install(TARGETS KrvNet LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${KRV_CLIENT_COMPONENT})
  krv_public_headers(FILES ${PROJECT_SOURCE_DIR}/link/krv_net_c.h)
  krv_public_headers(FILES ${PROJECT_SOURCE_DIR}/link/krv_net_types.h SUBDIR link)
  krv_pkgconfig(NAME krv-net LIBRARY KrvNet DESCRIPTION "Korvane cabinet link library (C API) for games")
  add_library(krv_net_public INTERFACE)
  target_link_libraries(krv_net_public INTERFACE KrvNet)
  target_include_directories(krv_net_public INTERFACE ${KRV_PUBLIC_INCLUDE_DIR})
  add_library(Korvane::Net ALIAS krv_net_public)
endfunction()
