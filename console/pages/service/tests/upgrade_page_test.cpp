// The software upgrade page on folders standing in for the disc drive and the floppy:
// each medium is a folder with a label file beside it (platform::LabelFileVolumes), and
// the shell's disc state is set as the disc watcher would set it.
#include <filesystem>
#include <functional>

#include "common/testing/test_files.h"
#include "console/pages/service/upgrade_disc.h"
#include "console/pages/service/upgrade_page.h"
#include "console/pages/tree/tests/pages_world.h"
#include "platform/volume_labels.h"

namespace krv::console {
namespace {

namespace fs = std::filesystem;
using testing::PagesWorld;

constexpr const char* kTankId = "title=Tank Upgrade\r\nversion=2.5\r\ndisk=1\r\nndisk=2\r\n";

// ------------------------------------------------------------------ DISK.ID

TEST(DiskIdentification, KeysAreFoundWithoutCaseAndTheFirstLineCounts) {
  std::optional<diskIdentification> id =
      parseDiskIdentification("Title=Tank\rVERSION=1.75\nDisk=2\r\nndisk=3\nappid=1F\ntitle=Second\n");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->title, "Tank");
  EXPECT_FLOAT_EQ(id->version, 1.75f);
  EXPECT_EQ(id->disk, 2);
  EXPECT_EQ(id->ndisk, 3);
  EXPECT_EQ(id->appid, 0x1Fu);
}

TEST(DiskIdentification, MissingKeysTakeTheirDefaultsAndNoTitleIsUnreadable) {
  std::optional<diskIdentification> id = parseDiskIdentification("title=T\nversion=abc\ndisk=\n");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->version, 0.0f);
  EXPECT_EQ(id->disk, 1);
  EXPECT_EQ(id->ndisk, 1);
  EXPECT_EQ(id->appid, 0u);
  EXPECT_FALSE(parseDiskIdentification("version=1\ndisk=1\n"));
  EXPECT_FALSE(parseDiskIdentification("titles=x\n"));
  EXPECT_FALSE(parseDiskIdentification(std::string("title=T\n\0\x01\x02", 11))) << "binary content";
  EXPECT_EQ(parseDiskIdentification("title=" + std::string(100, 'x'))->title, std::string(63, 'x'));
}

// Files written by DOS-family tools: an end-of-file byte ends the text, a stray control
// byte is left out; a NUL byte still marks content that is no text.
TEST(DiskIdentification, AnEndOfFileByteEndsTheTextAndOtherControlBytesAreLeftOut) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    const char* title;
    int32_t disk;
  } cases[] = {
      {"end-of-file byte after the last line", "title=Tank\r\ndisk=1\r\n\x1A", true, "Tank", 1},
      {"end-of-file byte ending the last line", "title=Tank\r\ndisk=2\x1A", true, "Tank", 2},
      {"padding of end-of-file bytes", "title=Tank\n" + std::string(40, '\x1A'), true, "Tank", 1},
      {"what follows the end of file is not read", "title=Tank\n\x1A" "disk=2\n\x01\x02\xFF", true, "Tank", 1},
      {"control bytes in a line", "ti\x01tle=Ta\x7Fnk\x0C\ndisk=\x1B" "3\n", true, "Tank", 3},
      {"a tab stays", "title=Big\tTank\n", true, "Big\tTank", 1},
      {"the end of file before the title", "\x1Atitle=Tank\n", false, "", 0},
      {"a NUL byte", std::string("title=Tank\n\0", 12), false, "", 0},
      {"a NUL byte after the end of file", std::string("title=Tank\n\x1A\0", 13), false, "", 0},
      {"UTF-16", std::string("t\0i\0t\0l\0e\0=\0T\0\n\0", 16), false, "", 0},
  };
  for (const Case& c : cases) {
    std::optional<diskIdentification> id = parseDiskIdentification(c.text);
    ASSERT_EQ(id.has_value(), c.readable) << c.name;
    if (!id) continue;
    EXPECT_EQ(id->title, c.title) << c.name;
    EXPECT_EQ(id->disk, c.disk) << c.name;
  }
}

// ------------------------------------------------------------------ the page

class UpgradePage : public PagesWorld {
 protected:
  platform::LabelFileVolumes volumes;
  std::string cd, floppy;
  upgradePage* page = nullptr;
  menuPage* root = nullptr;

  void SetUp() override {
    PagesWorld::SetUp();
    cd = world.path("cdrom");
    floppy = world.path("floppy");
    fs::create_directories(cd);
    fs::create_directories(floppy);
    context.discRoot = "D:\\";
    context.discFolder = cd + "/";
  }

  void insert(const std::string& folder, const std::string& label, std::optional<std::string> diskId) {
    testkit::writeFile(platform::LabelFileVolumes::labelFileOf(folder), label);
    if (diskId) testkit::writeFile(folder + "/DISK.ID", *diskId);
  }
  // A CD arriving as the shell's disc watcher reports it.
  void insertCd(const std::string& label, std::optional<std::string> diskId) {
    insert(cd, label, std::move(diskId));
    context.discState = 1;
    context.discChangeTime = clock.tickMs();
  }
  void removeCd() {
    fs::remove(platform::LabelFileVolumes::labelFileOf(cd));
    context.discState = 2;
    context.discChangeTime = clock.tickMs();
  }
  void open() {
    root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
    page = stack->create<upgradePage>(context, upgradeMedia{&volumes, floppy + "/"});
    stack->pushPage(root);
    stack->pushPage(page);
  }
  std::string queued() { return readText(kRunOnceKey, kUpgradeRunOnceName, "<nothing>"); }
  std::string firstLine() {
    std::vector<std::string> l = page->lines();
    return l.empty() ? "" : l[0];
  }
};

class UpgradeCases;

struct UpgradeCase {
  const char* name;
  std::function<void(UpgradeCases&)> arrange;  // media before the page opens
  std::function<void(UpgradeCases&)> actAndCheck;
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class UpgradeCases : public UpgradePage, public ::testing::WithParamInterface<UpgradeCase> {
 public:
  using PagesWorld::calls;
  using PagesWorld::clock;
  using PagesWorld::context;
  using PagesWorld::display;
  using PagesWorld::drawRecorded;
  using PagesWorld::world;
  using PagesWorld::press;
  using UpgradePage::cd;
  using UpgradePage::firstLine;
  using UpgradePage::floppy;
  using UpgradePage::insert;
  using UpgradePage::insertCd;
  using UpgradePage::page;
  using UpgradePage::queued;
  using UpgradePage::removeCd;
  menuStack& menus() { return *stack; }
  void frameWith(const ButtonStates& b) { frame(b); }
};

void expectNothingQueued(UpgradeCases& t) {
  EXPECT_EQ(t.queued(), "<nothing>");
  EXPECT_EQ(t.menus().result(), kConsoleRunning);
}

const UpgradeCase kUpgradeCases[] = {
    {"ValidCdPresentAtOpeningShowsItsTitleAndOnePressQueuesIt",
     [](UpgradeCases& t) { t.insertCd("KORVANE", kTankId); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeCdReady);
       EXPECT_EQ(t.firstLine(), "\"Tank Upgrade\" is ready to install.");
       EXPECT_FLOAT_EQ(t.page->discVersion(), 2.5f);
       t.press(kSetButton);
       EXPECT_EQ(t.queued(), "C:\\Korvane\\kmwsetup.exe") << "no installer on the disc";
       EXPECT_EQ(t.menus().result(), kConsoleRunQueued);
     }},
    {"TheDiscsOwnInstallerIsQueuedWhenItIsAFileOnIt",
     [](UpgradeCases& t) {
       t.insertCd("KORVANE", kTankId);
       testkit::writeFile(t.cd + "/install", "#!/bin/sh\n");
     },
     [](UpgradeCases& t) {
       t.press(kSetButton);
       EXPECT_EQ(t.queued(), "D:\\install.exe");
     }},
    {"AnInstallerLinkedToAnotherFileOnTheDiscIsOnTheDisc",
     [](UpgradeCases& t) {
       t.insertCd("KORVANE", kTankId);
       fs::create_directories(t.cd + "/bin");
       testkit::writeFile(t.cd + "/bin/setup", "#!/bin/sh\n");
       fs::create_symlink("bin/setup", t.cd + "/install");
     },
     [](UpgradeCases& t) {
       t.press(kSetButton);
       EXPECT_EQ(t.queued(), "D:\\install.exe");
     }},
    {"ADiskIdEndedByADosEndOfFileByteIsValid",
     [](UpgradeCases& t) { t.insertCd("KORVANE", "title=Tank Upgrade\r\nversion=2.5\r\ndisk=1\r\n\x1A"); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeCdReady);
       EXPECT_EQ(t.firstLine(), "\"Tank Upgrade\" is ready to install.");
       t.press(kSetButton);
       EXPECT_EQ(t.queued(), "C:\\Korvane\\kmwsetup.exe");
     }},
    {"ALongTitleIsNarrowedToFitTheScreen",
     [](UpgradeCases& t) { t.insertCd("KORVANE", "title=" + std::string(63, 'W') + "\ndisk=1\n"); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeCdReady);
       t.drawRecorded();
       bool narrowed = false;
       for (const DrawCall& c : t.calls)
         narrowed = narrowed || (c.kind == DrawCall::Kind::kBlit && c.rect == Rect{20, 160, 620, 192});
       EXPECT_TRUE(narrowed) << "the ready line is scaled into x 20..619";
       for (int y = 160; y < 192; ++y) {
         EXPECT_EQ(t.display.pixel(5, y), kBlack);
         EXPECT_EQ(t.display.pixel(630, y), kBlack);
       }
     }},
    {"SecondDiscOfASetIsNotValid", [](UpgradeCases& t) { t.insertCd("KORVANE", "title=Tank\ndisk=2\n"); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing);
       t.press(kSetButton);
       t.press(kSetButton);
       expectNothingQueued(t);
     }},
    {"LowerCaseLabelIsNotValid", [](UpgradeCases& t) { t.insertCd("korvane", kTankId); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing);
       t.press(kSetButton);
       t.press(kSetButton);
       expectNothingQueued(t);
     }},
    {"CapitalKeysAreFound", [](UpgradeCases& t) { t.insertCd("KORVANE", "TITLE=Big Letters\r\nDISK=1\r\n"); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeCdReady);
       EXPECT_EQ(t.page->discTitle(), "Big Letters");
     }},
    {"FloppyWithoutDiskIdIsFoundByTheFirstPressAndQueuedByTheSecond",
     [](UpgradeCases& t) { t.insert(t.floppy, "KORVANE", std::nullopt); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing);
       EXPECT_EQ(t.firstLine(), "Insert a valid Upgrade CD.");
       t.press(kSetButton);
       EXPECT_EQ(t.page->pageState(), kUpgradeFloppyReady);
       EXPECT_EQ(t.firstLine(), "A valid Upgrade Floppy was found.");
       t.press(kSetButton);
       EXPECT_EQ(t.queued(), "C:\\Korvane\\kmwsetup.exe A:\\");
       EXPECT_EQ(t.menus().result(), kConsoleRunQueued);
     }},
    {"FloppyInstallerIsGivenTheFloppy",
     [](UpgradeCases& t) {
       t.insert(t.floppy, "KORVANE", "title=Patch\n");
       testkit::writeFile(t.floppy + "/install", "#!/bin/sh\n");
     },
     [](UpgradeCases& t) {
       t.press(kSetButton);
       EXPECT_EQ(t.firstLine(), "\"Patch\" is ready to install.");
       t.press(kSetButton);
       EXPECT_EQ(t.queued(), "A:\\install.exe A:\\");
     }},
    {"RemovingTheArmedCdDisarmsThePageOnTheNextFrame", [](UpgradeCases& t) { t.insertCd("KORVANE", kTankId); },
     [](UpgradeCases& t) {
       ASSERT_EQ(t.page->pageState(), kUpgradeCdReady);
       t.removeCd();
       t.frameWith(ButtonStates{});
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing);
       EXPECT_EQ(t.page->discTitle(), "");
       t.press(kSetButton);
       expectNothingQueued(t);
     }},
    {"AnInvalidCdReadsForThreeSecondsThenIsNotValid", [](UpgradeCases& t) { t.insertCd("OTHER", kTankId); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.firstLine(), "Reading CD...");
       t.clock.advanceMs(2999);
       EXPECT_EQ(t.firstLine(), "Reading CD...");
       t.clock.advanceMs(1);
       EXPECT_EQ(t.firstLine(), "The CD in the drive is not valid.");
       EXPECT_EQ(t.page->lines()[1], "Insert a valid Upgrade CD.");
     }},
    {"SelectLeavesThePageAndAbandonsTheArmedDisc", [](UpgradeCases& t) { t.insertCd("KORVANE", kTankId); },
     [](UpgradeCases& t) {
       t.press(kSelectButton);
       EXPECT_EQ(t.menus().topPage()->title(), "Operator Console");
       expectNothingQueued(t);
     }},
    // Media are outside input.
    {"AOneMegabyteDiskIdIsReadOnlyToItsFirst255Characters",
     [](UpgradeCases& t) { t.insertCd("KORVANE", std::string(300, '\n') + "title=Late\n" + std::string(1 << 20, 'x')); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing) << "the title past character 255 is not seen";
       t.press(kSetButton);
       t.press(kSetButton);
       expectNothingQueued(t);
     }},
    {"ABinaryDiskIdIsNotValid",
     [](UpgradeCases& t) {
       std::string garbage;
       for (int i = 0; i < 4096; ++i) garbage.push_back(char((i * 37 + 11) & 0xFF));
       t.insertCd("KORVANE", "title=x\n" + garbage);
     },
     [](UpgradeCases& t) {
       t.clock.advanceMs(kReadingCdMs);
       EXPECT_EQ(t.firstLine(), "The CD in the drive is not valid.");
       t.press(kSetButton);
       t.press(kSetButton);
       expectNothingQueued(t);
     }},
    {"ALabelOf200CharactersIsNotValid", [](UpgradeCases& t) { t.insertCd("KORVANE" + std::string(193, 'X'), kTankId); },
     [](UpgradeCases& t) {
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing);
       t.press(kSetButton);
       t.press(kSetButton);
       expectNothingQueued(t);
     }},
    {"AnInstallerLinkUpAndOutOfTheDiscIsRefused",
     [](UpgradeCases& t) {
       t.insertCd("KORVANE", kTankId);
       testkit::writeFile(t.world.path("outside-install"), "#!/bin/sh\n");
       fs::create_symlink("../outside-install", t.cd + "/install");
     },
     [](UpgradeCases& t) {
       t.press(kSetButton);
       expectNothingQueued(t);
       EXPECT_EQ(t.page->pageState(), kUpgradeNothing);
       EXPECT_EQ(t.firstLine(), "The installer is not a file on the CD.");
     }},
    {"AnInstallerLinkToAnAbsolutePathIsRefused",
     [](UpgradeCases& t) {
       t.insertCd("KORVANE", kTankId);
       fs::create_symlink("/bin/sh", t.cd + "/install");
     },
     [](UpgradeCases& t) {
       t.press(kSetButton);
       expectNothingQueued(t);
       EXPECT_EQ(t.page->refusal(), "The installer is not a file on the CD.");
     }},
    {"AnInstallerThatIsAFolderOrALinkToNothingIsRefused",
     [](UpgradeCases& t) {
       t.insertCd("KORVANE", kTankId);
       fs::create_directories(t.cd + "/install");
       t.insert(t.floppy, "KORVANE", std::nullopt);
       fs::create_symlink("missing", t.floppy + "/install");
     },
     [](UpgradeCases& t) {
       t.press(kSetButton);
       expectNothingQueued(t);
       fs::remove(platform::LabelFileVolumes::labelFileOf(t.cd));  // only the floppy is left
       t.context.discState = 2;
       t.press(kSetButton);
       t.press(kSetButton);
       expectNothingQueued(t);
       EXPECT_EQ(t.page->refusal(), "The installer is not a file on the Floppy.");
     }},
};

TEST_P(UpgradeCases, Case) {
  GetParam().arrange(*this);
  open();
  GetParam().actAndCheck(*this);
}

INSTANTIATE_TEST_SUITE_P(Discs, UpgradeCases, ::testing::ValuesIn(kUpgradeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallerCheck, NamesThatLeaveTheMediumAreRefusedBeforeAnyLookup) {
  testkit::TestWorld world;
  std::string why;
  EXPECT_EQ(checkInstaller(world.dir(), "../install", &why), installerCheck::kRefused);
  EXPECT_EQ(checkInstaller(world.dir(), "/bin/sh", &why), installerCheck::kRefused);
  EXPECT_EQ(checkInstaller(world.dir(), "a/../../b", &why), installerCheck::kRefused);
  EXPECT_EQ(checkInstaller(world.dir(), "", &why), installerCheck::kRefused);
  EXPECT_EQ(checkInstaller(world.dir(), "install", &why), installerCheck::kAbsent);
}

TEST_F(UpgradePage, WithoutAnyMediumTheFirstPressLooksAndNothingIsArmed) {
  open();
  EXPECT_EQ(page->lines(), (std::vector<std::string>{"Insert a valid Upgrade CD.", "Press the SET button to continue."}));
  press(kSetButton);
  EXPECT_EQ(context.discState, 2) << "the drive was asked and had nothing";
  EXPECT_EQ(page->pageState(), kUpgradeNothing);
  // A disc inserted later is found by the watcher's change.
  insertCd("KORVANE", kTankId);
  frame(ButtonStates{});
  EXPECT_EQ(page->pageState(), kUpgradeCdReady);
}

TEST_F(UpgradePage, AFailedQueueWriteStillEndsTheConsole) {
  insertCd("KORVANE", kTankId);
  open();
  makeStoreRefuseWrites();
  press(kSetButton);
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
  EXPECT_EQ(queued(), "<nothing>");
}

TEST_F(UpgradePage, TheReadyPageIsDrawnWithItsLegendsLinesAndLicenceNote) {
  insertCd("KORVANE", "title=Caf\xE9 Racer\ndisk=1\n");  // Latin-1, not UTF-8
  open();
  drawRecorded();
  const DrawCall* ready = text("\"Caf\xC3\xA9 Racer\" is ready to install.");
  ASSERT_TRUE(ready) << "the title is drawn as Latin-1";
  EXPECT_EQ(ready->color, kUpgradeReadyColor);
  EXPECT_EQ(ready->rect.top, 160);
  EXPECT_EQ(ready->rect.left, 20);
  const DrawCall* start = text("Press the SET button to start.");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->rect.top, 200);
  const DrawCall* licence = text("not accept the license agreement.");
  ASSERT_TRUE(licence);
  EXPECT_EQ(licence->rect.top, 320);
  EXPECT_EQ(licence->color, kUpgradeLicenceColor);
  const DrawCall* abort = text("Select: Abort");
  ASSERT_TRUE(abort);
  EXPECT_EQ(abort->rect.top, 480 - 60);
  EXPECT_EQ(abort->color, kCurrentItemColor);
  ASSERT_TRUE(text("Set: Confirm"));
  ASSERT_TRUE(text("Software Upgrade")) << "the title above the page";
}

}  // namespace
}  // namespace krv::console
