// KrvUpdate: the cabinet's software update (package_update.h). The console's debug page
// runs "KrvUpdate -check" and queues a plain run when it ends nonzero.
//   KrvUpdate -check   exit 1 when the inserted medium or the local package source holds
//                      a newer package of this system, else 0
//   KrvUpdate          installs the newest such package through apt-get (or dpkg) and
//                      records the result for the console; exit 0 installed or nothing
//                      to install, 1 the install failed
// Exit code 2: bad arguments.
#include <CLI/CLI.hpp>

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
               "for the operator console."};
  app.set_version_flag("--version", std::string("KrvUpdate ") + KRV_VERSION);
  bool check = false;
  app.add_flag("--check", check, "only look: exit 1 when a newer package is there (the console runs \"-check\")");
  try {
    app.parse(int(args.size()), args.data());
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  // The package tools never ask: there is nobody at a keyboard.
  setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  return krv::update::runUpdate(check, KRV_PACKAGE_NAME, KRV_VERSION);
}
