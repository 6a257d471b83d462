# What `cmake --install` puts where (layout: cmake/KrvLayout.cmake). The Debian packages
# are built from this install by debian/rules. The client libraries, their headers,
# pkg-config and CMake files install with their own folders, as do the D-Bus policy and
# activation files.

# The deliverables, as tables: a target that this build does not make is skipped.
set(KRV_PROGRAMS
  opconsole KrvInput KrvMotion krvcabinet KrvKill   # the cabinet
  krvselect motiondemo KrvUpdate lanconfig          # selection front end, ride test, update, network reset
  krvprofile                                        # sets a fresh install up as a cabinet kind
  krvreg krvctl prmconv krvwashout krvnetdemo       # service and development tools
  krvpanel                                          # the virtual cabinet panel of a development PC
)
set(KRV_PLUGINS
  in_usbio in_usbio_pre in_hidcard in_serial in_dinput in_virtual   # input drivers
  motionDrv mdi_none                                                # motion drivers
)
# The tools an operator runs by name: linked into /usr/bin by a system install.
set(KRV_USER_TOOLS krvctl krvreg prmconv)
# What an operator edits, as paths below the source tree, each installed at the top of
# the install root where the programs look for it. A system install puts them in
# KRV_CONFFILE_DIR (the package's conffiles) and leaves a link at the old place.
# Cabinet profiles and other edited files join this list.
file(GLOB KRV_CONFFILES RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/demo/krvmo*.in)
# The programs that get a man page written by help2man from their --help (with a short
# description for the page's NAME line). Only programs whose --help prints the help and
# does nothing else may be here: help2man runs them at build time (every program does
# so, common/command_line.h; the installed-programs test holds them to it).
set(KRV_MAN_PROGRAMS
  "opconsole|operator console of the cabinet"
  "KrvInput|cabinet input server"
  "KrvMotion|cabinet motion server"
  "KrvKill|end the cabinet's input and motion servers"
  "prmconv|mesh collision preprocessing tool"
  "krvwashout|run the washout model on a vehicle scenario"
  "krvnetdemo|show cabinets linking on the LAN"
  "krvdemogame|demonstration game for the cabinet"
  "krvcabinet|cabinet start-up procedure"
  "krvreg|read and change the cabinet's settings store"
  "krvctl|service tool for the cabinet's input and motion servers"
  "krvpanel|virtual cabinet panel for a development PC"
  "krvselect|game selection screen of the cabinet"
  "motiondemo|ride test of the cabinet's motion platform"
  "KrvUpdate|install a signed newer package of the cabinet software"
  "lanconfig|restore the cabinet's LAN interface to its shipped settings"
  "krvprofile|set a fresh cabinet up as one of the known cabinet kinds"
  "krvexporter|serve the cabinet's audits and health to Prometheus"
)

foreach(target IN LISTS KRV_PROGRAMS)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KRV_PROGRAM_RPATH}")
    install(TARGETS ${target} RUNTIME DESTINATION ${KRV_INSTALL_BINDIR} COMPONENT cabinet)
  endif()
endforeach()
# Games installed by their own folders find the client libraries the same way; the demo
# game's record goes beside its sources, and a first install imports it (postinst).
foreach(target krvdemogame)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KRV_PROGRAM_RPATH}")
  endif()
endforeach()
if(TARGET krvdemogame)
  install(FILES ${PROJECT_SOURCE_DIR}/demo/cabinet/demo-game.reg DESTINATION ${KRV_INSTALL_RECORDSDIR} RENAME demo.reg
          COMPONENT cabinet)
endif()
# The programs the console queues by their stored paths (mapped by platform::mapPath,
# C:\Korvane\KrvUpdate.exe is <root>/KrvUpdate): links there to the programs in bin/.
set(KRV_QUEUED_PROGRAM_LINKS
  "KrvKill=KrvKill"                          # KrvKill   C:\Korvane\KrvKill.exe
  "KrvUpdate=KrvUpdate"                      # KrvUpdate C:\Korvane\KrvUpdate.exe (the debug page looks for it)
  "motiondemo/motiondemo=motiondemo"         # RideTest  C:\korvane\motiondemo\motiondemo.exe -test
  "drivers/lanconfig/lanconfig=lanconfig"    # netreset  C:\Drivers\lanconfig\lanconfig.exe
)
foreach(link IN LISTS KRV_QUEUED_PROGRAM_LINKS)
  string(REPLACE "=" ";" parts "${link}")
  list(GET parts 0 where)
  list(GET parts 1 target)
  if(TARGET ${target})
    get_filename_component(folder "${where}" DIRECTORY)
    file(RELATIVE_PATH up "/root/${folder}" "/root/${KRV_INSTALL_BINDIR}")
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
      file(CREATE_LINK \"${up}/${target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${where}\" SYMBOLIC)"
      COMPONENT cabinet)
  endif()
endforeach()
# The LAN's shipped link settings, which lanconfig restores.
if(TARGET lanconfig)
  install(FILES ${PROJECT_SOURCE_DIR}/cabinet/network/korvane-lan.network
                ${PROJECT_SOURCE_DIR}/cabinet/network/korvane-lan.nmconnection
          DESTINATION share/korvane/network COMPONENT cabinet)
endif()
if(TARGET krvselect)
  # The selection front end's record belongs to the cabinet, not to the demo game.
  install(FILES ${PROJECT_SOURCE_DIR}/demo/cabinet/launch.reg DESTINATION share/korvane COMPONENT cabinet)
endif()
foreach(target IN LISTS KRV_PLUGINS)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${KRV_INSTALL_PLUGINDIR} COMPONENT cabinet)
  endif()
endforeach()
# The cabinet profiles krvprofile applies (cabinet/profile.h): an operator's copies under
# the conffile folder are taken first; a system install ships them there, as conffiles.
file(GLOB KRV_CABINET_PROFILES ${PROJECT_SOURCE_DIR}/cabinet/profiles/*.reg)
if(KRV_CONFFILE_DIR)
  install(FILES ${KRV_CABINET_PROFILES} DESTINATION ${KRV_CONFFILE_DIR}/profiles COMPONENT cabinet)
else()
  install(FILES ${KRV_CABINET_PROFILES} DESTINATION ${KRV_INSTALL_PROFILESDIR} COMPONENT cabinet)
endif()

# krv_install_link(LINK TARGET): a symbolic link LINK (absolute, or below the prefix)
# to TARGET (absolute, or below the prefix), made at install time under DESTDIR.
function(krv_install_link link target)
  install(CODE "
    set(_link \"${link}\")
    set(_target \"${target}\")
    if(NOT IS_ABSOLUTE \"\${_link}\")
      set(_link \"\${CMAKE_INSTALL_PREFIX}/\${_link}\")
    endif()
    if(NOT IS_ABSOLUTE \"\${_target}\")
      set(_target \"\${CMAKE_INSTALL_PREFIX}/\${_target}\")
    endif()
    get_filename_component(_dir \"\$ENV{DESTDIR}\${_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${_dir}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_link} -> \${_target}\")
    file(CREATE_LINK \"\${_target}\" \"\$ENV{DESTDIR}\${_link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${_link}\")
  " COMPONENT cabinet)
endfunction()

# krv_install_configured(TEMPLATE DIR NAME): TEMPLATE configured at install time (so
# @KRV_BINDIR@ names the programs under the prefix actually installed to) into DIR
# (absolute, or below the prefix) as NAME.
function(krv_install_configured template dir name)
  install(CODE "
    set(KRV_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${KRV_INSTALL_BINDIR}\")
    set(KRV_ROOT \"\${CMAKE_INSTALL_PREFIX}\")
    set(KRV_SETTINGS_DIR \"${KRV_SETTINGS_DIR}\")
    set(_dir \"${dir}\")
    if(NOT IS_ABSOLUTE \"\${_dir}\")
      set(_dir \"\${CMAKE_INSTALL_PREFIX}/\${_dir}\")
    endif()
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_dir}/${name}\")
    configure_file(\"${template}\" \"\$ENV{DESTDIR}\${_dir}/${name}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${_dir}/${name}\")
  " COMPONENT cabinet)
endfunction()

# The edited files: at the top of the root, or conffiles with a link there.
foreach(f IN LISTS KRV_CONFFILES)
  get_filename_component(name ${f} NAME)
  if(KRV_CONFFILE_DIR)
    install(FILES ${PROJECT_SOURCE_DIR}/${f} DESTINATION ${KRV_CONFFILE_DIR} COMPONENT cabinet)
    krv_install_link(${name} ${KRV_CONFFILE_DIR}/${name})
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/${f} DESTINATION . COMPONENT cabinet)
  endif()
endforeach()

# The tools in /usr/bin, the libraries games link on the loader's path.
if(KRV_USER_BINDIR)
  foreach(tool IN LISTS KRV_USER_TOOLS)
    if(TARGET ${tool})
      krv_install_link(${KRV_USER_BINDIR}/${tool} ${KRV_INSTALL_BINDIR}/${tool})
    endif()
  endforeach()
endif()
if(KRV_LDCONFIG_DIR)
  file(WRITE ${CMAKE_BINARY_DIR}/cabinet/korvane.ldconfig.in
       "# The libraries Korvane games link (libKrvInputApi, libKrvMotionApi, libKrvNet).\n@KRV_ROOT@/${CMAKE_INSTALL_LIBDIR}\n")
  krv_install_configured(${CMAKE_BINARY_DIR}/cabinet/korvane.ldconfig.in ${KRV_LDCONFIG_DIR} korvane.conf)
endif()

# The system around it: the start-up procedure's unit (the console on the machine's own
# display through SDL's KMS/DRM driver) and the servers' units (started by the bus), the
# group, the settings folder, the boards' device permissions.
foreach(unit krvcabinet krvinput krvmotion)
  krv_install_configured(${PROJECT_SOURCE_DIR}/cabinet/${unit}.service.in ${KRV_SYSTEMD_UNITDIR} ${unit}.service)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/cabinet/korvane.sysusers DESTINATION ${KRV_SYSUSERS_DIR} RENAME korvane.conf
        COMPONENT cabinet)
install(FILES ${PROJECT_SOURCE_DIR}/cabinet/korvane.tmpfiles DESTINATION ${KRV_TMPFILES_DIR} RENAME korvane.conf
        COMPONENT cabinet)
install(FILES ${PROJECT_SOURCE_DIR}/cabinet/60-korvane.rules DESTINATION ${KRV_UDEV_RULES_DIR} COMPONENT cabinet)
if(KRV_INPUT_UDEV_RULES)
  install(FILES ${KRV_INPUT_UDEV_RULES} DESTINATION ${KRV_UDEV_RULES_DIR} COMPONENT cabinet)
endif()

# Bash completion for the tools an operator types.
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/krvctl ${PROJECT_SOURCE_DIR}/tools/completion/krvreg
        DESTINATION ${KRV_BASH_COMPLETION_DIR} COMPONENT cabinet)
if(KRV_TESTS)
  add_test(NAME completion_krvctl_krvreg COMMAND ${PROJECT_SOURCE_DIR}/tools/completion/tests/completion_test.sh
           ${PROJECT_SOURCE_DIR}/tools/completion)
endif()

# Man pages written by help2man from each program's --help.
# (Not in a sanitizer build: its programs' exit codes are the sanitizers' business.)
find_program(KRV_HELP2MAN help2man)
if(KRV_HELP2MAN AND NOT KRV_SANITIZE)
  set(_krv_man_pages "")
  foreach(entry IN LISTS KRV_MAN_PROGRAMS)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 description)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # A private settings file and bus address, so that a program reading either while
    # printing its help never reaches the machine's own.
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env KRV_SETTINGS=${CMAKE_BINARY_DIR}/man/none.db KRV_BUS=session
              DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/man/no-bus
              ${KRV_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${description} --section=1 --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Writing the man page of ${program}" VERBATIM)
    list(APPEND _krv_man_pages ${page})
  endforeach()
  add_custom_target(krv_man_pages ALL DEPENDS ${_krv_man_pages})
  install(FILES ${_krv_man_pages} DESTINATION ${KRV_MANDIR}/man1 COMPONENT cabinet)
endif()
