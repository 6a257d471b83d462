# The command-line test over every installed program (cabinet/tests/program_options_test.cpp):
# the programs of KRV_PROGRAMS that this build makes, and the demo game.
if(NOT KRV_TESTS)
  return()
endif()
set(_krv_program_lines "")
set(_krv_program_targets "")
foreach(target IN LISTS KRV_PROGRAMS ITEMS krvdemogame)
  if(TARGET ${target})
    string(APPEND _krv_program_lines "${target} $<TARGET_FILE:${target}>\n")
    list(APPEND _krv_program_targets ${target})
  endif()
endforeach()
if(NOT _krv_program_targets OR NOT TARGET krv_common)
  return()  # a build of some subsystems only (-DKRV_COMPONENTS) without programs
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installed_programs.txt CONTENT "${_krv_program_lines}")
krv_add_test(NAME program_options_tests SOURCES ${PROJECT_SOURCE_DIR}/cabinet/tests/program_options_test.cpp
             LIBS krv_common krv_platform)
target_compile_definitions(program_options_tests PRIVATE KRV_INSTALLED_PROGRAMS="${CMAKE_BINARY_DIR}/installed_programs.txt"
                           KRV_VERSION="${PROJECT_VERSION}")
add_dependencies(program_options_tests ${_krv_program_targets})
