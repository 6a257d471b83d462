// The input server's object in the test process, as the driver plug-ins meet it: built on
// the manual clock with the hardware edge of the server faked (broadcasts, mixer,
// sounds), binding the driver named by InputLib through the real plug-in path.
#pragma once

#include <memory>
#include <string>

#include "common/settings.h"
#include "input/server/input_object.h"
#include "input/server/tests/fakes.h"
#include "platform/clock.h"

namespace krv::input::testing {

struct ServerRig {
  platform::ManualClock clock;
  FakeEffects effects;
  FakeMixer mixer;
  FakeSounds sounds;
  std::unique_ptr<InputObject> input;

  ~ServerRig() { input.reset(); }

  // Binds the driver library `path` (an InputLib value) and builds the object.
  void start(const std::string& path) {
    writeText(kRootKey, "InputLib", path);
    input = std::make_unique<InputObject>(clock, effects, mixer, sounds, InputObject::Options{false});
  }
  // One 100 ms poll tick of the server.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(100);
      input->pollTick();
    }
  }
  bool driverBound() {
    std::string file;
    bool bound = false;
    input->ServiceGetDriverInfo(file, bound);
    return bound;
  }
  uint32_t buttons() { return input->GetJoyInfo().buttons; }
};

}  // namespace krv::input::testing
