# Where an installed cabinet keeps its files (one place for the whole tree):
#   <prefix>/bin           programs (opconsole, KrvInput, KrvMotion, krvcabinet, tools)
#   <prefix>/lib           plug-ins (in_*.so, motionDrv.so, mdi_none.so) and the libraries
#                          games link (KrvNet, KrvInputApi, KrvMotionApi)
#   <prefix>/games/<key>   installed games (the demo game lies in bin, its sources in
#                          share/korvane/demo-game)
#   <prefix>/share/korvane/demo-game/demo.reg   the demo game's record, imported into a
#                          new settings store when the package is installed
#   <prefix>/share/korvane/profiles/*.reg   the cabinet profiles krvprofile applies
#   <prefix>/include, <prefix>/lib/pkgconfig, <prefix>/lib/cmake   for game developers
# The prefix is the install root, the RootPath setting's default "/opt/korvane". The files
# the operating system reads stay where it reads them whatever the prefix: the systemd
# unit, the sysusers, tmpfiles and udev files (and the D-Bus files, platform/bus/). A
# staged install (DESTDIR, the Debian package) puts them under the stage.
# A build tree configured before this rule existed still holds CMake's own default.
if(NOT DEFINED KRV_INSTALL_PREFIX_CHOSEN)
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(CMAKE_INSTALL_PREFIX /opt/korvane CACHE PATH "Install root (the RootPath setting's default)" FORCE)
  endif()
  set(KRV_INSTALL_PREFIX_CHOSEN ON CACHE INTERNAL "")
endif()

set(KRV_INSTALL_BINDIR bin)
set(KRV_INSTALL_PLUGINDIR lib)
set(KRV_INSTALL_GAMESDIR games)
set(KRV_INSTALL_RECORDSDIR share/korvane/demo-game)
set(KRV_INSTALL_PROFILESDIR share/korvane/profiles)  # cabinet/profile.h finds them from bin/
set(KRV_SYSTEMD_UNITDIR /lib/systemd/system)
set(KRV_SYSUSERS_DIR /usr/lib/sysusers.d)
set(KRV_TMPFILES_DIR /usr/lib/tmpfiles.d)
set(KRV_UDEV_RULES_DIR /lib/udev/rules.d)
# The settings store of an installed cabinet (DESIGN: KRV_SETTINGS, else this file).
set(KRV_SETTINGS_DIR /var/lib/korvane)

# Installed programs find the libraries of <prefix>/lib wherever the tree is unpacked
# (set on each program by cmake/KrvDeliverables.cmake; the build tree keeps its paths).
set(KRV_PROGRAM_RPATH "\$ORIGIN/../lib")
