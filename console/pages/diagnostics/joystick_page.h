// "Input Diagnostics": every control of the cabinet live (switch and operator switch
// lamps, coin lamps from the shell's coin tick table, the analog axes as numbers and
// bars, the flight stick's hat), the output-light test of the cabinet's control type,
// and the recalibration of the analog axes: hold SET for more than 2.5 s with the
// controls centred, release, then move every control to its limits. The page has no
// rows; it takes the buttons and draws the screen itself.
//
// It reads the controls and changes the calibration through the input server (raw mode
// while the console is open). On a driving cabinet whose force-feedback wheel runs, the
// steering axis comes from the wheel and is left out of the calibration.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "console/display/draw_types.h"
#include "console/menu/menu_page.h"

namespace krv::input {
class InputClient;
}

namespace krv::console {

struct consoleContext;
class DrawContext;
class forceFeedbackWheel;

// Controller types (ControlType).
inline constexpr uint32_t kFlightStick = 0;
inline constexpr uint32_t kDrivingWheel = 1;
inline constexpr uint32_t kGunTurret = 2;

// Calibration states.
enum class calibrationState { idle = 0, sampling = 1, limitsReset = 2, waitingForTravel = 3 };

// Hold times of the page's buttons (ms).
inline constexpr uint32_t kCalibrationCancelMs = 500;   // released within this: nothing happens
inline constexpr uint32_t kCalibrationResetMs = 2500;   // held longer: the limits are reset
inline constexpr uint32_t kExitHoldMs = 2500;           // Select held this long leaves (when idle)
inline constexpr uint32_t kForcedExitHoldMs = 20000;    // and this long in any state
inline constexpr uint32_t kExitLegendMs = 500;
inline constexpr uint32_t kCoinLampMs = 500;
inline constexpr int32_t kMinimumTravel = 5;            // a tested axis has moved at least this far
inline constexpr int kLampShift = 80;                   // the lamp table's rectangles are drawn this much lower

inline constexpr Rgb kLampLabelColor = rgb(127, 127, 127);
inline constexpr Rgb kHeadlineColor = rgb(0, 223, 223);
inline constexpr Rgb kLimitsResetColor = rgb(255, 64, 64);
inline constexpr Rgb kLightNameColor = rgb(63, 255, 63);

// One lamp: its label, the bit of the input server's button word (or a coin), and its
// rectangle before the shift.
struct switchLamp {
  const char* label;
  int bit;  // -1 and -2: coin mechanism 1 and 2
  Rect rect;
};
inline constexpr int kCoin1Lamp = -1;
inline constexpr int kCoin2Lamp = -2;

// The light test of a controller type: E echo lamps (outputs that mirror the first E
// switches) and the named lights (output bit E + index).
struct lightTest {
  int echoLamps;
  std::vector<std::string> names;
};
lightTest lightTestFor(uint32_t controlType);

// The lamps shown for a controller type, in drawing order (the platform lamps only with
// a motion platform; labels starting with "_" are included and skipped when drawing).
std::vector<switchLamp> lampsFor(uint32_t controlType, bool motionPresent);

class joystickPage : public menuPage {
 public:
  // `wheel` may be null (no force-feedback wheel in this build or on this cabinet).
  joystickPage(menuStack* stack, consoleContext& context, forceFeedbackWheel* wheel);

  void handleInput(const ButtonStates& buttons) override;
  void draw(menuStyle& style) override;
  void onEnter() override;
  void onLeave() override;

  // For tests and tools.
  calibrationState state() const { return state_; }
  struct axisCalibration {
    int32_t min = 0, max = 0, center = 0;
  };
  const axisCalibration& calibration(int axis) const { return axes_[size_t(axis)]; }
  int32_t axisValue(int axis) const { return values_[size_t(axis)]; }
  // The selected named light's index, -1 when the type has none.
  int selectedLight() const { return selected_; }
  const lightTest& lights() const { return lights_; }
  std::string headline() const;
  std::string subHeadline() const;
  std::string selectLegendText() const;
  std::string setLegendText() const;
  // The output word sent with the last SetOutput.
  uint32_t lastOutput() const { return lastOutput_; }
  bool wheelProvidesSteering() const;
  bool lampLit(const switchLamp& lamp) const;

 private:
  bool visible(const std::string& name) const;
  void selectLight(int direction);
  void runLightTest(const ButtonStates& buttons);
  void setCalibrationState(calibrationState next);
  bool axisTested(int axis) const;
  void readCalibration(int axis);
  void sendOutput(uint32_t bits);
  void drawLamps(DrawContext& dc, menuStyle& style);
  void drawHat(DrawContext& dc);
  void drawAxes(DrawContext& dc, menuStyle& style);
  void drawDrivingAxes(DrawContext& dc, menuStyle& style);
  void drawStickAxes(DrawContext& dc, menuStyle& style);
  uint32_t now() const;

  consoleContext& context_;
  forceFeedbackWheel* wheel_;
  input::InputClient* input_ = nullptr;
  uint32_t controlType_ = kFlightStick;

  calibrationState state_ = calibrationState::idle;
  uint32_t selectTimer_ = 0;  // last time neither Select nor previous was held
  uint32_t setTimer_ = 0;     // last time neither Set nor decrease was held
  std::array<axisCalibration, 3> axes_{};
  std::array<int64_t, 3> sampleSum_{};
  int sampleCount_ = 0;
  std::array<int32_t, 3> values_{};  // calibrated values shown
  uint32_t buttons_ = 0;
  uint32_t pov_ = 0xFFFFFFFFu;

  lightTest lights_;
  int selected_ = -1;
  uint32_t lastOutput_ = 0;
  std::exception_ptr deferred_;  // a failed input server call while drawing
};

}  // namespace krv::console
