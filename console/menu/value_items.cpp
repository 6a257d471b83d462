/*
 * Implements the menu rows that show a setting: whole numbers and decimals that the buttons can
 * change, and text that is only displayed. A numeric row takes its stored value when it is built,
 * or its default if there is none. A button press steps the value, stores it if the row is bound
 * to a setting, and only then calls the change callback and rebuilds the shown text; if the store
 * refuses, the old value returns and nothing is announced. Gaining focus restarts the timer that
 * paces repeats while a button is held.
 */
#include "console/menu/value_items.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/settings.h"
#include "console/menu/value_format.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {

// Numbers are formatted as doubles, which hold every 32-bit integer exactly, so no digits are lost
// here.
constexpr const char* kIntegerFormat = "%0.0f";
constexpr const char* kFloatFormat = "%0.1f";

// Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Empty text, trailing characters and
// overflow of the long long range return false and leave `out` untouched.
bool parseInteger(const std::string& text, int32_t& out) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  out = int32_t(v);
  return true;
}

// Text without a number fails, and so does one that is not finite, such as "nan" or "1e50", which
// overflows to infinity; `out` then keeps its value.
bool parseFloat(const std::string& text, float& out) {
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Wraps like the 32-bit arithmetic of the cabinet's values (no undefined overflow).
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace

// `argument` must point to a vector of strings that is still alive whenever the text is rebuilt.
// For a list of "Off" and "On", 1 gives "On", while -1 or 7 gives the first entry, "Off".
void choiceListFormat(std::string& text, int32_t value, void* argument) {
  const auto* list = static_cast<const std::vector<std::string>*>(argument);
  if (!list || list->empty()) {
    text.clear();
    return;
  }
  text = value >= 0 && size_t(value) < list->size() ? (*list)[size_t(value)] : list->front();
}

// ---------------------------------------------------------------- integer

menuItem_integer::menuItem_integer(std::string label, const char* key, const char* valueName, int32_t minimum,
                                   int32_t maximum, int32_t step, int32_t defaultValue)
    : menuItem(std::move(label)),
      key_(key && *key ? key : kRootKey),
      valueName_(valueName ? valueName : ""),
      bound_(!valueName_.empty()),
      minimum_(minimum),
      maximum_(maximum),
      step_(step),
      default_(defaultValue),
      value_(defaultValue) {
  int32_t stored;
  if (bound_ && readStored(stored)) value_ = stored;
}

// Takes effect at the next refresh. The argument is kept as a bare pointer and handed back on each
// call, so what it points to must outlive its use here.
void menuItem_integer::setFormatCallback(IntegerFormatCallback callback, void* argument) {
  formatCallback_ = std::move(callback);
  formatArgument_ = argument;
}
void menuItem_integer::setChangeCallback(IntegerValueCallback callback, void* argument) {
  changeCallback_ = std::move(callback);
  changeArgument_ = argument;
}
void menuItem_integer::setFocusCallback(IntegerValueCallback callback, void* argument) {
  focusCallback_ = std::move(callback);
  focusArgument_ = argument;
}

bool menuItem_integer::readStored(int32_t& out) const {
  SettingValue v;
  if (readSettingValue(key_.c_str(), valueName_.c_str(), v) != kSettingsOk) return false;
  if (v.type == kSettingDword) {
    // Negative values are written as their unsigned bit pattern, and this turns them back:
    // 4294967295 reads as -1.
    out = int32_t(v.dword);
    return true;
  }
  return parseInteger(v.text, out);  // a value stored as text keeps working
}

// With `reload` false only the text is rebuilt. With it true the value is read again, and a
// missing or unreadable setting gives the default, not the value shown before.
void menuItem_integer::refresh(bool reload) {
  if (reload) {
    int32_t stored;
    value_ = bound_ && readStored(stored) ? stored : default_;
  }
  // The callback gets the raw value: scale and format apply only without one.
  if (formatCallback_) {
    formatCallback_(valueText_, value_, formatArgument_);
    return;
  }
  // The scale changes the shown text only, never the stored value: 5 with a scale of 0.5 and the
  // format "%0.1f" shows "2.5".
  double x = value_;
  if (scale_ != 1.0f) x *= scale_;
  valueText_ = formatNumber(format_.empty() ? kIntegerFormat : format_, x, kIntegerFormat);
}

bool menuItem_integer::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (!isCurrent) return true;
  const int32_t old = value_;
  const uint32_t now = clock().tickMs();
  // Equal limits mean no limits; the value then wraps only at the ends of the 32-bit range.
  const bool limited = minimum_ != maximum_;
  if (buttons.pressed(kSetButton)) {
    // Added in 64 bits so that a step past the largest int32 can still be compared with the limit.
    // A press beyond the limit jumps to the other end: in 0 to 9, 9 goes to 0.
    int64_t v = int64_t(value_) + step_;
    value_ = limited && v > maximum_ ? minimum_ : wrap32(v);
    lastChange_ = now;
    repeatDelay_ = kFirstRepeatMs;
  } else if (buttons.pressed(kDecreaseButton)) {
    int64_t v = int64_t(value_) - step_;
    value_ = limited && v < minimum_ ? maximum_ : wrap32(v);
    lastChange_ = now;
    repeatDelay_ = kFirstRepeatMs;
  }
  // The unsigned difference stays right when the tick counter rolls over. Holding stops at the
  // limit instead of wrapping, so a long hold cannot run past it and start again.
  if ((buttons.held(kSetButton) || buttons.held(kDecreaseButton)) && now - lastChange_ > repeatDelay_) {
    if (buttons.held(kSetButton)) {
      int64_t v = int64_t(value_) + step_;
      value_ = limited && v > maximum_ ? maximum_ : wrap32(v);
    } else {
      int64_t v = int64_t(value_) - step_;
      value_ = limited && v < minimum_ ? minimum_ : wrap32(v);
    }
    lastChange_ = now;
    repeatDelay_ = kIntegerRepeatMs;
  }
  // A hold that is already at its limit ends here, without writing the store or calling back.
  if (value_ == old) return true;
  if (bound_) {
    int rc = writeDword(key_.c_str(), valueName_.c_str(), uint32_t(value_));
    if (rc != kSettingsOk) {
      platform::debugOut("menu: cannot store %s\\%s (error %d); keeping %d", key_.c_str(), valueName_.c_str(), rc, old);
      value_ = old;
      return true;
    }
  }
  changed();
  return true;
}

// The change callback runs before the text is rebuilt, so a format callback already sees what it
// changed.
void menuItem_integer::changed() {
  if (changeCallback_) changeCallback_(value_, changeArgument_);
  refresh(false);
}

// A button still held from moving onto this row must wait kFocusRepeatMs before it changes the
// value.
void menuItem_integer::onFocus() {
  if (focusCallback_) focusCallback_(value_, focusArgument_);
  lastChange_ = clock().tickMs();
  repeatDelay_ = kFocusRepeatMs;
}

// Returns true only when the value really changed; a value already at its default leaves the store
// alone.
bool menuItem_integer::resetToDefault() {
  // A read-only row shows a value someone else keeps (a version, a score).
  if (isStatic() || value_ == default_) return false;
  value_ = default_;
  if (bound_) {
    deleteSetting(key_.c_str(), valueName_.c_str());
    // A shown item keeps its default in the store, so other readers see it.
    if (readSetting(key_.c_str(), valueName_.c_str(), nullptr, nullptr) != kSettingsOk)
      writeDword(key_.c_str(), valueName_.c_str(), uint32_t(default_));
  }
  changed();
  return true;
}

// ---------------------------------------------------------------- float

menuItem_float::menuItem_float(std::string label, const char* key, const char* valueName, float minimum, float maximum,
                               float step, float defaultValue)
    : menuItem(std::move(label)),
      key_(key && *key ? key : kRootKey),
      valueName_(valueName ? valueName : ""),
      bound_(!valueName_.empty()),
      minimum_(minimum),
      maximum_(maximum),
      step_(step),
      default_(defaultValue),
      value_(defaultValue) {
  float stored;
  if (bound_ && readStored(stored)) value_ = stored;
}

void menuItem_float::setFormatCallback(FloatFormatCallback callback, void* argument) {
  formatCallback_ = std::move(callback);
  formatArgument_ = argument;
}
void menuItem_float::setChangeCallback(FloatValueCallback callback, void* argument) {
  changeCallback_ = std::move(callback);
  changeArgument_ = argument;
}
void menuItem_float::setFocusCallback(FloatValueCallback callback, void* argument) {
  focusCallback_ = std::move(callback);
  focusArgument_ = argument;
}

bool menuItem_float::readStored(float& out) const {
  SettingValue v;
  if (readSettingValue(key_.c_str(), valueName_.c_str(), v) != kSettingsOk) return false;
  if (v.type == kSettingDword) {
    // Goes through the signed type, so a stored -1 does not become about 4.29 billion.
    out = float(int32_t(v.dword));
    return true;
  }
  return parseFloat(v.text, out);
}

// Logs a failure itself; handleInput then only has to restore the old value.
bool menuItem_float::writeStored(float value) const {
  int rc = writeSetting(key_.c_str(), valueName_.c_str(), storeFormat_.c_str(), &value);
  if (rc != kSettingsOk)
    platform::debugOut("menu: cannot store %s\\%s (error %d)", key_.c_str(), valueName_.c_str(), rc);
  return rc == kSettingsOk;
}

void menuItem_float::refresh(bool reload) {
  if (reload) {
    float stored;
    value_ = bound_ && readStored(stored) ? stored : default_;
  }
  if (formatCallback_) {
    formatCallback_(valueText_, value_, formatArgument_);
    return;
  }
  double x = value_;
  if (scale_ != 1.0f) x *= scale_;
  valueText_ = formatNumber(format_.empty() ? kFloatFormat : format_, x, kFloatFormat);
}

bool menuItem_float::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (!isCurrent) return true;
  const float old = value_;
  const uint32_t now = clock().tickMs();
  const bool limited = minimum_ != maximum_;
  if (buttons.pressed(kSetButton)) {
    value_ += step_;
    // The slack absorbs rounding: ten steps of 0.1 from 0 add up to slightly more than 1.0 in a
    // float, and a strict comparison would wrap before the maximum was ever shown.
    if (limited && value_ > maximum_ + kFloatWrapSlack) value_ = minimum_;
    lastChange_ = now;
    repeatDelay_ = kFirstRepeatMs;
  } else if (buttons.pressed(kDecreaseButton)) {
    value_ -= step_;
    if (limited && value_ < minimum_ - kFloatWrapSlack) value_ = maximum_;
    lastChange_ = now;
    repeatDelay_ = kFirstRepeatMs;
  }
  if ((buttons.held(kSetButton) || buttons.held(kDecreaseButton)) && now - lastChange_ > repeatDelay_) {
    if (buttons.held(kSetButton)) {
      value_ += step_;
      // No slack is needed here, since overshooting by a rounding error just lands on the maximum.
      if (limited && value_ > maximum_) value_ = maximum_;
    } else {
      value_ -= step_;
      if (limited && value_ < minimum_) value_ = minimum_;
    }
    lastChange_ = now;
    repeatDelay_ = kFloatRepeatMs;
  }
  if (value_ == old) return true;
  if (bound_ && !writeStored(value_)) {
    value_ = old;
    return true;
  }
  changed();
  return true;
}

void menuItem_float::changed() {
  if (changeCallback_) changeCallback_(value_, changeArgument_);
  refresh(false);
}

void menuItem_float::onFocus() {
  if (focusCallback_) focusCallback_(value_, focusArgument_);
  lastChange_ = clock().tickMs();
  repeatDelay_ = kFocusRepeatMs;
}

bool menuItem_float::resetToDefault() {
  if (isStatic() || value_ == default_) return false;
  value_ = default_;
  if (bound_) {
    deleteSetting(key_.c_str(), valueName_.c_str());
    if (readSetting(key_.c_str(), valueName_.c_str(), nullptr, nullptr) != kSettingsOk)
      writeStored(default_);
  }
  changed();
  return true;
}

// ---------------------------------------------------------------- string

menuItem_string::menuItem_string(std::string label, const char* key, const char* valueName)
    : menuItem(std::move(label)),
      key_(key && *key ? key : kRootKey),
      valueName_(valueName ? valueName : ""),
      bound_(!valueName_.empty()) {}

// Does nothing unless a reload is asked for and the row is bound. A failed read keeps the last
// text, unlike the numeric rows, which return to their default.
void menuItem_string::refresh(bool reload) {
  if (!reload || !bound_) return;
  SettingValue v;
  if (readSettingValue(key_.c_str(), valueName_.c_str(), v) != kSettingsOk) return;
  // Long text is cut at kSettingTextMax, and a number is shown as unsigned decimal.
  valueText_ = v.type == kSettingText ? v.text.substr(0, kSettingTextMax) : std::to_string(v.dword);
}

}  // namespace krv::console
