/*
 * Turns the stored settings of each installed game into a sorted list of records, then uses that
 * list to decide what starts next and to change or remove games. buildCatalogue lists the subkeys,
 * loadGameRecord fills one record from a snapshot of its values, and order sorts them.
 * prepareLaunch and checkAvailability work from the counts of enabled and available records in
 * that list. The list is a copy: removeGame changes the store and the disk but not the list, so a
 * catalogue has to be built again to show a removal.
 */
#include "console/shell/game_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include "common/error_record.h"
#include "common/install_root.h"
#include "common/settings.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::console {
namespace fs = std::filesystem;

namespace {

void log(const std::string& key, const std::string& text) {
  platform::debugOut("Game catalogue: \"%s\": %s", key.c_str(), text.c_str());
}

// The lengths are compared first, so the loop can index both texts up to n. The casts matter
// because tolower is undefined for a negative char, which a byte above 127 can be.
bool sameNameNoCase(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A whole decimal number with an optional sign and nothing else.
std::optional<int64_t> wholeNumber(const std::string& text) {
  // Twelve characters always fit in 64 bits, so strtoll below cannot overflow and the range test
  // sees the true value.
  if (text.empty() || text.size() > 12) return std::nullopt;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  int64_t v = std::strtoll(text.c_str(), nullptr, 10);
  // The range joins signed and unsigned 32-bit numbers, because the fields hold both: "-1" and
  // "4294967295" are each accepted and become the same DWORD, 0xFFFFFFFF. "4294967296" is refused.
  if (v < std::numeric_limits<int32_t>::min() || v > int64_t(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return v;
}

// Counts every quote character, with no notion of an escaped one. An odd count means the last
// quoted part is never closed.
bool unbalancedQuotes(const std::string& commandLine) {
  return std::count(commandLine.begin(), commandLine.end(), '"') % 2 != 0;
}

// The values of one game key, read in one enumeration and looked up by name without
// regard to case, as the store compares names.
class recordValues {
 public:
  // The record's key and settingsKey must be set before this runs: one names the game in the log,
  // the other says where to read.
  explicit recordValues(const gameRecord& record) : key_(record.key) {
    enumValues(record.settingsKey.c_str(), values_);
  }

  // A missing value and one of the wrong type both come back empty, so the caller's value_or gives
  // the same default for either. Only the wrong type is logged.
  std::optional<std::string> text(const char* name) const {
    const SettingValue* v = find(name);
    if (!v) return std::nullopt;
    if (v->type != kSettingText) {
      log(key_, std::string(name) + " is stored as a number, not as text; ignored");
      return std::nullopt;
    }
    if (v->text.size() > kSettingTextMax) {
      log(key_, std::string(name) + " holds " + std::to_string(v->text.size()) + " characters; only the first " +
                    std::to_string(kSettingTextMax) + " are used");
      return v->text.substr(0, kSettingTextMax);
    }
    return v->text;
  }

  // A DWORD, or a whole number an installer stored as text.
  std::optional<uint32_t> number(const char* name) const {
    const SettingValue* v = find(name);
    if (!v) return std::nullopt;
    if (v->type == kSettingDword) return v->dword;
    if (auto n = wholeNumber(v->text)) {
      log(key_, std::string(name) + " is stored as text \"" + v->text + "\"; read as " + std::to_string(*n));
      // The conversion wraps negative numbers, so an installState stored as the text "-1" equals
      // one stored as the DWORD 0xFFFFFFFF.
      return uint32_t(*n);
    }
    log(key_, std::string(name) + " is stored as text \"" + v->text.substr(0, 40) + "\", not as a number; ignored");
    return std::nullopt;
  }

 private:
  const SettingValue* find(const char* name) const {
    for (const SettingValue& v : values_)
      if (sameNameNoCase(v.name, name)) return &v;
    return nullptr;
  }

  std::string key_;
  std::vector<SettingValue> values_;
};

// A file inside a stored folder, in the folder's own style ("C:\Games\x" + "\coin.wav",
// "/opt/korvane/games/x" + "/coin.wav").
std::string storedFileIn(const std::string& folder, const char* file) {
  // Chosen from the folder as given, before trailing separators are stripped: "/" is stripped to
  // an empty text but still yields "/coin.wav". An empty folder gets a backslash.
  const char separator = !folder.empty() && folder[0] == '/' ? '/' : '\\';
  std::string out = folder;
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out + separator + file;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A game key names one folder below games/ or rides/ only when it is not "." or ".."
// and holds no path separator.
bool safeFolderName(const std::string& key) {
  // A zero byte is refused because system calls take the path as a C string: a key of ".."
  // followed by a zero byte and more text would pass the other tests yet end the path at "..".
  return !key.empty() && key != "." && key != ".." && key.find_first_of("/\\") == std::string::npos &&
         key.find('\0') == std::string::npos;
}

// Deletes a folder's contents depth first, then the folder. Every entry is made
// writable first; symbolic links are removed, never followed. What cannot be deleted
// stays, and the folder with it.
void deleteTree(const fs::path& folder) {
  std::error_code ec;
  // Listing a folder and removing its entries need read, write and search permission on the folder
  // itself, so they are added before the iteration starts. A failure here is not fatal; the
  // deletion is tried anyway.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code kind;
    if (fs::symlink_status(entry, kind).type() == fs::file_type::directory) {
      deleteTree(entry);
    } else {
      std::error_code ignored;
      // Changing permissions follows a link, so a link is left out here; otherwise the mode of its
      // target, possibly outside the game's folder, would change.
      if (fs::symlink_status(entry, kind).type() != fs::file_type::symlink)
        fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
      fs::remove(entry, ignored);
    }
  }
  std::error_code ignored;
  // Removes an empty folder only, so if an entry could not be deleted this fails quietly and the
  // parents stay too.
  fs::remove(folder, ignored);
}

// Blocks until the uninstaller ends, with no time limit. An uninstaller that cannot start or ends
// with a non-zero code is logged, and the removal goes on.
void runUninstaller(const gameRecord& record, const std::string& commandLine, const std::string& root) {
  std::vector<std::string> argv = platform::splitCommandLine(commandLine);
  if (argv.empty()) return;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& w = argv[i];
    bool drivePath = w.size() >= 3 && std::isalpha(static_cast<unsigned char>(w[0])) && w[1] == ':';
    // The program is always mapped to a local path, an argument only when it begins with a drive
    // letter and has at least three characters. "C:\Games\x" is mapped, while a switch such as
    // "/S" is passed on as it stands.
    if (i == 0 || drivePath) argv[i] = platform::mapPath(w, root);
  }
  std::string error;
  auto child = platform::ChildProcess::start(argv, &error);
  if (!child) {
    log(record.key, "uninstaller \"" + commandLine + "\" cannot be started (" + error + "); skipped");
    return;
  }
  auto code = child->wait(platform::kWaitForever);
  if (code && *code != 0) log(record.key, "uninstaller ended with code " + std::to_string(*code));
}

}  // namespace

gameRecord loadGameRecord(const std::string& key) {
  gameRecord r;
  r.key = key;
  r.settingsKey = std::string(kAppsKey) + "\\" + key;
  recordValues v(r);
  r.name = v.text("name").value_or(key);
  r.ride = v.text("type").value_or("") == "Ride";
  r.path = v.text("path").value_or("");
  r.launchGame = v.text("launchGame").value_or("");
  r.launchAttract = v.text("launchAttract").value_or("");
  r.launchBitmap = v.text("launchBitmap").value_or("");
  r.launchPriority = int32_t(v.number("launchPriority").value_or(1));
  if (auto version = v.text("version")) {
    float f = 0.0f;
    // Reads the leading number and ignores what follows, so "1.5b" gives 1.5. Text that does not
    // begin with a number leaves the version at 0.
    if (std::sscanf(version->c_str(), "%f", &f) == 1) r.version = f;
  }
  r.linkable = v.number("linkable").value_or(0);
  r.installState = v.number("installState").value_or(0);
  r.appid = v.number("appid").value_or(0);
  // An unmatched quote is only reported; the command stays in the record unchanged.
  for (const std::string* command : {&r.launchGame, &r.launchAttract})
    if (unbalancedQuotes(*command))
      log(key, (command == &r.launchGame ? "launchGame" : "launchAttract") +
                   std::string(" has an unmatched quote; the rest of the line is one argument: ") + *command);
  return r;
}

// Zero means disabled, so it sorts last rather than as the smallest number: priorities 2, 0, 1 and
// -1 come out as -1, 1, 2, 0. The key settles ties, which keeps the order the same however the
// store lists the games.
bool launchOrderBefore(const gameRecord& a, const gameRecord& b) {
  if (a.launchPriority != b.launchPriority) {
    if (a.launchPriority != 0 && b.launchPriority != 0) return a.launchPriority < b.launchPriority;
    return a.launchPriority != 0;
  }
  // std::string compares bytes as unsigned characters; a prefix comes first.
  return a.key < b.key;
}

// Sorting moves records between places in the vector, so a pointer taken earlier from find or
// firstEnabled may afterwards point at a different game.
void gameCatalogue::order() { std::sort(records_.begin(), records_.end(), launchOrderBefore); }

int gameCatalogue::availableCount() const {
  return int(std::count_if(records_.begin(), records_.end(), [](const gameRecord& r) { return r.available(); }));
}

int gameCatalogue::enabledCount() const {
  return int(std::count_if(records_.begin(), records_.end(), [](const gameRecord& r) { return r.enabled(); }));
}

const gameRecord* gameCatalogue::firstEnabled() const {
  for (const gameRecord& r : records_)
    if (r.enabled()) return &r;
  return nullptr;
}

gameRecord* gameCatalogue::find(const std::string& key) {
  for (gameRecord& r : records_)
    if (r.key == key) return &r;
  return nullptr;
}

gameCatalogue buildCatalogue() {
  std::vector<std::string> keys;
  int rc = enumSubkeys(kAppsKey, keys);
  // A missing Apps key just means no games and is not logged. After another error the catalogue is
  // built from whatever keys were listed.
  if (rc != kSettingsOk && rc != kSettingsNotFound)
    platform::debugOut("Game catalogue: cannot list \"%s\" (store error %d)", kAppsKey, rc);
  std::vector<gameRecord> records;
  records.reserve(keys.size());
  for (const std::string& key : keys)
    if (key != kLaunchRecord) records.push_back(loadGameRecord(key));
  gameCatalogue catalogue(std::move(records));
  catalogue.order();
  return catalogue;
}

// Reads the store on each call, since the record does not hold this value. A stored 0 is returned
// as it is; the default by type applies only when the value cannot be read or is not a number.
uint32_t supportedBitDepths(const gameRecord& record) {
  SettingValue v;
  if (readSettingValue(record.settingsKey.c_str(), "bitDepth", v) == kSettingsOk) {
    if (v.type == kSettingDword) return v.dword;
    if (auto n = wholeNumber(v.text)) return uint32_t(*n);
    log(record.key, "bitDepth \"" + v.text.substr(0, 40) + "\" is not a number; ignored");
  }
  return record.ride ? kRideDefaultBitDepth : kGameDefaultBitDepth;
}

std::string noGamesMessage(bool someAvailable) {
  if (someAvailable)
    return "\nNo games are enabled.\n"
           "\nEnter the \"Launcher Selection\" page\n"
           "from the \"Game Options\" page\n"
           "in the Operator Console";
  return "\nNo games are available.\n"
         "\nEnter the \"Software Upgrade\" page\n"
         "in the Operator Console";
}

int checkAvailability(const gameCatalogue& catalogue) {
  const int available = catalogue.availableCount();
  if (catalogue.enabledCount() > 0) return available;
  // A pending error or notice is kept, so this message never replaces one the operator may not
  // have seen yet.
  if (getError(nullptr) & (kErrorFlagError | kErrorFlagNotice)) return available;
  // The wording depends on the count: installed but disabled games point to the launcher
  // selection, no installed games to the software upgrade.
  setError(kNoGamesErrorCode, noGamesMessage(available > 0).c_str());
  return available;
}

namespace {

// A selection that cannot be written must not let the start-up procedure start the
// previous one: the caller then reports that nothing can be started now.
bool writeSelection(const std::string& selection) {
  if (writeText(kAppsKey, nullptr, selection) == kSettingsOk) return true;
  platform::debugOut("Game catalogue: cannot write the selection \"%s\"", selection.c_str());
  return false;
}

}  // namespace

// The selection is written before BitDepth, so when that write fails the function returns false
// with the colour depth untouched.
bool prepareLaunch(const gameCatalogue& catalogue) {
  const int enabled = catalogue.enabledCount();
  if (enabled == 0) return false;
  uint32_t depth = 32;
  // Cleared before the choice is made, so sounds of a previously selected game do not stay when
  // several games are enabled or the new game has no such files.
  deleteSetting(kRootKey, "CoinSound");
  deleteSetting(kRootKey, "CreditSound");
  if (enabled == 1) {
    // firstEnabled cannot be null here, because exactly one record is enabled.
    const gameRecord& game = *catalogue.firstEnabled();
    if (!writeSelection(game.key)) return false;
    depth = (supportedBitDepths(game) & kSupports32Bits) ? 32 : 16;
    if (!game.path.empty()) {
      const std::string root = installRoot();
      const std::pair<const char*, const char*> sounds[] = {{"coin.wav", "CoinSound"}, {"credit.wav", "CreditSound"}};
      for (const auto& [file, value] : sounds) {
        std::string stored = storedFileIn(game.path, file);
        // The mapped path serves only to test that the file exists; the store gets the path in the
        // game's own style. Each sound is tested separately, so a game may supply just one.
        if (fileExists(platform::mapPath(stored, root))) writeText(kRootKey, value, stored);
      }
    }
  } else {
    if (!writeSelection(kLaunchRecord)) return false;
    int with16 = 0, with32 = 0;
    for (const gameRecord& r : catalogue.records()) {
      if (!r.enabled()) continue;
      uint32_t bits = supportedBitDepths(r);
      with16 += (bits & kSupports16Bits) != 0;
      with32 += (bits & kSupports32Bits) != 0;
    }
    // The depth more games support wins, and a tie goes to 32. With three games at 0x10, 0x30 and
    // 0x30 the counts are 3 and 2, giving 16; with 0x30 and 0x30 they are equal, giving 32.
    depth = with32 < with16 ? 16 : 32;
  }
  if (readDword(kRootKey, "HardwareVersion", 0) != 0) {
    // On this platform the screen's depth is the one BitDepth names: the console's
    // window and the games open their screens at it, and there is no machine-wide
    // display mode to change besides it.
    const uint32_t current = readDword(kRootKey, "BitDepth", 32);
    const uint32_t forced = readDword(kRootKey, "BitDepthForced", 0);
    // A forced depth overrides the one worked out from the games, but only as 16 or 32; another
    // number is ignored.
    if (forced == 16 || forced == 32) depth = forced;
    // Written only on a difference. A missing BitDepth reads as 32, so it stays missing when 32 is
    // wanted.
    if (current != depth) writeDword(kRootKey, "BitDepth", depth);
  }
  return true;
}

void setLaunchPriority(gameRecord& record, int32_t priority) {
  record.launchPriority = priority;
  writeDword(record.settingsKey.c_str(), "launchPriority", uint32_t(priority));
}

// The records take their new priorities before the store is written, and the list is not sorted
// again here; order must be called for the new sequence to show. Each record pointer must be
// valid. An empty list returns true without touching the store.
bool setLaunchPriorities(const std::vector<launchPriorityChange>& changes) {
  std::vector<SettingsChange> stored;
  for (const launchPriorityChange& c : changes) {
    c.record->launchPriority = c.priority;
    stored.push_back(dwordChange(c.record->settingsKey.c_str(), "launchPriority", uint32_t(c.priority)));
  }
  if (stored.empty()) return true;
  if (int rc = applySettingsChanges(stored, nullptr); rc != kSettingsOk) {
    platform::debugOut("Game catalogue: the launch order cannot be written (error %d)", rc);
    return false;
  }
  return true;
}

void removeGame(const gameRecord& record) {
  const std::string root = installRoot();
  // The uninstaller's command is read and run first, while the game's settings and folder still
  // exist; both are deleted below.
  std::string uninstall = readText(record.settingsKey.c_str(), "uninstall", "");
  if (!uninstall.empty()) runUninstaller(record, uninstall, root);

  if (safeFolderName(record.key)) {
    std::string stored = std::string(record.ride ? "C:\\Rides\\" : "C:\\Games\\") + record.key;
    std::string folder = platform::mapPath(stored, root);
    std::error_code ec;
    // The type is tested without following links, so a game folder that is itself a symbolic link
    // is left alone, as is a missing one.
    if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) deleteTree(folder);
  } else {
    log(record.key, "the key cannot name a game folder; no files deleted");
  }

  // The tree and the record written back are one transaction: a crash between them
  // would lose the game's application id.
  std::vector<SettingsChange> changes;
  SettingsChange drop;
  drop.kind = SettingsChange::Kind::kDeleteKey;
  drop.key = record.settingsKey;
  // The deletion goes in ahead of the values for the same key, which are meant to remain after it.
  changes.push_back(drop);
  if (record.appid != 0) {
    auto dword = [&](const char* name, uint32_t value) {
      SettingsChange c;
      c.key = record.settingsKey;
      c.value.name = name;
      c.value.type = kSettingDword;
      c.value.dword = value;
      changes.push_back(c);
    };
    dword("launchPriority", 0);
    // Stored as 0xFFFFFFFF, which makes available() false; with priority 0 as well, the kept
    // record stays in later catalogues but is neither counted nor started.
    dword("installState", uint32_t(-1));
    SettingsChange name;
    name.key = record.settingsKey;
    name.value.name = "name";
    name.value.type = kSettingText;
    name.value.text = record.name.substr(0, kSettingTextMax);
    changes.push_back(name);
    dword("appid", record.appid);
  }
  if (int rc = applySettingsChanges(changes, nullptr); rc != kSettingsOk)
    log(record.key, "its settings cannot be removed (error " + std::to_string(rc) + ")");
  flushSettings();
}

}  // namespace krv::console
