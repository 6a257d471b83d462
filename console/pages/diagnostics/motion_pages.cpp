/*
 * Lets the operator exercise a motion platform, whole axes or single actuators, and records when
 * the platform check was completed. One parent page owns a shared command object that wraps the
 * driver; its sub-pages hold references to it, so it has to be built before them. Commands are
 * stored first and reach the driver only on an explicit send, and each page puts the actuators
 * back to zero when it opens or closes. The sub-pages tick off what was tested in shared marks,
 * which the parent evaluates on leaving to decide whether to store the check time and restart the
 * driver.
 */
#include "console/pages/diagnostics/motion_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/settings.h"
#include "common/system_names.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/diagnostics/motor_calibration_page.h"
#include "motion/drivers/motion_driver_api.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/debug_out.h"
#include "platform/events.h"

namespace krv::console {

// ---------------------------------------------------------------- shared pieces

std::unique_ptr<platform::NamedEvent> openMotionRefreshEvent() {
  // Null is a valid result here: the users of the handle test it before signalling, so a console
  // without the event still works.
  auto event = platform::NamedEvent::open(KRV_MOTION_REFRESH, platform::EventReset::Auto);
  if (!event) platform::debugOut("opconsole: cannot open %s; the driver takes changes when it is next opened", KRV_MOTION_REFRESH);
  return event;
}

actuatorCommands::actuatorCommands(motion::MotionDriverBinding* driver)
    : driver_(driver), refresh_(openMotionRefreshEvent()) {}

actuatorCommands::~actuatorCommands() = default;

// Only stores the value, which moves nothing until send(). An index outside 0 to kMotionActuators
// - 1 is ignored.
void actuatorCommands::set(int actuator, double command) {
  if (actuator >= 0 && actuator < kMotionActuators) commands_[size_t(actuator)] = command;
}

void actuatorCommands::setAll(double command) { commands_.fill(command); }

void actuatorCommands::send() {
  if (!driver_) return;
  // The second submission in the same loop tick sets the targets directly, without the
  // loop extrapolating along the change from the previous command.
  for (int i = 0; i < 2; ++i) {
    // updateActuators takes a pointer to non-const data, so each pass gets a fresh copy. This
    // keeps commands_ intact and makes both submissions identical.
    std::array<double, kMotionActuators> copy = commands_;
    driver_->updateActuators(copy.data());
  }
}

void actuatorCommands::signalRefresh() {
  if (refresh_) refresh_->set();
}

// The reach values are local and dropped; the caller gets just the driver's return code, or
// KM_ERROR_DEVICE_OPEN without a driver.
int32_t actuatorCommands::updateMotion(double position[3], double orientation[3]) {
  int32_t reach[6] = {};
  return driver_ ? driver_->updateMotion(position, orientation, reach) : KM_ERROR_DEVICE_OPEN;
}

int32_t actuatorCommands::settle() { return driver_ ? driver_->settleMotion() : KM_ERROR_DEVICE_OPEN; }

// The driver's answer is capped so that callers can use it as a bound for arrays of
// kMotionActuators entries. The minimum lets a negative error code through unchanged, so callers
// must treat zero and below as "no actuators".
int32_t actuatorCommands::actuatorCount() {
  if (!driver_) return KM_ERROR_DEVICE_OPEN;
  double out[kMotionActuators] = {};
  return std::min(driver_->feedbackActuators(out), int32_t(kMotionActuators));
}

// Without a driver the range is 0, which makes the motion test leave out the axis.
double actuatorCommands::range(int dof) { return driver_ ? driver_->getMotionRange(dof) : 0.0; }

// Full restart of the driver: close, unbind, bind, then open again with the page period. A failing
// initMotion is only logged, and the caller is not told.
void actuatorCommands::reloadDriver() {
  if (!driver_) return;
  driver_->closeMotion();
  driver_->unbind();
  driver_->bind();
  int32_t rc = driver_->initMotion(kMotionPagePeriodMs);
  if (rc != 0) platform::debugOut("opconsole: initMotion answered %d after the motion check", rc);
}

bool actuatorCommands::waitingForPlatform() const { return driver_ && driver_->waitingForPlatform(); }

// Has to run after the page's own drawing, because the text is painted opaquely over the lower
// left of the screen. Draws nothing when there is no draw context or the platform is ready.
void actuatorCommands::drawPlatformWait(menuStyle& style) const {
  DrawContext* dc = style.drawContext();
  if (!dc || !waitingForPlatform()) return;
  dc->setFont(&style.smallFont());
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setTextColor(kCurrentValueColor);
  const int h = style.height();
  dc->drawText(kWaitingForPlatformText, Rect{20, h - 60, style.width() / 2, h - 60 + kItemRowHeight},
               kTextLeft | kTextTop | kTextSingleLine);
}

std::string motionTypeItem::typeText(int32_t value) {
  // Types 1 to 5 become the letters A to E; 3, for example, gives 'A' + 2 = "C". Anything else,
  // including an unset 0, reads "Undefined".
  if (value >= 1 && value <= 5) return std::string(1, char('A' + value - 1));
  return "Undefined";
}

motionTypeItem::motionTypeItem(std::string label, platform::NamedEvent* refresh)
    : menuItem_integer(std::move(label), nullptr, "MotionType", 1, 5, 1, 0), refresh_(refresh) {
  // The callback does two jobs: it supplies the text and signals the refresh event, so the signal
  // goes out whenever the value is formatted. The event is borrowed and must outlive this item.
  setFormatCallback(
      [this](std::string& text, int32_t value, void*) {
        text = typeText(value);
        if (refresh_) refresh_->set();
      },
      nullptr);
}

// Items are moved to retired_ instead of being destroyed, since a page can be left from inside one
// of its own items' handleInput (the exit row), and that item must survive until its call returns.
// Focus and scroll position are reset because their indices no longer refer to anything.
void rebuiltPage::dropItems() {
  for (auto& item : items_) retired_.push_back(std::move(item));
  items_.clear();
  current_ = -1;
  firstVisible_ = 0;
  left_ = true;
}

// ---------------------------------------------------------------- motion test

motionTestItem::motionTestItem(std::string label, int axis, motionTestPage* owner)
    : menuItem(std::move(label)), axis_(axis), owner_(owner) {}

// Small state machine run for every row in every frame. The current row swings along a sine; on
// losing focus it glides linearly to 0 and only then can start again, so the axis never jumps back
// to the start of a swing.
bool motionTestItem::handleInput(const ButtonStates&, bool isCurrent) {
  const uint32_t now = clock().tickMs();
  switch (state_) {
    case kStill:
      if (isCurrent) {
        base_ = now;
        state_ = kMoving;
      }
      break;
    case kMoving:
      if (isCurrent) {
        // The unsigned subtraction keeps the elapsed time right when the millisecond counter
        // wraps.
        double t = double(int32_t(now - base_));
        const double w = owner_->angularSpeed();
        if (std::fabs(w) > 0.000001) {
          // Keep t within one period, so the sine's argument stays small.
          const double period = 2 * std::numbers::pi / std::fabs(w);
          while (t > period) {
            t -= period;
            // The base moves along with t, so the next frame starts from the reduced time instead
            // of repeating the whole loop.
            base_ += uint32_t(std::lround(period));
          }
        }
        value_ = -std::sin(t * w);
      } else {
        // Backdates the start so that the glide begins at the present deflection. At value 0.4 the
        // base lies 600 ms back, and the return formula gives 0.001 * (1000 - 600) = 0.4; rest
        // follows 400 ms later.
        base_ = now - uint32_t(std::lround((1 - std::fabs(value_)) * 1000));
        state_ = kReturning;
      }
      break;
    case kReturning: {
      const int32_t t = int32_t(now - base_);
      if (t > 1000 || t < 0) {
        value_ = 0;
        state_ = kStill;
      } else {
        value_ = (value_ < 0 ? -1 : value_ > 0 ? 1 : 0) * 0.001 * (1000 - t);
      }
      break;
    }
  }
  owner_->addAxisValue(axis_, value_);
  return true;
}

void motionTestItem::draw(menuStyle& style, int rowTop, bool isCurrent) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  const int mid = style.width() / 2;
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setFont(&style.titleFont());
  dc->setTextColor(isCurrent ? kCurrentItemColor : kItemColor);
  const unsigned line = kTextTop | kTextSingleLine;
  dc->drawText(":", Rect{0, rowTop, style.width(), rowTop + kItemRowHeight}, kTextCenter | line);
  dc->drawText(label_, Rect{0, rowTop, mid - 16, rowTop + kItemRowHeight}, kTextRight | line);
  const int top = rowTop + 4;
  dc->setPen(Pen{kWhite, 1});
  dc->setBrush(Brush{kDarkGrey});
  dc->rectangle(Rect{mid + 16, top, mid + 16 + 128, top + 24});
  dc->line(Point{mid + 79, top}, Point{mid + 79, top + 24});
  dc->setPen(style.pen());
  // Maps -1 to 1 onto the 128 pixel bar: -1 lands on its left edge, 0 at 64 pixels and 1 at 128.
  const int x = mid + 16 + int(std::lround((std::clamp(value_, -1.0, 1.0) + 1) * 64));
  dc->line(Point{x, top}, Point{x, top + 24});
}

motionTestPage::motionTestPage(menuStack* stack, actuatorCommands& commands)
    : rebuiltPage(stack, "Motion Test"), commands_(commands), angularSpeed_(std::numbers::pi / 2000) {}

// Formatting the row also applies the speed. The value is half a period in ms, the time from one
// end of travel to the other: 2000 gives pi / 2000 per ms and the text "2.0 seconds (full range)".
// Values of 0 or less leave the speed alone, which avoids a division by zero.
void motionTestPage::speedText(std::string& text, int32_t value, void* argument) {
  auto* page = static_cast<motionTestPage*>(argument);
  if (value > 0) {
    page->halfPeriod_ = value;
    page->angularSpeed_ = std::numbers::pi / value;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%0.1f seconds (full range)", value * 0.001);
  text = buffer;
}

// Rows are rebuilt on each entry, with one for each axis whose range is above 0. halfPeriod_
// carries the last chosen speed into the new speed row.
void motionTestPage::onEnter() {
  entered();
  add<menuItem_exitMenu>("Exit Menu");
  for (int axis = 0; axis < 6; ++axis) {
    ranges_[size_t(axis)] = commands_.range(axis);
    if (ranges_[size_t(axis)] > 0) add<motionTestItem>(kMotionAxisNames[size_t(axis)], axis, this);
  }
  auto* speed = add<menuItem_integer>("Speed Control", nullptr, nullptr, 500, 5000, 100, halfPeriod_);
  speed->setFormatCallback(speedText, this);
  menuPage::onEnter();
}

void motionTestPage::handleInput(const ButtonStates& buttons) {
  if (buttons.pressed(kSelectButton)) focusNext();
  else if (buttons.pressed(kPreviousButton)) focusPrevious();
  // Cleared before the rows report, so an axis without a row stays at 0.
  axisValues_.fill(0);
  // Every row sees the frame (the rows that are not current glide back to rest).
  for (int i = 0; i < itemCount(); ++i) {
    item(i)->handleInput(buttons, i == current_);
    // Going on would send a new position after onLeave has already commanded rest.
    if (left()) return;  // "Exit Menu" left the page: the platform has been sent to rest
  }
  double position[3], orientation[3];
  for (int i = 0; i < 3; ++i) {
    position[i] = axisValues_[size_t(i)] * ranges_[size_t(i)];
    orientation[i] = axisValues_[size_t(i + 3)] * ranges_[size_t(i + 3)];
  }
  commands_.updateMotion(position, orientation);
}

void motionTestPage::draw(menuStyle& style) {
  menuPage::draw(style);
  commands_.drawPlatformWait(style);
}

void motionTestPage::onLeave() {
  dropItems();
  commands_.setAll(0);
  commands_.send();
}

// ---------------------------------------------------------------- motor test

motorTestPage::motorTestPage(menuStack* stack, actuatorCommands& commands, motionCheckMarks& marks)
    : rebuiltPage(stack, "Motor Test"), commands_(commands), marks_(marks) {}

// Builds one row per actuator. An error code from actuatorCount() is negative, so the loop then
// adds none and "Done" stands alone.
void motorTestPage::onEnter() {
  entered();
  add<menuItem_exitMenu>("Done");
  const int32_t n = commands_.actuatorCount();
  for (int k = 0; k < n; ++k) {
    auto* motor = add<menuItem_integer>("Motor #" + std::to_string(k + 1), nullptr, nullptr, -1, 1, 1, 0);
    motor->setFormatCallback(
        [this, k](std::string& text, int32_t value, void*) {
          const int sign = value < 0 ? -1 : value > 0 ? 1 : 0;
          // Displaying a value is what moves the motor: the format callback stores the sign for
          // this actuator and sends the whole set at once.
          commands_.set(k, sign);
          commands_.send();
          if (sign < 0) {
            text = "Down";
            marks_.movedDown[size_t(k)] = true;
          } else if (sign == 0) {
            text = "Center";
            marks_.centred[size_t(k)] = true;
          } else {
            text = "Up";
          }
        },
        nullptr);
  }
  commands_.setAll(0);
  menuPage::onEnter();
  commands_.send();
}

void motorTestPage::draw(menuStyle& style) {
  menuPage::draw(style);
  commands_.drawPlatformWait(style);
}

void motorTestPage::onLeave() {
  dropItems();
  commands_.setAll(0);
  commands_.send();
}

// ---------------------------------------------------------------- motion diagnostics

motionPage::motionPage(menuStack* stack, consoleContext& context, motionCheckMarks& marks)
    : menuPage(stack, "Motion Diagnostics"),
      context_(context),
      marks_(marks),
      commands_(std::make_unique<actuatorCommands>(context.motion)) {
  // A cabinet that never chose a base type takes it from the older flip setting.
  if (readDword(kRootKey, "MotionType", 0) == 0)
    writeDword(kRootKey, "MotionType", readDword(kRootKey, "MotionFlip", 0) == 1 ? 2 : 1);

  add<menuItem_exitMenu>("Exit Menu");
  auto* scale = add<menuItem_float>("Motion Scale", nullptr, "MotionVelMax", kMotionScaleMin, kMotionScaleMax,
                                    kMotionScaleStep, kMotionScaleDefault);
  scale->setScale(kMotionScaleDisplay);
  scale->setFormat("%2.0f%%");
  scale->setChangeCallback([this](float, void*) { commands_->signalRefresh(); }, nullptr);

  testPage_ = stack->create<motionTestPage>(*commands_);
  motorPage_ = stack->create<motorTestPage>(*commands_, marks_);
  motorCalibrationPage* down = nullptr;
  motorCalibrationPage* up = nullptr;
  if (context_.extendedAccess) {
    // Each calibration page receives a pointer to the one created before it, hence the order down,
    // up, centre. Just the centre page gets a menu row; without extended access its pointer is
    // null.
    down = stack->create<motorCalibrationPage>(-1.0f, nullptr, *commands_, marks_);
    up = stack->create<motorCalibrationPage>(+1.0f, down, *commands_, marks_);
  }
  centrePage_ = stack->create<motorCalibrationPage>(0.0f, up, *commands_, marks_);
  add<menuItem_subMenu>(testPage_);
  add<menuItem_subMenu>(motorPage_);
  add<menuItem_subMenu>(centrePage_);
  if (context_.extendedAccess) {
    // The refresh event lives in the shared commands, which outlive this page's items.
    add<motionTypeItem>("Motion Base Type", commands_->refreshEvent());
    add<menuItem_confirm>(
        "Motion Ride Test",
        [this](void*) {
          // The exit is requested only once the command is stored; on failure the console stays
          // open.
          if (writeText(kRunOnceKey, "RideTest", kRideTestCommand) != kSettingsOk) {
            platform::debugOut("opconsole: cannot queue the ride test");
            return;
          }
          if (stack_) stack_->requestExit(kConsoleRunQueued);
        },
        nullptr);
  }
}

motionPage::~motionPage() = default;

void motionPage::draw(menuStyle& style) {
  menuPage::draw(style);
  commands_->drawPlatformWait(style);
}

void motionPage::onEnter() {
  commands_->setAll(0);
  commands_->send();
  menuPage::onEnter();
}

// Records the check as done if the calibration was visited or every motor was both moved down and
// centred. With three motors, one that was never moved down is enough to fail the second
// condition.
void motionPage::onLeave() {
  commands_->settle();
  const int32_t n = commands_->actuatorCount();
  // No driver, or one that names no actuator: no motor was tested or calibrated, so the
  // overdue check is not taken as done.
  if (n <= 0) return;
  bool everyMotorTested = true;
  for (int k = 0; k < n; ++k) everyMotorTested = everyMotorTested && marks_.movedDown[size_t(k)] && marks_.centred[size_t(k)];
  if (!marks_.calibrationVisited && !everyMotorTested) return;
  // Keeps a later exit from storing the time and restarting the driver again.
  if (marks_.motionCheckDone) return;
  const uint32_t now = stack_ ? stack_->clock().secondsSince1970() : platform::systemClock().secondsSince1970();
  writeDword(kRootKey, "MotionCheckTime", now);
  const float fullScale = 1.0f;
  writeSetting(kRootKey, "MotionScale", "%1.2f", &fullScale);
  // Comes after the settings are written, so the driver is reopened with the new scale already
  // stored.
  commands_->reloadDriver();
  marks_.motionCheckDone = true;
}

}  // namespace krv::console
