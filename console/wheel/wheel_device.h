// The force-feedback wheel's hardware edge: one game controller with force feedback,
// opened step by step as startWheel needs it, with one constant-force effect and one
// spring effect on its X axis. Forces and coefficients are in the units the cabinet's
// wheel code has always used (-10000 .. 10000 for forces and coefficients, 0 .. 10000
// for saturation and dead band, as fractions of the full scale); each implementation
// converts them to its own.
//
// Calls: initialize -> findForceFeedbackController -> setDataFormat ->
// setCooperativeLevel -> setAutoCentre -> forceFeedbackAxes -> setAxisRange ->
// createConstantForce, createSpring -> acquire -> (setConstantForce | startSpring |
// readX)* -> unacquire -> releaseEffects -> releaseDevice -> releaseInput. A failed
// step is not retried on the same object: the wheel drops it and may make a new one.
// The destructor releases whatever is still held. Not copyable: it owns the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace krv::console {

// The spring that holds the wheel centred.
struct springCondition {
  int32_t offset = 0;
  int32_t positiveCoefficient = 3000;
  int32_t negativeCoefficient = 3000;
  int32_t positiveSaturation = 6000;
  int32_t negativeSaturation = 6000;
  int32_t deadBand = 500;
};

// Gain of both effects (full strength).
inline constexpr int32_t kWheelEffectGain = 10000;

enum class wheelSearch { failed, none, found };

class wheelDevice {
 public:
  wheelDevice() = default;
  virtual ~wheelDevice() = default;
  wheelDevice(const wheelDevice&) = delete;
  wheelDevice& operator=(const wheelDevice&) = delete;

  // The game-controller system of the machine.
  virtual bool initialize() = 0;
  // Opens the first attached game controller that supports force feedback.
  virtual wheelSearch findForceFeedbackController() = 0;
  // Prepares reading the controller's joystick state.
  virtual bool setDataFormat() = 0;
  // Takes the controller for this program, also while its window is in the background.
  virtual bool setCooperativeLevel() = 0;
  // Switches the controller's own centring on or off.
  virtual bool setAutoCentre(bool on) = 0;
  // Number of axes that carry a force-feedback actuator; -1 when they cannot be counted.
  virtual int forceFeedbackAxes() = 0;
  // readX reports the X axis in minimum .. maximum from here on.
  virtual bool setAxisRange(int32_t minimum, int32_t maximum) = 0;
  // Constant force on X, infinite, full gain, no trigger, no delay; magnitude 0.
  virtual bool createConstantForce() = 0;
  virtual bool createSpring(const springCondition& spring) = 0;
  virtual bool acquire() = 0;
  // Sets the constant force's magnitude and (re)starts it.
  virtual bool setConstantForce(int32_t magnitude) = 0;
  virtual bool startSpring() = 0;
  // Polls the controller and reads its X axis.
  virtual bool readX(int32_t& value) = 0;
  virtual void unacquire() = 0;
  virtual void releaseEffects() = 0;
  virtual void releaseDevice() = 0;
  virtual void releaseInput() = 0;
};

// Makes a fresh device for each opening attempt.
using wheelDeviceFactory = std::function<std::unique_ptr<wheelDevice>()>;

}  // namespace krv::console
