// A cabinet for one run of the shell in the test process: its own settings file and
// install root, the real input server with the scripted test driver on a private bus,
// the null motion driver, a manual clock that only moves with the frames and waits of
// the run, and an off-screen window whose events the test scripts frame by frame.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "console/display/offscreen_display.h"
#include "console/shell/console_shell.h"
#include "input/client/input_client.h"
#include "input/server/tests/bus_world.h"
#include "platform/clock.h"

namespace krv::console::testing {

// A window that draws off screen. Every presented frame moves the manual clock on by
// the frame time and then runs the test's frame hook (which may queue events, change
// the board, save the frame).
class scriptedWindow final : public consoleWindow {
 public:
  scriptedWindow(platform::ManualClock& clock, std::function<void(scriptedWindow&)> hook)
      : clock_(clock), hook_(std::move(hook)) {}

  Display& display() override { return display_; }
  void present() override {
    display_.present();
    ++frames_;
    clock_.advanceMs(frameMs);
    for (const windowEvent& e : later_) events_.push_back(e);
    later_.clear();
    if (frames_ == maxFrames) {
      ADD_FAILURE() << "the run did not end within " << maxFrames << " frames";
      quit();
    }
    if (hook_) hook_(*this);
  }
  bool nextEvent(windowEvent& event) override {
    if (events_.empty()) return false;
    event = events_.front();
    events_.pop_front();
    return true;
  }
  void waitForEvent(uint32_t timeoutMs) override {
    clock_.advanceMs(timeoutMs);
    ++hiddenWaits_;
    if (hook_) hook_(*this);
  }
  bool visible() const override { return visible_; }

  void key(consoleKey k, bool down, bool repeat = false) {
    windowEvent e{down ? windowEvent::Kind::kKeyDown : windowEvent::Kind::kKeyUp};
    e.key = k;
    e.repeat = repeat;
    events_.push_back(e);
  }
  // A key pressed for one frame: down in the next frame, up in the one after.
  void tap(consoleKey k) {
    key(k, true);
    windowEvent up{windowEvent::Kind::kKeyUp};
    up.key = k;
    later_.push_back(up);
  }
  void quit() { events_.push_back(windowEvent{windowEvent::Kind::kQuit}); }
  void setVisible(bool v) {
    visible_ = v;
    windowEvent e{windowEvent::Kind::kVisibility};
    e.visible = v;
    events_.push_back(e);
  }

  int frames() const { return frames_; }
  int hiddenWaits() const { return hiddenWaits_; }
  OffscreenDisplay& offscreen() { return display_; }

  uint32_t frameMs = 16;
  int maxFrames = 20000;

 private:
  platform::ManualClock& clock_;
  std::function<void(scriptedWindow&)> hook_;
  OffscreenDisplay display_;
  std::deque<windowEvent> events_;
  std::deque<windowEvent> later_;
  bool visible_ = true;
  int frames_ = 0;
  int hiddenWaits_ = 0;
};

class testShellSystem final : public shellSystem {
 public:
  platform::Clock& clock() override { return manual; }
  void sleepMs(uint32_t ms) override {
    sleeps.push_back(ms);
    manual.advanceMs(ms);
    if (onSleep) onSleep(ms);
  }
  bool failSafeBoot() override { return failSafe; }
  bool forceReboot() override {
    ++reboots;
    return rebootComes;
  }
  std::unique_ptr<consoleWindow> openWindow(const windowMode& mode) override {
    modes.push_back(mode);
    auto w = std::make_unique<scriptedWindow>(manual, [this](scriptedWindow& win) {
      ++hookCalls;
      if (onFrame) onFrame(win);
    });
    window = w.get();
    return w;
  }
  std::string mountTable() override { return mounts; }

  platform::ManualClock manual{1'700'000'000u, 5000u};
  bool failSafe = false;
  int reboots = 0;
  bool rebootComes = true;  // forceReboot: a restart command exists and ran
  std::vector<uint32_t> sleeps;
  std::vector<windowMode> modes;
  scriptedWindow* window = nullptr;  // the last window opened (gone once the run closed it)
  std::function<void(scriptedWindow&)> onFrame;
  std::function<void(uint32_t ms)> onSleep;  // after each of the run's waits
  int hookCalls = 0;  // frames presented and hidden waits, in every window
  std::string mounts = "/nonexistent-mount-table";
};

// Where the recording motion driver writes its calls, for the tests that use it: a file
// in the world's folder, named before main (the environment never changes once threads
// run).
inline const std::string kMotionRecordFile =
    testkit::setTestEnvironment("KRV_MOTION_RECORD_FILE", testkit::testWorldPath("motion.calls"));

// The cabinet around the run. Write the settings the run reads, then call startBus()
// (activated servers inherit the environment of that moment), then run().
class ShellWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    cab = std::make_unique<input::testing::BusWorld>();
    // The link works without a network: no interface matches, so no datagram leaves.
    writeText(kRootKey, "KrvNetInterface", "0.0.0.0");
    // A motion platform with the null driver under a name of its own (the shell takes
    // "mdi_none" for a cabinet without one).
    std::filesystem::create_symlink(testkit::buildLibDir() + "/mdi_none.so", world().root() + "/lib/mdi_test.so");
    writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_test.dll");
    writeDword(kRootKey, "ClockOffset", 0);  // the clock page does not come first
    system.mounts = world().path("mounts");
  }
  void TearDown() override {
    shell.reset();
    client.reset();
    cab.reset();
  }

  testkit::TestWorld& world() { return cab->world(); }

  void addGame(const std::string& key, int32_t priority = 1) {
    const std::string k = std::string(kAppsKey) + "\\" + key;
    writeText(k.c_str(), "name", "Game " + key);
    writeText(k.c_str(), "launchGame", "C:\\Games\\" + key + "\\" + key + ".exe");
    writeDword(k.c_str(), "launchPriority", uint32_t(priority));
  }

  // Sets the board's operator switches (TEST = 0, SERVICE = 1, VOLUME UP = 2, VOLUME
  // DOWN = 3) and waits until the input server reads them, so the shell's next poll
  // sees the change.
  void opSwitches(std::initializer_list<int> down) {
    uint32_t expected = 0;
    cab->setBoard([&](input::InputState& s) {
      for (int i = 0; i < 4; ++i) s.opSwitch[i] = 0;
      for (int i : down) s.opSwitch[i] = 1;
    });
    for (int i : down) expected |= 1u << (20 + i);
    waitForButtons(0xF00000u, expected);
  }
  void playerButtons(std::initializer_list<int> down) {
    uint32_t expected = 0;
    cab->setBoard([&](input::InputState& s) {
      for (int i = 0; i < 16; ++i) s.button[i] = 0;
      for (int i : down) s.button[i] = 1;
    });
    for (int i : down) expected |= 1u << i;
    waitForButtons(0xFFFFu, expected);
  }
  void waitForButtons(uint32_t mask, uint32_t expected) {
    if (!client) client = std::make_unique<input::InputClient>();
    EXPECT_TRUE(input::testing::eventually([&] { return (client->GetJoyInfo().buttons & mask) == expected; }))
        << "the input server did not see the buttons";
  }

  int run() {
    shell = std::make_unique<consoleShell>(system, parts);
    return shell->run();
  }

  // Saves the presented frame as <name>.png in the world's folder, and also in
  // KRV_TEST_FRAMES when that names a folder (to look at them).
  void saveFrame(scriptedWindow& w, const std::string& name) {
    ASSERT_TRUE(w.offscreen().writePresentedPng(world().path(name + ".png")));
    if (const char* keep = std::getenv("KRV_TEST_FRAMES"); keep && *keep) {
      std::filesystem::create_directories(keep);
      w.offscreen().writePresentedPng(std::string(keep) + "/" + name + ".png");
    }
  }

  std::unique_ptr<input::testing::BusWorld> cab;
  testShellSystem system;
  shellParts parts;
  std::unique_ptr<consoleShell> shell;
  std::unique_ptr<input::InputClient> client;  // the test's own view of the input server
  const std::string motionRecord = kMotionRecordFile;
};

}  // namespace krv::console::testing
