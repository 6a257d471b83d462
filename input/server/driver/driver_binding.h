// The one input driver the server uses: chosen by InputLib (else by HardwareVersion),
// loaded as a plug-in, its four entry points resolved and InitInput called. Without a
// usable driver the binding stays empty and the server runs on without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/drivers/input_driver.h"
#include "platform/plugin.h"

namespace krv::input {

// Driver library by HardwareVersion, when InputLib is absent (first match wins).
struct DriverChoice {
  uint32_t minHardwareVersion;
  const char* library;
};
inline constexpr DriverChoice kDriverChoices[] = {
    {7, "in_usbio.dll"},
    {2, "in_hidcard.dll"},
    {1, "in_serial.dll"},
    {0, "in_dinput.dll"},
};

// InputLib, or the choice by HardwareVersion written back to InputLib.
std::string chooseDriverLibrary(uint32_t hardwareVersion);

class DriverBinding {
 public:
  DriverBinding() = default;
  ~DriverBinding();  // CloseInput and unload
  DriverBinding(const DriverBinding&) = delete;
  DriverBinding& operator=(const DriverBinding&) = delete;

  // Loads `library` (a bare name looked up in <root>/lib, then beside the program) and
  // initialises it into `state`. False (logged) when the library is missing, lacks an
  // export or InitInput fails; the binding is then empty.
  bool bind(const std::string& library, const std::string& root, InputState& state);
  void unbind();

  bool bound() const { return plugin_ != nullptr; }
  const std::string& fileName() const { return fileName_; }
  bool hasSetOutput() const { return setOutput_ != nullptr; }

  int poll(InputState& state) const { return poll_ ? poll_(&state) : kDriverFailed; }
  int setOutput(uint32_t bits) const { return setOutput_ ? setOutput_(bits) : kDriverFailed; }

 private:
  std::string fileName_;
  std::unique_ptr<platform::Plugin> plugin_;
  InitInputFn init_ = nullptr;
  PollInputFn poll_ = nullptr;
  SetOutputFn setOutput_ = nullptr;
  CloseInputFn close_ = nullptr;
};

}  // namespace krv::input
