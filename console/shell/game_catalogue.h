// The game catalogue: one record per installed game or ride under
// "Software\Korvane\Apps", loaded into a list in launch order; the check that something
// can be played (telling the operator through the error record when not), the choice
// of what the cabinet starts next, and the removal of a game.
//
// The console never starts a game: prepareLaunch writes the selection into the store
// and the cabinet's start-up procedure starts it. The store is the truth: every change
// (priority, removal) is written at once, and the next catalogue built sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::console {

inline constexpr const char* kAppsKey = "Software\\Korvane\\Apps";
// The subkey holding the selection front end; not a game (compared with case).
inline constexpr const char* kLaunchRecord = "Launch";

// Error record code when nothing can be played: error flag with number 10.
inline constexpr uint32_t kNoGamesErrorCode = 0x100000A;

// bitDepth bits: the colour depths a game supports.
inline constexpr uint32_t kSupports16Bits = 0x10;
inline constexpr uint32_t kSupports32Bits = 0x20;
inline constexpr uint32_t kRideDefaultBitDepth = 0x30;
inline constexpr uint32_t kGameDefaultBitDepth = 0x10;

struct gameRecord {
  std::string key;              // the subkey's name
  std::string name;             // `name`, else the key
  bool ride = false;            // `type` is exactly "Ride"
  std::string path;             // `path`: install folder as stored
  std::string launchGame;       // kept for the start-up procedure, unused here
  std::string launchAttract;    // likewise
  std::string launchBitmap;     // likewise
  int32_t launchPriority = 1;   // 0 = disabled; smaller starts first
  float version = 0.0f;         // `version` text read with "%f"
  uint32_t linkable = 0;
  uint32_t installState = 0;    // 0 = installed; -1 = removed, minimal record kept
  uint32_t appid = 0;
  std::string settingsKey;      // "Software\Korvane\Apps\" + key

  bool available() const { return installState == 0; }
  bool enabled() const { return available() && launchPriority != 0; }
};

// Builds one record from the store. Missing values take their defaults; a value of the
// wrong type is logged and takes its default too, except a whole number stored as text
// for a number field, which is read as that number. Texts are cut to 511 characters as
// every settings read cuts them.
gameRecord loadGameRecord(const std::string& key);

// The launch order: nonzero priorities first, smaller first (signed); equal priorities
// by byte-wise key comparison, a prefix before the longer key.
bool launchOrderBefore(const gameRecord& a, const gameRecord& b);

class gameCatalogue {
 public:
  gameCatalogue() = default;
  explicit gameCatalogue(std::vector<gameRecord> records) : records_(std::move(records)) {}

  // Sorts the records into launch order.
  void order();

  std::vector<gameRecord>& records() { return records_; }
  const std::vector<gameRecord>& records() const { return records_; }
  size_t size() const { return records_.size(); }
  int availableCount() const;
  int enabledCount() const;
  // The first enabled record in the list's order; null when none is enabled.
  const gameRecord* firstEnabled() const;
  // The record with this key (compared with case); null when there is none.
  gameRecord* find(const std::string& key);

 private:
  std::vector<gameRecord> records_;
};

// Every subkey of Apps except "Launch", in the store's order, loaded and then ordered.
gameCatalogue buildCatalogue();

// The colour depths a game supports: its `bitDepth`, else 0x30 for a ride and 0x10 for
// a game.
uint32_t supportedBitDepths(const gameRecord& record);

// Counts the available games; when none is enabled and no error or notice is pending,
// writes the error record (code 0x100000A) naming the page that fixes it.
int checkAvailability(const gameCatalogue& catalogue);

// The operator message checkAvailability writes, for some game available or none.
std::string noGamesMessage(bool someAvailable);

// Writes what the cabinet starts next: the key of the single enabled game (with its
// coin and credit sounds) or "Launch" for several, and, on cabinet hardware, the
// colour depth in BitDepth. False when no game is enabled (nothing is written).
bool prepareLaunch(const gameCatalogue& catalogue);

// Sets the record's priority and stores it as DWORD `launchPriority`.
void setLaunchPriority(gameRecord& record, int32_t priority);

// Sets several records' priorities and stores them in one transaction, so a crash never
// leaves the order half written (two games on one place). False when nothing was stored.
struct launchPriorityChange {
  gameRecord* record;
  int32_t priority;
};
bool setLaunchPriorities(const std::vector<launchPriorityChange>& changes);

// Runs the game's uninstaller (waiting for it), deletes its folder under the install
// root's games/ or rides/, deletes its settings tree and, when it has an application
// id, writes back a minimal disabled record. A key that could name a folder outside
// games/ or rides/ ("..", a "/") deletes no files.
void removeGame(const gameRecord& record);

}  // namespace krv::console
