// Opens the operator console off screen a few times, as the shell would, and writes
// what the operator sees as PNG files into the folder given on the command line: the
// root page, the coin page, the clock page and each kind of error page.
//
//   console_pages_sample <output folder>
//
// Settings go to <output folder>/sample-settings.db unless KRV_SETTINGS is set.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/error_record.h"
#include "common/settings.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/console_context.h"
#include "console/pages/console_tree.h"
#include "platform/clock.h"

using namespace krv;
using namespace krv::console;

namespace {

constexpr uint32_t kFriday1542 = 1700235720;  // Fri 17 Nov 2023 15:42 UTC

// Pages that other parts of the console provide; the sample shows where they go.
consolePageBuilder placeholder(std::string title) {
  // The title is captured by value because the builder is called after placeholder() has returned,
  // when a reference to its parameter would dangle.
  return [title](menuStack& stack, consoleContext&) {
    menuPage* page = stack.create<menuPage>(title);
    page->add<menuItem_exitMenu>("Exit Menu");
    return page;
  };
}

// Keeps what outlasts one scene: the folder, the clock and the display. stack_ points to the
// running scene's own stack and is null outside it, so press() may be called from `drive` but not
// between scenes.
class Sample {
 public:
  explicit Sample(std::string folder) : folder_(std::move(folder)) { display_.setOutputFolder(""); }

  // One console opening: `prepare` sets up the store and the shell's flags, the tree
  // is built, `drive` presses buttons, and the frame is written as <name>.png.
  bool scene(const std::string& name, const std::function<void(consoleContext&, consolePageRegistry&)>& prepare,
             const std::function<void(Sample&)>& drive = {}) {
    // State left by the scene before is reset here: its button frames moved the clock on, and it
    // may have set an error. This has to come before `prepare`, or the error that `prepare` sets
    // for an error scene would be wiped.
    clock_.setSeconds(kFriday1542);
    setError(0, nullptr);
    writeDword(kRootKey, "ClockOffset", 0);
    // The context and the registry are declared before the stack, so they outlive the pages built
    // from them.
    consoleContext context;
    consolePageRegistry registry;
    prepare(context, registry);
    context.pages = &registry;
    menuStyle style(&display_, folder_);
    {
      menuStack stack(style, clock_);
      stack_ = &stack;
      buildConsoleTree(stack, context);
      if (drive) drive(*this);
      // A scene without `drive` gets its one update here; the others get a last one after their
      // presses.
      stack.update();
      display_.present();
      // Cleared before the stack is destroyed at the closing brace. The image is written after
      // that, from the frame already presented.
      stack_ = nullptr;
    }
    std::string path = folder_ + "/" + name + ".png";
    if (!display_.writePresentedPng(path)) {
      std::fprintf(stderr, "console_pages_sample: cannot write \"%s\"\n", path.c_str());
      return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
  }

  // One press takes two frames, 32 ms of the manual clock: the button reads kButtonPressed in the
  // first and kButtonChanged in the second.
  void press(int button) {
    ButtonStates b;
    b[button] = kButtonPressed;
    frame(b);
    b[button] = kButtonChanged;
    frame(b);
  }

 private:
  void frame(const ButtonStates& buttons) {
    // The top page is looked up anew in each frame, since the frame before may have opened or
    // closed one; with no page left the input is dropped.
    if (menuPage* top = stack_->topPage()) top->handleInput(buttons);
    stack_->update();
    clock_.advanceMs(16);
  }

  std::string folder_;
  platform::ManualClock clock_{kFriday1542};
  OffscreenDisplay display_;
  menuStack* stack_ = nullptr;
};

void allEntries(consolePageRegistry& registry) {
  registry.add(consoleEntry::gameOptions, placeholder("Game Selection"), "Game Options");
  registry.add(consoleEntry::statistics, placeholder("Statistics"));
  registry.add(consoleEntry::link, placeholder("Link Settings"));
  registry.add(consoleEntry::volume, placeholder("Volume Control"));
  registry.add(consoleEntry::inputDiagnostics, placeholder("Input Diagnostics"));
  registry.add(consoleEntry::motionDiagnostics, placeholder("Motion Diagnostics"));
  registry.add(consoleEntry::softwareUpgrade, placeholder("Software Upgrade"));
  registry.add(consoleEntry::debug, placeholder("Debug Options"));
}

}  // namespace

// Exit status: 2 for a wrong number of arguments, 1 when the folder or an image cannot be written,
// 0 when each scene was saved.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  std::error_code ec;
  // A folder that already exists is no error, so the program can be run again on the same one.
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "console_pages_sample: cannot create \"%s\": %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  // Must come before the first settings call below, so that the writes go to the sample's own
  // file. When KRV_SETTINGS is already set, they go to the store it names.
  if (!std::getenv("KRV_SETTINGS")) setenv("KRV_SETTINGS", (out + "/sample-settings.db").c_str(), 1);
  // Written on each run, so the pages start from the same figures even when the settings file is
  // left from an earlier run.
  writeText(kRootKey, "version", "1.25");
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "CoinsPerPlay", 4);
  writeDword(kRootKey, "CoinsPerContinue", 0);
  writeDword(kRootKey, "CoinType", 0);
  writeDword(kRootKey, "ResetHour", 4);

  Sample s(out);
  // `ok &= scene(...)` runs the scene whatever `ok` holds, so one image that fails does not stop
  // the rest; `ok = ok && ...` would skip them.
  bool ok = true;
  auto nothing = [](consoleContext&, consolePageRegistry&) {};
  ok &= s.scene("root", nothing);
  ok &= s.scene("root-all-entries", [](consoleContext& c, consolePageRegistry& r) {
    allEntries(r);
    c.motionPresent = true;
    c.developer = true;
  });
  // The presses count rows from where the focus starts, so a row added above the target changes
  // what the image shows without any error.
  ok &= s.scene("coin", nothing, [](Sample& s) {
    s.press(kSetButton);  // Coin Options
    s.press(kSelectButton);
    s.press(kSelectButton);  // Coins per Continue
  });
  ok &= s.scene("clock-hour", [](consoleContext& c, consolePageRegistry&) { c.extendedAccess = true; },
                [](Sample& s) {
                  s.press(kSelectButton);
                  s.press(kSetButton);  // Clock Settings
                  s.press(kSelectButton);  // Hour
                  s.press(kSetButton);
                });
  ok &= s.scene("clock-maintenance", [](consoleContext& c, consolePageRegistry&) { c.extendedAccess = true; },
                [](Sample& s) {
                  s.press(kSelectButton);
                  s.press(kSetButton);
                  for (int i = 0; i < 3; ++i) s.press(kSelectButton);  // Daily Maintenance
                });
  ok &= s.scene("error", [](consoleContext&, consolePageRegistry&) {
    setError(kErrorFlagError, "Link conflict detected.\n\nPlease change your cabinet ID\nin the \"Link Settings\" page.");
  });
  ok &= s.scene("error-console-requested", [](consoleContext& c, consolePageRegistry&) {
    c.consoleRequested = true;
    setError(kErrorFlagError,
             "Software Upgrade failure.\n\nThe upgrade process was interrupted.\nPlease re-insert your CD and try again.");
  });
  ok &= s.scene("notice", [](consoleContext&, consolePageRegistry&) {
    setError(kErrorFlagNotice,
             "Motor and Potentiometer Calibration is overdue.\n\nIt has been 46 days since the last calibration.\n\n"
             "Please perform the Motor and Potentiometer\nCalibration procedure found in the\nKrvMo Operator Manual.\n");
  });
  ok &= s.scene("notice-console-requested", [](consoleContext& c, consolePageRegistry&) {
    c.consoleRequested = true;
    setError(35, "The input server lost its joystick calibration.");
  });
  ok &= s.scene("warning", [](consoleContext&, consolePageRegistry&) {
    setError(kErrorFlagWarning, "Coin mechanism #2 reports a jam.\n\nPlease clear it.");
  });
  return ok ? 0 : 1;
}
