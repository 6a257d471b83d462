// "Motor Calibration", "Calibrate Up Position" and "Calibrate Down Position": one row per
// motor to move its calibrated centre, up end or down end in steps of 1% while the
// motor sits at that position. Each change is stored at once (motor<i>center and
// motor<i>sweep under Software\Korvane\Motion, "%f") and KRV_MOTION_REFRESH makes the
// driver take it. A centre that leaves the motor no room for its travel resets the
// motor to its defaults and tells the operator the potentiometer needs adjusting.
#pragma once

#include <cstdint>
#include <string>

#include "console/menu/value_items.h"
#include "console/pages/diagnostics/motion_pages.h"

namespace krv::console {

inline constexpr float kDefaultSweep = 0.79f;
inline constexpr float kDefaultCentre = 0.0f;
inline constexpr float kCalibrationStep = 0.01f;
inline constexpr uint32_t kCalibrationRepeatMs = 50;
// Values come back from the store with six decimals; a centre that leaves exactly the
// room the travel needs must not count as past the limit.
inline constexpr float kCalibrationSlack = 0.00001f;
inline constexpr const char* kCalibrationLimitText = "Software calibration limit reached!";
inline constexpr const char* kMechanicalAdjustmentText = "Potentiometer requires mechanical adjustment.";

// The names of one motor's values ("motor0sweep", "motor0center" for motor 0).
std::string motorSweepName(int motor);
std::string motorCentreName(int motor);

class motionCalibrateItem : public menuItem {
 public:
  // position: 0 centre page, +1 up page, -1 down page.
  motionCalibrateItem(int motor, float position, actuatorCommands& commands);

  void refresh(bool reload) override;
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  void onFocus() override;
  bool resetToDefault() override;

  float sweep() const { return sweep_; }
  float centre() const { return centre_; }
  float value() const { return value_; }  // the commanded end, -1 .. 1
  int messageState() const { return messageState_; }

 private:
  std::string normalLabel() const;
  void resetMotor();

  int motor_;
  float position_;
  actuatorCommands& commands_;
  float sweep_ = kDefaultSweep;
  float centre_ = kDefaultCentre;
  float value_ = 0;
  const float minimum_ = -1, maximum_ = 1, step_ = kCalibrationStep;
  uint32_t lastChange_ = 0;
  uint32_t repeatDelay_ = kFirstRepeatMs;
  int messageState_ = 0;
};

// "Calibration Position" on the centre page: every motor down (0) or up (1).
class motorCalibrationPositionItem : public menuItem_integer {
 public:
  motorCalibrationPositionItem(std::string label, actuatorCommands& commands);
};

class motorCalibrationPage : public rebuiltPage {
 public:
  // position 0 (centre, "Motor Calibration"), +1 (up) or -1 (down); `next` is the page
  // its "Done" row goes on to (null: it leaves).
  motorCalibrationPage(menuStack* stack, float position, motorCalibrationPage* next, actuatorCommands& commands,
                       motionCheckMarks& marks);

  void onEnter() override;
  void onLeave() override;
  void draw(menuStyle& style) override;

  float position() const { return position_; }
  motorCalibrationPage* nextPage() const { return next_; }

  static std::string titleFor(float position);

 private:
  float position_;
  motorCalibrationPage* next_;
  actuatorCommands& commands_;
  motionCheckMarks& marks_;
};

}  // namespace krv::console
