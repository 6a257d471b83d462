// A joystick made with SDL's virtual joystick support: attached for the test, moved by
// the test through its own handle, seen by the driver as the first joystick.
#pragma once

#include <SDL.h>

namespace krv::input::joystick::testing {

class VirtualJoystick {
 public:
  // Starts the joystick layer (the driver's own start then only counts up) and attaches
  // a joystick with these counts. ok() is false when another joystick is already first.
  VirtualJoystick(int axes, int buttons, int hats) {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    up_ = true;
    if (SDL_NumJoysticks() != 0) return;  // a real joystick would come first
    index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    if (index_ < 0) return;
    handle_ = SDL_JoystickOpen(index_);
  }
  ~VirtualJoystick() {
    if (handle_) SDL_JoystickClose(handle_);
    if (index_ >= 0 && attached_) SDL_JoystickDetachVirtual(index_);
    if (up_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  VirtualJoystick(const VirtualJoystick&) = delete;
  VirtualJoystick& operator=(const VirtualJoystick&) = delete;

  bool ok() const { return handle_ != nullptr; }
  void axis(int a, Sint16 v) { SDL_JoystickSetVirtualAxis(handle_, a, v); }
  void button(int b, bool pressed) { SDL_JoystickSetVirtualButton(handle_, b, pressed ? 1 : 0); }
  void hat(Uint8 value) { SDL_JoystickSetVirtualHat(handle_, 0, value); }
  // Pulled out: the joystick layer reports it gone.
  void detach() {
    if (handle_) SDL_JoystickClose(handle_);
    handle_ = nullptr;
    SDL_JoystickDetachVirtual(index_);
    attached_ = false;
  }

 private:
  bool up_ = false;
  bool attached_ = true;
  int index_ = -1;
  SDL_Joystick* handle_ = nullptr;
};

}  // namespace krv::input::joystick::testing
