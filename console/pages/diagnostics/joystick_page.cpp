#include "console/pages/diagnostics/joystick_page.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/wheel/force_feedback_wheel.h"
#include "input/client/input_client.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {

// The lamp table: (label, button-word bit or coin, rectangle before the shift).
const switchLamp kFlightStickLamps[] = {
    {"TRIGGER", 0, {375, 208, 391, 224}}, {"TOP", 1, {375, 228, 391, 246}},      {"MIDDLE", 2, {375, 248, 391, 266}},
    {"BOTTOM", 3, {375, 268, 391, 286}},  {"THROTTLE", 4, {375, 288, 391, 304}},
};
const switchLamp kDrivingLamps[] = {
    {"WHEEL", 0, {500, 208, 516, 224}},   {"ABORT", 1, {500, 228, 516, 246}},   {"MUSIC", 2, {500, 248, 516, 266}},
    {"VIEW1", 3, {375, 248, 391, 266}},   {"VIEW2", 4, {375, 228, 391, 246}},   {"VIEW3", 5, {375, 208, 391, 224}},
    {"_SHIFT-", 6, {375, 268, 391, 286}}, {"_SHIFT+", 7, {500, 268, 516, 286}},
};
const switchLamp kGunTurretLamps[] = {
    {"TRIGGERS", 0, {500, 208, 516, 224}},     {"RIGHT THUMB", 1, {500, 228, 516, 246}},
    {"DEPTH CHARGE", 2, {500, 268, 516, 286}}, {"START", 3, {500, 288, 516, 304}},
    {"LEFT THUMB", 4, {500, 248, 516, 266}},
};
const switchLamp kPlatformLamps[] = {
    {"E-STOP", 16, {125, 268, 141, 286}}, {"MAT", 17, {250, 268, 266, 286}},
    {"_AUX2", 18, {125, 288, 141, 304}},  {"_AUX3", 19, {250, 288, 266, 304}},
};
const switchLamp kOperatorLamps[] = {
    {"TEST", 20, {125, 228, 141, 246}}, {"SERVICE", 21, {250, 228, 266, 246}},
    {"VOL+", 22, {250, 248, 266, 266}}, {"VOL-", 23, {125, 248, 141, 266}},
};
const switchLamp kCoinLamps[] = {
    {"COIN1", kCoin1Lamp, {125, 208, 141, 224}},
    {"COIN2", kCoin2Lamp, {250, 208, 266, 224}},
};

// The hat: circle, and how far from its centre the direction dot sits.
constexpr Rect kHatCircle{436, 288, 516, 366};
constexpr int kHatDotRadius = 8;
constexpr int kHatReach = 26;

bool down(const ButtonStates& b, int button) { return (b[button] & kButtonDown) != 0; }

std::string shown(const std::string& name) { return !name.empty() && name[0] == '_' ? name.substr(1) : name; }

// The drawing context's text leaves its start point as the current point, and an
// ellipse would be joined to it by a line: an empty fill starts a fresh path.
void ellipseAlone(DrawContext& dc, const Rect& r) {
  dc.fillRect(Rect{}, kBlack);
  dc.ellipse(r);
}

}  // namespace

lightTest lightTestFor(uint32_t controlType) {
  switch (controlType) {
    case kDrivingWheel:
      return {6,
              {"_(7) Dash AUX1", "_(8) Dash AUX2", "Leader", "Red Cabinet", "Green Cabinet", "Blue Cabinet",
               "_(13) Cabinet", "_(14)", "_(15)"}};
    case kGunTurret: return {5, {}};
    default: return {0, {}};
  }
}

std::vector<switchLamp> lampsFor(uint32_t controlType, bool motionPresent) {
  std::vector<switchLamp> lamps;
  auto append = [&](const auto& table) { lamps.insert(lamps.end(), std::begin(table), std::end(table)); };
  if (controlType == kFlightStick) append(kFlightStickLamps);
  if (controlType == kDrivingWheel) append(kDrivingLamps);
  if (controlType == kGunTurret) append(kGunTurretLamps);
  if (motionPresent) append(kPlatformLamps);
  append(kOperatorLamps);
  append(kCoinLamps);
  return lamps;
}

joystickPage::joystickPage(menuStack* stack, consoleContext& context, forceFeedbackWheel* wheel)
    : menuPage(stack, "Input Diagnostics"), context_(context), wheel_(wheel) {}

uint32_t joystickPage::now() const { return stack_ ? stack_->clock().tickMs() : platform::systemClock().tickMs(); }

bool joystickPage::wheelProvidesSteering() const { return wheel_ && wheel_->running(); }

bool joystickPage::visible(const std::string& name) const {
  return context_.extendedAccess || name.empty() || name[0] != '_';
}

void joystickPage::readCalibration(int axis) {
  if (!input_) return;
  input::AxisCalibration c = input_->ServiceGetCalibration(axis);
  axes_[size_t(axis)] = {c.min, c.max, c.center};
}

void joystickPage::sendOutput(uint32_t bits) {
  lastOutput_ = bits;
  if (input_) input_->SetOutput(bits);
}

void joystickPage::onEnter() {
  input_ = context_.input;
  controlType_ = context_.controlType;
  deferred_ = nullptr;
  state_ = calibrationState::idle;
  selectTimer_ = setTimer_ = now();
  for (int axis = 0; axis < 3; ++axis) {
    if (axis == 0 && wheelProvidesSteering()) {
      axes_[0] = {wheel_->minimum(), wheel_->maximum(), wheel_->minimum()};
    } else {
      readCalibration(axis);
    }
  }
  lights_ = {};
  selected_ = -1;
  sendOutput(0);
  lights_ = lightTestFor(controlType_);
  for (size_t i = 0; i < lights_.names.size(); ++i)
    if (visible(lights_.names[i])) {
      selected_ = int(i);
      break;
    }
}

void joystickPage::onLeave() {
  // Also runs while the console is torn down, perhaps because the input server went
  // away: nothing may escape from here.
  try {
    if (input_) {
      for (int axis = 0; axis < 3; ++axis) {
        // The wheel's range is the wheel's, not a calibration of the server's X axis.
        if (axis == 0 && wheelProvidesSteering()) continue;
        const axisCalibration& a = axes_[size_t(axis)];
        input_->ServiceSetCalibration(axis, input::AxisCalibration{a.min, a.max, a.center});
      }
      input_->ServiceSaveCalibration();
    }
    lights_ = {};
    selected_ = -1;
    sendOutput(0);
  } catch (const input::CallError& e) {
    platform::debugOut("opconsole: Input Diagnostics: the calibration could not be stored (%s)", e.what());
  }
}

void joystickPage::selectLight(int direction) {
  const int n = int(lights_.names.size());
  if (n == 0) return;
  int i = selected_ < 0 ? 0 : selected_;
  for (int tries = 0; tries < n; ++tries) {
    i = (i + direction + n) % n;
    if (visible(lights_.names[size_t(i)])) {
      selected_ = i;
      return;
    }
  }
}

void joystickPage::runLightTest(const ButtonStates& buttons) {
  if (lights_.echoLamps + int(lights_.names.size()) <= 0) return;
  if (!lights_.names.empty()) {
    if (buttons.pressed(kSetButton)) selectLight(+1);
    else if (buttons.pressed(kDecreaseButton)) selectLight(-1);
  }
  const uint32_t switches = input_ ? input_->GetJoyInfo().buttons : 0;
  uint32_t bits = 0;
  if (controlType_ == kGunTurret) {
    // One light at a time, by priority.
    if (switches & 0x1) bits = 1;
    else if (switches & 0x4) bits = 4;
    else if (switches & 0x8) bits = 8;
  } else {
    for (int i = 0; i < lights_.echoLamps; ++i)
      if (switches & (1u << i)) bits |= 1u << i;
    if (!lights_.names.empty() && selected_ >= 0) bits |= 1u << (lights_.echoLamps + selected_);
  }
  sendOutput(bits);
}

bool joystickPage::axisTested(int axis) const {
  if (axis == 0) return !wheelProvidesSteering();
  if (axis == 2) return controlType_ != kGunTurret;
  return true;
}

void joystickPage::setCalibrationState(calibrationState next) {
  if (next == state_) return;
  if (next == calibrationState::sampling) {
    sampleSum_.fill(0);
    sampleCount_ = 0;
  } else if (next == calibrationState::limitsReset) {
    for (int axis = 0; axis < 3; ++axis) {
      if (axis == 0 && wheelProvidesSteering()) continue;
      const int32_t centre = sampleCount_ > 0 ? int32_t(sampleSum_[size_t(axis)] / sampleCount_) : 0;
      axes_[size_t(axis)] = {centre, centre, centre};
      if (input_) {
        input_->ServiceSetCalibration(axis, input::AxisCalibration{centre, centre, centre});
        readCalibration(axis);
      }
    }
  }
  state_ = next;
}

void joystickPage::handleInput(const ButtonStates& buttons) {
  // A failed call while drawing is raised here, outside the drawing pass: the shell
  // waits for a lost input server, or ends the run when it cannot be reached.
  if (deferred_) std::rethrow_exception(std::exchange(deferred_, nullptr));
  const uint32_t t = now();
  runLightTest(buttons);

  if (!down(buttons, kSelectButton) && !down(buttons, kPreviousButton)) selectTimer_ = t;
  if (!down(buttons, kSetButton) && !down(buttons, kDecreaseButton)) setTimer_ = t;

  const uint32_t setHeld = t - setTimer_;
  if (setHeld <= kCalibrationCancelMs) {
    if (state_ == calibrationState::limitsReset) state_ = calibrationState::waitingForTravel;
    else if (state_ == calibrationState::sampling) state_ = calibrationState::idle;
  } else if (setHeld <= kCalibrationResetMs) {
    setCalibrationState(calibrationState::sampling);
  } else {
    setCalibrationState(calibrationState::limitsReset);
  }

  if (state_ == calibrationState::waitingForTravel) {
    bool travelled = true;
    for (int axis = 0; axis < 3; ++axis)
      if (axisTested(axis) && axes_[size_t(axis)].max - axes_[size_t(axis)].min < kMinimumTravel) travelled = false;
    if (travelled) state_ = calibrationState::idle;
  }

  const uint32_t selectHeld = t - selectTimer_;
  if ((state_ == calibrationState::idle && selectHeld > kExitHoldMs) || selectHeld > kForcedExitHoldMs) {
    if (stack_) stack_->popPage();
  }
}

bool joystickPage::lampLit(const switchLamp& lamp) const {
  if (lamp.bit >= 0) return (buttons_ & (1u << lamp.bit)) != 0;
  if (!context_.coinTicks) return false;
  const uint32_t tick = (*context_.coinTicks)[lamp.bit == kCoin1Lamp ? 1 : 2];
  return tick != 0 && now() - tick < kCoinLampMs;
}

std::string joystickPage::headline() const {
  switch (state_) {
    case calibrationState::limitsReset:
      return controlType_ == kDrivingWheel ? "Controller limits reset" : "Joystick limits reset";
    case calibrationState::sampling:
      return controlType_ == kDrivingWheel || controlType_ == kGunTurret ? "Keep holding SET button..."
                                                                         : "Keep joystick centered while holding...";
    default: return "Hold down any SET button to reset limits.";
  }
}

std::string joystickPage::subHeadline() const {
  if (state_ == calibrationState::sampling) return "";
  return controlType_ == kDrivingWheel ? "Calibrate by pressing and releasing pedals."
                                       : "Calibrate by moving joysticks to limits.";
}

std::string joystickPage::selectLegendText() const {
  if (now() - selectTimer_ <= kExitLegendMs) return "Select: Hold down to exit";
  return state_ == calibrationState::waitingForTravel ? "Please calibrate before exiting..." : "Keep SELECT pressed to exit...";
}

std::string joystickPage::setLegendText() const {
  return selected_ >= 0 ? "Set: Cycle through lights" : "Set: Hold down to calibrate limits";
}

void joystickPage::draw(menuStyle& style) {
  // The controls first, then the drawing from what was read.
  try {
    if (input_) {
      const input::JoyReading r = input_->GetJoyInfo();
      buttons_ = r.buttons;
      pov_ = r.pov;
      const int32_t raw[3] = {r.x, r.y, r.z};
      if (state_ == calibrationState::sampling) {
        for (int axis = 0; axis < 3; ++axis) sampleSum_[size_t(axis)] += raw[axis];
        ++sampleCount_;
      }
      for (int axis = 0; axis < 3; ++axis) {
        if (axis == 0 && wheelProvidesSteering()) continue;
        values_[size_t(axis)] = input_->ServiceCalibrate(axis, raw[axis]);
        readCalibration(axis);
      }
    }
  } catch (const input::CallError&) {
    deferred_ = std::current_exception();
  }
  if (wheelProvidesSteering()) values_[0] = wheel_->wheelPosition();

  DrawContext* dc = style.drawContext();
  if (!dc) return;
  drawLamps(*dc, style);
  if (controlType_ == kFlightStick) drawHat(*dc);

  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kTransparent);
  dc->setFont(&style.titleFont());
  dc->setTextColor(state_ == calibrationState::limitsReset ? kLimitsResetColor : kHeadlineColor);
  const int width = style.width();
  const unsigned centredLine = kTextCenter | kTextVCenter | kTextSingleLine;
  dc->drawText(headline(), Rect{0, 48, width, 80}, centredLine);
  if (state_ != calibrationState::sampling) {
    dc->setTextColor(kHeadlineColor);
    dc->drawText(subHeadline(), Rect{0, 80, width, 112}, centredLine);
  }

  drawAxes(*dc, style);

  dc->setFont(&style.smallFont());
  const unsigned leftLine = kTextLeft | kTextTop | kTextSingleLine;
  if (selected_ >= 0) {
    dc->setTextColor(kLampLabelColor);
    dc->drawText("Light Test:", Rect{275, 386, 410, 406}, leftLine);
    dc->setTextColor(kLightNameColor);
    dc->drawText(shown(lights_.names[size_t(selected_)]), Rect{410, 386, width, 406}, leftLine);
  }
  const unsigned legend = kTextRight | kTextTop | kTextSingleLine;
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setTextColor(kCurrentItemColor);
  dc->drawText(selectLegendText(), Rect{0, 420, width - 20, 440}, legend);
  dc->setTextColor(kCurrentValueColor);
  dc->drawText(setLegendText(), Rect{0, 440, width - 20, 460}, legend);
}

void joystickPage::drawLamps(DrawContext& dc, menuStyle& style) {
  dc.setFont(&style.smallFont());
  dc.setBackColor(kBlack);
  dc.setBackgroundMode(BackgroundMode::kOpaque);
  dc.setTextColor(kLampLabelColor);
  for (const switchLamp& lamp : lampsFor(controlType_, context_.motionPresent)) {
    const std::string label = lamp.label;
    if (!visible(label)) continue;
    const Rect r{lamp.rect.left, lamp.rect.top + kLampShift, lamp.rect.right, lamp.rect.bottom + kLampShift};
    dc.drawText(shown(label), Rect{r.left - 202, r.top - 3, r.left - 2, r.bottom + 3},
                kTextRight | kTextVCenter | kTextSingleLine);
    dc.setPen(Pen{kWhite, 1});
    dc.setBrush(lampLit(lamp) ? style.brush() : Brush{kBlack});
    ellipseAlone(dc, r);
  }
}

void joystickPage::drawHat(DrawContext& dc) {
  dc.setPen(Pen{kWhite, 1});
  dc.setBrush(Brush{kBlack});
  ellipseAlone(dc, kHatCircle);
  dc.setTextColor(kLampLabelColor);
  dc.setBackgroundMode(BackgroundMode::kTransparent);
  dc.drawText("POV", kHatCircle, kTextCenter | kTextVCenter | kTextSingleLine);
  if (pov_ == 0xFFFFFFFFu) return;  // centred hat: no dot
  const int cx = (kHatCircle.left + kHatCircle.right) / 2;
  const int cy = (kHatCircle.top + kHatCircle.bottom) / 2;
  int x = cx, y = cy;
  if (pov_ < 36000 && pov_ % 4500 == 0) {
    // Hundredths of a degree, clockwise from straight ahead (up).
    const double a = pov_ / 100.0 * 3.14159265358979 / 180.0;
    x = cx + int(std::lround(std::sin(a) * kHatReach));
    y = cy - int(std::lround(std::cos(a) * kHatReach));
  }
  dc.setBrush(Brush{kWhite});
  ellipseAlone(dc, Rect{x - kHatDotRadius, y - kHatDotRadius, x + kHatDotRadius, y + kHatDotRadius});
}

void joystickPage::drawAxes(DrawContext& dc, menuStyle& style) {
  dc.setFont(&style.smallFont());
  dc.setTextColor(kLampLabelColor);
  dc.setBackColor(kBlack);
  dc.setBackgroundMode(BackgroundMode::kTransparent);
  if (controlType_ == kDrivingWheel) drawDrivingAxes(dc, style);
  else drawStickAxes(dc, style);
}

void joystickPage::drawDrivingAxes(DrawContext& dc, menuStyle& style) {
  const struct {
    const char* label;
    int y;
    const char* low;
    const char* high;
  } rows[] = {{"WHEEL:", 134, "LEFT", "RIGHT"}, {"BRAKE:", 186, "UP", "DOWN"}, {"GAS:", 238, "UP", "DOWN"}};
  const unsigned line = kTextTop | kTextSingleLine;
  for (int axis = 0; axis < 3; ++axis) {
    const auto& row = rows[axis];
    const axisCalibration& c = axes_[size_t(axis)];
    const int32_t v = std::clamp(values_[size_t(axis)], int32_t(0), int32_t(255));
    dc.drawText(row.label, Rect{0, row.y, 140, row.y + 24}, kTextRight | line);
    dc.drawText(std::to_string(values_[size_t(axis)]), Rect{200, row.y, 258, row.y + 24}, kTextLeft | line);
    // Above the bar's ends: the limit and what that end means.
    dc.drawText(std::to_string(c.min) + " " + row.low, Rect{260, row.y - 20, 516, row.y}, kTextLeft | line);
    dc.drawText(std::string(row.high) + " " + std::to_string(c.max), Rect{260, row.y - 20, 516, row.y}, kTextRight | line);
    dc.setPen(Pen{kWhite, 1});
    dc.setBrush(Brush{kDarkGrey});
    dc.rectangle(Rect{260, row.y, 516, row.y + 24});
    dc.setPen(style.pen());
    dc.line(Point{260 + v, row.y}, Point{260 + v, row.y + 24});
  }
}

void joystickPage::drawStickAxes(DrawContext& dc, menuStyle& style) {
  const bool gun = controlType_ == kGunTurret;
  const char* near = gun ? "DOWN" : "FRONT";
  const char* far = gun ? "UP" : "BACK";
  const unsigned line = kTextTop | kTextSingleLine;
  auto number = [](int32_t v) { return std::to_string(v); };

  dc.drawText(gun ? "GUN TURRET" : "JOYSTICK", Rect{40, 128, 300, 148}, kTextLeft | line);
  dc.drawText(gun ? "DOWN-UP:" : "FRONT-BACK:", Rect{0, 150, 200, 170}, kTextRight | line);
  dc.drawText(number(values_[1]), Rect{210, 150, 300, 170}, kTextLeft | line);
  dc.drawText("LEFT-RIGHT:", Rect{0, 172, 200, 192}, kTextRight | line);
  dc.drawText(number(values_[0]), Rect{210, 172, 300, 192}, kTextLeft | line);

  // The stick: a 128 x 128 box with its centre cross, the ends and the limits beside it.
  const Rect box{412, 128, 540, 256};
  dc.setPen(Pen{kWhite, 1});
  dc.setBrush(Brush{kDarkGrey});
  dc.rectangle(box);
  dc.line(Point{476, box.top}, Point{476, box.bottom});
  dc.line(Point{box.left, 192}, Point{box.right, 192});
  dc.drawText(near, Rect{box.left, 108, box.right, 128}, kTextCenter | line);
  dc.drawText(far, Rect{box.left, 258, box.right, 278}, kTextCenter | line);
  dc.drawText(number(axes_[0].min), Rect{box.left, 258, box.right, 278}, kTextLeft | line);
  dc.drawText(number(axes_[0].max), Rect{box.left, 258, box.right, 278}, kTextRight | line);
  dc.drawText(number(axes_[1].min), Rect{546, 128, 640, 148}, kTextLeft | line);
  dc.drawText(number(axes_[1].max), Rect{546, 236, 640, 256}, kTextLeft | line);
  const int mx = box.left + std::clamp(values_[0], int32_t(0), int32_t(255)) / 2;
  const int my = box.top + std::clamp(values_[1], int32_t(0), int32_t(255)) / 2;
  dc.setPen(style.pen());
  dc.line(Point{mx - 6, my}, Point{mx + 6, my});
  dc.line(Point{mx, my - 6}, Point{mx, my + 6});

  if (gun) return;
  dc.drawText("THROTTLE", Rect{40, 204, 300, 224}, kTextLeft | line);
  dc.drawText("FRONT-BACK:", Rect{0, 226, 200, 246}, kTextRight | line);
  dc.drawText(number(values_[2]), Rect{210, 226, 300, 246}, kTextLeft | line);
  const Rect bar{316, 128, 340, 256};
  dc.setPen(Pen{kWhite, 1});
  dc.setBrush(Brush{kDarkGrey});
  dc.rectangle(bar);
  if (axes_[2].min < axes_[2].max) dc.line(Point{bar.left, 192}, Point{bar.right, 192});
  dc.drawText(near, Rect{296, 108, 360, 128}, kTextCenter | line);
  dc.drawText(far, Rect{296, 258, 360, 278}, kTextCenter | line);
  dc.drawText(number(axes_[2].min), Rect{240, 128, 312, 148}, kTextRight | line);
  dc.drawText(number(axes_[2].max), Rect{240, 236, 312, 256}, kTextRight | line);
  const int ty = bar.top + std::clamp(values_[2], int32_t(0), int32_t(255)) / 2;
  dc.setPen(style.pen());
  dc.line(Point{bar.left, ty}, Point{bar.right, ty});
}

}  // namespace krv::console
