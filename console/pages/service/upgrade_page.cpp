/*
 * Runs the installation dialogue as a small state machine held in pageState_. Entering the page or
 * a change of disc state checks the CD and arms it when valid. Set or decrease arms a medium found
 * later, and a further press checks that medium again before queueInstaller writes the command and
 * asks the stack to exit. title_ and version_ are cleared before each check, so they never
 * describe an earlier medium. lines() derives the text from this state and draw() places it by
 * position, so the two must branch alike.
 */
#include "console/pages/service/upgrade_page.h"

#include <cstdio>

#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/shrink_text.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/service/upgrade_disc.h"
#include "platform/debug_out.h"
#include "platform/volume_labels.h"

namespace krv::console {

namespace {
// The stack's clock (the system clock for a page built without one).
platform::Clock& clockOf(menuStack* stack) { return stack ? stack->clock() : platform::systemClock(); }
}  // namespace

namespace {

constexpr const char* kLocalInstaller = "install";  // install.exe as this machine names programs
constexpr int kDiscArrivedState = 1;
constexpr int kDiscRemovedState = 2;

// The format must hold exactly one %s, and the result is cut at 255 bytes. A title of 63 bytes
// read as Latin-1 grows to at most 126 bytes of UTF-8, which fits with the words around it.
std::string format1(const char* format, const std::string& value) {
  char line[256];
  std::snprintf(line, sizeof line, format, value.c_str());
  return line;
}

}  // namespace

upgradePage::upgradePage(menuStack* stack, consoleContext& context, upgradeMedia media)
    : menuPage(stack, kUpgradeTitle), context_(context), media_(std::move(media)) {}

void upgradePage::clearDisc() {
  title_.clear();
  version_ = 0;
}

bool upgradePage::checkCd() {
  platform::VolumeLabels* volumes = media_.volumes;
  if (!volumes) return false;
  // A disc already marked as arrived keeps its change time, so repeated checks do not restart the
  // "Reading CD..." period. In any other state the drive is asked again and the time is renewed.
  if (context_.discState != kDiscArrivedState) {
    context_.discState = volumes->queryVolume(context_.discFolder) ? kDiscArrivedState : kDiscRemovedState;
    context_.discChangeTime = clockOf(stack_).tickMs();
  }
  // The page's own query is not a change it has to react to.
  lastDiscState_ = context_.discState;
  if (context_.discState != kDiscArrivedState) return false;
  const std::optional<std::string> label = volumes->queryVolume(context_.discFolder);
  const std::optional<diskIdentification> id = readDiskIdentification(context_.discFolder);
  if (!validUpgradeCd(label, id)) return false;
  // Reading id is valid here because validUpgradeCd accepts no disc without an identification.
  title_ = id->title;
  version_ = id->version;
  return true;
}

bool upgradePage::checkFloppy() {
  if (!media_.volumes) return false;
  const std::optional<std::string> label = media_.volumes->queryVolume(media_.floppyFolder);
  // Without a label the check ends before the identification file is read.
  if (!label) return false;
  const std::optional<diskIdentification> id = readDiskIdentification(media_.floppyFolder);
  if (!validUpgradeFloppy(label, id)) return false;
  // A floppy may be valid without an identification. The title then stays as the caller cleared
  // it, and lines() falls back to "A valid Upgrade Floppy was found."
  if (id) {
    title_ = id->title;
    version_ = id->version;
  }
  return true;
}

bool upgradePage::queueInstaller(bool floppy) {
  const std::string& folder = floppy ? media_.floppyFolder : context_.discFolder;
  std::string why;
  std::string command;
  // The file is looked up under its local name, but the queued command uses the name and root the
  // installer is started with. With the disc root "D:\" a CD gives "D:\install.exe", and a floppy
  // gives "A:\install.exe A:\". When the medium has no installer, the default one on drive C: is
  // queued, again with "A:\" as argument for a floppy.
  switch (checkInstaller(folder, kLocalInstaller, &why)) {
    case installerCheck::kOnMedium:
      command = floppy ? std::string(kFloppyRoot) + kInstallerName + " " + kFloppyRoot
                       : context_.discRoot + kInstallerName;
      break;
    case installerCheck::kAbsent:
      command = floppy ? std::string(kDefaultInstaller) + " " + kFloppyRoot : std::string(kDefaultInstaller);
      break;
    case installerCheck::kRefused:
      platform::debugOut("Software Upgrade: the installer \"%s/%s\" %s; nothing queued", folder.c_str(),
                         kLocalInstaller, why.c_str());
      refusal_ = floppy ? "The installer is not a file on the Floppy." : "The installer is not a file on the CD.";
      return false;
  }
  // The command is passed as an argument to "%s", so a percent sign in the disc root is not taken
  // as a conversion.
  const int rc = writeSetting(kRunOnceKey, kUpgradeRunOnceName, "%s", command.c_str());
  if (rc != kSettingsOk) platform::debugOut("Software Upgrade: cannot queue \"%s\" (error %d)", command.c_str(), rc);
  if (stack_) stack_->requestExit(kConsoleRunQueued);
  return true;
}

void upgradePage::onEnter() {
  clearDisc();
  refusal_.clear();
  pageState_ = checkCd() ? kUpgradeCdReady : kUpgradeNothing;
  // checkCd returns before noting the disc state when there are no volume labels. Without this
  // line the first handleInput could take the old difference for a disc change.
  lastDiscState_ = context_.discState;
  menuPage::onEnter();
}

void upgradePage::handleInput(const ButtonStates& buttons) {
  // 1. A disc change disarms the page.
  if (context_.discState != lastDiscState_) {
    lastDiscState_ = context_.discState;
    clearDisc();
    refusal_.clear();
    pageState_ = checkCd() ? kUpgradeCdReady : kUpgradeNothing;
  }
  // 2. Select or previous: leave (an armed medium is abandoned).
  if (buttons.pressed(kSelectButton) || buttons.pressed(kPreviousButton)) {
    if (stack_) stack_->popPage();
    return;
  }
  // 3. Set or decrease: find and arm a medium, or start the armed one.
  if (!buttons.pressed(kSetButton) && !buttons.pressed(kDecreaseButton)) return;
  refusal_.clear();
  clearDisc();
  // The CD goes first. If a floppy is armed and a valid CD is found, pageState_ differs from
  // kUpgradeCdReady, so this press only arms the CD and the next one starts it.
  if (checkCd()) {
    if (pageState_ == kUpgradeCdReady) {
      // After a refusal the page is disarmed but refusal_ stays for display. The next press clears
      // it and arms the medium anew.
      if (!queueInstaller(false)) pageState_ = kUpgradeNothing;
    } else {
      pageState_ = kUpgradeCdReady;
    }
    return;
  }
  clearDisc();
  if (checkFloppy()) {
    if (pageState_ == kUpgradeFloppyReady) {
      if (!queueInstaller(true)) pageState_ = kUpgradeNothing;
    } else {
      pageState_ = kUpgradeFloppyReady;
    }
    return;
  }
  // Neither medium is valid, so one that was armed and has since been taken out is disarmed too.
  pageState_ = kUpgradeNothing;
}

std::vector<std::string> upgradePage::lines() const {
  std::vector<std::string> out;
  if (!refusal_.empty()) out.push_back(refusal_);
  if (pageState_ == kUpgradeCdReady || pageState_ == kUpgradeFloppyReady) {
    if (!title_.empty()) out.push_back(format1("\"%s\" is ready to install.", drawableText(title_)));
    else out.push_back(format1("A valid Upgrade %s was found.", pageState_ == kUpgradeCdReady ? "CD" : "Floppy"));
    out.push_back("Press the SET button to start.");
    if (pageState_ == kUpgradeCdReady) {
      out.push_back("Press the SELECT button if you do");
      out.push_back("not accept the license agreement.");
    }
    return out;
  }
  // A refusal takes the place of this status line. The time is compared anew on each call, so the
  // text changes by itself: 2999 ms after the disc change it is still "Reading CD...", at 3000 ms
  // the CD is called not valid.
  if (refusal_.empty() && context_.discState == kDiscArrivedState)
    out.push_back(clockOf(stack_).tickMs() - context_.discChangeTime < kReadingCdMs ? "Reading CD..."
                                                                             : "The CD in the drive is not valid.");
  out.push_back("Insert a valid Upgrade CD.");
  out.push_back("Press the SET button to continue.");
  return out;
}

void upgradePage::draw(menuStyle& style) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  const int width = style.width(), height = style.height();
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);

  // Legends.
  dc->setFont(&style.smallFont());
  dc->setTextColor(kCurrentItemColor);
  dc->drawText("Select: Abort", Rect{0, height - 60, width - 20, height - 40}, kTextRight | kTextTop | kTextSingleLine);
  dc->setTextColor(kCurrentValueColor);
  dc->drawText("Set: Confirm", Rect{0, height - 40, width - 20, height - 20}, kTextRight | kTextTop | kTextSingleLine);

  // The page's lines, centred between x = 20 and 619.
  dc->setFont(&style.titleFont());
  auto line = [&](const std::string& text, int top, Rgb color) {
    dc->setTextColor(color);
    // A disc's title can make a line longer than the screen: it is narrowed to fit.
    drawShrinkingText(*dc, text, Rect{20, top, 620, top + kItemRowHeight}, kTextCenter | kTextTop | kTextSingleLine);
  };
  const std::vector<std::string> texts = lines();
  // i walks through texts in the order lines() added them; a line added there needs its
  // counterpart here.
  size_t i = 0;
  if (!refusal_.empty()) line(texts[i++], kUpgradeStatusTop, kUpgradeRefusalColor);
  if (pageState_ == kUpgradeCdReady || pageState_ == kUpgradeFloppyReady) {
    line(texts[i++], kUpgradeFirstLineTop, kUpgradeReadyColor);
    line(texts[i++], kUpgradeSecondLineTop, kUpgradeReadyColor);
    if (pageState_ == kUpgradeCdReady) {
      line(texts[i++], kUpgradeLicenceTop, kUpgradeLicenceColor);
      line(texts[i++], kUpgradeLicenceSecondTop, kUpgradeLicenceColor);
    }
    return;
  }
  // Three lines left means a status line comes first. A refusal makes texts three long as well,
  // but i is then 1, two are left and this is skipped.
  if (texts.size() - i == 3) line(texts[i++], kUpgradeStatusTop, kUpgradeIdleColor);
  line(texts[i++], kUpgradeFirstLineTop, kUpgradeIdleColor);
  line(texts[i++], kUpgradeSecondLineTop, kUpgradeIdleColor);
}

}  // namespace krv::console
