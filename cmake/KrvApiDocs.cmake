# The game SDK's API reference, built by the normal build when Doxygen is there
# (scripts/install-deps.sh installs it): HTML into share/doc/korvane/api and one man
# page per function (section 3) into share/man, both in the client_api component.
# Doxygen treats every warning as an error, so an undocumented public function fails
# the build. Runs once every folder has staged its public headers.
option(KRV_API_DOCS "Build the game SDK's API reference (needs Doxygen)" ON)

function(krv_add_api_docs)
  # Nothing to document in a build without the client libraries (-DKRV_COMPONENTS=...).
  if(NOT KRV_API_DOCS OR NOT TARGET KrvInputApi)
    return()
  endif()
  find_package(Doxygen QUIET)
  if(NOT DOXYGEN_FOUND)
    message(WARNING "Doxygen not found: the game SDK's API reference is not built (scripts/install-deps.sh)")
    return()
  endif()
  set(KRV_API_DOCS_DIR ${CMAKE_BINARY_DIR}/apidocs)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/apidocs/Doxyfile.in ${CMAKE_BINARY_DIR}/apidocs.Doxyfile @ONLY)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${KRV_PUBLIC_INCLUDE_DIR}/korvane/*.h ${KRV_PUBLIC_INCLUDE_DIR}/korvane/*.hpp)
  set(stamp ${KRV_API_DOCS_DIR}/built.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KRV_API_DOCS_DIR}/html ${KRV_API_DOCS_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KRV_API_DOCS_DIR}
    COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${DOXYGEN_EXECUTABLE} -DDOXYFILE=${CMAKE_BINARY_DIR}/apidocs.Doxyfile
            -DLOG=${KRV_API_DOCS_DIR}/warnings.log -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/apidocs/run_doxygen.cmake
    DEPENDS ${headers} ${CMAKE_BINARY_DIR}/apidocs.Doxyfile ${PROJECT_SOURCE_DIR}/cmake/apidocs/run_doxygen.cmake
    COMMENT "API reference of the game SDK (Doxygen)" VERBATIM)
  add_custom_target(krv_api_docs ALL DEPENDS ${stamp})
  install(DIRECTORY ${KRV_API_DOCS_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane/api
          COMPONENT ${KRV_CLIENT_COMPONENT} OPTIONAL)
  install(DIRECTORY ${KRV_API_DOCS_DIR}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT ${KRV_CLIENT_COMPONENT} OPTIONAL)
  if(TARGET install_tree_tests)
    add_dependencies(install_tree_tests krv_api_docs)
  endif()
  # An undocumented public function fails the reference (and so the build).
  if(KRV_TESTS)
    add_test(NAME api_docs_refuse_an_undocumented_function
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/apidocs/undocumented_test.sh ${DOXYGEN_EXECUTABLE}
              ${CMAKE_BINARY_DIR}/apidocs.Doxyfile ${KRV_PUBLIC_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/cmake/apidocs/run_doxygen.cmake
              ${CMAKE_COMMAND})
    set_tests_properties(api_docs_refuse_an_undocumented_function PROPERTIES TIMEOUT 120)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL krv_add_api_docs)
