// Opens the operator console's service pages off screen, as an operator would reach
// them, and writes what they show as PNG files into the folder given on the command
// line: the volume control page with the card's channels, the link settings page with
// three cabinets and with a conflict, the software upgrade page in each of its states,
// and the debug options of a developer cabinet.
//
//   service_pages_sample <output folder>
//
// Settings and the stand-in media go to the output folder unless KRV_SETTINGS is set.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/settings.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/service/audio_mixer.h"
#include "console/pages/service/audio_page.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/service/debug_page.h"
#include "console/pages/service/link_page.h"
#include "console/pages/service/upgrade_page.h"
#include "platform/clock.h"
#include "platform/mixer.h"
#include "platform/sound.h"
#include "platform/volume_labels.h"

using namespace krv;
using namespace krv::console;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFriday1542 = 1700235720;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class Sample {
 public:
  explicit Sample(std::string folder) : folder_(std::move(folder)) {}

  // Builds the page with `make` on a fresh stack over a root page, pushes it, lets
  // `drive` press buttons and writes the frame as <name>.png.
  bool scene(const std::string& name, const std::function<menuPage*(menuStack&)>& make,
             const std::function<void(Sample&)>& drive = {}) {
    menuStyle style(&display_, folder_);
    bool ok = true;
    {
      menuStack stack(style, clock_);
      stack_ = &stack;
      menuPage* root = stack.create<menuPage>("Operator Console");
      root->add<menuItem_exitMenu>("Exit to Game");
      stack.pushPage(root);
      stack.pushPage(make(stack));
      if (drive) drive(*this);
      frame(ButtonStates{});
      const std::string path = folder_ + "/" + name + ".png";
      ok = display_.writePresentedPng(path);
      std::printf("%s\n", path.c_str());
      stack_ = nullptr;
    }
    if (!ok) std::fprintf(stderr, "service_pages_sample: cannot write %s.png\n", name.c_str());
    return ok;
  }
  void press(int button) {
    ButtonStates b;
    b[button] = kButtonPressed;
    frame(b);
    b[button] = kButtonChanged;
    frame(b);
  }
  void advance(uint32_t ms) { clock_.advanceMs(ms); }
  platform::ManualClock& clock() { return clock_; }

 private:
  void frame(const ButtonStates& buttons) {
    if (menuPage* top = stack_->topPage()) top->handleInput(buttons);
    stack_->update();
    display_.present();
    clock_.advanceMs(16);
  }

  std::string folder_;
  platform::ManualClock clock_{kFriday1542};
  OffscreenDisplay display_;
  menuStack* stack_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "service_pages_sample: cannot create \"%s\": %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  if (!std::getenv("KRV_SETTINGS")) setenv("KRV_SETTINGS", (out + "/sample-settings.db").c_str(), 1);
  const std::string root = out + "/root";
  fs::create_directories(root);
  writeText(kRootKey, "RootPath", root);
  writeDword(kRootKey, "CabinetID", 2);
  writeText(kRootKey, "VolumeMaster", "0.750000");
  writeText(kRootKey, "VolumeAttract", "0.400000");

  Sample s(out);
  bool ok = true;

  // Volume Control with the card's channels (a stand-in card), silent.
  platform::SoundOutput sound{platform::OfflineRendering{}};
  sound.start();
  platform::FakeMixer card;
  card.addControl("Front", 0, 100, 80);
  card.addControl("Surround", 0, 100, 65);
  card.addControl("LFE", 0, 31, 31);
  mixerDevice mixer(card);
  consoleContext service;
  service.extendedAccess = true;
  ok &= s.scene("volume", [&](menuStack& stack) -> menuPage* {
    auto* p = stack.create<audioPage>(service, audioDevices{&sound, &mixer});
    p->setShowBitmap(false);
    return p;
  }, [](Sample& s) {
    s.press(kSelectButton);
    s.press(kSelectButton);  // Attract Amount
  });

  // Link Settings: three cabinets seen from cabinet 2, then a conflict on cabinet 5.
  consoleContext linked;
  linked.linkConflict = false;
  linked.linkCabinets = {1, 2, 5};
  linked.localCabinetId = 2;
  ok &= s.scene("link", [&](menuStack& stack) -> menuPage* { return stack.create<linkPage>(linked); });
  consoleContext clash;
  clash.linkConflict = true;
  clash.linkCabinets = {1, 5, 5};
  clash.localCabinetId = 5;
  clash.extendedAccess = true;
  ok &= s.scene("link-conflict", [&](menuStack& stack) -> menuPage* { return stack.create<linkPage>(clash); },
                [](Sample& s) { s.advance(2000); });

  // Software Upgrade on stand-in media: folders with label files.
  platform::LabelFileVolumes volumes;
  const std::string cd = out + "/media-cdrom", floppy = out + "/media-floppy";
  fs::create_directories(cd);
  fs::create_directories(floppy);
  auto insert = [](const std::string& folder, const std::string& label, const std::string& diskId) {
    writeFile(platform::LabelFileVolumes::labelFileOf(folder), label);
    if (diskId.empty()) fs::remove(folder + "/DISK.ID");
    else writeFile(folder + "/DISK.ID", diskId);
  };
  auto removeMedium = [](const std::string& folder) { fs::remove(platform::LabelFileVolumes::labelFileOf(folder)); };
  consoleContext upgrade;
  upgrade.discRoot = "D:\\";
  upgrade.discFolder = cd + "/";
  auto upgradeScene = [&](const std::string& name, const std::function<void(Sample&)>& drive = {}) {
    upgrade.discState = fs::exists(platform::LabelFileVolumes::labelFileOf(cd)) ? 1 : 2;
    upgrade.discChangeTime = s.clock().tickMs();
    return s.scene(name, [&](menuStack& stack) -> menuPage* {
      return stack.create<upgradePage>(upgrade, upgradeMedia{&volumes, floppy + "/"});
    }, drive);
  };
  insert(cd, "KORVANE", "title=Korvane 1.30 Upgrade\r\nversion=1.30\r\ndisk=1\r\n");
  ok &= upgradeScene("upgrade-ready");
  insert(cd, "KORVANE", "title=Korvane 1.30 Upgrade\r\ndisk=2\r\n");
  ok &= upgradeScene("upgrade-reading");
  ok &= upgradeScene("upgrade-not-valid", [](Sample& s) { s.advance(kReadingCdMs); });
  removeMedium(cd);
  insert(floppy, "KORVANE", "");
  ok &= upgradeScene("upgrade-none");
  ok &= upgradeScene("upgrade-floppy", [](Sample& s) { s.press(kSetButton); });
  removeMedium(floppy);
  insert(cd, "KORVANE", "title=Korvane 1.30 Upgrade\r\ndisk=1\r\n");
  fs::remove(cd + "/install");
  fs::create_symlink("/bin/sh", cd + "/install");
  ok &= upgradeScene("upgrade-refused", [](Sample& s) { s.press(kSetButton); });
  fs::remove(cd + "/install");

  // Debug Options on a developer cabinet with the update tool and a registered program.
  writeFile(root + "/KrvUpdate", "#!/bin/sh\nexit 0\n");
  ::chmod((root + "/KrvUpdate").c_str(), 0755);
  writeFile(root + "/KrvUpdate.txt", "version=131\r\n");
  writeText(kRootKey, kCommandPromptSetting, "/usr/bin/xterm");
  writeDword(kRootKey, "BitDepthForced", 32);
  writeText("Software\\Korvane\\_DebugApps\\sensors", "name", "Sensor Log");
  writeText("Software\\Korvane\\_DebugApps\\sensors", "cmd", "C:\\Korvane\\sensorlog.exe");
  consoleContext developer;
  developer.developer = true;
  ok &= s.scene("debug", [&](menuStack& stack) -> menuPage* { return stack.create<debugPage>(developer); },
                [](Sample& s) {
                  for (int i = 0; i < 4; ++i) s.press(kSelectButton);  // Debug Mode
                });
  // The update check while it runs, the console still drawing frames.
  writeFile(root + "/KrvUpdate", "#!/bin/sh\nexec sleep 5\n");
  ok &= s.scene("debug-update-checking",
                [&](menuStack& stack) -> menuPage* { return stack.create<debugPage>(developer); },
                [](Sample& s) {
                  s.press(kSelectButton);  // Update
                  s.press(kSetButton);
                  s.press(kSetButton);
                });
  return ok ? 0 : 1;
}
