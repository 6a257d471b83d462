# Installs the build into temporary roots and checks that the system-bus policy and
# activation files land in the layout's D-Bus folder: below the prefix by default (an
# install writes nowhere else), /usr/share/dbus-1 in a package build; that the activation
# files start the programs under that prefix and name their systemd units; and that an
# install as a user who may write only the prefix succeeds.
#   cmake -DBUILD_DIR=<build> -DPOLICY=<source policy file> -DDBUS_DATADIR=<layout's folder>
#         -P bus_files_install_test.cmake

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
  string(REGEX REPLACE "^com\\.korvane\\.(.*)$" "krv\\1.service" unit "${name}")
  string(TOLOWER "${unit}" unit)
  if(system AND (NOT text MATCHES "User=root" OR NOT text MATCHES "SystemdService=${unit}\n"))
    set(_failures "${_failures};${file} lacks User=root or SystemdService=${unit}: ${text}" PARENT_SCOPE)
  elseif(NOT system AND text MATCHES "User=|SystemdService=")
    set(_failures "${_failures};${file} names a user or unit on the session bus" PARENT_SCOPE)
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
  if(IS_ABSOLUTE "${DBUS_DATADIR}")
    set(bus "${root}${DBUS_DATADIR}")
  else()
    set(bus "${root}${prefix}/${DBUS_DATADIR}")
  endif()
  if(NOT EXISTS "${bus}/system.d/com.korvane.conf")
    set(_failures "${_failures};prefix ${prefix}: no policy in ${bus}/system.d" PARENT_SCOPE)
  else()
    file(SHA256 "${bus}/system.d/com.korvane.conf" installed)
    file(SHA256 "${POLICY}" source)
    if(NOT installed STREQUAL source)
      set(_failures "${_failures};prefix ${prefix}: the installed policy differs from the source" PARENT_SCOPE)
    endif()
  endif()
  # Nothing outside the prefix unless the layout says so.
  file(GLOB_RECURSE written RELATIVE "${root}" "${root}/*")
  foreach(f IN LISTS written)
    string(FIND "/${f}" "${prefix}/" at)
    if(NOT at EQUAL 0 AND NOT (IS_ABSOLUTE "${DBUS_DATADIR}" OR "/${f}" MATCHES "^/(etc|lib|usr/lib|usr/bin)/"))
      set(_failures "${_failures};prefix ${prefix}: /${f} written outside the prefix" PARENT_SCOPE)
    endif()
  endforeach()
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

# As a user who may write only the prefix (nobody, when this runs as root), a plain
# install with no DESTDIR succeeds and writes below the prefix only.
if(NOT IS_ABSOLUTE "${DBUS_DATADIR}")
  set(_user_prefix "${_work}/user-prefix")
  file(MAKE_DIRECTORY "${_user_prefix}")
  set(_as "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_uid STREQUAL "0")
    file(CHMOD "${_work}" "${_user_prefix}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
    set(_as /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    # CMake writes its install manifest into the build tree, which an ordinary user owns;
    # nobody does not, so the file is made writable for this run.
    file(TOUCH "${BUILD_DIR}/install_manifest.txt")
    file(CHMOD "${BUILD_DIR}/install_manifest.txt" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE
         WORLD_READ WORLD_WRITE)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR ${_as} ${CMAKE_COMMAND} --install ${BUILD_DIR}
                          --prefix ${_user_prefix}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND _failures "install as a user into ${_user_prefix} failed (${rc}): ${out}")
  endif()
  if(_as)
    file(CHMOD "${BUILD_DIR}/install_manifest.txt" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  check_service("${_user_prefix}/${DBUS_DATADIR}/system-services/com.korvane.Motion.service" "${_user_prefix}/bin/KrvMotion" TRUE)
  foreach(f lib/systemd/system/krvinput.service lib/sysusers.d/korvane.conf lib/tmpfiles.d/korvane.conf
            lib/udev/rules.d/60-korvane.rules)
    if(NOT EXISTS "${_user_prefix}/${f}")
      list(APPEND _failures "install as a user: no ${f} below the prefix")
    endif()
  endforeach()
endif()

file(REMOVE_RECURSE "${_work}")
list(FILTER _failures EXCLUDE REGEX "^$")
if(_failures)
  list(JOIN _failures "\n  " text)
  message(FATAL_ERROR "bus files:\n  ${text}")
endif()
message(STATUS "bus files install below the prefix or where the bus reads them")
