// The debug options page: which items each kind of access offers, the switches it
// writes, the update check run on a stand-in tool, and the programs it queues under
// RunOnce instead of starting them.
#include <sys/stat.h>

#include <filesystem>

#include "common/testing/test_files.h"
#include "console/pages/debug_page.h"
#include "pages_world.h"

namespace krv::console {
namespace {

using testing::PagesWorld;

// Each test sets the access flags in `context`, writes the settings and tool files, and only then
// calls open(), which builds a page over a root menu on the shared stack. Rows are checked through
// labels() and value(), and input goes through focus() and press(). What a choice did is read back
// from three places: the stored settings, the RunOnce key, and the stack's result, which stays
// kConsoleRunning or becomes kConsoleRunQueued. Changing a file after open() needs a second open()
// to be seen, as the version test does.
class DebugPage : public PagesWorld {
 protected:
  debugPage* page = nullptr;

  // A stand-in update tool that notes its arguments and exits with `code`.
  void installUpdateTool(int code) {
    const std::string tool = world.root() + "/KrvUpdate";
    // The script's `echo` ends its line, so a run with the single argument -check leaves
    // "-check\n" in update-args. The file is overwritten on each run, so it holds the last call
    // only.
    testkit::writeFile(tool, "#!/bin/sh\necho \"$@\" > \"" + world.path("update-args") + "\"\nexit " +
                                 std::to_string(code) + "\n");
    ::chmod(tool.c_str(), 0755);
  }
  // A second call pushes another root and page on the same stack and points `page` at the new one;
  // tests use this to see the rows built again from changed files.
  void open() {
    menuPage* root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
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
    // A missing row gives a text no real item shows, so a failed lookup fails the comparison
    // instead of dereferencing null.
    return i ? i->valueText() : "<no item>";
  }
  // Arms and confirms the focused item.
  void confirm(const std::string& label) {
    // The first press only arms the item and the second one runs it, so one press would leave
    // nothing queued.
    focus(label);
    press(kSetButton);
    press(kSetButton);
  }
};

TEST_F(DebugPage, ExtendedAccessOffersTheUpdateButNotTheDeveloperItems) {
  context.extendedAccess = true;
  installUpdateTool(0);
  // Upper-case key and CRLF line ends on purpose: the row must still read "42", with no carriage
  // return left on it.
  testkit::writeFile(world.root() + "/KrvUpdate.txt", "name=Update\r\nVERSION=42\r\n");
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "Update", "Update Version", "Debug Mode",
                                                 "Default Color Depth", "Statistics Back-Door", "VCR Enable"}));
  EXPECT_EQ(value("Update Version"), "42");
  EXPECT_TRUE(item(page, "Update Version")->isStatic());
}

TEST_F(DebugPage, DeveloperGetsTheCommandPromptFromItsSettingAndMonkeyMode) {
  context.developer = true;
  writeText(kRootKey, kCommandPromptSetting, "/usr/bin/xterm -e /bin/bash -l");
  open();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Exit Menu", "DOS Prompt", "Monkey Mode", "Debug Mode",
                                                 "Default Color Depth", "Statistics Back-Door", "VCR Enable"}))
      << "no update tool installed: no update rows";
  confirm("DOS Prompt");
  // The stored value is named "DosPrompt", without the space of the label, and holds the setting's
  // command line unchanged, arguments included.
  EXPECT_EQ(readText(kRunOnceKey, "DosPrompt", ""), "/usr/bin/xterm -e /bin/bash -l");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

TEST_F(DebugPage, WithoutACommandPromptSettingNoPromptIsOffered) {
  context.developer = true;
  open();
  EXPECT_EQ(item(page, "DOS Prompt"), nullptr);
  EXPECT_NE(item(page, "Monkey Mode"), nullptr);
}

TEST_F(DebugPage, ADescriptionWithoutANumberGivesVersionZeroAndNoDescriptionNoRow) {
  context.extendedAccess = true;
  installUpdateTool(0);
  // The version line is there but "soon" has no digits, so the row stays and shows 0; only a
  // missing file removes the row.
  testkit::writeFile(world.root() + "/KrvUpdate.txt", "version=soon\n");
  open();
  EXPECT_EQ(value("Update Version"), "0");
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
  EXPECT_EQ(testkit::readFile(world.path("update-args")), "-check\n");
  EXPECT_EQ(stack->result(), kConsoleRunning);
  // The fallback text tells a value that was never written from one written empty.
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", "<nothing>"), "<nothing>");
}

// The same steps as with exit code 0, but the tool exits with 3: now it is queued and the console
// ends.
TEST_F(DebugPage, UpdateCheckReportingAnUpdateQueuesTheToolAndEndsTheConsole) {
  context.extendedAccess = true;
  installUpdateTool(3);
  open();
  confirm("Update");
  // The check ran the file in the world's root, but what is queued is the Windows form of the
  // path, with .exe.
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", ""), "C:\\Korvane\\KrvUpdate.exe");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

TEST_F(DebugPage, AnUpdateToolThatCannotStartChangesNothing) {
  context.extendedAccess = true;
  // Written without the chmod that installUpdateTool does, so starting it fails. That failure must
  // not be taken for a non-zero exit, which would queue the tool.
  testkit::writeFile(world.root() + "/KrvUpdate", "not a program");  // not executable
  open();
  confirm("Update");
  EXPECT_EQ(stack->result(), kConsoleRunning);
  EXPECT_EQ(readText(kRunOnceKey, "KrvUpdate", "<nothing>"), "<nothing>");
}

TEST_F(DebugPage, DefaultColorDepthStepsThroughAutomatic16And32) {
  context.extendedAccess = true;
  open();
  focus("Default Color Depth");
  EXPECT_EQ(value("Default Color Depth"), "Automatic");
  const char* shown[] = {"16 bits", "32 bits", "Automatic"};
  // Automatic is stored as 0. Three presses go 0 to 16 to 32 and back to 0, and the fallback of 99
  // proves that the last 0 was really written.
  const uint32_t stored[] = {16, 32, 0};
  for (int i = 0; i < 3; ++i) {
    press(kSetButton);
    EXPECT_EQ(value("Default Color Depth"), shown[i]);
    EXPECT_EQ(readDword(kRootKey, "BitDepthForced", 99), stored[i]);
  }
  press(kDecreaseButton);
  EXPECT_EQ(value("Default Color Depth"), "32 bits") << "decrease from 0 wraps to 32";
}

TEST_F(DebugPage, SwitchesShowYesOrNoAndWriteTheirValues) {
  context.developer = true;
  // Set before open() so that this switch starts at Yes and the press further down tests the way
  // from 1 to 0.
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
  // The fallback is 9, so reading 0 means the switch stored a 0 and did not just leave the value
  // missing.
  EXPECT_EQ(readDword(kRootKey, "VCR", 9), 0u);
}

TEST_F(DebugPage, DeveloperProgramsAreListedByNameOrKeyAndQueuedWhenChosen) {
  context.developer = true;
  const std::string apps = kDebugAppsKey;
  // Four keys cover the cases: alpha has a name and is listed by it, beta has none and is listed
  // by its key, gamma has no command and is left out, and the 32-character key is left out too.
  writeText((apps + "\\alpha").c_str(), "name", "Sensor Log");
  writeText((apps + "\\alpha").c_str(), "cmd", "C:\\Korvane\\sensorlog.exe -v");
  writeText((apps + "\\beta").c_str(), "cmd", "/usr/bin/htop");
  writeText((apps + "\\gamma").c_str(), "name", "No Command");
  writeText((apps + "\\" + std::string(32, 'z')).c_str(), "cmd", "/bin/true");  // name too long
  open();
  std::vector<std::string> l = labels();
  // The range below starts two before the end, which is only valid with at least two rows.
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(l.end() - 2, l.end()), (std::vector<std::string>{"Sensor Log", "beta"}));
  confirm("beta");
  EXPECT_EQ(readText(kRunOnceKey, "beta", ""), "/usr/bin/htop");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

}  // namespace
}  // namespace krv::console
