// "System Setup": the controller type, the drivers offered from the library folder and
// what is stored for them, the server stop queued once, and how "Exit Menu" ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/menu/action_items.h"
#include "console/pages/diagnostics/diagnostic_pages.h"
#include "console/pages/diagnostics/system_setup_page.h"
#include "console/pages/tree/tests/pages_world.h"
#include "platform/paths.h"

namespace krv::console::testing {
namespace {

namespace fs = std::filesystem;

// Each test prepares the store and the library folder first and calls openSetup last, because what
// the rows show is checked straight after opening. Only the trigger test changes the store's
// behaviour later, between opening and the first press.
class SystemSetupTest : public PagesWorld {
 protected:
  void SetUp() override {
    PagesWorld::SetUp();
    writeText(kRootKey, "RootPath", world.root());
    writeDword(kRootKey, "ClockOffset", 0);
    lib = world.root() + "/lib";
    fs::create_directories(lib);
  }
  void addFile(const std::string& name) { std::ofstream(lib + "/" + name) << "x"; }
  // The console with the setup page opened over its root page, as F1 does.
  void openSetup() {
    build();
    // The cast is unchecked, so the builder has to return a systemSetupPage. The tests need the
    // concrete type for restartQueued().
    setup = static_cast<systemSetupPage*>(buildSystemSetupPage(*stack, context));
    stack->pushPage(setup);
  }
  // Gives null when the row is missing or is not a driverItem, and the tests dereference the
  // result without checking.
  driverItem* driver(const std::string& label) { return dynamic_cast<driverItem*>(item(setup, label)); }
  // The fallback text tells a missing entry from one stored empty.
  std::string runOnce(const char* name) { return readText(kRunOnceKey, name, "<absent>"); }

  std::string lib;
  // A plain pointer, null until openSetup and replaced by each call, as in the loop over stored
  // driver paths.
  systemSetupPage* setup = nullptr;
};

TEST_F(SystemSetupTest, RowsInOrderAndAMissingControlTypeShowsTheFirstChoice) {
  openSetup();
  std::vector<std::string> labels;
  for (int i = 0; i < setup->itemCount(); ++i) labels.push_back(setup->item(i)->label());
  EXPECT_EQ(labels, (std::vector<std::string>{"Exit Menu", "Controller Type", "Input Driver", "Motion Driver",
                                              "Motion Base Type"}));
  EXPECT_EQ(item(setup, "Controller Type")->valueText(), "Flightstick, Throttle");
  EXPECT_EQ(setup->title(), "System Setup");
}

// Covers one whole visit: the first change stores the type and queues the stop, the second only
// stores, and Exit Menu then ends the console instead of going back a page.
TEST_F(SystemSetupTest, ChangingTheControllerTypeTwiceQueuesTheServerStopOnceAndExitEndsTheConsoleWithOne) {
  openSetup();
  focus("Controller Type");
  press(kSetButton);
  EXPECT_EQ(item(setup, "Controller Type")->valueText(), "Driving Wheel, Pedals");
  drawRecorded();
  EXPECT_EQ(inkInRowsFrom(640 - kValueRightMargin), -1) << "the value fits the screen";
  // The default 9 is none of the values expected here, so a value that was not stored cannot pass
  // for the new type.
  EXPECT_EQ(readDword(kRootKey, "ControlType", 9), 1u);
  EXPECT_EQ(context.controlType, 1u) << "the shell's control type follows at once";
  EXPECT_EQ(runOnce("KrvKill"), "C:\\Korvane\\KrvKill.exe");
  // Removing the entry by hand makes a second queueing visible: if the next change wrote it again,
  // the lookup below would find the path instead of the fallback.
  deleteSetting(kRunOnceKey, "KrvKill");
  press(kSetButton);
  EXPECT_EQ(item(setup, "Controller Type")->valueText(), "Gun Turret Platform");
  EXPECT_EQ(context.controlType, 2u);
  EXPECT_EQ(runOnce("KrvKill"), "<absent>") << "queued once per page";
  focus("Exit Menu");
  press(kSetButton);
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
  EXPECT_EQ(stack->topPage(), setup) << "the console ends from here";
}

// The base type is stored like the other settings but needs no server stop, so Exit Menu returns
// to the root page and the console keeps running.
TEST_F(SystemSetupTest, ChangingOnlyTheBaseTypeQueuesNothingAndExitLeavesThePage) {
  writeDword(kRootKey, "MotionType", 2);
  openSetup();
  EXPECT_EQ(item(setup, "Motion Base Type")->valueText(), "B");
  focus("Motion Base Type");
  press(kSetButton);
  EXPECT_EQ(readDword(kRootKey, "MotionType", 0), 3u);
  EXPECT_FALSE(setup->restartQueued());
  EXPECT_EQ(runOnce("KrvKill"), "<absent>");
  focus("Exit Menu");
  press(kSetButton);
  EXPECT_EQ(stack->result(), kConsoleRunning);
  EXPECT_EQ(stack->topPage(), tree.root);
}

// The folder holds only mdi_none.so, yet two drivers are offered: motionDrv.dll heads the motion
// list without a file of its own. A step down from the second entry therefore lands on it, and the
// full cabinet path is stored, not the bare name shown in the row.
TEST_F(SystemSetupTest, TheNullMotionDriverIsShownAndSteppingToTheBoardDriverStoresItsCabinetPath) {
  addFile("mdi_none.so");
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
  openSetup();
  EXPECT_EQ(driver("Motion Driver")->files(), (std::vector<std::string>{"motionDrv.dll", "mdi_none.dll"}));
  EXPECT_EQ(item(setup, "Motion Driver")->valueText(), "mdi_none.dll");
  focus("Motion Driver");
  press(kDecreaseButton);
  EXPECT_EQ(item(setup, "Motion Driver")->valueText(), "motionDrv.dll");
  EXPECT_EQ(readText(kRootKey, "MotionDrv", ""), "C:\\Korvane\\motionDrv.dll");
  EXPECT_TRUE(setup->restartQueued());
  EXPECT_EQ(runOnce("KrvKill"), "C:\\Korvane\\KrvKill.exe");
}

// The stored path may be a cabinet path, a path of this system or a bare name, in either letter
// case. Only the library name without folder and extension decides which entry is current.
TEST_F(SystemSetupTest, CurrentDriverIsFoundByItsLibraryNameInEitherForm) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {{"C:\\Korvane\\in_serial.dll", "in_serial.dll"},
               {"C:\\KORVANE\\IN_SERIAL.DLL", "in_serial.dll"},
               {"/opt/korvane/lib/in_usbio.so", "in_usbio.dll"},
               {"in_usbio", "in_usbio.dll"},
               {"C:\\Korvane\\in_gone.dll", "in_hidcard.dll"},  // not offered: the first entry, nothing written
               {"", "in_hidcard.dll"}};
  // Created out of alphabetical order on purpose to the list: in_hidcard.so comes last here but is
  // the first entry offered, which is what the unmatched cases fall back to.
  for (const char* f : {"in_usbio.so", "in_serial.so", "in_hidcard.so"}) addFile(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    writeText(kRootKey, "InputLib", c.stored);
    // The page is opened anew for each case, after the value is stored, so no row carries over the
    // previous choice.
    open();
    openSetup();
    EXPECT_EQ(item(setup, "Input Driver")->valueText(), c.shown);
    EXPECT_EQ(readText(kRootKey, "InputLib", ""), c.stored) << "showing writes nothing";
  }
}

// A driver's name ends up in a stored path, so names with backslashes, blanks, semicolons or
// non-ASCII letters are left out, as are other prefixes and extensions. The prefix matches in
// either case, the extension only as .so.
TEST_F(SystemSetupTest, OnlyPlainDriverFilesOfTheLibraryFolderAreOfferedAndStoredPathsStayInIt) {
  // A backslash is an ordinary character in a file name here, so the name with the dots creates
  // one file inside lib and no folders.
  for (const char* f : {"in_usbio.so", "IN_HIDCARD.so", "in_upper.SO", "in_serial.so", "in_usbio_pre.so", "in_notes.txt", "other.so",
                        "mdi_none.so", "in_\\..\\..\\etc\\evil.so", "in_a b.so", "in_x;rm.so", "in_\xc3\xa9.so"})
    addFile(f);
  fs::create_directories(lib + "/in_folder.so");
  // A link to a driver file is offered under its own name, while the folder with a driver's name
  // above is not.
  fs::create_symlink(lib + "/in_serial.so", lib + "/in_link.so");
  writeText(kRootKey, "InputLib", "C:\\Korvane\\in_usbio.dll");
  openSetup();
  driverItem* input = driver("Input Driver");
  EXPECT_EQ(input->files(), (std::vector<std::string>{"IN_HIDCARD.dll", "in_link.dll", "in_serial.dll", "in_usbio.dll",
                                                      "in_usbio_pre.dll"}));
  // Every entry stored and mapped back lands on its own file in the library folder.
  focus("Input Driver");
  // One press per entry. The row starts on in_usbio.dll, the fourth of five, so the steps have to
  // wrap past the end to reach the first three.
  for (size_t i = 0; i < input->files().size(); ++i) {
    press(kSetButton);
    const std::string stored = readText(kRootKey, "InputLib", "");
    const fs::path mapped = platform::mapPath(stored, world.root());
    // Checks the folder as well as the file, since a path that led elsewhere could still name an
    // existing file.
    EXPECT_EQ(mapped.parent_path(), fs::path(lib)) << stored;
    EXPECT_TRUE(fs::exists(mapped)) << stored << " -> " << mapped;
  }
}

// With no files the input row has no choice at all and the motion row just motionDrv.dll. Stepping
// either way must then leave the stored paths alone and queue no server stop.
TEST_F(SystemSetupTest, AnEmptyFolderOffersNothingAndWritesNothing) {
  writeText(kRootKey, "InputLib", "C:\\Korvane\\in_usbio.dll");
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\motionDrv.dll");
  openSetup();
  EXPECT_EQ(item(setup, "Input Driver")->valueText(), "");
  EXPECT_EQ(item(setup, "Motion Driver")->valueText(), "motionDrv.dll");
  for (const char* row : {"Input Driver", "Motion Driver"}) {
    focus(row);
    press(kSetButton);
    press(kDecreaseButton);
  }
  EXPECT_EQ(readText(kRootKey, "InputLib", ""), "C:\\Korvane\\in_usbio.dll");
  EXPECT_EQ(readText(kRootKey, "MotionDrv", ""), "C:\\Korvane\\motionDrv.dll");
  EXPECT_EQ(item(setup, "Motion Driver")->valueText(), "motionDrv.dll");
  EXPECT_FALSE(setup->restartQueued());
  EXPECT_EQ(runOnce("KrvKill"), "<absent>");
}

// The page may report a restart only when the stop tool's entry really reached the store. The type
// change succeeds here, but restartQueued() stays false and Exit Menu just leaves the page.
TEST_F(SystemSetupTest, AStoreThatRefusesTheStopToolLeavesNothingQueued) {
  addFile("in_usbio.so");
  addFile("in_serial.so");
  openSetup();
  // Only the stop tool's entry is refused; the controller type itself is stored.
  sql("CREATE TRIGGER refuse_kill BEFORE INSERT ON vals WHEN NEW.name = 'KrvKill' "
      "BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
  focus("Controller Type");
  press(kSetButton);
  EXPECT_EQ(readDword(kRootKey, "ControlType", 9), 1u);
  EXPECT_FALSE(setup->restartQueued());
  focus("Exit Menu");
  press(kSetButton);
  EXPECT_EQ(stack->result(), kConsoleRunning) << "nothing was queued, so nothing is to be restarted";
}

// Renders a typical setup to a PNG for looking at. The test fails only if the image cannot be
// written; the picture itself is not compared with anything.
TEST_F(SystemSetupTest, TheSetupPageAsTheInstallerSeesIt) {
  for (const char* f : {"in_usbio.so", "in_serial.so", "mdi_none.so"}) addFile(f);
  writeDword(kRootKey, "ControlType", 1);
  writeText(kRootKey, "InputLib", "C:\\Korvane\\in_serial.dll");
  writeText(kRootKey, "MotionDrv", "C:\\Korvane\\mdi_none.dll");
  writeDword(kRootKey, "MotionType", 1);
  openSetup();
  focus("Input Driver");
  stack->update();
  display.present();
  ASSERT_TRUE(display.writePresentedPng(world.path("system-setup.png")));
  // KRV_TEST_FRAMES names a folder that keeps a copy of the frame; an empty value counts as unset.
  if (const char* keep = std::getenv("KRV_TEST_FRAMES"); keep && *keep) {
    fs::create_directories(keep);
    display.writePresentedPng(std::string(keep) + "/system-setup.png");
  }
}

}  // namespace
}  // namespace krv::console::testing
