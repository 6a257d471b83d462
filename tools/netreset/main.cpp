// lanconfig: the cabinet's network reset (lan_reset.h), queued by the console as
// netreset = C:\Drivers\lanconfig\lanconfig.exe. Exit codes: 0 the LAN interface has the
// shipped link settings again, 1 it could not be reset (the console shows why), 2 bad
// arguments.
#include <CLI/CLI.hpp>

#include "common/command_line.h"

#include "tools/netreset/lan_reset.h"

int main(int argc, char** argv) {
  CLI::App app{"lanconfig: resets the cabinet's LAN interface (the LanInterface setting, else the first Ethernet "
               "port) to the link settings the package ships, through systemd-networkd or NetworkManager.",
               "lanconfig"};
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;
  return krv::netreset::resetLan();
}
