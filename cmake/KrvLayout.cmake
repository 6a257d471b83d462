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
# The prefix is the install root, the RootPath setting's default "/opt/korvane".
#
# The files the operating system reads (systemd units, sysusers, tmpfiles, udev rules, the
# D-Bus policy and activation files) go below the prefix like everything else, in the
# folders other projects use (<prefix>/lib/systemd/system, <prefix>/share/dbus-1/...), so
# `cmake --install build --prefix P` writes only under P and needs no root. A system
# install (the Debian package, debian/rules) configures with -DKRV_SYSTEM_LOCATIONS=ON:
# those files then go where systemd, udev and the bus read them, what an operator edits
# goes to the conffile folder under /etc (links at the old places keep the programs
# finding it), the tools get links in /usr/bin and the libraries games link a file in
# /etc/ld.so.conf.d. Every one of those locations is set here and nowhere else.
option(KRV_SYSTEM_LOCATIONS "Install the system's files where the system reads them (package builds)" OFF)
set(KRV_INSTALL_BINDIR bin)
set(KRV_INSTALL_PLUGINDIR lib)
set(KRV_INSTALL_GAMESDIR games)
set(KRV_INSTALL_RECORDSDIR share/korvane/demo-game)
set(KRV_INSTALL_PROFILESDIR share/korvane/profiles)  # cabinet/profile.h finds them from bin/
if(KRV_SYSTEM_LOCATIONS)
  # Debian 12 keeps units and udev rules below /lib.
  set(KRV_SYSTEMD_UNITDIR /lib/systemd/system)
  set(KRV_SYSUSERS_DIR /usr/lib/sysusers.d)
  set(KRV_TMPFILES_DIR /usr/lib/tmpfiles.d)
  set(KRV_UDEV_RULES_DIR /lib/udev/rules.d)
  set(KRV_DBUS_DATADIR /usr/share/dbus-1)
  # FHS: the configuration of a package living in /opt/<name> is in /etc/opt/<name>.
  set(KRV_CONFFILE_DIR /etc/opt/korvane)
  set(KRV_USER_BINDIR /usr/bin)
  set(KRV_LDCONFIG_DIR /etc/ld.so.conf.d)
  set(KRV_MANDIR /usr/share/man)
  set(KRV_BASH_COMPLETION_DIR /usr/share/bash-completion/completions)
else()
  set(KRV_SYSTEMD_UNITDIR lib/systemd/system)
  set(KRV_SYSUSERS_DIR lib/sysusers.d)
  set(KRV_TMPFILES_DIR lib/tmpfiles.d)
  set(KRV_UDEV_RULES_DIR lib/udev/rules.d)
  set(KRV_DBUS_DATADIR share/dbus-1)
  set(KRV_CONFFILE_DIR "")   # edited files stay where the programs look for them
  set(KRV_USER_BINDIR "")
  set(KRV_LDCONFIG_DIR "")
  set(KRV_MANDIR share/man)
  set(KRV_BASH_COMPLETION_DIR share/bash-completion/completions)
endif()
# The settings store of an installed cabinet (DESIGN: KRV_SETTINGS, else this file).
set(KRV_SETTINGS_DIR /var/lib/korvane)

# Installed programs find the libraries of <prefix>/lib wherever the tree is unpacked
# (set on each program by cmake/KrvDeliverables.cmake; the build tree keeps its paths).
set(KRV_PROGRAM_RPATH "\$ORIGIN/../lib")
