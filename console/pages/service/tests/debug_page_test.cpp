// The debug options page: which items each kind of access offers, the switches it
// writes, the update check run on a stand-in tool, and the programs it queues under
// RunOnce instead of starting them.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/testing/test_files.h"
#include "console/pages/service/debug_page.h"
#include "platform/process.h"
#include "console/pages/tree/tests/pages_world.h"

namespace krv::console {
namespace {

using testing::noButtons;
using testing::PagesWorld;

// Tests set the access, the settings and the tool files first and then call open(), because the
// page decides which items to offer while it opens.
class DebugPage : public PagesWorld {
 protected:
  debugPage* page = nullptr;

  // A stand-in update tool that notes its arguments and exits with `code`.
  void installUpdateTool(int code) {
    const std::string tool = world.root() + "/KrvUpdate";
    // The script writes its arguments to a file the test can read back, then ends with the code
    // the page acts on: 0 for nothing to do, 3 for an update waiting.
    testkit::writeFile(tool, "#!/bin/sh\necho \"$@\" > \"" + world.path("update-args") + "\"\nexit " +
                                 std::to_string(code) + "\n");
    ::chmod(tool.c_str(), 0755);
  }
  void open() {
    menuPage* root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
    // Every call makes a new page, so pointers to items of an earlier one must not be used for the
    // new one.
    page = stack->create<debugPage>(context);
    stack->pushPage(root);
    stack->pushPage(page);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (int i = 0; i < page->itemCount(); ++i) out.push_back(page->item(i)->label());
    return out;
  }
  std::string value(const std::string& label) {
    menuItem* i = item(page, label);
    return i ? i->valueText() : "<no item>";
  }
  // Arms and confirms the focused item.
  void confirm(const std::string& label) {
    focus(label);
    // The first Set only arms the item; the second one runs it.
    press(kSetButton);
    press(kSetButton);
  }
  // Waits for the update check the page started, then lets one frame take its result.
  void finishUpdateCheck() {
    // The wait exists only on the update item's own type, hence the cast. A failed ASSERT in here
    // ends just this helper, and the calling test goes on.
    auto* update = dynamic_cast<updateCheckItem*>(item(page, "Update"));
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(update->waitForCheck(30000)) << "the stand-in tool ends at once";
    frame(noButtons());
    EXPECT_FALSE(update->checking());
  }
};

// Sets PATH for one test and puts the old value back.
class pathForTest {
 public:
  explicit pathForTest(const std::string& path) {
    // Copied into a string before setenv runs, since the pointer from getenv may no longer be
    // valid after the change.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~pathForTest() {
    // The optional tells a PATH that was not set at all from one that was set to an empty text,
    // and each is put back as it was.
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(DebugPage, ExtendedAccessOffersTheUpdateButNotTheDeveloperItems) {
  context.extendedAccess = true;
  installUpdateTool(0);
  // Upper case and CRLF line ends are deliberate: the version must be found whatever the case of
  // its name, and the shown value must not carry the carriage return.
  testkit::writeFile(world.root() + "/KrvUpdate.txt", "name=Update\r\nVERSION=42\r\n");
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Update", "Update Version", "Debug Mode",
                                                 "Default Color Depth", "Statistics Back-Door", "VCR Enable"}));
  EXPECT_EQ(value("Update Version"), "42");
  EXPECT_TRUE(item(page, "Update Version")->isStatic());
}

TEST_F(DebugPage, DeveloperGetsTheCommandPromptFromItsSettingAndMonkeyMode) {
  context.developer = true;
  // The setting is a whole command line; it has to reach RunOnce with its arguments unchanged.
  writeText(kRootKey, kCommandPromptSetting, "/usr/bin/xterm -e /bin/bash -l");
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "DOS Prompt", "Monkey Mode", "Debug Mode",
                                                 "Default Color Depth", "Statistics Back-Door", "VCR Enable"}))
      << "no update tool installed: no update rows";
  confirm("DOS Prompt");
  EXPECT_EQ(readText(kRunOnceKey, "DosPrompt", ""), "/usr/bin/xterm -e /bin/bash -l");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

TEST_F(DebugPage, WithoutACommandPromptSettingNoPromptIsOfferedOnACabinet) {
  context.developer = true;
  // Version 1 stands for a cabinet, where a missing setting means no prompt. With version 0, a
  // development PC, the page searches PATH instead.
  context.hardwareVersion = 1;
  open();
  EXPECT_EQ(item(page, "DOS Prompt"), nullptr);
  EXPECT_NE(item(page, "Monkey Mode"), nullptr);
}

// A development PC without the setting offers the system's terminal, the Debian
// alternative x-terminal-emulator found on PATH; an empty setting switches it off.
TEST_F(DebugPage, ADevelopmentPcWithoutACommandPromptSettingOffersTheSystemsTerminal) {
  context.developer = true;
  context.hardwareVersion = 0;
  const std::string bin = world.path("bin"), other = world.path("other");
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other);
  testkit::writeFile(bin + "/x-terminal-emulator", "#!/bin/sh\n");
  ::chmod((bin + "/x-terminal-emulator").c_str(), 0755);
  // Gets no chmod, so a search that checked only for the name would wrongly stop here.
  testkit::writeFile(other + "/x-terminal-emulator", "not executable");
  {
    // The usable terminal comes last on purpose: the search must get past an entry that is not an
    // absolute path and one whose file cannot be executed. Each block restores PATH at its end, so
    // the cases do not mix.
    pathForTest path("relative:" + other + ":" + bin);
    open();
    ASSERT_NE(item(page, "DOS Prompt"), nullptr);
    confirm("DOS Prompt");
    EXPECT_EQ(readText(kRunOnceKey, "DosPrompt", ""), bin + "/x-terminal-emulator")
        << "the first executable one on PATH";
    EXPECT_EQ(stack->result(), kConsoleRunQueued);
  }
  {
    pathForTest path(other);
    open();
    EXPECT_EQ(item(page, "DOS Prompt"), nullptr) << "no terminal found: none offered";
  }
  {
    // This PATH does hold a usable terminal, so the missing item can be put down to the setting
    // alone.
    pathForTest path(bin);
    writeText(kRootKey, kCommandPromptSetting, "");
    open();
    EXPECT_EQ(item(page, "DOS Prompt"), nullptr) << "an empty setting offers none";
  }
}

TEST_F(DebugPage, ADescriptionWithoutANumberGivesVersionZeroAndNoDescriptionNoRow) {
  context.extendedAccess = true;
  installUpdateTool(0);
  // A version line without digits still counts as a description, so the row stays and shows 0.
  testkit::writeFile(world.root() + "/KrvUpdate.txt", "version=soon\n");
  open();
  EXPECT_EQ(value("Update Version"), "0");
  // The version row depends on the description file and the Update item on the tool, so removing
  // the file takes away only the row.
  std::filesystem::remove(world.root() + "/KrvUpdate.txt");
  open();
  EXPECT_EQ(item(page, "Update Version"), nullptr);
  EXPECT_NE(item(page, "Update"), nullptr);
}

TEST_F(DebugPage, UpdateCheckExitingZeroLeavesTheConsoleOpenAndQueuesNothing) {
  context.extendedAccess = true;
  installUpdateTool(0);
  open();
  confirm("Update");
  finishUpdateCheck();
  EXPECT_EQ(testkit::readFile(world.path("update-args")), "-check\n");
  EXPECT_EQ(stack->result(), kConsoleRunning);
  // The default text tells a value that was never written from one that was written empty.
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", "<nothing>"), "<nothing>");
  EXPECT_EQ(value("Update"), kConfirmDone);
}

TEST_F(DebugPage, UpdateCheckReportingAnUpdateQueuesTheToolAndEndsTheConsole) {
  context.extendedAccess = true;
  installUpdateTool(3);
  open();
  confirm("Update");
  finishUpdateCheck();
  // The check ran the tool from the test's root, but what is queued is the cabinet's own path to
  // it.
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", ""), "C:\\Korvane\\KrvUpdate.exe");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

TEST_F(DebugPage, AnUpdateToolThatCannotStartChangesNothing) {
  context.extendedAccess = true;
  // The file exists, so the Update item is offered, but starting it fails at once. There is no
  // check to wait for, and the result can be read right after the confirmation.
  testkit::writeFile(world.root() + "/KrvUpdate", "not a program");  // not executable
  open();
  confirm("Update");
  EXPECT_EQ(stack->result(), kConsoleRunning);
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", "<nothing>"), "<nothing>");
  EXPECT_EQ(value("Update"), std::string(kUpdateCheckFailed) + ": cannot start");
}

// A tool that never answers: the console keeps running frames while it shows
// "Checking...", and at the time limit the check is ended and reported as failed; it
// can then be run again.
TEST_F(DebugPage, AHungUpdateCheckIsEndedAtItsTimeLimitAndReportedAsFailed) {
  context.extendedAccess = true;
  const std::string tool = world.root() + "/KrvUpdate";
  // The shell notes its process ID and then becomes the sleep through exec, keeping that ID. The
  // check at the end therefore looks at the very process that hangs, not at a parent that has
  // already gone.
  testkit::writeFile(tool, "#!/bin/sh\necho $$ > \"" + world.path("update-pid") + "\"\nexec sleep 600\n");
  ::chmod(tool.c_str(), 0755);
  open();
  confirm("Update");
  auto* update = dynamic_cast<updateCheckItem*>(item(page, "Update"));
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->checking());
  EXPECT_EQ(value("Update"), kUpdateChecking);
  drawRecorded();
  EXPECT_TRUE(text(kUpdateChecking)) << "the state is on screen";
  EXPECT_FALSE(update->waitForCheck(50)) << "the tool hangs";
  // The time limit runs on the test's manual clock, so no one waits for 30 real seconds. At 100 ms
  // before the limit the check must still be running; the 200 ms added later take it past.
  clock.advanceMs(kUpdateCheckLimitMs - 100);
  frame(noButtons());
  press(kSelectButton);  // the console still answers the buttons
  press(kPreviousButton);
  EXPECT_TRUE(update->checking());
  EXPECT_EQ(value("Update"), kUpdateChecking);
  clock.advanceMs(200);
  frame(noButtons());
  EXPECT_FALSE(update->checking());
  EXPECT_EQ(value("Update"), std::string(kUpdateCheckFailed) + ": no answer in 30 s");
  EXPECT_EQ(stack->result(), kConsoleRunning);
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", "<nothing>"), "<nothing>");
  const int pid = std::atoi(testkit::readFile(world.path("update-pid")).c_str());
  // atoi gives 0 when the file holds no number, and that must not be passed on as a process ID.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(platform::processAlive(pid)) << "the hung check was ended";

  // Overwrites the hanging script at the same path. The page is not opened again, so it is the
  // same item that must be able to start a second check.
  installUpdateTool(3);
  confirm("Update");
  finishUpdateCheck();
  EXPECT_EQ(stack->result(), kConsoleRunQueued) << "it can be run again";
}

TEST_F(DebugPage, DefaultColorDepthStepsThroughAutomatic16And32) {
  context.extendedAccess = true;
  open();
  focus("Default Color Depth");
  EXPECT_EQ(value("Default Color Depth"), "Automatic");
  const char* shown[] = {"16 bits", "32 bits", "Automatic"};
  // Runs parallel to the shown texts. Automatic is stored as 0, and the default of 99 in the read
  // below tells that 0 from a value that is missing.
  const uint32_t stored[] = {16, 32, 0};
  for (int i = 0; i < 3; ++i) {
    press(kSetButton);
    EXPECT_EQ(value("Default Color Depth"), shown[i]);
    EXPECT_EQ(readDword(kRootKey, "BitDepthForced", 99), stored[i]);
  }
  // The loop ended on Automatic, so this one press tests the wrap downwards from 0 to 32.
  press(kDecreaseButton);
  EXPECT_EQ(value("Default Color Depth"), "32 bits") << "decrease from 0 wraps to 32";
}

TEST_F(DebugPage, SwitchesShowYesOrNoAndWriteTheirValues) {
  context.developer = true;
  // Stored as on before the page opens, so that this switch is tested going off while the three in
  // the table go on.
  writeDword(kRootKey, "VCR", 1);
  open();
  EXPECT_EQ(value("VCR Enable"), "Yes");
  EXPECT_EQ(value("Monkey Mode"), "No");
  struct {
    const char* label;
    const char* setting;
  } switches[] = {{"Monkey Mode", "_KrvMonkey"}, {"Debug Mode", "DebugMode"}, {"Statistics Back-Door", "_KrvStats"}};
  for (const auto& s : switches) {
    focus(s.label);
    press(kSetButton);
    EXPECT_EQ(value(s.label), "Yes");
    EXPECT_EQ(readDword(kRootKey, s.setting, 0), 1u) << s.setting;
  }
  focus("VCR Enable");
  press(kSetButton);
  // The default of 9 shows that a 0 was really written and the value not just removed.
  EXPECT_EQ(readDword(kRootKey, "VCR", 9), 0u);
}

TEST_F(DebugPage, DeveloperProgramsAreListedByNameOrKeyAndQueuedWhenChosen) {
  context.developer = true;
  // Each subkey is one program: "cmd" is required, while "name" is optional and gives way to the
  // key. So alpha shows as Sensor Log, beta under its key, and gamma, which has no command, is
  // left out.
  const std::string apps = kDebugAppsKey;
  writeText((apps + "\\alpha").c_str(), "name", "Sensor Log");
  writeText((apps + "\\alpha").c_str(), "cmd", "C:\\Korvane\\sensorlog.exe -v");
  writeText((apps + "\\beta").c_str(), "cmd", "/usr/bin/htop");
  writeText((apps + "\\gamma").c_str(), "name", "No Command");
  writeText((apps + "\\" + std::string(32, 'z')).c_str(), "cmd", "/bin/true");  // name too long
  open();
  std::vector<std::string> l = labels();
  // Guards the end() - 2 below, which would be invalid on a shorter list.
  ASSERT_GE(l.size(), 2u);
  // The programs come after the page's fixed items, so the last two labels are enough to show that
  // neither gamma nor the overlong key was added behind beta.
  EXPECT_EQ(std::vector<std::string>(l.end() - 2, l.end()), (std::vector<std::string>{"Sensor Log", "beta"}));
  confirm("beta");
  EXPECT_EQ(readText(kRunOnceKey, "beta", ""), "/usr/bin/htop");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

}  // namespace
}  // namespace krv::console
