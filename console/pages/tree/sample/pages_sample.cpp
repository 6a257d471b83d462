// Opens the operator console off screen a few times, as the shell would, and writes
// what the operator sees as PNG files into the folder given on the command line: the
// root page, the coin page, the clock page, each kind of error page and, where the
// game pages are built, the game lists, a game's option page and the statistics.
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
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/console_tree.h"
#include "platform/clock.h"
#ifdef KRV_SAMPLE_GAME_PAGES
#include "console/pages/games/game_pages.h"
#include "console/shell/game_catalogue.h"
#endif

using namespace krv;
using namespace krv::console;

namespace {

constexpr uint32_t kFriday1542 = 1700235720;  // Fri 17 Nov 2023 15:42 UTC

// Pages that other parts of the console provide; the sample shows where they go.
consolePageBuilder placeholder(std::string title) {
  // The title is captured by value because the builder runs later, inside buildConsoleTree, when
  // the argument of placeholder() is gone.
  return [title](menuStack& stack, consoleContext&) {
    menuPage* page = stack.create<menuPage>(title);
    page->add<menuItem_exitMenu>("Exit Menu");
    return page;
  };
}

// Plays the shell's part for one scene after another. The clock, the display and the settings
// store last through all scenes, while the context, the registry, the style and the stack are made
// anew in each. The drive callbacks act through press(), focus() and enter(), which need the stack
// that scene() has put in stack_.
class Sample {
 public:
  explicit Sample(std::string folder) : folder_(std::move(folder)) { display_.setOutputFolder(""); }

  // One console opening: `prepare` sets up the store and the shell's flags, the tree
  // is built, `drive` presses buttons, and the frame is written as <name>.png.
  bool scene(const std::string& name, const std::function<void(consoleContext&, consolePageRegistry&)>& prepare,
             const std::function<void(Sample&)>& drive = {}) {
    // Clock, error record and offset go back to a known state so that a scene does not inherit
    // them from the one before. This comes ahead of prepare, which may then set an error of its
    // own. A stored offset also keeps the clock page from opening on top of the root page.
    clock_.setSeconds(kFriday1542);
    setError(0, nullptr);
    writeDword(kRootKey, "ClockOffset", 0);
    // Context and registry are declared outside the inner block, so they are destroyed after the
    // stack whose pages refer to the context.
    consoleContext context;
    consolePageRegistry registry;
    prepare(context, registry);
    // The registry must be attached before buildConsoleTree, which asks it for the pages.
    context.pages = &registry;
    menuStyle style(&display_, folder_);
    {
      menuStack stack(style, clock_);
      stack_ = &stack;
      buildConsoleTree(stack, context);
      if (drive) drive(*this);
      // One more update without a button press, then the frame is presented, so a scene without a
      // drive gets a picture as well.
      stack.update();
      display_.present();
      stack_ = nullptr;
    }
    std::string path = folder_ + "/" + name + ".png";
    // The stack is gone by now; the picture comes from the frame the display has kept.
    if (!display_.writePresentedPng(path)) {
      std::fprintf(stderr, "console_pages_sample: cannot write \"%s\"\n", path.c_str());
      return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
  }

  void press(int button) {
    // A press takes two frames: one with the button pressed and one that carries just the change.
    // Without the second, two calls in a row would look like one button held down.
    ButtonStates b;
    b[button] = kButtonPressed;
    frame(b);
    b[button] = kButtonChanged;
    frame(b);
  }

  // Moves the focus of the top page to the item whose label starts with `label`
  // (Select presses), then optionally presses Set on it.
  void focus(const std::string& label) {
    menuPage* page = stack_->topPage();
    // One Select press per item is a full round of the page, so the search ends even when no label
    // matches. The search starts at the item that has the focus, and the label need only be a
    // prefix. A miss is reported on stderr but does not make the scene fail.
    for (int i = 0; page && i < page->itemCount(); ++i) {
      if (page->currentItem() && page->currentItem()->label().rfind(label, 0) == 0) return;
      press(kSelectButton);
    }
    std::fprintf(stderr, "console_pages_sample: no item \"%s\" on \"%s\"\n", label.c_str(),
                 page ? page->title().c_str() : "");
  }
  void enter(const std::string& label) {
    focus(label);
    press(kSetButton);
  }

 private:
  void frame(const ButtonStates& buttons) {
    // The top page is looked up again in each frame because the input of the last one may have
    // pushed or popped a page.
    if (menuPage* top = stack_->topPage()) top->handleInput(buttons);
    stack_->update();
    // The manual clock moves only when told to, so each frame adds its 16 ms here for anything
    // that is timed.
    clock_.advanceMs(16);
  }

  std::string folder_;
  platform::ManualClock clock_{kFriday1542};
  OffscreenDisplay display_;
  // Borrowed from scene(), and null again before the stack is destroyed.
  menuStack* stack_ = nullptr;
};

void allEntries(consolePageRegistry& registry) {
  // This entry needs its own label because the page is titled differently; the entries below pass
  // none and take the title of their page.
  registry.add(consoleEntry::gameOptions, placeholder("Game Selection"), "Game Options");
  registry.add(consoleEntry::statistics, placeholder("Statistics"));
  registry.add(consoleEntry::link, placeholder("Link Settings"));
  registry.add(consoleEntry::volume, placeholder("Volume Control"));
  registry.add(consoleEntry::inputDiagnostics, placeholder("Input Diagnostics"));
  registry.add(consoleEntry::motionDiagnostics, placeholder("Motion Diagnostics"));
  registry.add(consoleEntry::softwareUpgrade, placeholder("Software Upgrade"));
  registry.add(consoleEntry::debug, placeholder("Debug Options"));
}

#ifdef KRV_SAMPLE_GAME_PAGES
std::string appKey(const std::string& key) { return std::string(kAppsKey) + "\\" + key; }

// Writes a game in two places: its description under its application key, its play counters under
// the log key of the same name.
void sampleGame(const std::string& key, const std::string& name, int32_t priority, uint32_t games, uint32_t continues) {
  writeText(appKey(key).c_str(), "name", name);
  writeDword(appKey(key).c_str(), "launchPriority", uint32_t(priority));
  writeDword(appKey(key).c_str(), "installState", 0);
  const std::string log = std::string("Software\\Korvane\\Log\\") + key;
  writeDword(log.c_str(), "Games", games);
  writeDword(log.c_str(), "Continues", continues);
}

void sampleOption(const std::string& options, const std::string& name,
                  std::initializer_list<std::pair<const char*, std::string>> texts,
                  std::initializer_list<std::pair<const char*, uint32_t>> dwords = {}) {
  const std::string key = options + "\\" + name;
  // An empty value name is passed on as null, the key's unnamed value, which is where the options
  // below give their type, such as "int" or "enum".
  for (const auto& [value, text] : texts) writeText(key.c_str(), *value ? value : nullptr, text);
  for (const auto& [value, number] : dwords) writeDword(key.c_str(), value, number);
}

// Three games, one disabled; the first describes its own settings and has averages.
void sampleGames() {
  sampleGame("canyon", "Canyon Run", 10, 412, 97);
  sampleGame("harbour", "Harbour Patrol", 11, 188, 41);
  sampleGame("summit", "Summit Rally Championship Edition", 0, 23, 2);
  const std::string options = appKey("canyon") + "\\Options";
  // The list names three of the seven options written below. The scenes also visit "Car Setup" and
  // "Delete Replays", which are not on it.
  writeText(options.c_str(), nullptr, "Difficulty;Laps;Grip");
  sampleOption(options, "Difficulty", {{"", "enum"}, {"0", "Easy"}, {"1", "Normal"}, {"2", "Hard"}}, {{"default", 1}});
  sampleOption(options, "Laps", {{"", "int"}, {"name", "Laps per Race"}}, {{"min", 1}, {"max", 9}, {"default", 3}});
  sampleOption(options, "Grip", {{"", "float"}, {"name", "Tyre Grip"}, {"min", "0.5"}, {"max", "1.5"}, {"default", "1.0"}});
  // The scale is about 1/60, so the default of 180 reads as 3.0 min, a step of 30 is half a minute
  // and the limits are 1.0 and 10.0 min.
  sampleOption(options, "Time", {{"", "int"}, {"name", "Time Limit"}, {"format", "%0.1f min"}, {"scale", "0.0166667"}},
               {{"min", 60}, {"max", 600}, {"step", 30}, {"default", 180}});
  sampleOption(options, "Car", {{"", "menu"}, {"name", "Car Setup"}});
  // The options of a submenu sit one level deeper, under an Options key of the menu option itself.
  sampleOption(options + "\\Car\\Options", "Gears", {{"", "int"}}, {{"min", 4}, {"max", 6}, {"default", 5}});
  sampleOption(options, "Scores", {{"", "delRegKey"}, {"name", "Clear High Scores"},
                                   {"path", appKey("canyon") + "\\Scores"}});
  // The ".." leads out of the canyon folder to C:\Games\harbour, which the game-option-refused
  // scene needs to get its refusal.
  sampleOption(options, "Replays", {{"", "delPath"}, {"name", "Delete Replays"}, {"path", "C:\\Games\\canyon\\..\\harbour"}});
  const std::string log = "Software\\Korvane\\Log\\canyon";
  // The first element spells out std::pair so that the element type can be deduced; the bare
  // braces after it are then converted to that type.
  for (const auto& [name, value] : {std::pair{"AuditSamples", "40"}, {"AuditAverageGame", "214.5"},
                                    {"AuditAverageFirstCredit", "150.0"}, {"AuditAverageContinues", "1.4"},
                                    {"AuditContinueSamples", "12"}, {"AuditAverageSelect", "9.3"}})
    writeText(log.c_str(), name, value);
  writeDword((log + "\\Audits").c_str(), "Crashes", 3);
  writeText((log + "\\Audits").c_str(), "Best Lap", "1:02.54");
  writeDword(log.c_str(), "Resets", 1);
  const std::string cabinet = "Software\\Korvane\\Log";
  writeDword(cabinet.c_str(), "numCoin1", 1530);
  writeDword(cabinet.c_str(), "numCoin2", 212);
  // The total matches the two coin counters, 1530 + 212 = 1742; the service coins are not part of
  // it. Keep the sum right when changing a counter.
  writeDword(cabinet.c_str(), "totalCoins", 1742);
  writeDword(cabinet.c_str(), "serviceCoins", 18);
  writeDword(cabinet.c_str(), "Resets", 2);
}

// The games are written once and the scenes share the store, so what one scene changes is still
// there in the next. That is why statistics-cleared comes last, after the pictures that show the
// counters.
bool gamePageScenes(Sample& s) {
  sampleGames();
  auto gamePages = [](consoleContext& c, consolePageRegistry& r) {
    c.consoleRequested = true;
    registerGamePages(r);
  };
  // As gamePages, but with extended access, for the pictures of what a service user sees.
  auto serviceGamePages = [](consoleContext& c, consolePageRegistry& r) {
    c.consoleRequested = true;
    c.extendedAccess = true;
    registerGamePages(r);
  };
  bool ok = true;
  // With &= the scene runs even when an earlier one failed, which && would skip, so one bad
  // picture does not cost the others.
  ok &= s.scene("root-game-pages", gamePages);
  ok &= s.scene("game-options", gamePages, [](Sample& s) { s.enter("Game Options"); });
  ok &= s.scene("launcher-selection", gamePages, [](Sample& s) {
    s.enter("Game Options");
    s.enter("Launcher Selection");
    s.focus("Harbour Patrol");
  });
  ok &= s.scene("launcher-order", gamePages, [](Sample& s) {
    s.enter("Game Options");
    s.enter("Launcher Order");
    s.focus("Harbour Patrol");
    s.press(kSetButton);  // moves to the first place
  });
  ok &= s.scene("game-settings", gamePages, [](Sample& s) {
    s.enter("Game Options");
    s.enter("Game Settings");
  });
  ok &= s.scene("game-option-page", serviceGamePages, [](Sample& s) {
    s.enter("Game Options");
    s.enter("Game Settings");
    s.enter("Canyon Run");
    s.focus("Tyre Grip");
    s.press(kSetButton);
  });
  ok &= s.scene("game-option-refused", gamePages, [](Sample& s) {
    s.enter("Game Options");
    s.enter("Game Settings");
    s.enter("Canyon Run");
    s.focus("Delete Replays");
    s.press(kSetButton);
    s.press(kSetButton);  // the path leads into another game's folder: "Failed"
  });
  ok &= s.scene("game-option-submenu", gamePages, [](Sample& s) {
    s.enter("Game Options");
    s.enter("Game Settings");
    s.enter("Canyon Run");
    s.enter("Car Setup");
  });
  ok &= s.scene("statistics", serviceGamePages, [](Sample& s) { s.enter("Statistics"); });
  ok &= s.scene("game-statistics", gamePages, [](Sample& s) {
    s.enter("Statistics");
    s.enter("Next Page");
    s.focus("Canyon Run");
  });
  ok &= s.scene("game-stats-page", serviceGamePages, [](Sample& s) {
    s.enter("Statistics");
    s.enter("Next Page");
    s.enter("Canyon Run");
  });
  ok &= s.scene("statistics-cleared", gamePages, [](Sample& s) {
    s.enter("Statistics");
    s.enter("Next Page");
    s.enter("Harbour Patrol");
    // Clear Statistics gets two Set presses, one from enter() and one from the line below.
    s.enter("Clear Statistics");
    s.press(kSetButton);
  });
  return ok;
}
#endif

}  // namespace

// Returns 2 for a wrong command line, 1 when the folder or a picture could not be written, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  std::error_code ec;
  // The error_code form reports failure without throwing, and a folder that already exists is no
  // error.
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "console_pages_sample: cannot create \"%s\": %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  // This has to happen before the first settings call below, so that the sample's values go to its
  // own file. A value already in the environment is left alone.
  if (!std::getenv("KRV_SETTINGS")) setenv("KRV_SETTINGS", (out + "/sample-settings.db").c_str(), 1);
  // Scenes do not reset these settings, so they hold for the whole run unless a line between two
  // scenes changes them.
  writeText(kRootKey, "version", "1.25");
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "CoinsPerPlay", 4);
  writeDword(kRootKey, "CoinsPerContinue", 0);
  writeDword(kRootKey, "CoinType", 0);
  writeDword(kRootKey, "ResetHour", 4);

  Sample s(out);
  bool ok = true;
  auto nothing = [](consoleContext&, consolePageRegistry&) {};
  // With an empty registry the root page has just its own entries: Coin Options, Clock Settings
  // and Exit to Game.
  ok &= s.scene("root", nothing);
  ok &= s.scene("root-all-entries", [](consoleContext& c, consolePageRegistry& r) {
    allEntries(r);
    c.motionPresent = true;
    c.developer = true;
  });
  ok &= s.scene("coin", nothing, [](Sample& s) {
    s.press(kSetButton);  // Coin Options
    s.press(kSelectButton);
    s.press(kSelectButton);  // Coins per Continue
  });
  // A price stored by hand above the page's limit: shown as the input server charges it.
  writeDword(kRootKey, "CoinsPerPlay", 50);
  ok &= s.scene("coin-out-of-range", nothing, [](Sample& s) {
    s.press(kSetButton);  // Coin Options
    s.press(kSelectButton);  // Coins per Play
  });
  // The price is put back by hand, since scene() does not restore it.
  writeDword(kRootKey, "CoinsPerPlay", 4);
  ok &= s.scene("clock-hour", [](consoleContext& c, consolePageRegistry&) { c.extendedAccess = true; },
                [](Sample& s) {
                  // No other pages are registered here, so Clock Settings is the second entry, one
                  // Select press away.
                  s.press(kSelectButton);
                  s.press(kSetButton);  // Clock Settings
                  s.press(kSelectButton);  // Hour
                  s.press(kSetButton);
                });
  ok &= s.scene("clock-maintenance", [](consoleContext& c, consolePageRegistry&) { c.extendedAccess = true; },
                [](Sample& s) {
                  s.press(kSelectButton);
                  s.press(kSetButton);
                  // Day has the focus first, so three presses pass Hour and Minute and reach Daily
                  // Maintenance, an item that needs the extended access set above.
                  for (int i = 0; i < 3; ++i) s.press(kSelectButton);  // Daily Maintenance
                });
  ok &= s.scene("error", [](consoleContext&, consolePageRegistry&) {
    // Set in prepare, after scene() has cleared the record and before the tree is built, which is
    // when the record is looked at.
    setError(kErrorFlagError, "Link conflict detected.\n\nPlease change your cabinet ID\nin the \"Link Settings\" page.");
  });
  ok &= s.scene("error-console-requested", [](consoleContext& c, consolePageRegistry&) {
    // With the console already requested, the page offers any button to go on instead of asking
    // for Test.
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
#ifdef KRV_SAMPLE_GAME_PAGES
  ok &= gamePageScenes(s);
#endif
  return ok ? 0 : 1;
}
