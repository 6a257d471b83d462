# What `cmake --install` puts where (layout: cmake/KrvLayout.cmake), and the Debian
# package `cpack -G DEB` makes of it. The client libraries, their headers, pkg-config and
# CMake files install with their own folders, as do the D-Bus policy and activation files.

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
  install(FILES ${PROJECT_SOURCE_DIR}/demo/cabinet/launch.reg DESTINATION ${KRV_INSTALL_RECORDSDIR} COMPONENT cabinet)
endif()
foreach(target IN LISTS KRV_PLUGINS)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${KRV_INSTALL_PLUGINDIR} COMPONENT cabinet)
  endif()
endforeach()
# The cabinet profiles krvprofile applies (cabinet/profile.h).
file(GLOB KRV_CABINET_PROFILES ${PROJECT_SOURCE_DIR}/cabinet/profiles/*.reg)
install(FILES ${KRV_CABINET_PROFILES} DESTINATION ${KRV_INSTALL_PROFILESDIR} COMPONENT cabinet)
# The washout tuning files, found as <root>/krvmo (and krvmo<MotionType>).
file(GLOB KRV_TUNING_FILES ${PROJECT_SOURCE_DIR}/demo/krvmo*.in)
install(FILES ${KRV_TUNING_FILES} DESTINATION . COMPONENT cabinet)

# The system around it: the start-up procedure's unit (the console on the machine's own
# display through SDL's KMS/DRM driver), the group, the settings folder, the boards' device
# permissions.
set(KRV_CABINET_PROGRAM ${CMAKE_INSTALL_PREFIX}/${KRV_INSTALL_BINDIR}/krvcabinet)
configure_file(${PROJECT_SOURCE_DIR}/cabinet/krvcabinet.service.in ${CMAKE_BINARY_DIR}/cabinet/krvcabinet.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cabinet/krvcabinet.service DESTINATION ${KRV_SYSTEMD_UNITDIR} COMPONENT cabinet)
install(FILES ${PROJECT_SOURCE_DIR}/cabinet/korvane.sysusers DESTINATION ${KRV_SYSUSERS_DIR} RENAME korvane.conf
        COMPONENT cabinet)
install(FILES ${PROJECT_SOURCE_DIR}/cabinet/korvane.tmpfiles DESTINATION ${KRV_TMPFILES_DIR} RENAME korvane.conf
        COMPONENT cabinet)
install(FILES ${PROJECT_SOURCE_DIR}/cabinet/60-korvane.rules DESTINATION ${KRV_UDEV_RULES_DIR} COMPONENT cabinet)
if(KRV_INPUT_UDEV_RULES)
  install(FILES ${KRV_INPUT_UDEV_RULES} DESTINATION ${KRV_UDEV_RULES_DIR} COMPONENT cabinet)
endif()

# --- The Debian package -------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "Korvane cabinet software <cabinet-software@korvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operating software of coin-operated motion-simulator cabinets")
set(CPACK_PACKAGE_DESCRIPTION
    "Coins become credits, an operator console driven by the cabinet's buttons sets prices,\n"
    "clock, volume, games and diagnostics, a motion platform follows the game's vehicle,\n"
    "cabinets link on the LAN, audits are kept. Includes the client libraries for games.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvane.invalid/")
# Library dependencies as dpkg-shlibdeps finds them; the libraries of our own in
# <prefix>/lib are found in the build tree. What is not a linked library is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus-daemon | dbus-broker, fonts-dejavu-core, systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-courier-prime")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cabinet/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/${script})
endforeach()
include(CPack)
