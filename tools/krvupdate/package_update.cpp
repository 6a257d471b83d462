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

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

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
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string field = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (field == "Package") name = value;
    if (field == "Version") version = value;
  }
  if (name.empty() || version.empty()) return std::nullopt;
  return std::make_pair(name, version);
}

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
  auto code = platform::runCollectingOutput(
      {program("apt-get"), "install", "--yes", "--quiet", "--no-install-recommends", file}, out, &error,
      kInstallTimeoutMs);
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
  for (const auto& [value, fallback] : places) {
    std::string stored = readText(kRootKey, value, fallback);
    if (stored.empty()) continue;
    std::string folder = platform::mapPath(stored, root);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) out.push_back(folder);
  }
  return out;
}

std::optional<Candidate> newestPackage(const PackageTools& tools, const std::vector<std::string>& folders,
                                       const std::string& package, const std::string& current) {
  std::optional<Candidate> best;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".deb" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      auto fields = tools.packageFields(file);
      if (!fields) {
        log("\"" + file + "\" is not a readable package; left alone");
        continue;
      }
      if (fields->first != package) continue;
      const std::string& version = fields->second;
      if (!tools.newer(version, best ? best->version : current)) continue;
      best = Candidate{file, version};
    }
  }
  return best;
}

int runUpdate(bool checkOnly, const std::string& package, const std::string& runningVersion) {
  const PackageTools tools = PackageTools::fromSettings();
  std::string current = tools.installedVersion(package).value_or(runningVersion);
  const std::vector<std::string> folders = packageFolders(installRoot());
  std::string where;
  for (auto& f : folders) where += (where.empty() ? "" : ", ") + f;
  log("version " + current + " installed; looking in " + (where.empty() ? "no folder (none is there)" : where));
  const std::optional<Candidate> found = newestPackage(tools, folders, package, current);
  if (checkOnly) {
    if (!found) {
      log("no newer package");
      return 0;
    }
    log("newer package: " + found->file + " (version " + found->version + ")");
    return 1;
  }
  if (!found) {
    log("no newer package; nothing installed");
    setError(kUpdatedCode, ("Software Update\n\nNo newer software was found.\nVersion " + current + " stays installed.")
                               .c_str());
    flushSettings();
    return 0;
  }
  log("installing " + found->file + " (version " + found->version + ")");
  // Left at 2 by an install that is cut short (a power loss): the console reports it.
  writeDurable("UpgradeState", 2);
  std::string why;
  if (!tools.install(found->file, &why)) {
    log("the install failed: " + why);
    setError(kUpdateFailedCode, ("Software Update failure.\n\nVersion " + found->version +
                                 " could not be installed.\nVersion " + current + " stays in use.")
                                    .c_str());
    writeDurable("UpgradeState", 0);
    return 1;
  }
  log("version " + found->version + " installed");
  setError(kUpdatedCode, ("Software Update\n\nVersion " + found->version + " is installed.").c_str());
  writeDurable("UpgradeState", 1);  // the console's after-upgrade steps
  return 0;
}

}  // namespace krv::update
