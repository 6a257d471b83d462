// The software update of an installed cabinet: looks for a newer package of this system
// on the inserted medium (the disc root, SetupPath) and in a local package source (the
// UpdateSource setting), takes only one signed by a trusted key (package_signature.h),
// and installs it through the system's package tools (apt-get,
// else dpkg), never by copying files. The result is left for the console: UpgradeState
// (2 while installing, so an interrupted install is reported; 1 after an install, so the
// console does its after-upgrade steps) and the error record (a notice when it worked,
// an error when it did not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/krvupdate/package_signature.h"

namespace krv::update {

// Settings (under Software\Korvane).
inline constexpr const char* kSetupPathValue = "SetupPath";      // disc root, default "D:\"
inline constexpr const char* kUpdateSourceValue = "UpdateSource";  // a local folder of packages
// Folder the package tools (dpkg, dpkg-deb, dpkg-query, apt-get) are taken from; absent:
// found on PATH as the system has them.
inline constexpr const char* kPackageToolFolderValue = "PackageToolFolder";

// Error record codes of the result.
inline constexpr uint32_t kUpdatedCode = 0x4000060;       // notice
inline constexpr uint32_t kUpdateFailedCode = 0x1000060;  // error

// How long the tools may take.
inline constexpr uint32_t kQueryTimeoutMs = 30000;
inline constexpr uint32_t kInstallTimeoutMs = 30 * 60 * 1000;

class PackageTools {
 public:
  explicit PackageTools(std::string folder) : folder_(std::move(folder)) {}
  // From the PackageToolFolder setting.
  static PackageTools fromSettings();
  std::string program(const char* name) const { return folder_.empty() ? name : folder_ + "/" + name; }

  // The installed version of `package`; nullopt when it is not installed as a package.
  std::optional<std::string> installedVersion(const std::string& package) const;
  // Package name and version of a package file; nullopt when it is not a readable package.
  std::optional<std::pair<std::string, std::string>> packageFields(const std::string& file) const;
  // True when version a is newer than b (dpkg's rules).
  bool newer(const std::string& a, const std::string& b) const;
  // Installs the package file (apt-get, which fetches its dependencies from the
  // configured sources; dpkg when apt-get cannot be started). False with the reason.
  bool install(const std::string& file, std::string* why) const;

 private:
  std::string folder_;
};

struct Candidate {
  std::string file;
  std::string version;
};

// Where packages are looked for: the disc root and the local source, mapped onto this
// machine; folders that do not exist are left out.
std::vector<std::string> packageFolders(const std::string& root);

struct Found {
  std::optional<Candidate> trusted;  // the newest one with a good signature
  std::optional<Candidate> refused;  // the newest newer one without, when there is one
};

// The newest package file of `package` in the folders that is newer than `current` and
// signed by a trusted key; a newer one that is not is logged and left alone.
Found newestPackage(const PackageTools& tools, const SignatureCheck& signatures,
                    const std::vector<std::string>& folders, const std::string& package, const std::string& current);

// The whole run: `checkOnly` looks and returns 1 when a newer package is there, else 0;
// otherwise installs the newest one and records the result (0 installed or nothing to
// install, 1 the install failed or the only newer packages are not signed by a trusted
// key). The file installed is a private copy whose signature is checked again, so a
// package changed in its folder after the check is not the one installed.
int runUpdate(bool checkOnly, const std::string& package, const std::string& runningVersion);

}  // namespace krv::update
