// The shell's pieces on their own: the two button tables and the poll over the
// 32 button bits, the keyboard keys, the disc root and its watcher, the link view, the
// motion driver the shell binds.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "console/shell/button_mapping.h"
#include "console/shell/disc_watcher.h"
#include "console/shell/headless_console_window.h"
#include "console/shell/link_view.h"
#include "console/shell/shell_motion.h"
#include "link/krv_net.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/clock.h"
#include "platform/debug_out.h"

namespace krv::console {
namespace {

constexpr uint32_t bit(int b) { return 1u << b; }

TEST(ButtonMapping, EachCabinetButtonDrivesItsMenuButtonInBothTables) {
  struct Case {
    uint32_t controlType;
    int bit;
    int menuButton;
  };
  const Case cases[] = {
      // driving wheel
      {1, 20, kSelectButton}, {1, 21, kSetButton}, {1, 22, kSetButton}, {1, 23, kDecreaseButton},
      {1, 0, kSetButton}, {1, 1, kSelectButton}, {1, 2, kSetButton}, {1, 3, kSelectButton},
      {1, 4, kDecreaseButton}, {1, 5, kPreviousButton},
      // flight stick (and every other control type)
      {0, 20, kSelectButton}, {0, 21, kSetButton}, {0, 22, kSetButton}, {0, 23, kDecreaseButton},
      {0, 2, kSelectButton}, {0, 4, kPreviousButton}, {0, 0, kSetButton}, {0, 1, kDecreaseButton},
      {0, 3, kPreviousButton}, {2, 4, kPreviousButton}, {7, 1, kDecreaseButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "control type " << c.controlType << " bit " << c.bit);
    cabinetButtonPoll poll;
    ButtonStates menu;
    poll.apply(0, c.controlType, menu);
    poll.apply(bit(c.bit), c.controlType, menu);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(menu[b], b == c.menuButton ? kButtonPressed : 0) << b;
    keepHeldBits(menu);
    poll.apply(bit(c.bit), c.controlType, menu);
    EXPECT_EQ(menu[c.menuButton], kButtonHeld);
    poll.apply(0, c.controlType, menu);
    EXPECT_EQ(menu[c.menuButton], kButtonChanged);
  }
}

TEST(ButtonMapping, UnmappedBitsChangeNothing) {
  for (uint32_t type : {0u, 1u}) {
    cabinetButtonPoll poll;
    ButtonStates menu;
    // Emergency stop, AUX switches, player buttons beyond the tables.
    poll.apply(bit(16) | bit(17) | bit(18) | bit(19) | bit(6) | bit(15) | bit(31), type, menu);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(menu[b], 0);
  }
  cabinetButtonPoll poll;
  ButtonStates menu;
  poll.apply(bit(5), 0, menu);  // view 3 belongs to the wheel table only
  EXPECT_EQ(menu[kPreviousButton], 0);
}

TEST(ButtonMapping, LaterEntryForTheSameMenuButtonWins) {
  // SERVICE pressed while volume up is released in the same poll: volume up comes
  // later in the table, so Set reads released.
  cabinetButtonPoll poll;
  ButtonStates menu;
  poll.apply(bit(kVolumeUpBit), 0, menu);
  keepHeldBits(menu);
  poll.apply(bit(kServiceBit), 0, menu);
  EXPECT_EQ(menu[kSetButton], kButtonChanged);
  // The other way round: trigger (later) pressed while SERVICE is released.
  poll.apply(bit(kServiceBit), 0, menu);
  keepHeldBits(menu);
  poll.apply(bit(0), 0, menu);
  EXPECT_EQ(menu[kSetButton], kButtonPressed);
}

TEST(ButtonMapping, TestPressIsReportedWithTheVolumeButtons) {
  cabinetButtonPoll poll;
  ButtonStates menu;
  buttonPollResult r = poll.apply(bit(kVolumeUpBit) | bit(kVolumeDownBit), 0, menu);
  EXPECT_FALSE(r.testPressed);
  EXPECT_TRUE(r.bothVolumesHeld);
  r = poll.apply(bit(kTestBit) | bit(kVolumeUpBit) | bit(kVolumeDownBit), 0, menu);
  EXPECT_TRUE(r.testPressed);
  EXPECT_TRUE(r.bothVolumesHeld);
  r = poll.apply(bit(kTestBit) | bit(kVolumeUpBit), 0, menu);
  EXPECT_FALSE(r.testPressed);  // held, not pressed again
  EXPECT_FALSE(r.bothVolumesHeld);
  r = poll.apply(0, 0, menu);
  EXPECT_FALSE(r.testPressed);  // a release is no press
  // A TEST held when the first poll runs counts as pressed then.
  cabinetButtonPoll fresh;
  EXPECT_TRUE(fresh.apply(bit(kTestBit), 1, menu).testPressed);
}

TEST(ButtonMapping, KeyboardKeys) {
  EXPECT_EQ(menuButtonForKey(consoleKey::kDown), kSelectButton);
  EXPECT_EQ(menuButtonForKey(consoleKey::kUp), kPreviousButton);
  EXPECT_EQ(menuButtonForKey(consoleKey::kRight), kSetButton);
  EXPECT_EQ(menuButtonForKey(consoleKey::kLeft), kDecreaseButton);
  EXPECT_EQ(menuButtonForKey(consoleKey::kEnter), kSetButton);
  EXPECT_EQ(menuButtonForKey(consoleKey::kF1), -1);
  EXPECT_EQ(menuButtonForKey(consoleKey::kEscape), -1);
  EXPECT_EQ(menuButtonForKey(consoleKey::kOther), -1);
}

TEST(DiscRoot, SetupPathNamesTheDriveOnlyInItsThreeCharacterForm) {
  struct Case {
    const char* setupPath;
    const char* root;
  };
  const Case cases[] = {{"", "D:\\"},       {"E:\\", "E:\\"},   {"e:\\", "E:\\"}, {"E:", "D:\\"},
                        {"E:\\x", "D:\\"},  {"EE\\", "D:\\"},   {"E:/", "D:\\"},  {"/media/usb", "D:\\"}};
  for (const Case& c : cases) EXPECT_EQ(discRootFromSetupPath(c.setupPath), c.root) << c.setupPath;
}

TEST(DiscWatcher, ArrivalAndRemovalAreSeenWithinHalfASecond) {
  testkit::TestWorld world;
  platform::ManualClock clock;
  const std::string table = world.path("mounts");
  testkit::writeFile(table, "proc /proc proc rw 0 0\n/dev/sda1 /media/cdrom-old ext4 rw 0 0\n");
  discWatcher watcher("/media/cdrom/", clock, table);
  EXPECT_FALSE(watcher.mounted());
  testkit::writeFile(table, "proc /proc proc rw 0 0\n/dev/sr0 /media/cdrom iso9660 ro 0 0\n");
  clock.advanceMs(100);
  EXPECT_EQ(watcher.poll(), kDiscNoChange);  // the table is read at most every 500 ms
  clock.advanceMs(400);
  EXPECT_EQ(watcher.poll(), kDiscArrived);
  EXPECT_TRUE(watcher.mounted());
  clock.advanceMs(500);
  EXPECT_EQ(watcher.poll(), kDiscNoChange);
  testkit::writeFile(table, "proc /proc proc rw 0 0\n");
  clock.advanceMs(500);
  EXPECT_EQ(watcher.poll(), kDiscRemoved);
}

TEST(DiscWatcher, MountPointsWithEscapedBlanksAndAMissingTable) {
  testkit::TestWorld world;
  platform::ManualClock clock;
  const std::string table = world.path("mounts");
  testkit::writeFile(table, "/dev/sdb1 /media/my\\040disc vfat rw 0 0\n");
  EXPECT_TRUE(discWatcher("/media/my disc", clock, table).mounted());
  EXPECT_FALSE(discWatcher("/media/my", clock, table).mounted());
  discWatcher missing("/media/cdrom/", clock, world.path("none"));
  EXPECT_FALSE(missing.mounted());
  clock.advanceMs(600);
  EXPECT_EQ(missing.poll(), kDiscNoChange);
}

// A frame folder that cannot be written (a file of that name, read-only media) is said
// once, not twice every 250 ms for as long as the console runs.
TEST(HeadlessWindow, AFrameFolderThatCannotBeWrittenIsReportedOnce) {
  testkit::TestWorld world;
  const std::string notAFolder = world.path("frames");
  testkit::writeFile(notAFolder, "a file\n");
  platform::DebugCapture log;
  headlessConsoleWindow window(notAFolder);
  for (int i = 0; i < 40; ++i) window.present();  // about 0.7 s: three frame writes
  int failures = 0;
  for (const std::string& line : log.lines())
    if (line.find("cannot write") != std::string::npos) ++failures;
  EXPECT_LE(failures, 1) << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("frames are no longer written")) << testing::PrintToString(log.lines());
}

TEST(ShellMotion, TheConfiguredDriverIsBoundWhateverItsCaseAndNeverAnotherInItsPlace) {
  struct Case {
    const char* stored;
    bool bound;
  } cases[] = {{"C:\\Korvane\\MDI_NONE.DLL", true}, {"C:\\Korvane\\MDI_GONE.DLL", false}};
  for (const Case& c : cases) {
    testkit::TestWorld world;
    for (const char* as : {"mdi_none.so", "motionDrv.so"})  // motionDrv: what a fallback would bind
      std::filesystem::copy_file(testkit::buildLibDir() + "/mdi_none.so", world.root() + "/lib/" + as);
    writeText(kRootKey, "MotionDrv", c.stored);
    shellMotion motion;
    const int32_t rc = motion.start();
    ASSERT_NE(motion.binding(), nullptr);
    EXPECT_EQ(motion.binding()->bound(), c.bound) << c.stored;
    if (c.bound) {
      EXPECT_EQ(rc, 0) << c.stored;
      EXPECT_EQ(motion.binding()->path(), world.root() + "/lib/mdi_none.so");
    } else {
      EXPECT_EQ(rc, KM_ERROR_DEVICE_OPEN) << c.stored;
      EXPECT_EQ(getError(nullptr), kErrorFlagError) << c.stored;
    }
    motion.stop();
  }
}

TEST(LinkView, ThisCabinetAloneHasNoConflict) {
  testkit::TestWorld world;
  writeText(kRootKey, "KrvNetInterface", "0.0.0.0");  // no interface: no datagram leaves
  writeDword(kRootKey, "CabinetID", 5);
  KrvNet link;
  linkView view = refreshLinkView(link);
  EXPECT_EQ(view.localId, 5);
  EXPECT_EQ(view.activeIds, std::vector<int32_t>{5});
  EXPECT_FALSE(view.conflict);
  EXPECT_TRUE(linkView{}.conflict);  // set until the first refresh
}

}  // namespace
}  // namespace krv::console
