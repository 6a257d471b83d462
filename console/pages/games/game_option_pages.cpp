#include "console/pages/games/game_option_pages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/install_root.h"
#include "common/settings.h"
#include "console/menu/menu_stack.h"
#include "console/menu/value_items.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/games/statistics_page.h"
#include "console/shell/game_catalogue.h"
#include "platform/debug_out.h"
#include "platform/paths.h"

namespace krv::console {
namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------------ descriptors

struct kindName {
  const char* name;
  optionKind kind;
};
// The descriptor kinds as the default value of a descriptor names them.
constexpr kindName kKindNames[] = {
    {"int", optionKind::integer},         {"float", optionKind::real},
    {"enum", optionKind::choice},         {"menu", optionKind::menu},
    {"delRegKey", optionKind::deleteKey}, {"delRegVal", optionKind::deleteValue},
    {"delPath", optionKind::deletePath},  {"delFile", optionKind::deleteFile},
};

bool sameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<optionKind> kindNamed(const std::string& text) {
  for (const kindName& k : kKindNames)
    if (sameNoCase(text, k.name)) return k.kind;
  return std::nullopt;
}

bool isDeleteKind(optionKind kind) {
  return kind == optionKind::deleteKey || kind == optionKind::deleteValue || kind == optionKind::deletePath ||
         kind == optionKind::deleteFile;
}

void logOption(const std::string& key, const std::string& text) {
  platform::debugOut("Game options: \"%s\": %s", key.c_str(), text.c_str());
}

// The first `max` characters of a text, never cutting a UTF-8 sequence in two.
std::string cutText(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string joinKey(const std::string& key, const std::string& name) { return key + "\\" + name; }

// The values of one descriptor, read in one enumeration and looked up by name without
// regard to case, as the store compares names. A value of the wrong type is not
// converted: it counts as absent, with a log line.
class descriptorValues {
 public:
  explicit descriptorValues(std::string key) : key_(std::move(key)) { enumValues(key_.c_str(), values_); }

  const SettingValue* find(const std::string& name) const {
    for (const SettingValue& v : values_)
      if (sameNoCase(v.name, name)) return &v;
    return nullptr;
  }

  std::optional<std::string> text(const std::string& name) const {
    const SettingValue* v = find(name);
    if (!v) return std::nullopt;
    if (v->type != kSettingText) {
      wrongType(name, "text");
      return std::nullopt;
    }
    return v->text;
  }

  std::optional<int32_t> dword(const std::string& name) const {
    const SettingValue* v = find(name);
    if (!v) return std::nullopt;
    if (v->type != kSettingDword) {
      wrongType(name, "a DWORD");
      return std::nullopt;
    }
    return int32_t(v->dword);
  }

  // A text read with "%f"; a text that holds no finite number counts as absent.
  std::optional<float> number(const std::string& name) const {
    std::optional<std::string> t = text(name);
    if (!t) return std::nullopt;
    float f = 0.0f;
    if (std::sscanf(t->c_str(), "%f", &f) != 1 || !std::isfinite(f)) {
      logOption(key_, name + " \"" + cutText(*t, 40) + "\" is not a number; ignored");
      return std::nullopt;
    }
    return f;
  }

 private:
  void wrongType(const std::string& name, const char* wanted) const {
    logOption(key_, name + " is not stored as " + wanted + "; ignored");
  }

  std::string key_;
  std::vector<SettingValue> values_;
};

// ------------------------------------------------------------------ items

// An "enum" item: an integer item over the indices of its choice texts.
class optionChoiceItem : public menuItem_integer {
 public:
  optionChoiceItem(std::string label, const std::string& key, const std::string& name, std::vector<std::string> choices,
                   int32_t defaultIndex)
      : menuItem_integer(std::move(label), key.c_str(), name.c_str(), 0, int32_t(choices.size()) - 1,
                         // With one choice the limits are equal, which would make the
                         // item unlimited: it must stay on its only choice.
                         choices.size() > 1 ? 1 : 0, defaultIndex),
        choices_(std::move(choices)) {
    setFormatCallback(choiceListFormat, &choices_);
  }

 private:
  std::vector<std::string> choices_;
};

// Stores the item's current value when the setting is still absent, so every
// described setting has a value once its page has been opened.
void storeAbsentDefault(const std::string& key, const std::string& name, const menuItem_integer& item) {
  if (readSetting(key.c_str(), name.c_str(), nullptr, nullptr) == kSettingsOk) return;
  if (int rc = writeDword(key.c_str(), name.c_str(), uint32_t(item.value())); rc != kSettingsOk)
    logOption(key, "cannot store the default of " + name + " (store error " + std::to_string(rc) + ")");
}

void storeAbsentDefault(const std::string& key, const std::string& name, const menuItem_float& item) {
  if (readSetting(key.c_str(), name.c_str(), nullptr, nullptr) == kSettingsOk) return;
  float value = item.value();
  if (int rc = writeSetting(key.c_str(), name.c_str(), "%1.6f", &value); rc != kSettingsOk)
    logOption(key, "cannot store the default of " + name + " (store error " + std::to_string(rc) + ")");
}

template <class T>
void orderLimits(const std::string& where, T& minimum, T& maximum) {
  if (minimum <= maximum) return;
  logOption(where, "min is above max; the limits are swapped");
  std::swap(minimum, maximum);
}

void applyDisplay(menuItem_integer& item, const descriptorValues& d) { item.setFormat(d.text("format").value_or("")); }
void applyDisplay(menuItem_float& item, const descriptorValues& d) { item.setFormat(d.text("format").value_or("")); }

template <class Item>
void applyScale(Item& item, const descriptorValues& d) {
  float scale = d.number("scale").value_or(1.0f);
  if (scale != 1.0f) item.setScale(scale);
}

bool buildInteger(const std::string& key, const std::string& name, const std::string& label,
                  const descriptorValues& d, menuPage& page) {
  const std::string where = joinKey(key, name);
  int32_t minimum = d.dword("min").value_or(0), maximum = d.dword("max").value_or(0);
  int32_t step = d.dword("step").value_or(1), defaultValue = d.dword("default").value_or(0);
  orderLimits(where, minimum, maximum);
  if (step <= 0) {
    logOption(where, "step " + std::to_string(step) + " would never move the value; 1 is used");
    step = 1;
  }
  auto* item = page.add<menuItem_integer>(label, key.c_str(), name.c_str(), minimum, maximum, step, defaultValue);
  applyDisplay(*item, d);
  applyScale(*item, d);
  item->refresh(false);
  storeAbsentDefault(key, name, *item);
  return true;
}

bool buildFloat(const std::string& key, const std::string& name, const std::string& label, const descriptorValues& d,
                menuPage& page) {
  const std::string where = joinKey(key, name);
  float minimum = d.number("min").value_or(0.0f), maximum = d.number("max").value_or(0.0f);
  float step = d.number("step").value_or(0.1f), defaultValue = d.number("default").value_or(0.0f);
  orderLimits(where, minimum, maximum);
  if (!(step > 0.0f)) {
    logOption(where, "step would never move the value; 0.1 is used");
    step = 0.1f;
  }
  auto* item = page.add<menuItem_float>(label, key.c_str(), name.c_str(), minimum, maximum, step, defaultValue);
  applyDisplay(*item, d);
  applyScale(*item, d);
  item->refresh(false);
  storeAbsentDefault(key, name, *item);
  return true;
}

bool buildChoice(const std::string& key, const std::string& name, const std::string& label, const descriptorValues& d,
                 menuPage& page) {
  const std::string where = joinKey(key, name);
  std::vector<std::string> choices;
  for (int i = 0;; ++i) {
    const SettingValue* v = d.find(std::to_string(i));
    if (!v) break;
    if (v->type != kSettingText) {
      logOption(where, "choice " + std::to_string(i) + " is not a text; the choices end before it");
      break;
    }
    if (i == kEnumChoiceMax) {
      logOption(where, "more than " + std::to_string(kEnumChoiceMax) + " choices; the rest are left out");
      break;
    }
    choices.push_back(cutText(v->text, kOptionLabelMax));
  }
  if (choices.empty()) {
    logOption(where, "an enum without choice \"0\" gives no item");
    return false;
  }
  auto* item = page.add<optionChoiceItem>(label, key, name, std::move(choices), d.dword("default").value_or(0));
  item->refresh(false);
  storeAbsentDefault(key, name, *item);
  return true;
}

bool buildMenu(const std::string& key, const std::string& name, const std::string& label, ownedPage& page,
               const optionScope& scope) {
  const std::string where = joinKey(key, name);
  const std::string subOptions = joinKey(where, kOptionsSubkey);
  if (readSetting(subOptions.c_str(), nullptr, nullptr, nullptr) != kSettingsOk) {
    logOption(where, "a menu without an Options key gives no item");
    return false;
  }
  if (scope.depth >= kOptionPageDepthMax) {
    logOption(where, "sub-pages nested deeper than " + std::to_string(kOptionPageDepthMax) + " are left out");
    return false;
  }
  auto* sub = page.adopt(new ownedPage(page.stack(), label));
  sub->add<menuItem_exitMenu>(kExitMenuLabel);
  sub->add<menuItem_resetMenu>(kResetToDefaultsLabel);
  optionScope inner = scope;
  inner.depth = scope.depth + 1;
  addOptionItems(subOptions, *sub, inner);
  page.add<menuItem_subMenu>(sub);
  return true;
}

bool buildDescriptorItem(const std::string& key, const std::string& name, ownedPage& page, const optionScope& scope) {
  const std::string where = joinKey(key, name);
  descriptorValues d(where);
  std::optional<std::string> kindText = d.text("");
  if (!kindText) {
    logOption(where, "a descriptor without its kind gives no item");
    return false;
  }
  std::optional<optionKind> kind = kindNamed(*kindText);
  if (!kind) {
    logOption(where, "unknown kind \"" + cutText(*kindText, 40) + "\" gives no item");
    return false;
  }
  if (d.dword("hidden").value_or(0) != 0 && !scope.extendedAccess) return false;
  std::string label = d.text("name").value_or(name);
  if (label.size() > kOptionLabelMax) {
    logOption(where, "the label holds " + std::to_string(label.size()) + " characters; the first " +
                         std::to_string(kOptionLabelMax) + " are shown");
    label = cutText(label, kOptionLabelMax);
  }
  if (isDeleteKind(*kind)) {
    // Read as every settings read reads a text: its first 511 characters.
    std::string path = d.text("path").value_or("").substr(0, kSettingTextMax);
    if (path.empty()) {
      logOption(where, "a delete action without a path gives no item");
      return false;
    }
    page.add<optionActionItem>(label, *kind, path, scope);
    return true;
  }
  switch (*kind) {
    case optionKind::integer: return buildInteger(key, name, label, d, page);
    case optionKind::real: return buildFloat(key, name, label, d, page);
    case optionKind::choice: return buildChoice(key, name, label, d, page);
    case optionKind::menu: return buildMenu(key, name, label, page, scope);
    default: return false;
  }
}

// ------------------------------------------------------------------ safety

// A key path's components as the store sees them (empty ones dropped). Null when a
// component is "." or "..": such a path is never taken as staying inside a key.
std::optional<std::vector<std::string>> keyComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The key as the store names it, when it lies below `owned` (or is `owned` itself with
// allowSelf).
std::optional<std::string> keyInside(const std::string& path, const std::string& owned, bool allowSelf) {
  auto target = keyComponents(path);
  auto game = keyComponents(owned);
  if (!target || !game || game->empty()) return std::nullopt;
  if (target->size() < game->size() + (allowSelf ? 0 : 1)) return std::nullopt;
  for (size_t i = 0; i < game->size(); ++i)
    if (!sameNoCase((*target)[i], (*game)[i])) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < target->size(); ++i) out += (i ? "\\" : "") + (*target)[i];
  return out;
}

// A key the game's description may delete in: below the game's settings key (the key
// itself with allowSelf, since deleting it would remove the game), or the game's
// audit key or below it (its counters, which the statistics page clears the same way).
std::optional<std::string> keyInsideGame(const std::string& path, const optionScope& scope, bool allowSelf) {
  if (auto key = keyInside(path, scope.gameKey, allowSelf)) return key;
  if (scope.auditKey.empty()) return std::nullopt;
  return keyInside(path, scope.auditKey, true);
}

bool inside(const fs::path& child, const fs::path& folder) {
  auto c = child.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++c)
    if (c == child.end() || *c != *f) return false;
  return c != child.end();
}

// The local target of a stored path, resolved through "..", and through every link of
// the part that exists, when it lies inside the game's install folder.
std::optional<fs::path> pathInsideGame(const std::string& stored, const optionScope& scope, std::string& why) {
  const std::string root = installRoot();
  std::error_code ec;
  const fs::path folder = fs::canonical(scope.installFolder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    why = "the game's install folder \"" + scope.installFolder + "\" does not exist";
    return std::nullopt;
  }
  // A record whose path names the install root, or a folder holding it, would hand the
  // whole cabinet to one game's description.
  const fs::path rootFolder = fs::weakly_canonical(root, ec);
  if (folder == folder.root_path() || (!ec && (folder == rootFolder || inside(rootFolder, folder)))) {
    why = "the game's install folder \"" + folder.string() + "\" is not a folder of its own";
    return std::nullopt;
  }
  const fs::path local = fs::absolute(platform::mapPath(stored, root), ec);
  fs::path target;
  if (!ec) target = fs::weakly_canonical(local, ec).lexically_normal();
  // "x/" names x itself.
  while (!ec && !target.has_filename() && target.has_relative_path()) target = target.parent_path();
  if (ec) {
    why = "\"" + stored + "\" cannot be resolved";
    return std::nullopt;
  }
  if (!inside(target, folder)) {
    why = "\"" + stored + "\" resolves to \"" + target.string() + "\", outside the game's folder \"" + folder.string() +
          "\"";
    return std::nullopt;
  }
  return target;
}

// ------------------------------------------------------------------ actions

// Deletes a folder's contents depth first, then the folder. Entries are made writable
// first; links are removed, never followed. What cannot be deleted stays.
void deleteFolderTree(const fs::path& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code kind;
    fs::file_type type = fs::symlink_status(entry, kind).type();
    if (type == fs::file_type::directory) {
      deleteFolderTree(entry);
      continue;
    }
    std::error_code ignored;
    if (type != fs::file_type::symlink)
      fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove(entry, ignored);
  }
  std::error_code ignored;
  fs::remove(folder, ignored);
}

bool refuse(const optionScope& scope, const char* action, const std::string& path, const std::string& why) {
  logOption(scope.gameKey, std::string(action) + " \"" + path + "\" refused: " + why);
  return false;
}

bool deleteKeyAction(const std::string& path, const optionScope& scope) {
  auto key = keyInsideGame(path, scope, false);
  if (!key) return refuse(scope, "delRegKey", path, "the key is not below the game's own key or its audit key");
  deleteSettingsTree(key->c_str());
  return true;
}

bool deleteValueAction(const std::string& path, const optionScope& scope) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  if (cut == std::string::npos) return true;  // no key named: nothing to do
  auto key = keyInsideGame(path.substr(0, cut), scope, true);
  if (!key) return refuse(scope, "delRegVal", path, "the key is not the game's own key or audit key, or below them");
  deleteSetting(key->c_str(), path.substr(cut + 1).c_str());
  return true;
}

bool deletePathAction(const std::string& path, const optionScope& scope) {
  std::string why;
  auto target = pathInsideGame(path, scope, why);
  if (!target) return refuse(scope, "delPath", path, why);
  std::error_code ec;
  if (fs::symlink_status(*target, ec).type() == fs::file_type::directory) deleteFolderTree(*target);
  return true;
}

bool deleteFileAction(const std::string& path, const optionScope& scope) {
  std::string why;
  auto target = pathInsideGame(path, scope, why);
  if (!target) return refuse(scope, "delFile", path, why);
  std::error_code ec;
  fs::file_type type = fs::symlink_status(*target, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::directory) return true;
  fs::permissions(*target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove(*target, ec);
  return true;
}

// ------------------------------------------------------------------ removal

// "Remove Game": runs the game's uninstaller, deletes its folder and settings; the
// page then holds only "Exit Menu" and "Game Removed.".
class removeGameItem : public menuItem_confirm {
 public:
  removeGameItem(gameRecord game, std::function<void()> onRemoved)
      : menuItem_confirm(kRemoveGameLabel, nullptr, nullptr), game_(std::move(game)), onRemoved_(std::move(onRemoved)) {}

 protected:
  void act() override {
    platform::debugOut("Game options: removing \"%s\"", game_.key.c_str());
    removeGame(game_);
    auto* page = static_cast<ownedPage*>(page_);
    std::function<void()> removed = std::move(onRemoved_);
    page->retireItemsFrom(1);
    auto* done = page->add<menuItem_string>(kGameRemovedLabel, nullptr, nullptr);
    done->setStatic(true);
    page->setCurrent(0);
    if (removed) removed();
  }

 private:
  gameRecord game_;
  std::function<void()> onRemoved_;
};

}  // namespace

// ------------------------------------------------------------------ public

std::string optionsKeyOf(const std::string& gameKey) {
  return std::string(kAppsKey) + "\\" + gameKey + "\\" + kOptionsSubkey;
}

optionScope optionScopeFor(const gameRecord& game, bool extendedAccess) {
  optionScope scope;
  scope.gameKey = game.settingsKey;
  scope.auditKey = gameLogKey(game.key);
  const std::string stored =
      !game.path.empty() ? game.path : std::string(game.ride ? "C:\\Rides\\" : "C:\\Games\\") + game.key;
  scope.installFolder = platform::mapPath(stored, installRoot());
  scope.extendedAccess = extendedAccess;
  return scope;
}

bool addPlainValueItem(const std::string& key, const std::string& name, menuPage& page) {
  SettingValue v;
  if (readSettingValue(key.c_str(), name.c_str(), v) != kSettingsOk) return false;
  const std::string label = cutText(name, kOptionLabelMax);
  menuItem* item = nullptr;
  if (v.type == kSettingDword) item = page.add<menuItem_integer>(label, key.c_str(), name.c_str(), 0, 0, 1, 0);
  else if (v.type == kSettingText) item = page.add<menuItem_string>(label, key.c_str(), name.c_str());
  if (!item) return false;
  item->setStatic(true);
  item->refresh(true);
  return true;
}

bool addOptionItem(const std::string& key, const std::string& name, ownedPage& page, const optionScope& scope) {
  // A name is one key name: it cannot lead elsewhere in the store.
  if (name.empty() || name.find('\\') != std::string::npos) {
    if (!name.empty()) logOption(key, "\"" + cutText(name, 40) + "\" is not a name; left out");
    return false;
  }
  const std::string descriptor = joinKey(key, name);
  if (readSetting(descriptor.c_str(), nullptr, nullptr, nullptr) == kSettingsOk)
    return buildDescriptorItem(key, name, page, scope);
  return addPlainValueItem(key, name, page);
}

int addOptionItems(const std::string& optionsKey, ownedPage& page, const optionScope& scope) {
  int visited = 0;
  std::vector<std::string> named;
  SettingValue order;
  if (readSettingValue(optionsKey.c_str(), nullptr, order) == kSettingsOk) {
    if (order.type != kSettingText) {
      logOption(optionsKey, "the order list is not a text; ignored");
    } else {
      const std::string list = order.text.substr(0, kOrderListMax);
      size_t start = 0;
      while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty()) {
          named.push_back(name);
          addOptionItem(optionsKey, name, page, scope);
          ++visited;
        }
        start = end + 1;
      }
    }
  }
  std::vector<std::string> subkeys;
  enumSubkeys(optionsKey.c_str(), subkeys);
  for (const std::string& name : subkeys) {
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    if (name.size() > kEnumeratedNameMax) {
      logOption(optionsKey, "subkey \"" + cutText(name, 40) + "...\" has a name longer than " +
                                std::to_string(kEnumeratedNameMax) + " characters; left out");
      continue;
    }
    addOptionItem(optionsKey, name, page, scope);
    ++visited;
  }
  return visited;
}

ownedPage* buildGameOptionPage(menuStack* stack, const gameRecord& game, const consoleContext& context,
                               std::function<void()> onRemoved) {
  const std::string options = optionsKeyOf(game.key);
  const bool hasOptions = readSetting(options.c_str(), nullptr, nullptr, nullptr) == kSettingsOk;
  if (!hasOptions && !context.extendedAccess) return nullptr;
  auto* page = new ownedPage(stack, game.name);
  page->add<menuItem_exitMenu>(kExitMenuLabel);
  if (hasOptions) {
    page->add<menuItem_resetMenu>(kResetToDefaultsLabel);
    addOptionItems(options, *page, optionScopeFor(game, context.extendedAccess));
  }
  if (context.extendedAccess) page->add<removeGameItem>(game, std::move(onRemoved));
  return page;
}

void writeOptionDefaults() {
  gameCatalogue catalogue = buildCatalogue();
  for (const gameRecord& game : catalogue.records()) {
    const std::string options = optionsKeyOf(game.key);
    if (readSetting(options.c_str(), nullptr, nullptr, nullptr) != kSettingsOk) continue;
    // Hidden options too: every described setting gets its default.
    ownedPage scratch(nullptr, "scratch");
    addOptionItems(options, scratch, optionScopeFor(game, true));
  }
}

bool runOptionAction(optionKind kind, const std::string& path, const optionScope& scope) {
  switch (kind) {
    case optionKind::deleteKey: return deleteKeyAction(path, scope);
    case optionKind::deleteValue: return deleteValueAction(path, scope);
    case optionKind::deletePath: return deletePathAction(path, scope);
    case optionKind::deleteFile: return deleteFileAction(path, scope);
    default: return true;
  }
}

optionActionItem::optionActionItem(std::string label, optionKind kind, std::string path, optionScope scope)
    : menuItem_confirm(std::move(label), nullptr, nullptr), kind_(kind), path_(std::move(path)), scope_(std::move(scope)) {}

void optionActionItem::act() {
  if (!runOptionAction(kind_, path_, scope_)) valueText_ = kActionFailed;
}

}  // namespace krv::console
