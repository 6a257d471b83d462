# Installs the build into temporary roots and checks that the system-bus policy and
# activation files land where the bus reads them (/usr/share/dbus-1) whatever the prefix,
# that the activation files start the programs under that prefix, and that a package
# staged inside the build folder keeps them inside its staging tree.
#   cmake -DBUILD_DIR=<build> -DPOLICY=<source policy file> -P bus_files_install_test.cmake

cmake_policy(VERSION 3.25)
string(RANDOM LENGTH 8 _tag)
set(_work "${BUILD_DIR}/bus-install-test-${_tag}")
set(_failures "")

function(check_service file exec system)
  if(NOT EXISTS "${file}")
    set(_failures "${_failures};missing ${file}" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" text)
  get_filename_component(name "${file}" NAME_WLE)
  if(NOT text MATCHES "Name=${name}\n" OR NOT text MATCHES "Exec=${exec}\n")
    set(_failures "${_failures};${file} does not start ${exec} as ${name}: ${text}" PARENT_SCOPE)
  endif()
  if(system AND NOT text MATCHES "User=root")
    set(_failures "${_failures};${file} lacks User=root" PARENT_SCOPE)
  elseif(NOT system AND text MATCHES "User=")
    set(_failures "${_failures};${file} names a user on the session bus" PARENT_SCOPE)
  endif()
endfunction()

# The bus files of an install into DESTDIR `root` with prefix `prefix`.
function(check_install root prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    set(_failures "${_failures};install with prefix ${prefix} failed: ${out}" PARENT_SCOPE)
    return()
  endif()
  set(bus "${root}/usr/share/dbus-1")
  if(NOT EXISTS "${bus}/system.d/com.korvane.conf")
    set(_failures "${_failures};prefix ${prefix}: no policy in ${bus}/system.d" PARENT_SCOPE)
  else()
    file(SHA256 "${bus}/system.d/com.korvane.conf" installed)
    file(SHA256 "${POLICY}" source)
    if(NOT installed STREQUAL source)
      set(_failures "${_failures};prefix ${prefix}: the installed policy differs from the source" PARENT_SCOPE)
    endif()
  endif()
  if(NOT prefix STREQUAL "/usr" AND EXISTS "${root}${prefix}/share/dbus-1/system.d")
    set(_failures "${_failures};prefix ${prefix}: a policy below the prefix, where the bus never reads it" PARENT_SCOPE)
  endif()
  foreach(server Input Motion)
    check_service("${bus}/system-services/com.korvane.${server}.service" "${prefix}/bin/Krv${server}" TRUE)
    check_service("${root}${prefix}/share/dbus-1/services/com.korvane.${server}.service" "${prefix}/bin/Krv${server}" FALSE)
  endforeach()
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

foreach(prefix /usr/local /opt/korvane /usr)
  string(REPLACE "/" "_" leaf "${prefix}")
  check_install("${_work}/root${leaf}" "${prefix}")
endforeach()

# A package staged inside the build folder without DESTDIR (as CPack's archive generators
# do). A fault here would write into the machine's /usr/share, so as root this part runs
# as user nobody, who cannot.
set(_stage "${_work}/_CPack_Packages/stage")
file(MAKE_DIRECTORY "${_stage}")
set(_as "")
execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_uid STREQUAL "0")
  file(CHMOD "${_work}" "${_work}/_CPack_Packages" "${_stage}" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  set(_as /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups --)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR ${_as} ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${_stage}
                        -P ${BUILD_DIR}/platform/bus/install_bus_files.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND _failures "staged install failed (${rc}): ${out}")
endif()
foreach(file system.d/com.korvane.conf system-services/com.korvane.Input.service)
  if(NOT EXISTS "${_stage}/usr/share/dbus-1/${file}")
    list(APPEND _failures "staged ${file} not inside the staging tree")
  endif()
endforeach()
check_service("${_stage}/usr/share/dbus-1/system-services/com.korvane.Motion.service" "${CONFIGURED_BINDIR}/KrvMotion" TRUE)

file(REMOVE_RECURSE "${_work}")
list(FILTER _failures EXCLUDE REGEX "^$")
if(_failures)
  list(JOIN _failures "\n  " text)
  message(FATAL_ERROR "bus files:\n  ${text}")
endif()
message(STATUS "bus files install where the bus reads them")
