// The diagnostics pages in whole runs of the console shell, wired as opconsole wires
// them: the root entries, F1's system setup page and the force-feedback wheel (a fake
// device), with the real input server on a private bus.
#include <gtest/gtest.h>

#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/pages/diagnostics/diagnostic_pages.h"
#include "console/pages/diagnostics/joystick_page.h"
#include "console/shell/tests/shell_world.h"
#include "console/wheel/force_feedback_wheel.h"
#include "console/wheel/tests/fake_wheel_device.h"

namespace krv::console::testing {
namespace {

constexpr uint32_t kNow = 1'700'000'000u;

// Adds the diagnostics pages and a fake wheel to the shell's parts before a run; each test then
// scripts the keys frame by frame through system.onFrame.
class DiagnosticsShell : public ShellWorld {
 protected:
  void SetUp() override {
    ShellWorld::SetUp();
    addGame("race");
    registerDiagnosticPages(parts.pages, &wheel);
    parts.systemSetupPage = buildSystemSetupPage;
    // The boot question is a callback because the shell doesn't exist yet at set-up; until it
    // does, the answer is false.
    attachWheel(wheel, [this] { return shell && shell->bootRun(); }, parts.startWheel, parts.wheelFrame, parts.stopWheel);
  }
  // Gives a marker text when there is no page stack, so a frame callback can ask at any point of
  // the run.
  std::string top() const { return shell->stack() ? shell->stack()->topPage()->title() : "<no console>"; }
  std::vector<std::string> rootLabels() const {
    std::vector<std::string> l;
    menuPage* root = shell->stack()->topPage();
    for (int i = 0; i < root->itemCount(); ++i) l.push_back(root->item(i)->label());
    return l;
  }

  std::shared_ptr<fakeWheelState> wheelState = std::make_shared<fakeWheelState>(system.manual);
  // Declared after wheelState because members are initialised in that order and the factory takes
  // the state. The empty sleep keeps wheel waits from costing real time.
  forceFeedbackWheel wheel{fakeWheelFactory(wheelState), system.manual, [](uint32_t) {}};
};

TEST_F(DiagnosticsShell, F1OpensSystemSetupAndAChangedControllerTypeEndsTheRunForARestart) {
  wheelState->search = wheelSearch::none;  // no wheel: the controller type stays as set
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    // Keys go in on odd frames, so each has a full frame to take effect before the next step looks
    // at the result.
    switch (frame) {
      case 1: w.tap(consoleKey::kF1); break;
      case 3:
        EXPECT_EQ(top(), "System Setup");
        w.tap(consoleKey::kDown);  // Controller Type
        break;
      case 5: w.tap(consoleKey::kRight); break;
      case 7:
        EXPECT_EQ(shell->context().controlType, 1u) << "the shell's buttons follow the new type";
        saveFrame(w, "shell-system-setup");
        w.tap(consoleKey::kUp);  // Exit Menu
        break;
      // With the restart queued by the changed type, Exit Menu ends the console itself. Frame 40
      // is only a way out if it doesn't, and the check on `frame` after the run tells the two
      // apart.
      case 9: w.tap(consoleKey::kRight); break;
      case 40: w.quit(); break;
    }
  };
  EXPECT_EQ(run(), kExitNothingToStart);
  EXPECT_LT(frame, 40);
  // The fallback 9 isn't a valid type, so a missing setting can't pass for a stored one.
  EXPECT_EQ(readDword(kRootKey, "ControlType", 9), 1u);
  EXPECT_EQ(readText(kRunOnceKey, "KrvKill", ""), "C:\\Korvane\\KrvKill.exe");
}

TEST_F(DiagnosticsShell, InputDiagnosticsShowsTheCabinetsControlsAndHoldingTestLeavesIt) {
  wheelState->search = wheelSearch::none;
  client = std::make_unique<input::InputClient>();
  int frame = 0, enteredAt = 0, leftAt = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (frame == 1) {
      std::vector<std::string> labels = rootLabels();
      EXPECT_NE(std::find(labels.begin(), labels.end(), "Input Diagnostics"), labels.end());
      EXPECT_NE(std::find(labels.begin(), labels.end(), "Motion Diagnostics"), labels.end()) << "a platform is fitted";
    }
    // Steps down until the label matches, so the test doesn't depend on the order of the root
    // entries. Tapping on every second frame lets the selection move before it is read again.
    if (!enteredAt && top() == "Operator Console" && frame % 2 == 1) {
      if (shell->stack()->topPage()->currentItem()->label() == "Input Diagnostics") w.tap(consoleKey::kRight);
      else w.tap(consoleKey::kDown);
      return;
    }
    if (!enteredAt && top() == "Input Diagnostics") {
      enteredAt = frame;
      // Every switch of a flight stick is also a menu button: the stick moves instead.
      cab->setBoard([](input::InputState& s) { s.axis[0] = 240; });
      // The new position reaches the client through the server and the bus, so wait for it here.
      // No frame passes meanwhile, and the hold starts only afterwards.
      EXPECT_TRUE(input::testing::eventually([&] { return client && client->GetJoyInfo().x == 240; }));
      w.key(consoleKey::kDown, true);  // held from here on
    }
    // 40 frames of 16 ms are 640 ms, well short of the 2.5 s hold, so the page must still be open.
    if (enteredAt && !leftAt && frame == enteredAt + 40) {
      auto* page = dynamic_cast<joystickPage*>(shell->stack()->topPage());
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->selectLegendText(), "Keep SELECT pressed to exit...");
      EXPECT_GT(page->axisValue(0), 200) << "the stick's position from the input server";
      saveFrame(w, "shell-input-diagnostics");
    }
    if (enteredAt && !leftAt && top() == "Operator Console") {
      leftAt = frame;
      w.key(consoleKey::kDown, false);
      w.quit();
    }
    // Ends the run if the page is never reached or never left; the assertions after the run then
    // fail.
    if (frame > 2000) w.quit();
  };
  run();
  ASSERT_GT(enteredAt, 0);
  ASSERT_GT(leftAt, 0);
  // 2.5 s of 16 ms frames with the key held.
  EXPECT_GE(leftAt - enteredAt, 2500 / 16 - 1);
  // 2500 / 16 is 156 in whole numbers, so 155 to 159 frames pass, which leaves room for the frames
  // in which the key is noticed and the page closes.
  EXPECT_LE(leftAt - enteredAt, 2500 / 16 + 3);
}

TEST_F(DiagnosticsShell, TheWheelShakesOnTheFirstRunAfterAResetThenHoldsOnItsSpring) {
  writeDword(kRootKey, "ShellState", kShellBootRun);
  // A reset 10 s before kNow, together with the boot-run state, makes this the first run after a
  // reset.
  writeDword(kRootKey, "ResetTime", kNow - 10);
  writeDword(kRootKey, "RunOpCons", 0x1);
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    ++frame;
    if (!wheelState->springStarts.empty() || frame > 1000) w.quit();
  };
  run();
  EXPECT_EQ(readDword(kRootKey, "InputInitFlags", 9), 1u);
  EXPECT_EQ(readDword(kRootKey, "ControlType", 9), 1u) << "a started wheel makes a flight-stick cabinet a driving one";
  std::vector<int32_t> magnitudes;
  for (const auto& f : wheelState->forcesSeen()) magnitudes.push_back(f.second);
  // The forces must come in this order, and the closing 0 shows that the last push was ended.
  EXPECT_EQ(magnitudes, (std::vector<int32_t>{2000, 4000, -2000, -4000, 0}));
  // An assertion that stops the test, because the element is indexed below.
  ASSERT_EQ(wheelState->springStarts.size(), 1u);
  const auto forces = wheelState->forcesSeen();
  EXPECT_GE(wheelState->springStarts[0] - forces.front().first, 5000u);
  EXPECT_LT(wheelState->springStarts[0] - forces.front().first, 5000u + 16u) << "the first frame at or after 5 s";
  EXPECT_EQ(wheelState->devicesAlive, 0) << "released when the run ended";
}

TEST_F(DiagnosticsShell, WithoutAResetTheWheelOnlyHoldsOnItsSpring) {
  writeDword(kRootKey, "RunOpCons", 0x1);
  writeDword(kRootKey, "InputInitFlags", 1);  // left from an earlier boot: this run is not one
  int frame = 0;
  system.onFrame = [&](scriptedWindow& w) {
    // 400 frames of 16 ms are 6.4 s, longer than the 5 s between first force and spring in a boot
    // run, so a shake would have had time to show.
    if (++frame == 400) w.quit();
  };
  run();
  EXPECT_EQ(wheelState->springStarts.size(), 1u);
  EXPECT_TRUE(wheelState->forcesSeen().empty());
  EXPECT_EQ(wheelState->devicesAlive, 0);
}

}  // namespace
}  // namespace krv::console::testing
