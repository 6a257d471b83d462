// Cabinet profiles: the settings one kind of cabinet needs (control type, input board
// driver, motion driver and platform kind, HardwareVersion, prices, the restart command)
// as registry export files, one per kind, named "<kind>.reg". Each names itself in the
// root value CabinetProfile, so the store says which profile it was set up with.
//
// krvprofile applies one on a fresh install; the start-up procedure tells the operator
// (a notice on the console) when the store was never set up for a cabinet.
#pragma once

#include <string>
#include <vector>

namespace krv::cabinet {

inline constexpr const char* kCabinetProfileValue = "CabinetProfile";
// Where profiles are looked for: the operator's copies first, then the shipped ones
// (relative to the program's folder, <root>/share/korvane/profiles).
inline constexpr const char* kProfileConfDir = "/etc/opt/korvane/profiles";
inline constexpr const char* kProfileShareDir = "../share/korvane/profiles";

inline constexpr const char* kNoProfileMessage =
    "No cabinet profile is set.\n\n"
    "This PC runs as a development PC\n"
    "without cabinet hardware.\n\n"
    "Apply the profile of this cabinet:\n"
    "krvprofile apply KIND\n";

struct ProfileInfo {
  std::string name;         // file name without ".reg"
  std::string path;
  std::string description;  // the file's first comment line
};

// The profile folders in search order (`dir` when given, else the two above).
std::vector<std::string> profileDirectories(const std::string& dir = {});
// Every profile of the folders, by name; a name found twice is taken from the first folder.
std::vector<ProfileInfo> listProfiles(const std::string& dir = {});

// Applies a profile (a name from the folders, or a path to a .reg file) in one
// transaction. A store set up with another profile is left alone unless `force`. False
// with *error when nothing was changed.
bool applyProfile(const std::string& nameOrPath, bool force, const std::string& dir, std::string* applied,
                  std::string* error);

// True when the store was never set up for a cabinet: no CabinetProfile and no
// HardwareVersion (a profile or an imported cabinet's settings hold one).
bool storeWithoutProfile();
// When the store has no profile: logs it and writes the notice to the error record,
// unless an error or notice is pending (the first problem found is the one shown).
void noticeMissingProfile();

}  // namespace krv::cabinet
