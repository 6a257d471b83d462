/*
 * Lets the operator correct the sweep and centre of each motor while the motors are held up or
 * down. Entering a page builds its rows and sends the matching actuator command. A button press on
 * a motor row changes value_; refresh turns that into a new sweep and centre and stores both, and
 * the signal that follows makes the driver read them. Pages are chained through next_, so the
 * motors stay at an end until the last page is left. A row whose centre runs out of room resets
 * itself and holds the focus until its two messages are acknowledged.
 */
#include "console/pages/diagnostics/motor_calibration_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "platform/clock.h"

namespace krv::console {

namespace {

// A calibration value as the driver reads it: text parsed with "%f"; anything else
// leaves the default in place.
void readCalibrationValue(const std::string& name, float& value) {
  SettingValue v;
  if (readSettingValue(kMotionCalibrationKey, name.c_str(), v) != kSettingsOk || v.type != kSettingText) return;
  float parsed = 0;
  // sscanf also accepts "nan" and "inf", so isfinite keeps those out of the calibration. On any
  // failure value is untouched, which is why the caller loads the default first.
  if (std::sscanf(v.text.c_str(), "%f", &parsed) == 1 && std::isfinite(parsed)) value = parsed;
}

void writeCalibrationValue(const std::string& name, float value) {
  writeSetting(kMotionCalibrationKey, name.c_str(), "%f", &value);
}

}  // namespace

std::string motorSweepName(int motor) { return "motor" + std::to_string(motor) + "sweep"; }
std::string motorCentreName(int motor) { return "motor" + std::to_string(motor) + "center"; }

// ---------------------------------------------------------------- one motor

motionCalibrateItem::motionCalibrateItem(int motor, float position, actuatorCommands& commands)
    : menuItem(""), motor_(motor), position_(position), commands_(commands) {
  label_ = normalLabel();
}

std::string motionCalibrateItem::normalLabel() const { return "Motor #" + std::to_string(motor_ + 1); }

void motionCalibrateItem::refresh(bool reload) {
  // While a message is up the row keeps its label and numbers; a refresh would write the value
  // text back beside the message.
  if (messageState_ > 0) return;
  if (reload) {
    sweep_ = kDefaultSweep;
    centre_ = kDefaultCentre;
    readCalibrationValue(motorSweepName(motor_), sweep_);
    readCalibrationValue(motorCentreName(motor_), centre_);
    centre_ = std::clamp(centre_, -1.0f, 1.0f);
    // The sweep reaches to both sides of the centre, so 1 - |centre| is the most that stays within
    // -1 .. 1. A stored centre of 0.5 with a sweep of 0.79 is cut to a sweep of 0.5.
    const float room = 1 - std::fabs(centre_);
    if (sweep_ < 0 || sweep_ > room + kCalibrationSlack) sweep_ = room;
    value_ = position_ > 0 ? centre_ + sweep_ : position_ < 0 ? centre_ - sweep_ : centre_;
  }
  // Move the end being calibrated to the value; the other end stays where it is.
  const float c = value_;
  bool limitHit = false;
  // From the defaults, one step down takes the value from -0.79 to -0.80; upEnd stays 0.79, so the
  // sweep becomes 0.795 and the centre -0.005. A value beyond the other end pushes that end along,
  // so the sweep stops at 0 and never turns negative.
  if (position_ < 0) {
    float upEnd = centre_ + sweep_;
    if (c > upEnd) upEnd = c;
    sweep_ = (upEnd - c) / 2;
    centre_ = c + sweep_;
  } else if (position_ > 0) {
    float downEnd = centre_ - sweep_;
    if (c < downEnd) downEnd = c;
    sweep_ = (c - downEnd) / 2;
    centre_ = c - sweep_;
  } else {
    centre_ = c;
    const float room = 1 - std::fabs(c);
    // With the default sweep the centre can move to 0.21, where the room is just 0.79; at 0.22
    // only 0.78 is left and the limit is hit.
    if (sweep_ > room + kCalibrationSlack) {
      sweep_ = room;
      limitHit = true;
    }
  }
  // This also runs on a reload, so a missing or out-of-range stored value is replaced by the one
  // in use.
  writeCalibrationValue(motorSweepName(motor_), sweep_);
  writeCalibrationValue(motorCentreName(motor_), centre_);
  char text[32];
  std::snprintf(text, sizeof text, "%+0.0f", double(c) * 100);
  valueText_ = text;
  if (limitHit) {
    // The potentiometer is too far off centre for the travel: start again from the
    // defaults and keep the operator on this row until the message is acknowledged.
    resetMotor();
    valueText_.clear();
    setHoldsFocus(true);
    // Must come after resetMotor: that calls refresh again, which would return at once with a
    // state above 0 and never load the defaults.
    messageState_ = 2;
    label_ = kCalibrationLimitText;
  }
}

// Both values are deleted first so that refresh(true) falls back on the defaults, which it then
// stores; the signal comes last so the driver finds the finished pair.
void motionCalibrateItem::resetMotor() {
  deleteSetting(kMotionCalibrationKey, motorSweepName(motor_).c_str());
  deleteSetting(kMotionCalibrationKey, motorCentreName(motor_).c_str());
  refresh(true);
  commands_.signalRefresh();
}

bool motionCalibrateItem::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (!isCurrent) return true;
  const uint32_t now = clock().tickMs();
  // The first press swaps the limit text for the adjustment text (2 to 1). The second restores the
  // label, releases the focus and brings the value text back (1 to 0). Neither press changes
  // value_.
  if (messageState_ > 0) {
    if (buttons.pressed(kSetButton) || buttons.pressed(kDecreaseButton)) {
      --messageState_;
      if (messageState_ == 1) {
        label_ = kMechanicalAdjustmentText;
      } else {
        label_ = normalLabel();
        setHoldsFocus(false);
        refresh(false);
      }
      lastChange_ = now;
      repeatDelay_ = kFirstRepeatMs;
    }
    return true;
  }
  const float old = value_;
  if (buttons.pressed(kSetButton)) {
    value_ = std::min(value_ + step_, maximum_);
    lastChange_ = now;
    repeatDelay_ = kFirstRepeatMs;
  } else if (buttons.pressed(kDecreaseButton)) {
    value_ = std::max(value_ - step_, minimum_);
    lastChange_ = now;
    repeatDelay_ = kFirstRepeatMs;
  }
  // A press handled above has just set lastChange_ to now, so it cannot step twice in one call.
  // The unsigned difference stays right when the tick counter wraps.
  if ((buttons.held(kSetButton) || buttons.held(kDecreaseButton)) && now - lastChange_ > repeatDelay_) {
    value_ = buttons.held(kSetButton) ? std::min(value_ + step_, maximum_) : std::max(value_ - step_, minimum_);
    lastChange_ = now;
    repeatDelay_ = kCalibrationRepeatMs;
  }
  // At -1 or +1 the clamped value does not change, so holding the button there neither writes
  // settings nor signals the driver.
  if (value_ != old) {
    refresh(false);
    commands_.signalRefresh();
  }
  return true;
}

// A button still held when the row gains the focus has to wait kFocusRepeatMs from now before it
// steps the value.
void motionCalibrateItem::onFocus() {
  lastChange_ = clock().tickMs();
  repeatDelay_ = kFocusRepeatMs;
}

bool motionCalibrateItem::resetToDefault() {
  deleteSetting(kMotionCalibrationKey, motorSweepName(motor_).c_str());
  deleteSetting(kMotionCalibrationKey, motorCentreName(motor_).c_str());
  refresh(true);
  commands_.signalRefresh();
  return true;
}

// ---------------------------------------------------------------- position row

motorCalibrationPositionItem::motorCalibrationPositionItem(std::string label, actuatorCommands& commands)
    : menuItem_integer(std::move(label), nullptr, nullptr, 0, 1, 1, 0) {
  setFormatCallback([](std::string& text, int32_t value, void*) { text = value ? "Up" : "Down"; }, nullptr);
  // The callback keeps a reference to commands, which must therefore outlive this row.
  setChangeCallback(
      [&commands](int32_t value, void*) {
        commands.setAll(value ? 1 : -1);
        commands.send();
      },
      nullptr);
}

// ---------------------------------------------------------------- the pages

std::string motorCalibrationPage::titleFor(float position) {
  if (position > 0) return "Calibrate Up Position";
  if (position < 0) return "Calibrate Down Position";
  return "Motor Calibration";
}

// titleFor is static because it runs for the base constructor, before position_ is set.
motorCalibrationPage::motorCalibrationPage(menuStack* stack, float position, motorCalibrationPage* next,
                                           actuatorCommands& commands, motionCheckMarks& marks)
    : rebuiltPage(stack, titleFor(position)), position_(position), next_(next), commands_(commands), marks_(marks) {}

void motorCalibrationPage::onEnter() {
  entered();
  if (next_) add<menuItem_nextMenu>("Done", next_);
  else add<menuItem_exitMenu>("Done");
  if (position_ == 0) {
    add<menuItem_resetMenu>("Reset to defaults");
    add<motorCalibrationPositionItem>("Calibration Position", commands_);
  }
  const int32_t n = commands_.actuatorCount();
  for (int k = 0; k < n; ++k) {
    add<motionCalibrateItem>(k, position_, commands_);
    // The centre page starts with the motors down, in line with the position row's initial value
    // of 0.
    commands_.set(k, position_ > 0 ? 1 : -1);
  }
  menuPage::onEnter();
  commands_.send();
  marks_.calibrationVisited = true;
}

void motorCalibrationPage::draw(menuStyle& style) {
  menuPage::draw(style);
  commands_.drawPlatformWait(style);
}

void motorCalibrationPage::onLeave() {
  dropItems();
  if (!next_) {
    commands_.setAll(0);
    commands_.send();
  }
}

}  // namespace krv::console
