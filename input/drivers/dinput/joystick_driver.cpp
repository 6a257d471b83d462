/*
 * Reads the first SDL joystick on demand into one record that the driver keeps between polls.
 * initInput opens the device, lays out axes and buttons and takes a first reading; pollInput then
 * refreshes the record and copies it to the caller, and closeInput undoes the opening. These three
 * take mutex_, while readDevice and release expect it to be held. The full record reaches the
 * caller only after a successful reading.
 */
#include "input/drivers/dinput/joystick_driver.h"

#include <SDL.h>

#include <cstring>

#include "input/drivers/common/hat.h"
#include "platform/debug_out.h"

namespace krv::input::joystick {

JoystickDriver::~JoystickDriver() { closeInput(); }

int JoystickDriver::initInput(void*, InputState* state) {
  if (!state || state->valid <= 0) return kDriverFailed;
  std::lock_guard lock(mutex_);
  if (joystick_) return kDriverFailed;
  state->valid = 1;

  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    platform::debugOut("DInput: joystick layer unavailable: %s", SDL_GetError());
    return kDriverFailed;
  }
  // Set at once, so release() gives the subsystem back when a later step fails.
  subsystemUp_ = true;
  // Read on demand in PollInput; nobody takes joystick events from the queue.
  SDL_JoystickEventState(SDL_IGNORE);
  if (SDL_NumJoysticks() < 1) {
    platform::debugOut("DInput: no joystick attached");
    release();
    return kDriverFailed;
  }
  joystick_ = SDL_JoystickOpen(0);
  if (!joystick_) {
    platform::debugOut("DInput: cannot open the joystick: %s", SDL_GetError());
    release();
    return kDriverFailed;
  }

  std::memset(&record_, 0, sizeof record_);
  record_.valid = 1;
  record_.numAxes = usedAxes(SDL_JoystickNumAxes(joystick_));
  for (int a = 0; a < record_.numAxes; ++a) {
    record_.axisMin[a] = kRawAxisMin;
    record_.axisMax[a] = kRawAxisMax;
  }
  hasHat_ = SDL_JoystickNumHats(joystick_) > 0;
  record_.pov = -1;
  // With 8 device buttons, 0 to 5 are the player buttons, 6 the emergency stop and 7 the coin
  // button; with 6 there is neither stop nor coin.
  buttons_ = assignButtons(SDL_JoystickNumButtons(joystick_));
  record_.numButtons = buttons_.players;
  record_.numMotionSwitches = buttons_.emergencyStop != kNone ? 1 : 0;
  record_.emo = 1;
  record_.numOpSwitches = 0;
  record_.numCoinMechs = buttons_.coin != kNone ? 1 : 0;
  coinPressed_ = false;
  lostLogged_ = false;
  platform::debugOut("DInput: \"%s\", %d axes, %d buttons%s", SDL_JoystickName(joystick_), record_.numAxes,
                     SDL_JoystickNumButtons(joystick_), hasHat_ ? ", hat" : "");

  if (!readDevice()) {
    release();
    return kDriverFailed;
  }
  *state = record_;
  return kDriverOk;
}

bool JoystickDriver::readDevice() {
  SDL_JoystickUpdate();
  if (!SDL_JoystickGetAttached(joystick_)) {
    // Logged once per loss, not at each poll. The device stays open, so initInput keeps refusing
    // until closeInput.
    if (!lostLogged_) platform::debugOut("DInput: the joystick is gone");
    lostLogged_ = true;
    return false;
  }
  lostLogged_ = false;
  for (int a = 0; a < record_.numAxes; ++a) record_.axis[a] = rawAxis(SDL_JoystickGetAxis(joystick_, a));
  if (hasHat_) {
    Uint8 hat = SDL_JoystickGetHat(joystick_, 0);
    record_.pov = povFromHat(hat & SDL_HAT_UP, hat & SDL_HAT_RIGHT, hat & SDL_HAT_DOWN, hat & SDL_HAT_LEFT);
  }
  for (int b = 0; b < buttons_.players; ++b) record_.button[b] = SDL_JoystickGetButton(joystick_, b) ? 1 : 0;
  if (buttons_.emergencyStop != kNone) record_.emo = SDL_JoystickGetButton(joystick_, buttons_.emergencyStop) ? 0 : 1;
  if (buttons_.coin != kNone) {
    bool pressed = SDL_JoystickGetButton(joystick_, buttons_.coin) != 0;
    // Counts the press, not the time held: a button down for three polls adds one coin.
    if (pressed && !coinPressed_) ++record_.coinCount[0];
    coinPressed_ = pressed;
  }
  return true;
}

int JoystickDriver::pollInput(InputState* state) {
  std::lock_guard lock(mutex_);
  if (!joystick_ || !state) return kDriverFailed;
  if (!readDevice()) return kDriverFailed;
  *state = record_;
  return kDriverOk;
}

int JoystickDriver::closeInput() {
  std::lock_guard lock(mutex_);
  release();
  return kDriverOk;
}

// Works from a half-finished initInput as well, and a second call does nothing, so the destructor
// may follow closeInput.
void JoystickDriver::release() {
  if (joystick_) SDL_JoystickClose(joystick_);
  joystick_ = nullptr;
  if (subsystemUp_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  subsystemUp_ = false;
}

}  // namespace krv::input::joystick
