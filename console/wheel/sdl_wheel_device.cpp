/*
 * Drives a wheel through SDL2: it finds a joystick with a constant force, uploads a constant-force
 * and a spring effect to it, runs them on request and reads the first axis. Calls build on each
 * other: initialize starts the SDL subsystems, findForceFeedbackController fills joystick_ and
 * haptic_, and the create methods store the effect ids that setConstantForce and startSpring need.
 * A call whose handle or id is not there yet reports failure. The release methods undo this in
 * reverse order and clear what they released, so repeating them does nothing.
 */
#include "console/wheel/sdl_wheel_device.h"

#include <SDL.h>

#include <algorithm>

#include "platform/debug_out.h"

namespace krv::console {

namespace {

constexpr Uint32 kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC;

// The wheel's units (fractions of 10000) in SDL's.
Sint16 signedLevel(int32_t v) { return Sint16(std::clamp(int64_t(v) * 32767 / 10000, int64_t(-32767), int64_t(32767))); }
// Saturations and the dead band use SDL's unsigned scale: 6000 becomes 39321, and a negative value
// is clamped to 0.
Uint16 unsignedLevel(int32_t v) { return Uint16(std::clamp(int64_t(v) * 65535 / 10000, int64_t(0), int64_t(65535))); }

class sdlWheelDevice final : public wheelDevice {
 public:
  // A start that fails halfway just drops the device without calling the release methods, so the
  // destructor has to do it. After a regular stop the three calls find nothing left.
  ~sdlWheelDevice() override {
    releaseEffects();
    releaseDevice();
    releaseInput();
  }

  bool initialize() override {
    // The wheel is read while the console's window is not the focused one, too.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(kSubsystems) != 0) {
      platform::debugOut("ffwheel: SDL: %s", SDL_GetError());
      return false;
    }
    initialized_ = true;
    return true;
  }

  wheelSearch findForceFeedbackController() override {
    const int count = SDL_NumJoysticks();
    if (count < 0) return wheelSearch::failed;
    for (int i = 0; i < count; ++i) {
      SDL_Joystick* joystick = SDL_JoystickOpen(i);
      if (!joystick) continue;
      if (SDL_JoystickIsHaptic(joystick) == SDL_TRUE) {
        SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joystick);
        // Having a haptic device is not enough: the shake needs the constant force, so a
        // controller that offers only other effects is closed again and the search goes on.
        if (haptic && (SDL_HapticQuery(haptic) & SDL_HAPTIC_CONSTANT)) {
          // From here the object owns both handles, and releaseDevice closes them.
          joystick_ = joystick;
          haptic_ = haptic;
          platform::debugOut("ffwheel: \"%s\"", SDL_JoystickName(joystick) ? SDL_JoystickName(joystick) : "?");
          return wheelSearch::found;
        }
        if (haptic) SDL_HapticClose(haptic);
      }
      SDL_JoystickClose(joystick);
    }
    return wheelSearch::none;
  }

  // SDL has no data format to choose; what counts is that axis 0 exists, because readX reads it.
  bool setDataFormat() override { return joystick_ != nullptr && SDL_JoystickNumAxes(joystick_) > 0; }
  bool setCooperativeLevel() override { return joystick_ != nullptr; }

  bool setAutoCentre(bool on) override {
    if (!haptic_) return false;
    if (!(SDL_HapticQuery(haptic_) & SDL_HAPTIC_AUTOCENTER)) return true;
    // SDL takes a strength from 0 to 100, where 0 switches the centring off. A failure here is
    // what makes openDevice try again with a new device.
    return SDL_HapticSetAutocenter(haptic_, on ? 100 : 0) == 0;
  }

  int forceFeedbackAxes() override { return haptic_ ? SDL_HapticNumAxes(haptic_) : -1; }

  bool setAxisRange(int32_t minimum, int32_t maximum) override {
    // Equal limits are accepted; readX then gives that one value for every position.
    if (maximum < minimum) return false;
    minimum_ = minimum;
    maximum_ = maximum;
    return true;
  }

  bool createConstantForce() override {
    if (!haptic_) return false;
    // SDL counts gain from 0 to 100, hence the division. The result is not checked, so a refused
    // gain does not fail the start.
    if (SDL_HapticQuery(haptic_) & SDL_HAPTIC_GAIN) SDL_HapticSetGain(haptic_, kWheelEffectGain / 100);
    constant_ = SDL_HapticEffect{};
    constant_.type = SDL_HAPTIC_CONSTANT;
    constant_.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    constant_.constant.direction.dir[0] = 1;
    constant_.constant.length = SDL_HAPTIC_INFINITY;
    constant_.constant.delay = 0;
    constant_.constant.button = 0;
    // The effect is uploaded with no force and is not run yet; setConstantForce fills in the level
    // and starts it. The direction stays fixed, so the sign of the level decides which way the
    // wheel pulls.
    constant_.constant.level = 0;
    constantId_ = SDL_HapticNewEffect(haptic_, &constant_);
    return constantId_ >= 0;
  }

  bool createSpring(const springCondition& s) override {
    // The search asked only for a constant force, so a controller without a spring is turned down
    // here and the start fails.
    if (!haptic_ || !(SDL_HapticQuery(haptic_) & SDL_HAPTIC_SPRING)) return false;
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.direction.dir[0] = 1;
    e.condition.length = SDL_HAPTIC_INFINITY;
    e.condition.delay = 0;
    e.condition.button = 0;
    e.condition.center[0] = signedLevel(s.offset);
    e.condition.right_coeff[0] = signedLevel(s.positiveCoefficient);
    e.condition.left_coeff[0] = signedLevel(s.negativeCoefficient);
    e.condition.right_sat[0] = unsignedLevel(s.positiveSaturation);
    e.condition.left_sat[0] = unsignedLevel(s.negativeSaturation);
    e.condition.deadband[0] = unsignedLevel(s.deadBand);
    springId_ = SDL_HapticNewEffect(haptic_, &e);
    return springId_ >= 0;
  }

  // Opening the haptic device already gave access to it, so there is nothing further to take.
  bool acquire() override { return haptic_ != nullptr; }

  bool setConstantForce(int32_t magnitude) override {
    if (!haptic_ || constantId_ < 0) return false;
    // SDL updates an effect from a complete description, which is why constant_ is kept as a
    // member and only its level changes.
    constant_.constant.level = signedLevel(magnitude);
    if (SDL_HapticUpdateEffect(haptic_, constantId_, &constant_) != 0) return false;
    return SDL_HapticRunEffect(haptic_, constantId_, 1) == 0;
  }

  bool startSpring() override { return haptic_ && springId_ >= 0 && SDL_HapticRunEffect(haptic_, springId_, 1) == 0; }

  bool readX(int32_t& value) override {
    if (!joystick_ || !SDL_JoystickGetAttached(joystick_)) return false;
    // Refreshes SDL's stored axis values, so the reading does not depend on an event loop running
    // elsewhere.
    SDL_JoystickUpdate();
    const int64_t raw = SDL_JoystickGetAxis(joystick_, 0);
    // Shifting by 32768 gives 0 to 65535, which is then scaled to the range. With 0 to 255, a raw
    // 0 gives 32768 * 255 / 65535 = 127 and a raw 32767 gives 255.
    value = int32_t(minimum_ + (raw + 32768) * (int64_t(maximum_) - minimum_) / 65535);
    return true;
  }

  void unacquire() override {
    if (haptic_) SDL_HapticStopAll(haptic_);
  }

  void releaseEffects() override {
    if (!haptic_) return;
    if (constantId_ >= 0) SDL_HapticDestroyEffect(haptic_, constantId_);
    if (springId_ >= 0) SDL_HapticDestroyEffect(haptic_, springId_);
    constantId_ = springId_ = -1;
  }

  void releaseDevice() override {
    // The haptic device was opened from the joystick, so it is closed first.
    if (haptic_) SDL_HapticClose(haptic_);
    if (joystick_) SDL_JoystickClose(joystick_);
    haptic_ = nullptr;
    joystick_ = nullptr;
  }

  void releaseInput() override {
    // SDL counts the starts of a subsystem, so each successful initialize must be matched by
    // exactly one quit; the flag sees to that.
    if (initialized_) SDL_QuitSubSystem(kSubsystems);
    initialized_ = false;
  }

 private:
  bool initialized_ = false;
  SDL_Joystick* joystick_ = nullptr;
  SDL_Haptic* haptic_ = nullptr;
  SDL_HapticEffect constant_{};
  int constantId_ = -1;
  int springId_ = -1;
  int32_t minimum_ = 0;
  int32_t maximum_ = 255;
};

}  // namespace

std::unique_ptr<wheelDevice> makeSdlWheelDevice() { return std::make_unique<sdlWheelDevice>(); }

}  // namespace krv::console
