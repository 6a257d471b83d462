// "Motion Diagnostics" and the pages below it: the motion scale, the motion test (each
// axis of the platform swept through its range), the motor test (each motor driven to
// its ends) and the motor calibration pages (motor_calibration_page.h). They drive the
// motion driver the shell has loaded (consoleContext::motion) directly; no motion server
// is involved. Leaving Motion Diagnostics after the motors were tested or calibrated
// marks the motion check done (MotionCheckTime), which ends the half-scale running the
// shell imposes when the calibration is overdue.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/menu/menu_page.h"
#include "console/menu/value_items.h"

namespace krv::platform {
class NamedEvent;
}
namespace krv::motion {
class MotionDriverBinding;
}

namespace krv::console {

struct consoleContext;
class motorCalibrationPage;

inline constexpr int kMotionActuators = 6;
inline constexpr int32_t kMotionPagePeriodMs = 10;  // the loop period the driver is reopened with
// Shown on the motion pages while the motion server still settles the platform.
inline constexpr const char* kWaitingForPlatformText = "waiting for the platform";
inline constexpr const char* kMotionCalibrationKey = "Software\\Korvane\\Motion";
inline constexpr const char* kRideTestCommand = "C:\\korvane\\motiondemo\\motiondemo.exe -test";

// The motion scale item: MotionVelMax, 10% .. 100% of the driver's speed in steps of 10%.
inline constexpr float kMotionScaleMin = 0.0005f;
inline constexpr float kMotionScaleMax = 0.005f;
inline constexpr float kMotionScaleStep = 0.0005f;
inline constexpr float kMotionScaleDefault = 0.0025f;
inline constexpr float kMotionScaleDisplay = 20000.0f;

// Axis names of the motion test, in the driver's order (x, y, z, roll, pitch, yaw).
inline constexpr std::array<const char*, 6> kMotionAxisNames{"Back-Front", "Left-Right", "Up-Down",
                                                             "Roll",       "Pitch",      "Yaw"};

// Marks kept for the whole run of the console program (never reset): which motors the
// motor test moved down and centred, whether a calibration page was visited, and
// whether the motion check was recorded. The shell keeps one for the program's life.
struct motionCheckMarks {
  std::array<bool, kMotionActuators> movedDown{};
  std::array<bool, kMotionActuators> centred{};
  bool calibrationVisited = false;
  bool motionCheckDone = false;
};

// What the motion pages share: the actuator command array, the driver the shell bound
// (null: every call answers as a missing driver does) and the KRV_MOTION_REFRESH event
// that makes the driver re-read its settings.
class actuatorCommands {
 public:
  explicit actuatorCommands(motion::MotionDriverBinding* driver);
  ~actuatorCommands();
  actuatorCommands(const actuatorCommands&) = delete;
  actuatorCommands& operator=(const actuatorCommands&) = delete;

  void set(int actuator, double command);
  void setAll(double command);
  double command(int actuator) const { return commands_[size_t(actuator)]; }
  // Sends the array to the driver: updateActuators twice in a row, as every change does.
  void send();
  void signalRefresh();
  platform::NamedEvent* refreshEvent() const { return refresh_.get(); }

  // The driver calls (KM_ERROR_DEVICE_OPEN, or 0.0 for the range, without a driver).
  int32_t updateMotion(double position[3], double orientation[3]);
  int32_t settle();
  // The actuator count (at most six), or the driver's failure code.
  int32_t actuatorCount();
  double range(int dof);
  // closeMotion, release the library, bind it again and open it with the 10 ms loop.
  void reloadDriver();
  // Another process still drives the platform; the shell opens the driver when it is free.
  bool waitingForPlatform() const;
  // Draws kWaitingForPlatformText above the legends while waitingForPlatform().
  void drawPlatformWait(menuStyle& style) const;

 private:
  motion::MotionDriverBinding* driver_;
  std::array<double, kMotionActuators> commands_{};
  std::unique_ptr<platform::NamedEvent> refresh_;
};

// "Motion Base Type" (MotionType 1..5, shown "A".."E", "Undefined" for 0). Every
// refresh signals KRV_MOTION_REFRESH, so the driver takes a new type at once.
class motionTypeItem : public menuItem_integer {
 public:
  // `refresh` is the event to signal (not owned; may be null).
  motionTypeItem(std::string label, platform::NamedEvent* refresh);
  static std::string typeText(int32_t value);

 private:
  platform::NamedEvent* refresh_;
};

// Opens (or creates) the auto-reset event KRV_MOTION_REFRESH; null (logged) when the
// event table cannot be used.
std::unique_ptr<platform::NamedEvent> openMotionRefreshEvent();

// One axis row of the motion test: while it is the current row the axis sweeps from -1
// to +1 and back (one half period per sweep); when the focus leaves it, it glides back
// to rest at one full range per second.
class motionTestItem : public menuItem {
 public:
  enum State { kStill = 0, kMoving = 1, kReturning = 2 };
  motionTestItem(std::string label, int axis, class motionTestPage* owner);

  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  void draw(menuStyle& style, int rowTop, bool isCurrent) override;

  double value() const { return value_; }
  int state() const { return state_; }
  int axis() const { return axis_; }

 private:
  int axis_;
  motionTestPage* owner_;
  double value_ = 0;
  uint32_t base_ = 0;
  int state_ = kStill;
};

// Pages that rebuild their rows on every entry and drop them on leave. Dropped rows live
// on until the next entry, because the row whose press left the page is still running.
class rebuiltPage : public menuPage {
 public:
  using menuPage::menuPage;

 protected:
  void dropItems();
  bool left() const { return left_; }
  void entered() {
    retired_.clear();
    left_ = false;
  }

 private:
  std::vector<std::unique_ptr<menuItem>> retired_;
  bool left_ = false;
};

class motionTestPage : public rebuiltPage {
 public:
  motionTestPage(menuStack* stack, actuatorCommands& commands);

  void onEnter() override;
  void handleInput(const ButtonStates& buttons) override;
  void onLeave() override;
  void draw(menuStyle& style) override;

  void addAxisValue(int axis, double value) { axisValues_[size_t(axis)] += value; }
  double angularSpeed() const { return angularSpeed_; }  // radians per millisecond
  int32_t halfPeriodMs() const { return halfPeriod_; }
  double range(int axis) const { return ranges_[size_t(axis)]; }

 private:
  static void speedText(std::string& text, int32_t value, void* page);

  actuatorCommands& commands_;
  std::array<double, 6> axisValues_{};
  std::array<double, 6> ranges_{};
  double angularSpeed_;
  int32_t halfPeriod_ = 2000;
};

class motorTestPage : public rebuiltPage {
 public:
  motorTestPage(menuStack* stack, actuatorCommands& commands, motionCheckMarks& marks);

  void onEnter() override;
  void onLeave() override;
  void draw(menuStyle& style) override;

 private:
  actuatorCommands& commands_;
  motionCheckMarks& marks_;
};

class motionPage : public menuPage {
 public:
  motionPage(menuStack* stack, consoleContext& context, motionCheckMarks& marks);
  ~motionPage() override;

  void onEnter() override;
  void onLeave() override;
  void draw(menuStyle& style) override;

  actuatorCommands& commands() { return *commands_; }
  motionTestPage* testPage() const { return testPage_; }
  motorTestPage* motorPage() const { return motorPage_; }
  motorCalibrationPage* calibrationPage() const { return centrePage_; }

 private:
  consoleContext& context_;
  motionCheckMarks& marks_;
  std::unique_ptr<actuatorCommands> commands_;
  motionTestPage* testPage_ = nullptr;
  motorTestPage* motorPage_ = nullptr;
  motorCalibrationPage* centrePage_ = nullptr;
};

}  // namespace krv::console
