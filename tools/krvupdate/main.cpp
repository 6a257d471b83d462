// KrvUpdate: the cabinet's software update (package_update.h). The console's debug page
// runs "KrvUpdate -check" and queues a plain run when it ends nonzero.
//   KrvUpdate -check   exit 1 when the inserted medium or the local package source holds
//                      a newer package of this system signed by a trusted key, else 0
//   KrvUpdate          installs the newest such package through apt-get (or dpkg) and
//                      records the result for the console; exit 0 installed or nothing
//                      to install, 1 the install failed or was refused (not signed)
// Exit code 2: bad arguments.
#include <CLI/CLI.hpp>

#include "common/command_line.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/krvupdate/package_update.h"

int main(int argc, char** argv) {
  // The console spells the option with one dash; CLI11 reads it as the long option.
  std::string longCheck = "--check";
  std::vector<char*> args(argv, argv + argc);
  for (char*& a : args)
    if (std::strcmp(a, "-check") == 0) a = longCheck.data();
  CLI::App app{"KrvUpdate: installs a newer package of the cabinet software from the inserted medium or the "
               "local package source (settings SetupPath, UpdateSource) through apt-get, and records the result "
               "for the operator console. Only a package with a good signature beside it (<package>.deb.sig) by a "
               "key of the trusted keyring (setting UpdateKeyring, default <root>/share/korvane/update-keyring.gpg) "
               "is taken.",
               "KrvUpdate"};
  krv::addVersionFlag(app);
  bool check = false;
  app.add_flag("--check", check, "only look: exit 1 when a newer package is there (the console runs \"-check\")");
  if (int status = krv::parseCommandLine(app, int(args.size()), args.data()); status >= 0) return status;
  // The package tools never ask: there is nobody at a keyboard.
  setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  return krv::update::runUpdate(check, KRV_PACKAGE_NAME, KRV_VERSION);
}
