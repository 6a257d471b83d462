/*
 * Turns the settings store into registry export text and applies parsed files to it.
 * exportSettings resolves the given path to its stored spelling with storedKeyPath, then exportKey
 * walks the tree recursively, appending to one string and collecting what it has to leave out.
 * importSettings copies the parsed changes into one batch for applySettingsChanges and maps the
 * index of a refused change back to its line in the file. Failures travel as store codes, which
 * storeErrorText puts into words.
 */
#include "tools/krvreg/store_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "common/settings_names.h"
#include "common/store_access.h"

namespace krv::krvreg {
namespace {

// The casts are needed because tolower takes only unsigned char values or EOF, and bytes of UTF-8
// names are negative where char is signed.
bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The top of the store is the empty key, so a first component gets no backslash before it: "" and
// "Software" give "Software", not "\Software".
std::string child(const std::string& key, const std::string& name) { return key.empty() ? name : key + "\\" + name; }

// Why a name from the store cannot go into an export; empty when it can.
std::string unexportable(const std::string& name, size_t maxCharacters) {
  if (holdsControlCharacter(name)) return "its name holds a control character";
  if (size_t n = characterCount(name); n > maxCharacters)
    return "its name has " + std::to_string(n) + " characters (at most " + std::to_string(maxCharacters) + ")";
  return {};
}

// Appends the key's own block before recursing, so a parent precedes its subkeys. An unwritable
// name costs one entry in skipped and the walk goes on; a store error ends it at once with out
// half filled, which exportSettings then drops.
int exportKey(const std::string& key, std::string& out, std::vector<std::string>& skipped, std::string& error) {
  std::vector<SettingValue> values;
  int rc = enumValues(key.c_str(), values);
  if (rc != kSettingsOk) {
    error = "cannot read the values of " + regKeyLine(key) + ": " + storeErrorText(rc);
    return rc;
  }
  // The top of the store gets a block only when it holds values itself.
  bool block = !key.empty() || !values.empty();
  if (block) {
    out += regKeyLine(key);
    out += '\n';
  }
  for (const auto& v : values) {
    std::string line;
    std::string problem = unexportable(v.name, kValueNameMax);
    if (!problem.empty() || !regValueLine(v, &line)) {
      skipped.push_back("value \"" + shortName(v.name) + "\" of " + printableName(regKeyLine(key)) + ": " +
                        (problem.empty() ? "it cannot be written" : problem));
      continue;
    }
    out += line;
    out += '\n';
  }
  if (block) out += '\n';
  std::vector<std::string> subkeys;
  rc = enumSubkeys(key.c_str(), subkeys);
  if (rc != kSettingsOk) {
    error = "cannot read the subkeys of " + regKeyLine(key) + ": " + storeErrorText(rc);
    return rc;
  }
  for (const auto& name : subkeys) {
    // Names an older store may hold that no import would take back.
    std::string problem = unexportable(name, kKeyNameMax);
    // The left side is the subkey's own depth, so a key at exactly kKeyDepthMax levels is still
    // written and its subkeys are not. This also bounds the recursion.
    if (problem.empty() && keyDepth(key) + 1 > kKeyDepthMax)
      problem = "it is deeper than " + std::to_string(kKeyDepthMax) + " levels";
    if (!problem.empty()) {
      // From a parent depth of 8 on, the middle of the path is replaced by "...", so that a chain
      // of hundreds of levels still gives a short message.
      std::string shown = keyDepth(key) < 8 ? printableName(regKeyLine(child(key, name)))
                                            : "[" + std::string(kHivePrefix) + "\\" + shortName(key) + "\\...\\" +
                                                  shortName(name) + "]";
      skipped.push_back("key " + shown + " with its subkeys: " + problem);
      continue;
    }
    rc = exportKey(child(key, name), out, skipped, error);
    if (rc != kSettingsOk) return rc;
  }
  return kSettingsOk;
}

std::string describe(const SettingsChange& c) {
  std::string name = c.value.name.empty() ? "@" : "\"" + c.value.name + "\"";
  return name + " of " + regKeyLine(c.key);
}

}  // namespace

std::string storeErrorText(int rc) {
  const std::string code = " (error " + std::to_string(rc) + ")";
  // AT_EACCESS makes the check use the effective user, as opening the file does. A read-only file
  // system fails with EROFS, which adds no advice about the group.
  if (rc == kSettingsAccessDenied) {
    std::string text = "the settings store at " + settingsPath() + " is read-only for this user or on this medium" + code;
    // A user who may only read it can be given the right; a read-only medium cannot.
    if (faccessat(AT_FDCWD, settingsPath().c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
      text += std::string("; to change it, join the group ") + kCabinetGroup + " (adduser USER " + kCabinetGroup +
              ", then log in again) or run this as root";
    return text;
  }
  if (rc == kSettingsNotAStore) return settingsPath() + " is not a settings store" + code;
  return "the settings store at " + settingsPath() + " cannot be used" + code;
}

// Walks down from the top, listing the subkeys of each level and taking over the spelling of the
// one that matches: "software\korvane" becomes "Software\Korvane". *stored is written only on
// success.
int storedKeyPath(const std::string& key, std::string* stored) {
  std::string path;
  size_t pos = 0;
  // With <= an empty key still gets one pass, whose empty part is skipped, leaving path at the top
  // of the store. Doubled and trailing backslashes drop out the same way.
  while (pos <= key.size()) {
    size_t end = key.find('\\', pos);
    if (end == std::string::npos) end = key.size();
    std::string part = key.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    std::vector<std::string> subkeys;
    int rc = enumSubkeys(path.c_str(), subkeys);
    if (rc != kSettingsOk) return rc;
    bool found = false;
    for (const auto& s : subkeys) {
      if (sameNoCase(s, part)) {
        path = child(path, s);
        found = true;
        break;
      }
    }
    if (!found) return kSettingsNotFound;
  }
  *stored = path;
  return kSettingsOk;
}

int exportSettings(const std::string& key, std::string* text, std::vector<std::string>* skipped, std::string* error) {
  std::string stored;
  int rc = storedKeyPath(key, &stored);
  if (rc != kSettingsOk) {
    *error = rc == kSettingsNotFound ? "key " + regKeyLine(key) + " not found" : "cannot read: " + storeErrorText(rc);
    return rc;
  }
  // The text is built in a local string, so *text keeps its old content when the walk fails.
  std::string out = std::string(kRegHeader5) + "\n\n";
  skipped->clear();
  rc = exportKey(stored, out, *skipped, *error);
  if (rc != kSettingsOk) return rc;
  *text = std::move(out);
  return kSettingsOk;
}

int importSettings(const RegParseResult& parsed, std::string* error) {
  std::vector<SettingsChange> changes;
  changes.reserve(parsed.changes.size());
  for (const auto& c : parsed.changes) changes.push_back(c.change);
  // Starts one past the last index, meaning that no single change is to blame; the check below
  // relies on this.
  size_t failed = changes.size();
  int rc = applySettingsChanges(changes, &failed);
  if (rc == kSettingsOk) return rc;
  if (failed >= changes.size()) {
    *error = "cannot change: " + storeErrorText(rc) + "; nothing was changed";
    return rc;
  }
  // The batch was copied in file order, so the same index finds the entry that knows its line.
  const RegChange& bad = parsed.changes[failed];
  std::string what;
  if (rc == kSettingsInvalidData && bad.change.kind == SettingsChange::Kind::kSetValue) {
    SettingValue existing;
    bool isDword = readSettingValue(bad.change.key.c_str(), bad.change.value.name.c_str(), existing) == kSettingsOk &&
                   existing.type == kSettingDword;
    what = describe(bad.change) + " is stored as " + (isDword ? "a DWORD" : "text") +
           " and keeps its type; delete it first (" + (bad.change.value.name.empty() ? "@" : "\"" + bad.change.value.name + "\"") +
           "=-) to change it";
  } else {
    what = "the settings store refused this change (error " + std::to_string(rc) + ")";
  }
  *error = "line " + std::to_string(bad.line) + ": " + what + "; nothing was changed";
  return rc;
}

}  // namespace krv::krvreg
