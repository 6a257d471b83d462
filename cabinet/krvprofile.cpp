// krvprofile: sets a fresh cabinet install up as one kind of cabinet (cabinet/profile.h).
//   krvprofile list                  the profiles that can be applied
//   krvprofile show                  the profile this store was set up with
//   krvprofile apply KIND [--force]  applies one (KIND: a listed name or a .reg file)
#include <CLI/CLI.hpp>

#include "common/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cabinet/profile.h"
#include "common/settings.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Sets the cabinet's settings store up as one kind of cabinet.", "krvprofile"};
  std::string settings, dir, kind;
  bool force = false;
  app.add_option("--settings", settings, "settings database (default: KRV_SETTINGS, else /var/lib/korvane/settings.db)")
      ->type_name("FILE");
  app.add_option("--dir", dir, "folder of profiles (default: /etc/opt/korvane/profiles, then the shipped ones)")
      ->type_name("DIR");
  CLI::App* list = app.add_subcommand("list", "list the profiles that can be applied");
  CLI::App* show = app.add_subcommand("show", "print the profile this store was set up with");
  CLI::App* apply = app.add_subcommand("apply", "apply a profile: its settings in one step");
  apply->add_option("KIND", kind, "a listed profile name, or the path of a .reg file")->required();
  apply->add_flag("--force", force, "apply over a store set up with another profile");
  app.require_subcommand(0, 1);  // none is said below, after an unknown argument is named
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;
  if (!list->parsed() && !show->parsed() && !apply->parsed()) {
    std::fprintf(stderr, "krvprofile: a command is needed: list, show or apply KIND (try 'krvprofile --help')\n");
    return kExitUsage;
  }
  // Single-threaded here, before any store operation.
  if (!settings.empty()) setenv("KRV_SETTINGS", settings.c_str(), 1);

  if (list->parsed()) {
    auto profiles = krv::cabinet::listProfiles(dir);
    if (profiles.empty()) {
      std::fprintf(stderr, "krvprofile: no profiles found\n");
      return kExitFailure;
    }
    for (const auto& p : profiles) std::printf("%-24s %s\n", p.name.c_str(), p.description.c_str());
    return kExitOk;
  }
  if (show->parsed()) {
    std::string name = krv::readText(krv::kRootKey, krv::cabinet::kCabinetProfileValue, "");
    if (name.empty()) {
      std::printf("none%s\n", krv::cabinet::storeWithoutProfile() ? " (runs as a development PC)" : "");
      return kExitFailure;
    }
    std::printf("%s\n", name.c_str());
    return kExitOk;
  }
  std::string applied, error;
  if (!krv::cabinet::applyProfile(kind, force, dir, &applied, &error)) {
    std::fprintf(stderr, "krvprofile: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("applied \"%s\" to %s\n", applied.c_str(), krv::settingsPath().c_str());
  return kExitOk;
}
