/*
 * Finds cabinet profiles, which are .reg files named by their stem, and imports a chosen one into
 * the settings store. Applying goes from name to path, then to bytes, parsed changes and the
 * profile name those changes set. The checks for an unknown name, an unreadable file, a parse
 * error, a missing profile name and a different profile already in the store all come before the
 * import, so a refusal there writes nothing.
 */
#include "cabinet/profile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "common/settings.h"
#include "platform/paths.h"
#include "tools/krvreg/reg_text.h"
#include "tools/krvreg/store_text.h"

namespace krv::cabinet {
namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".reg";

std::string readWhole(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = bool(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string firstComment(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Lines before the first one starting with ';' are skipped. "; Two seats" gives "Two seats",
    // while a bare ";" ends the search with an empty description.
    if (line.empty() || line[0] != ';') continue;
    size_t start = line.find_first_not_of("; ");
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// The CabinetProfile value a parsed file sets under Software\Korvane, "" when none.
std::string profileNameIn(const krvreg::RegParseResult& parsed) {
  std::string name;
  for (const auto& c : parsed.changes) {
    const SettingsChange& ch = c.change;
    if (ch.kind != SettingsChange::Kind::kSetValue || ch.value.type != kSettingText) continue;
    std::string key = ch.key, root = kRootKey;
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    std::transform(root.begin(), root.end(), root.begin(), ::tolower);
    std::string value = ch.value.name;
    std::transform(value.begin(), value.end(), value.begin(), ::tolower);
    // Key and value name are compared in lower case, so the file's spelling does not matter. The
    // loop goes on after a match, so the last such value wins.
    if (key == root && value == "cabinetprofile") name = ch.value.text;
  }
  return name;
}

}  // namespace

std::vector<std::string> profileDirectories(const std::string& dir) {
  // A given directory replaces the standard ones instead of joining them.
  if (!dir.empty()) return {dir};
  std::vector<std::string> dirs{kProfileConfDir};
  const std::string bin = platform::programDirectory();
  if (!bin.empty()) dirs.push_back((fs::path(bin) / kProfileShareDir).lexically_normal().string());
  return dirs;
}

std::vector<ProfileInfo> listProfiles(const std::string& dir) {
  std::vector<ProfileInfo> out;
  std::set<std::string> seen;
  for (const std::string& d : profileDirectories(dir)) {
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error code, a directory that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(d, ec))
      if (entry.path().extension() == kExtension && entry.is_regular_file(ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::string name = f.stem().string();
      // The first directory to hold a name wins: "jet.reg" in the configuration directory hides a
      // "jet.reg" in the share directory.
      if (!seen.insert(name).second) continue;
      out.push_back({name, f.string(), firstComment(f.string())});
    }
  }
  return out;
}

bool applyProfile(const std::string& nameOrPath, bool force, const std::string& dir, std::string* applied,
                  std::string* error) {
  std::string path;
  // Any slash makes the argument a path, so "./jet.reg" is read directly, while "jet.reg" is
  // looked up as a name and matches no stem "jet".
  if (nameOrPath.find('/') != std::string::npos) {
    path = nameOrPath;
  } else {
    for (const ProfileInfo& p : listProfiles(dir))
      if (p.name == nameOrPath) path = p.path;
    if (path.empty()) {
      std::string known;
      for (const ProfileInfo& p : listProfiles(dir)) known += (known.empty() ? "" : ", ") + p.name;
      *error = "no profile \"" + nameOrPath + "\" (known: " + (known.empty() ? "none" : known) + ")";
      return false;
    }
  }
  bool readOk = false;
  const std::string bytes = readWhole(path, &readOk);
  if (!readOk) {
    *error = "cannot read " + path;
    return false;
  }
  krvreg::RegParseResult parsed = krvreg::parseRegFile(bytes);
  if (!parsed.ok) {
    *error = path + ": " + (parsed.errorLine ? "line " + std::to_string(parsed.errorLine) + ": " : "") + parsed.error;
    return false;
  }
  const std::string name = profileNameIn(parsed);
  if (name.empty()) {
    *error = path + " is not a cabinet profile: it sets no " + kCabinetProfileValue;
    return false;
  }
  const std::string current = readText(kRootKey, kCabinetProfileValue, "");
  // A store without a profile, or with this same one, passes without force, so applying a profile
  // again is allowed.
  if (!current.empty() && current != name && !force) {
    *error = "this store is set up as \"" + current + "\"; --force applies \"" + name + "\" over it";
    return false;
  }
  if (krvreg::importSettings(parsed, error) != kSettingsOk) {
    *error = path + ": " + *error;
    return false;
  }
  flushSettings();
  *applied = name;
  return true;
}

}  // namespace krv::cabinet
