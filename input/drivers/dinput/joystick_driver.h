// The joystick driver (in_dinput): any joystick the SDL joystick layer knows, for
// development PCs and cabinets without an input board. The first joystick is opened at
// InitInput and read inside every PollInput; there is no reader thread and no output.
//
// States: closed --initInput ok--> open --closeInput--> closed.
#pragma once

#include <mutex>

#include "input/drivers/dinput/joystick_layout.h"
#include "input/drivers/input_driver.h"

struct _SDL_Joystick;

namespace krv::input::joystick {

class JoystickDriver {
 public:
  JoystickDriver() = default;
  ~JoystickDriver();  // closes
  JoystickDriver(const JoystickDriver&) = delete;
  JoystickDriver& operator=(const JoystickDriver&) = delete;

  int initInput(void* moduleHandle, InputState* state);
  int pollInput(InputState* state);
  int closeInput();

 private:
  bool readDevice();  // under mutex_; false when the joystick is gone
  void release();

  std::mutex mutex_;
  _SDL_Joystick* joystick_ = nullptr;
  bool subsystemUp_ = false;
  bool hasHat_ = false;
  ButtonAssignment buttons_;
  bool coinPressed_ = false;
  bool lostLogged_ = false;
  InputState record_{};
};

}  // namespace krv::input::joystick
