// Opens the diagnostics and set-up pages off screen, in a private world of their own
// (settings, events, a private bus with the input server on the scripted test driver,
// the null motion driver), and writes what the operator sees as PNG files into the
// folder given on the command line:
//
//   console_diagnostics_sample <output folder>
//
// Input Diagnostics for each controller type and during a recalibration, Motion
// Diagnostics, the motion and motor tests, the calibration pages and System Setup.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/settings.h"
#include "common/testing/private_bus_world.h"
#include "console/display/offscreen_display.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/console_tree.h"
#include "console/pages/diagnostics/diagnostic_pages.h"
#include "input/client/input_client.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/testdriver/test_board.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/clock.h"

using namespace krv;
using namespace krv::console;

namespace {

class Sample {
 public:
  explicit Sample(std::string out) : out_(std::move(out)), board_(input::testdriver::defaultBoard(8)) {}

  input::InputState& board() { return board_; }
  // The scripted driver reads the board from this file at every poll.
  void writeBoard() {
    if (!input::testdriver::writeBoard(board_))
      std::fprintf(stderr, "console_diagnostics_sample: cannot write \"%s\"\n", input::testdriver::kBoardStateFile.c_str());
    // The server polls its driver at most every 16 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }

  // One console opening: the tree with the diagnostics entries, `drive` presses
  // buttons from the root page, the last frame is written as <name>.png.
  bool scene(const std::string& name, const std::function<void(consoleContext&)>& prepare,
             const std::function<void(Sample&)>& drive) {
    consoleContext context;
    consolePageRegistry registry;
    registerDiagnosticPages(registry, nullptr);
    context.pages = &registry;
    context.input = input_.get();
    context.motion = &motion_;
    context.motionPresent = true;
    context.coinTicks = &coins_;
    coins_.fill(0);
    prepare(context);
    writeDword(kRootKey, "ControlType", context.controlType);
    menuStyle style(&display_);
    {
      menuStack stack(style, clock_);
      stack_ = &stack;
      context_ = &context;
      buildConsoleTree(stack, context);
      drive(*this);
      frame({});
      stack_ = nullptr;
    }
    const std::string path = out_ + "/" + name + ".png";
    if (!display_.writePresentedPng(path)) {
      std::fprintf(stderr, "console_diagnostics_sample: cannot write \"%s\"\n", path.c_str());
      return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
  }

  bool start() {
    input_ = std::make_unique<input::InputClient>();
    input_->ServiceSetJoyCalibrationMode(0);
    for (int axis = 0; axis < 3; ++axis) input_->SetJoyRange(axis, 0, 255);
    return motion_.bind() && motion_.initMotion(10) == 0;
  }
  void stop() {
    motion_.closeMotion();
    motion_.unbind();
    if (input_) input_->ServiceSetJoyCalibrationMode(1);
    input_.reset();
  }

  // Frames as the shell runs them: draw, the buttons, 16 ms.
  void frame(const ButtonStates& b) {
    stack_->update();
    display_.present();
    if (menuPage* top = stack_->topPage()) top->handleInput(b);
    clock_.advanceMs(16);
  }
  void press(int button) {
    ButtonStates b;
    b[button] = kButtonPressed;
    frame(b);
    b[button] = kButtonChanged;
    frame(b);
  }
  void idle(int frames) {
    for (int i = 0; i < frames; ++i) frame({});
  }
  void hold(int button, uint32_t ms) {
    ButtonStates b;
    b[button] = kButtonPressed;
    for (uint32_t t = 0; t < ms; t += 16) {
      frame(b);
      b[button] = kButtonHeld;
    }
  }
  // From the top page: Select until the row with this label is current, then Set.
  void open(const std::string& label) {
    menuPage* page = stack_->topPage();
    for (int i = 0; i < page->itemCount() && page->currentItem()->label() != label; ++i) press(kSelectButton);
    press(kSetButton);
  }
  void focus(const std::string& label) {
    menuPage* page = stack_->topPage();
    for (int i = 0; i < page->itemCount() && page->currentItem()->label() != label; ++i) press(kSelectButton);
  }
  void coin(int mechanism) { coins_[size_t(mechanism)] = clock_.tickMs(); }
  menuStack& stack() { return *stack_; }
  consoleContext& context() { return *context_; }

 private:
  std::string out_;
  input::InputState board_{};
  platform::ManualClock clock_{1700235720};
  OffscreenDisplay display_;
  std::unique_ptr<input::InputClient> input_;
  motion::MotionDriverBinding motion_;
  coinTickTable coins_{};
  menuStack* stack_ = nullptr;
  consoleContext* context_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = std::filesystem::absolute(argv[1]).string();
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "console_diagnostics_sample: cannot create \"%s\": %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  // A world of its own: settings, events and a bus, all removed at the end.
  testkit::PrivateBusWorld cabinet;
  writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
  writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/mdi_none.so");
  writeDword(kRootKey, "ClockOffset", 0);
  writeDword(kRootKey, "MotionType", 1);
  for (const char* f : {"in_usbio.so", "in_serial.so", "in_hidcard.so", "mdi_none.so"})
    std::ofstream(cabinet.world().root() + "/lib/" + f) << "sample";
  // The environment is complete before anything starts a thread (the display's fonts).
  cabinet.startBus();
  if (!cabinet.busOk()) {
    std::fprintf(stderr, "console_diagnostics_sample: no private bus (dbus-daemon)\n");
    return 1;
  }
  Sample s(out);
  s.writeBoard();
  bool ok = true;
  try {
    if (!s.start()) std::fprintf(stderr, "console_diagnostics_sample: the motion driver did not open\n");
    auto type = [](uint32_t t, bool extended = false) {
      return [t, extended](consoleContext& c) {
        c.controlType = t;
        c.extendedAccess = extended;
      };
    };
    s.board().axis[0] = 70;
    s.board().axis[1] = 190;
    s.board().axis[2] = 40;
    s.board().button[0] = 1;
    s.board().button[3] = 1;
    s.board().pov = 4500;
    s.writeBoard();
    ok &= s.scene("input-diagnostics-flightstick", type(0), [](Sample& s) {
      s.open("Input Diagnostics");
      s.coin(1);
    });
    ok &= s.scene("input-diagnostics-limits-reset", type(0), [](Sample& s) {
      s.open("Input Diagnostics");
      s.hold(kSetButton, 3000);
    });
    s.board().button[0] = 0;
    s.board().button[3] = 0;
    s.board().button[2] = 1;
    s.writeBoard();
    ok &= s.scene("input-diagnostics-driving", type(1), [](Sample& s) {
      s.open("Input Diagnostics");
      s.press(kSetButton);  // the next light: "Red Cabinet"
    });
    ok &= s.scene("input-diagnostics-gun-turret", type(2), [](Sample& s) { s.open("Input Diagnostics"); });
    ok &= s.scene("motion-diagnostics", type(0, true), [](Sample& s) { s.open("Motion Diagnostics"); });
    ok &= s.scene("motion-test", type(0), [](Sample& s) {
      s.open("Motion Diagnostics");
      s.open("Motion Test");
      s.focus("Roll");
      s.idle(40);  // Roll sweeps meanwhile
    });
    ok &= s.scene("motor-test", type(0), [](Sample& s) {
      s.open("Motion Diagnostics");
      s.open("Motor Test");
      s.focus("Motor #3");
      s.press(kSetButton);
    });
    ok &= s.scene("motor-calibration", type(0), [](Sample& s) {
      s.open("Motion Diagnostics");
      s.open("Motor Calibration");
      s.focus("Motor #2");
      for (int i = 0; i < 5; ++i) s.press(kSetButton);
    });
    ok &= s.scene("motor-calibration-limit", type(0), [](Sample& s) {
      s.open("Motion Diagnostics");
      s.open("Motor Calibration");
      s.focus("Motor #1");
      for (int i = 0; i < 22; ++i) s.press(kSetButton);
    });
    ok &= s.scene("calibrate-up-position", type(0, true), [](Sample& s) {
      s.open("Motion Diagnostics");
      s.open("Motor Calibration");
      s.press(kSetButton);  // "Done" goes on to the up page
    });
    ok &= s.scene("system-setup", type(1), [](Sample& s) {
      menuPage* setup = buildSystemSetupPage(s.stack(), s.context());
      s.stack().pushPage(setup);
      s.focus("Input Driver");
    });
  } catch (const input::CallError& e) {
    std::fprintf(stderr, "console_diagnostics_sample: the input server failed: %s\n", e.what());
    ok = false;
  }
  s.stop();
  return ok ? 0 : 1;
}
