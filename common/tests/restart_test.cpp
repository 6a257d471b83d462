// The one restart rule: which command restarts the PC, that a pending restart is taken
// once however many processes ask, and that a restart which cannot happen leaves no
// credits stored for restoring beside the live ones.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/install_root.h"
#include "common/restart.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/debug_out.h"

namespace krv {
namespace {

using testkit::TestWorld;

// A restart command that only notes each run in `file`, one line per run.
std::string recordingCommand(const std::string& file, int exitCode = 0) {
  // The echo comes before the exit, so a run leaves its line even when exitCode makes the command
  // fail. The file name stands unquoted in the shell text, so it must hold no spaces or shell
  // characters.
  return "/bin/sh -c \"echo restart >> " + file + "; exit " + std::to_string(exitCode) + "\"";
}

// Counts line ends, one from each echo. Tests that expect 0 never create the file, so they rely on
// readFile giving text without a newline for a missing file.
int runs(const std::string& file) {
  std::string text = testkit::readFile(file);
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(RestartRule, ACabinetRestartsByDefaultADevelopmentPcNever) {
  struct Case {
    // Absent and empty differ: nullopt selects the default, which is a reboot only when both flags
    // are true, while a stored text is used as it stands, even when empty.
    std::optional<std::string> stored;
    bool cabinet;
    bool machineStore;
    std::string command;
  } cases[] = {
      {std::nullopt, true, true, "systemctl reboot"},  // a cabinet install
      {std::nullopt, false, true, ""},                 // a development PC
      {std::nullopt, true, false, ""},                 // a world with a store of its own
      {"/sbin/reboot -f", true, true, "/sbin/reboot -f"},
      {"/sbin/reboot -f", false, false, "/sbin/reboot -f"},  // the setting always holds
      {"", true, true, ""},                                   // set empty: never restarts
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseRestartCommand(c.stored, c.cabinet, c.machineStore), c.command)
        << c.stored.value_or("(absent)") << " cabinet " << c.cabinet << " machine store " << c.machineStore;
}

TEST(RestartRule, TheStoredCommandIsWhatRuns) {
  TestWorld world;
  writeDword(kRootKey, "HardwareVersion", 1);
  EXPECT_EQ(restartCommand(), "") << "a test's own store never restarts the machine by default";
  writeText(kRootKey, "RebootCommand", "/bin/true");
  EXPECT_EQ(restartCommand(), "/bin/true");
}

TEST(RestartRule, APendingRestartIsTakenOnceHoweverManyAsk) {
  TestWorld world;
  const std::string record = world.path("restarts");
  writeText(kRootKey, "RebootCommand", recordingCommand(record));
  // 0x3 holds the pending bit 0x2 and another bit, 0x1. The first call clears 0x2 and leaves 0x1,
  // so the second call finds nothing pending and returns false.
  writeDword(kRootKey, "ShellState", 0x3);
  writeDword(kRootKey, "ResetCoins", 2);
  EXPECT_TRUE(restartIfPending("start-up procedure"));
  EXPECT_FALSE(restartIfPending("input server reset"));  // 10 s later: already taken
  EXPECT_EQ(runs(record), 1);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0), 0x1u) << "only the pending bit is cleared";
  EXPECT_EQ(readDword(kRootKey, "ResetCoins", 0), 2u) << "restored after the restart";
}

TEST(RestartRule, WithoutPendingRestartNothingRuns) {
  TestWorld world;
  const std::string record = world.path("restarts");
  writeText(kRootKey, "RebootCommand", recordingCommand(record));
  EXPECT_FALSE(restartIfPending("no ShellState"));
  EXPECT_EQ(readSetting(kRootKey, "ShellState", nullptr, nullptr), kSettingsNotFound) << "an absent value stays absent";
  // A value other than zero is not enough: 0x1 lacks the pending bit 0x2.
  writeDword(kRootKey, "ShellState", 0x1);
  EXPECT_FALSE(restartIfPending("bit clear"));
  EXPECT_EQ(runs(record), 0);
}

TEST(RestartRule, ARestartThatCannotHappenLeavesNoCreditsToRestore) {
  struct Case {
    const char* what;
    bool setCommand;
    int exitCode;
  } cases[] = {{"no command (development PC)", false, 0}, {"command fails", true, 1}};
  for (const Case& c : cases) {
    // A new world for each case, so the record file and the stored values of the first case cannot
    // count in the second.
    TestWorld world;
    platform::DebugCapture log;
    const std::string record = world.path("restarts");
    if (c.setCommand) writeText(kRootKey, "RebootCommand", recordingCommand(record, c.exitCode));
    writeDword(kRootKey, "ShellState", 0x2);
    writeDword(kRootKey, "ResetCoins", 3);
    // True means that the pending bit was taken, not that the restart worked: both cases return
    // it.
    EXPECT_TRUE(restartIfPending("test")) << c.what;
    EXPECT_EQ(readSetting(kRootKey, "ResetCoins", nullptr, nullptr), kSettingsNotFound) << c.what;
    // The default 9 tells a stored 0 from an absent value: clearing the only bit set must leave
    // ShellState in place as 0.
    EXPECT_EQ(readDword(kRootKey, "ShellState", 9), 0u) << c.what;
    EXPECT_EQ(runs(record), c.setCommand ? 1 : 0) << c.what;
    EXPECT_TRUE(log.contains("stay with the running input server")) << c.what;
  }
}

TEST(Settings, ClearingBitsIsOneStepThatOnlyOneTakerSees) {
  TestWorld world;
  uint32_t before = 0;
  EXPECT_EQ(clearDwordBits(kRootKey, "ShellState", 0x2, &before), kSettingsNotFound);
  writeText(kRootKey, "Name", "text");
  EXPECT_EQ(clearDwordBits(kRootKey, "Name", 0x2, &before), kSettingsInvalidData);
  // 0xA is 0x8 + 0x2. The first clear reports 0xA and stores 0x8, the second reports 0x8. Both
  // return kSettingsOk, so a caller learns whether it took the bit only by testing 0x2 in the
  // value before.
  writeDword(kRootKey, "ShellState", 0xA);
  EXPECT_EQ(clearDwordBits(kRootKey, "ShellState", 0x2, &before), kSettingsOk);
  EXPECT_EQ(before, 0xAu);
  EXPECT_EQ(clearDwordBits(kRootKey, "ShellState", 0x2, &before), kSettingsOk);
  EXPECT_EQ(before, 0x8u);
  EXPECT_EQ(readDword(kRootKey, "ShellState", 0), 0x8u);
}

TEST(InstallRoot, AnImportedDriveFormRootPathIsThisMachinesRoot) {
  TestWorld world;
  // The world has stored its own root as RootPath, so this shows that the setting is followed
  // before the drive form replaces it.
  EXPECT_EQ(installRoot(), world.root());
  writeText(kRootKey, "RootPath", "C:\\Korvane");
  EXPECT_EQ(installRoot(), "/opt/korvane");
}

}  // namespace
}  // namespace krv
