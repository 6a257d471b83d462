/*
 * Finds the newest package in the configured folders that is newer than the installed version and
 * carries a trusted signature, then installs it or only reports it. The Debian tools answer the
 * questions about versions and package fields, and the signature check decides what may be taken.
 * For an install, the chosen file is copied to a private folder, checked again there and installed
 * from that copy. Results reach the console through the error record and the UpgradeState setting,
 * both flushed before the run ends.
 */
#include "tools/krvupdate/package_update.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/error_record.h"
#include "common/install_root.h"
#include "common/settings.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::update {
namespace fs = std::filesystem;

namespace {

void log(const std::string& text) { platform::debugOut("KrvUpdate: %s", text.c_str()); }

// " 1.2\n" becomes "1.2", and a text of white space only becomes empty. The casts are needed
// because isspace is undefined for negative char values.
std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// Gives the tool's standard output only when it ran and ended with 0. A nonzero end is not logged,
// since it can be a plain answer, such as dpkg-query not knowing the package.
std::optional<std::string> output(const std::vector<std::string>& argv) {
  std::string out, error;
  auto code = platform::runCollectingOutput(argv, out, &error, kQueryTimeoutMs);
  if (!code) {
    log(error);
    return std::nullopt;
  }
  if (*code != 0) return std::nullopt;
  return out;
}


void writeDurable(const char* name, uint32_t value) {
  writeDword(kRootKey, name, value);
  flushSettings();
}

}  // namespace

PackageTools PackageTools::fromSettings() { return PackageTools(readText(kRootKey, kPackageToolFolderValue, "")); }

std::optional<std::string> PackageTools::installedVersion(const std::string& package) const {
  auto out = output({program("dpkg-query"), "--show", "--showformat=${Version}", package});
  if (!out) return std::nullopt;
  std::string v = trimmed(*out);
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::pair<std::string, std::string>> PackageTools::packageFields(const std::string& file) const {
  auto out = output({program("dpkg-deb"), "--field", file, "Package", "Version"});
  if (!out) return std::nullopt;
  std::string name, version;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    // Only the first colon splits the line, so an epoch survives: "Version: 1:2.0-1" gives the
    // value "1:2.0-1".
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string field = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (field == "Package") name = value;
    if (field == "Version") version = value;
  }
  if (name.empty() || version.empty()) return std::nullopt;
  return std::make_pair(name, version);
}

// dpkg does the comparing because versions do not sort as text: 1.10 is newer than 1.9. Equal
// versions give false, and so does a dpkg that fails, so a doubtful package is passed over.
bool PackageTools::newer(const std::string& a, const std::string& b) const {
  std::string out, error;
  auto code = platform::runCollectingOutput({program("dpkg"), "--compare-versions", a, "gt", b}, out, &error,
                                            kQueryTimeoutMs);
  if (!code) log(error);
  return code && *code == 0;
}

bool PackageTools::install(const std::string& file, std::string* why) const {
  // Its own lines go to the journal with ours: standard output is not a terminal.
  std::string out, error;
  // apt-get takes an argument as a local file only when it contains a slash, so `file` must be a
  // path and not a bare name.
  auto code = platform::runCollectingOutput(
      {program("apt-get"), "install", "--yes", "--quiet", "--no-install-recommends", file}, out, &error,
      kInstallTimeoutMs);
  // dpkg steps in only when apt-get could not be started, which is recognised by the wording of
  // the error text: a change to that wording turns the fallback off. An apt-get that ran and
  // failed is not retried.
  if (!code && error.find("cannot start") != std::string::npos) {
    log(error + "; installing with dpkg");
    code = platform::runCollectingOutput({program("dpkg"), "--install", file}, out, &error, kInstallTimeoutMs);
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) log("  " + line);
  if (!code) {
    *why = error;
    return false;
  }
  if (*code != 0) {
    *why = "the package tool ended with code " + std::to_string(*code);
    return false;
  }
  return true;
}

std::vector<std::string> packageFolders(const std::string& root) {
  std::vector<std::string> out;
  // Setting and its default: the disc root (as the console reads it), the local source.
  const std::pair<const char*, const char*> places[] = {{kSetupPathValue, "D:\\"}, {kUpdateSourceValue, ""}};
  // The order counts: when both folders hold the same version, the one listed first wins, because
  // a later candidate must be strictly newer.
  for (const auto& [value, fallback] : places) {
    std::string stored = readText(kRootKey, value, fallback);
    if (stored.empty()) continue;
    std::string folder = platform::mapPath(stored, root);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) out.push_back(folder);
  }
  return out;
}

// Each trusted package found raises the bar for the next. With 1.2 installed and signed packages
// 1.3, 1.5 and 1.4 in that order, 1.3 is taken, 1.5 replaces it, and 1.4 is skipped before its
// signature is looked at.
Found newestPackage(const PackageTools& tools, const SignatureCheck& signatures,
                    const std::vector<std::string>& folders, const std::string& package, const std::string& current) {
  Found found;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".deb" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
    // Directory order is unspecified; sorting makes the choice between files of equal version
    // repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      auto fields = tools.packageFields(file);
      if (!fields) {
        log("\"" + file + "\" is not a readable package; left alone");
        continue;
      }
      if (fields->first != package) continue;
      const std::string& version = fields->second;
      if (!tools.newer(version, found.trusted ? found.trusted->version : current)) continue;
      std::string why;
      if (!signatures.trusted(file, &why)) {
        log("\"" + file + "\" (version " + version + ") is not signed by a trusted key (" + why + "); left alone");
        // Keeps the highest refused version for the report. It does not raise the bar: after an
        // unsigned 1.5, a signed 1.4 can still be taken over an installed 1.2.
        if (!found.refused || tools.newer(version, found.refused->version)) found.refused = Candidate{file, version};
        continue;
      }
      found.trusted = Candidate{file, version};
    }
  }
  return found;
}

namespace {

// `reason` must read on from the version, as in "Version 1.5 could not be installed."
void recordFailure(const std::string& reason, const std::string& version, const std::string& current) {
  setError(kUpdateFailedCode,
           ("Software Update failure.\n\nVersion " + version + " " + reason + ".\nVersion " + current + " stays in use.")
               .c_str());
  flushSettings();
}

// Copies the package and its signature into the private folder, where nobody else can
// change them between the check and the install.
std::optional<std::string> privateCopy(const std::string& file, const std::string& folder, std::string* why) {
  // The file name is kept and the signature copied under the same name plus suffix, because the
  // check looks for it beside the package.
  const std::string copy = folder + "/" + fs::path(file).filename().string();
  std::error_code ec;
  for (const auto& [from, to] : {std::pair{file, copy}, std::pair{file + kSignatureSuffix, copy + kSignatureSuffix}}) {
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
      *why = "cannot copy \"" + from + "\" to \"" + to + "\": " + ec.message();
      return std::nullopt;
    }
  }
  return copy;
}

}  // namespace

int runUpdate(bool checkOnly, const std::string& package, const std::string& runningVersion) {
  const PackageTools tools = PackageTools::fromSettings();
  // When dpkg does not know the package, the version built into this program stands in.
  std::string current = tools.installedVersion(package).value_or(runningVersion);
  const std::string root = installRoot();
  const std::vector<std::string> folders = packageFolders(root);
  std::string where;
  for (auto& f : folders) where += (where.empty() ? "" : ", ") + f;
  log("version " + current + " installed; looking in " + (where.empty() ? "no folder (none is there)" : where));
  // Must outlive the checks and the install, since it holds both gpgv's home and the copy; each
  // return below removes it.
  const PrivateFolder work;
  if (work.path().empty()) {
    log("cannot make a private folder in the temporary folder; no package can be checked");
    // Check mode returns before the error record is touched, here and below; it answers only
    // through the exit code.
    if (checkOnly) return 0;
    setError(kUpdateFailedCode, "Software Update failure.\n\nNo package could be checked: no temporary folder.");
    flushSettings();
    return 1;
  }
  const SignatureCheck signatures(updateKeyring(root), work.path());
  log("trusted keys: " + signatures.keyring());
  const Found found = newestPackage(tools, signatures, folders, package, current);
  if (checkOnly) {
    if (!found.trusted) {
      log("no newer package");
      return 0;
    }
    log("newer package: " + found.trusted->file + " (version " + found.trusted->version + ")");
    return 1;
  }
  // A refused package is reported as a failure only when no trusted one was found; otherwise the
  // trusted one is installed.
  if (!found.trusted && found.refused) {
    log("not installing " + found.refused->file + ": it is not signed by a trusted key");
    recordFailure("is not signed by a trusted key", found.refused->version, current);
    return 1;
  }
  if (!found.trusted) {
    log("no newer package; nothing installed");
    setError(kUpdatedCode, ("Software Update\n\nNo newer software was found.\nVersion " + current + " stays installed.")
                               .c_str());
    flushSettings();
    return 0;
  }
  const Candidate& chosen = *found.trusted;
  std::string why;
  const std::optional<std::string> copy = privateCopy(chosen.file, work.path(), &why);
  if (!copy) {
    log("the install failed: " + why);
    recordFailure("could not be installed", chosen.version, current);
    return 1;
  }
  // The copy is what gets installed: it must be the package that was checked.
  const auto fields = tools.packageFields(*copy);
  // The file could have been swapped between the search and the copy. A good signature alone would
  // not show that, as another signed package, say an older version, passes it too; so name and
  // version are compared again.
  if (!signatures.trusted(*copy, &why) || !fields || fields->first != package || fields->second != chosen.version) {
    log("not installing " + chosen.file + ": it changed while it was checked" + (why.empty() ? "" : " (" + why + ")"));
    recordFailure("is not signed by a trusted key", chosen.version, current);
    return 1;
  }
  log("installing " + chosen.file + " (version " + chosen.version + ")");
  // Left at 2 by an install that is cut short (a power loss): the console reports it.
  writeDurable("UpgradeState", 2);
  // UpgradeState goes from 2 to 0 on failure or 1 on success. The message is recorded before the
  // state changes, so a state other than 2 is not written ahead of its result.
  if (!tools.install(*copy, &why)) {
    log("the install failed: " + why);
    recordFailure("could not be installed", chosen.version, current);
    writeDurable("UpgradeState", 0);
    return 1;
  }
  log("version " + chosen.version + " installed");
  setError(kUpdatedCode, ("Software Update\n\nVersion " + chosen.version + " is installed.").c_str());
  writeDurable("UpgradeState", 1);  // the console's after-upgrade steps
  return 0;
}

}  // namespace krv::update
