// A game's own operator settings, built from the description the game keeps under its
// "Options" key, without any change to the console:
//
//   Software\Korvane\Apps\<game>\Options
//     (default)   order list "Speed;Laps" (optional)
//     Speed\      a descriptor: (default) = kind, name, hidden, format, scale, path,
//                 min, max, step, default, enum choices "0", "1", ..., a menu's Options
//     Speed       the setting itself, written by the item
//
// Each descriptor becomes one menu item when the page is opened; opening a page stores
// the default of every described setting that is still absent. Delete actions remove
// what the description names, but only inside the game's own install folder or its own
// settings key; anything else is refused, logged and shown as "Failed".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/menu/action_items.h"
#include "console/pages/games/owned_page.h"

namespace krv::console {

struct consoleContext;
struct gameRecord;

inline constexpr const char* kOptionsSubkey = "Options";
inline constexpr const char* kExitMenuLabel = "Exit Menu";
inline constexpr const char* kResetToDefaultsLabel = "Reset to defaults";
inline constexpr const char* kRemoveGameLabel = "Remove Game";
inline constexpr const char* kGameRemovedLabel = "Game Removed.";
inline constexpr const char* kActionFailed = "Failed";
inline constexpr size_t kOrderListMax = 511;       // characters of the order list read
inline constexpr size_t kEnumeratedNameMax = 31;   // subkey names taken from an enumeration
inline constexpr size_t kOptionLabelMax = 63;      // longer labels are cut (a row must stay readable)
inline constexpr int kEnumChoiceMax = 256;         // choices read from "0" upward
inline constexpr int kOptionPageDepthMax = 8;      // nested sub-pages below a game's page

// Descriptor kinds, as the descriptor's default value names them (without regard to case).
enum class optionKind { integer, real, choice, menu, deleteKey, deleteValue, deletePath, deleteFile };

// What the items of one game's description may touch, and which items are built.
struct optionScope {
  std::string gameKey;        // the game's settings key "Software\Korvane\Apps\<key>"
  std::string auditKey;       // the game's audit key "Software\Korvane\Log\<key>"
  std::string installFolder;  // the game's install folder on this machine
  bool extendedAccess = false;  // hidden descriptors are built
  int depth = 0;                // sub-page nesting below the game's page
};

// The game's settings key, its install folder (its `path`, else games/<key> or
// rides/<key> under the install root) and the access flag.
optionScope optionScopeFor(const gameRecord& game, bool extendedAccess);

// "Software\Korvane\Apps\" + key + "\Options".
std::string optionsKeyOf(const std::string& gameKey);

// Builds the item that key\name (a descriptor) or the value `name` of key (shown read
// only) describes and appends it to the page. False when the description gives no item.
bool addOptionItem(const std::string& key, const std::string& name, ownedPage& page, const optionScope& scope);

// The items of an options key: the names of its order list in order, then its other
// subkeys in the store's order. Returns the count of names visited.
int addOptionItems(const std::string& optionsKey, ownedPage& page, const optionScope& scope);

// The read-only row for a plain value: a DWORD shows its number, a text its text,
// labelled with the value's name. False for a value that is absent.
bool addPlainValueItem(const std::string& key, const std::string& name, menuPage& page);

// A game's option page: title = its display name; "Exit Menu", "Reset to defaults",
// the game's options, and with extended access "Remove Game" (a game without an
// Options key then gets a page too, so that it can be removed). Null when there is
// nothing to offer. `onRemoved` runs after the game has been removed.
ownedPage* buildGameOptionPage(menuStack* stack, const gameRecord& game, const consoleContext& context,
                               std::function<void()> onRemoved = {});

// Stores the default of every described setting that is still absent, for every game
// (hidden ones included). The shell calls it when the console closes after an upgrade.
void writeOptionDefaults();

// Runs a delete action of a game's description. False when the target lies outside
// what the game may delete (logged; nothing is touched). A target that is missing or
// cannot be deleted is not a refusal: such failures stay silent.
bool runOptionAction(optionKind kind, const std::string& path, const optionScope& scope);

// The confirm item of a delete action: the second press runs it; "Failed" when refused.
class optionActionItem : public menuItem_confirm {
 public:
  optionActionItem(std::string label, optionKind kind, std::string path, optionScope scope);

 protected:
  void act() override;

 private:
  optionKind kind_;
  std::string path_;
  optionScope scope_;
};

}  // namespace krv::console
