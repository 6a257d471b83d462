// A console opening for the diagnostics pages: the console tree world, the real input
// server object on the test's manual clock with the scripted test driver, served on a
// private bus in this process (so the pages reach it through the input client exactly
// as in the shell), and the checking motion driver bound through the shell's binding,
// its loop also on the manual clock.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/private_bus.h"
#include "console/pages/diagnostics/tests/checked_motion_driver.h"
#include "console/pages/tree/tests/pages_world.h"
#include "input/client/input_client.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/testdriver/test_board.h"
#include "console/pages/diagnostics/tests/in_process_input_server.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/plugin.h"

namespace krv::console::testing {

// The bus comes before the menu world, whose display starts the font machinery's thread.
// It needs nothing of the settings world (the input server runs in this process, nothing
// is started by activation). The board file's variable is set before main (test_board.h).
class diagnosticsBus {
 protected:
  diagnosticsBus() : bus_(std::make_unique<testkit::PrivateBus>()) {}
  ~diagnosticsBus() { bus_.reset(); }

  std::unique_ptr<testkit::PrivateBus> bus_;
};

class DiagnosticsWorld : protected diagnosticsBus, public PagesWorld {
 protected:
  DiagnosticsWorld() {
    board = input::testdriver::defaultBoard(8);
    writeBoard();
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "RootPath", world.root());
    context.coinTicks = &coinTicks;
  }
  ~DiagnosticsWorld() override {
    // Pages leave (and call the server) while it still runs; a leaving motion page may
    // reopen the driver, which waits for the platform to come to rest.
    withClockRunning([&] { stack.reset(); });
    client.reset();
    server.reset();
    // closeMotion waits for the loop to come to rest: the clock has to run meanwhile.
    withClockRunning([&] { binding.closeMotion(); });
    binding.unbind();
    checker_.reset();
    boardControl_.reset();
  }

  // ---- the input server

  // Starts the input server object (after the settings it reads at start are written)
  // and connects the page's client; the console puts the server in raw mode.
  void startInput() {
    std::string error;
    server = std::make_unique<inProcessInputServer>(clock, &error);
    ASSERT_TRUE(server->ok()) << error;
    client = std::make_unique<input::InputClient>();
    client->ServiceSetJoyCalibrationMode(0);
    for (int axis = 0; axis < 3; ++axis) client->SetJoyRange(axis, 0, 255);
    context.input = client.get();
  }

  void writeBoard() { ASSERT_TRUE(input::testdriver::writeBoard(board)); }
  void setBoard(const std::function<void(input::InputState&)>& change) {
    change(board);
    writeBoard();
  }
  void setButtons(std::initializer_list<int> down) {
    setBoard([&](input::InputState& s) {
      for (int& b : s.button) b = 0;
      for (int i : down) s.button[i] = 1;
    });
  }
  void setAxes(int32_t x, int32_t y, int32_t z) {
    setBoard([&](input::InputState& s) {
      s.axis[0] = x;
      s.axis[1] = y;
      s.axis[2] = z;
    });
  }
  // The output word the scripted driver was last given (the lamps at the hardware edge).
  uint32_t boardOutput() {
    if (!boardControl_) {
      std::string error;
      boardControl_ = platform::Plugin::load(testkit::buildLibDir() + "/in_test.so", &error);
    }
    auto last = boardControl_ ? boardControl_->function<uint32_t (*)()>("TestDriverLastOutput") : nullptr;
    return last ? last() : 0xDEADBEEF;
  }

  // ---- the motion driver

  void startMotion() {
    const std::string path = testkit::buildLibDir() + "/console_motion_checker.so";
    writeText(kRootKey, "MotionDrv", path);
    std::string error;
    checker_ = platform::Plugin::load(path, &error);
    ASSERT_TRUE(checker_) << error;
    checker_->function<CheckedDriverUseClockFn>("checkedDriverUseClock")(&clock);
    checker_->function<CheckedDriverResetFn>("checkedDriverReset")();
    ASSERT_TRUE(binding.bind());
    ASSERT_EQ(binding.initMotion(10), 0);
    context.motion = &binding;
    context.motionPresent = true;
  }
  CheckedDriverReport motionReport() {
    CheckedDriverReport r{};
    checker_->function<CheckedDriverReportFn>("checkedDriverReport")(&r);
    return r;
  }
  std::vector<std::array<double, 6>> actuatorCommandsSent() {
    std::vector<std::array<double, 6>> out;
    const int n = checker_->function<CheckedDriverCountFn>("checkedDriverCommandCount")();
    auto get = checker_->function<CheckedDriverGetFn>("checkedDriverCommand");
    for (int i = 0; i < n; ++i) {
      std::array<double, 6> c{};
      get(i, c.data());
      out.push_back(c);
    }
    return out;
  }
  uint64_t motionSignalsHandled() { return checker_->function<CheckedDriverSignalsFn>("checkedDriverSignals")(); }
  bool waitForMotionSignals(uint64_t count) {
    return checker_->function<CheckedDriverWaitSignalsFn>("checkedDriverWaitSignals")(count, 5000) != 0;
  }
  std::array<double, 6> actuatorPositions() {
    std::array<double, 6> p{};
    binding.feedbackActuators(p.data());
    return p;
  }

  // Runs `f` while another thread moves the clock on in 10 ms steps (for the driver's
  // closeMotion, which waits until its loop has come to rest).
  // With `startWhen`, the clock stands still until that turns true.
  void withClockRunning(const std::function<void()>& f, std::function<bool()> startWhen = {}) {
    std::atomic<bool> stop{false};
    std::thread pump([&] {
      while (!stop && startWhen && !startWhen()) std::this_thread::yield();
      while (!stop) {
        clock.advanceMs(10);
        std::this_thread::yield();
      }
    });
    f();
    stop = true;
    pump.join();
  }

  // ---- frames as the shell runs them: draw, then the buttons, then the frame time

  void shellFrame(const ButtonStates& buttons, uint32_t frameMs = 16) {
    stack->update();
    display.present();
    if (menuPage* top = stack->topPage()) top->handleInput(buttons);
    clock.advanceMs(frameMs);
  }
  // Holds a button for `ms` (pressed in the first frame, held after), then releases it.
  void holdFor(int button, uint32_t ms, uint32_t frameMs = 16) {
    uint32_t elapsed = 0;
    ButtonStates b;
    b[button] = kButtonPressed;
    shellFrame(b, frameMs);
    elapsed += frameMs;
    b[button] = kButtonHeld;
    while (elapsed < ms) {
      shellFrame(b, frameMs);
      elapsed += frameMs;
    }
  }
  void release(int button) {
    ButtonStates b;
    b[button] = kButtonChanged;
    shellFrame(b);
  }
  void idle(int frames = 1) {
    for (int i = 0; i < frames; ++i) shellFrame(ButtonStates{});
  }
  void tap(int button) {
    ButtonStates b;
    b[button] = kButtonPressed;
    shellFrame(b);
    release(button);
  }

  // Saves the presented frame in the world's folder, and in KRV_TEST_FRAMES when that
  // names a folder (to look at it).
  void saveFrame(const std::string& name) {
    stack->update();
    display.present();
    ASSERT_TRUE(display.writePresentedPng(world.path(name + ".png")));
    if (const char* keep = std::getenv("KRV_TEST_FRAMES"); keep && *keep) {
      std::filesystem::create_directories(keep);
      display.writePresentedPng(std::string(keep) + "/" + name + ".png");
    }
  }

  coinTickTable coinTicks{};
  input::InputState board{};
  std::unique_ptr<inProcessInputServer> server;
  std::unique_ptr<input::InputClient> client;
  motion::MotionDriverBinding binding;

 private:
  std::unique_ptr<platform::Plugin> checker_;
  std::unique_ptr<platform::Plugin> boardControl_;
};

}  // namespace krv::console::testing
