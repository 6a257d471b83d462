/*
 * Ties an integer menu item to a DWORD setting, whatever type is stored at first. refresh() loads
 * value_ and leaves the text to the base class. handleInput() deals itself with a kept
 * out-of-range value and with a setting held as text, and passes other input to the base. Both
 * cases save through store(), which puts the old value back on failure, so the change callback
 * does not hear of a value that was refused.
 */
#include "console/pages/tree/dword_setting_item.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::console {

int storeDwordSetting(const char* key, const char* name, uint32_t value) {
  SettingValue stored;
  if (readSettingValue(key, name, stored) != kSettingsOk || stored.type == kSettingDword)
    return writeDword(key, name, value);
  // The delete comes before the set, so the old type is gone when the DWORD is written.
  std::vector<SettingsChange> changes(2);
  changes[0].kind = SettingsChange::Kind::kDeleteValue;
  changes[0].key = key;
  changes[0].value.name = name;
  changes[1].kind = SettingsChange::Kind::kSetValue;
  changes[1].key = key;
  changes[1].value.name = name;
  changes[1].value.type = kSettingDword;
  changes[1].value.dword = value;
  return applySettingsChanges(changes, nullptr);
}

menuItem_dwordSetting::menuItem_dwordSetting(std::string label, const char* key, const char* valueName,
                                             int32_t minimum, int32_t maximum, int32_t step, int32_t defaultValue)
    : menuItem_integer(std::move(label), key, valueName, minimum, maximum, step, defaultValue) {
  // inUse_ and outOfRange_ are still empty here, so an outside value is clamped until a later
  // refresh(true).
  refresh(true);
}

void menuItem_dwordSetting::refresh(bool reload) {
  if (reload) {
    SettingValue stored;
    value_ = bound_ && readSettingValue(key_.c_str(), valueName_.c_str(), stored) == kSettingsOk &&
                     stored.type == kSettingDword
                 ? int32_t(stored.dword)
                 : default_;
    // With limits 0 to 40, a stored 50 becomes outOfRange_ if given, else 40; with inUse_ it stays
    // 50.
    if (outOfRange() && !inUse_) value_ = outOfRange_ ? *outOfRange_ : std::clamp(value_, minimum_, maximum_);
  }
  if (!outOfRange() || !inUse_) {
    menuItem_integer::refresh(false);
    return;
  }
  // The base formats value_, so the value in use is swapped in for that call. The stored one must
  // return, or outOfRange() would turn false and the next press would step from the wrong number.
  const int32_t stored = value_;
  value_ = inUse_(stored);
  menuItem_integer::refresh(false);
  value_ = stored;
  valueText_ += kOutOfRangeMark;
}

bool menuItem_dwordSetting::storedAsText() const {
  SettingValue stored;
  return readSettingValue(key_.c_str(), valueName_.c_str(), stored) == kSettingsOk && stored.type != kSettingDword;
}

bool menuItem_dwordSetting::store(int32_t value, int32_t old) {
  if (int rc = storeDwordSetting(key_.c_str(), valueName_.c_str(), uint32_t(value)); rc != kSettingsOk) {
    platform::debugOut("menu: cannot store %s\\%s (error %d); keeping %d", key_.c_str(), valueName_.c_str(), rc, old);
    value_ = old;
    refresh(false);
    return false;
  }
  return true;
}

bool menuItem_dwordSetting::handleInput(const ButtonStates& buttons, bool isCurrent) {
  const bool set = buttons.pressed(kSetButton), decrease = !set && buttons.pressed(kDecreaseButton);
  if (isCurrent && inUse_ && outOfRange() && (set || decrease)) {
    const int32_t old = value_;
    value_ = set ? minimum_ : maximum_;
    lastChange_ = clock().tickMs();
    repeatDelay_ = kFirstRepeatMs;
    if (bound_ && !store(value_, old)) return true;
    if (changeCallback_) changeCallback_(value_, changeArgument_);
    refresh(false);
    return true;
  }
  if (!isCurrent || !bound_ || !storedAsText()) return menuItem_integer::handleInput(buttons, isCurrent);

  // The stored text is what nobody reads: let the base step the value without storing
  // or announcing it, then replace the text by the DWORD and announce the change.
  const int32_t old = value_;
  IntegerValueCallback callback = std::move(changeCallback_);
  // A moved-from std::function has an unspecified state, so it is emptied explicitly to keep the
  // base from calling it.
  changeCallback_ = nullptr;
  bound_ = false;
  menuItem_integer::handleInput(buttons, isCurrent);
  bound_ = true;
  changeCallback_ = std::move(callback);
  if (value_ == old) return true;
  if (!store(value_, old)) return true;
  if (changeCallback_) changeCallback_(value_, changeArgument_);
  refresh(false);
  return true;
}

}  // namespace krv::console
