#include "console/pages/service/link_page.h"

#include <cstdio>

#include "common/settings.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/dword_setting_item.h"
#include "link/cabinet_table.h"
#include "link/krv_net.h"
#include "platform/debug_out.h"

namespace krv::console {

namespace {
// The stack's clock (the system clock for a page built without one).
platform::Clock& clockOf(menuStack* stack) { return stack ? stack->clock() : platform::systemClock(); }

// The link takes a stored ID outside 1..16 for 1.
int32_t cabinetIdInUse(int32_t stored) { return stored >= 1 && stored <= link::kMaxCabinetId ? stored : 1; }
}  // namespace

// ---------------------------------------------------------------- Exit Menu

exitLinkPage::exitLinkPage(std::string label, linkPage& page) : menuItem(std::move(label)), linkPage_(page) {}

bool exitLinkPage::handleInput(const ButtonStates& buttons, bool isCurrent) {
  if (!isCurrent || !(buttons.pressed(kSetButton) || buttons.pressed(kDecreaseButton))) return true;
  if (linkPage_.conflict()) {
    linkPage_.restartBlink();  // the page stays until the conflict is gone
    return true;
  }
  if (menuStack* s = stack()) s->popPage();
  return false;
}

// ---------------------------------------------------------------- the page

linkPage::linkPage(menuStack* stack, consoleContext& context) : menuPage(stack, kLinkTitle), context_(context) {
  blinkStart_ = clockOf(stack_).tickMs();
  add<exitLinkPage>("Exit Menu", *this);
  const int32_t maxId = context.developer ? kMaxDeveloperCabinetId : kMaxCabinetId;
  auto* id = add<menuItem_dwordSetting>("Cabinet ID", nullptr, "CabinetID", 1, maxId, 1, 1);
  id->setChangeCallback(setCabinetId, this);
  id->showValueInUse(cabinetIdInUse);
  id->refresh(true);  // the constructor read the value before it knew
  if (context.extendedAccess) {
    add<menuItem_confirm>("Reset Settings", [this](void*) {
      const int rc = writeSetting(kRunOnceKey, "netreset", "%s", kNetworkSetupTool);
      if (rc != kSettingsOk) {
        platform::debugOut("Link Settings: cannot queue the network setup (error %d)", rc);
        return;
      }
      if (stack_) stack_->requestExit(kConsoleRunQueued);
    }, this);
  }
}

void linkPage::setCabinetId(int32_t value, void* page) {
  auto* self = static_cast<linkPage*>(page);
  if (self->context_.linkObject) self->context_.linkObject->_SetCabinetID(value);
}

bool linkPage::conflict() const { return context_.linkConflict; }

void linkPage::restartBlink() { blinkStart_ = clockOf(stack_).tickMs(); }

void linkPage::renewLinkView() {
  const bool before = context_.linkConflict;
  if (context_.refreshLinkView) context_.refreshLinkView();
  if (!before && context_.linkConflict) restartBlink();
}

void linkPage::handleInput(const ButtonStates& buttons) {
  menuPage::handleInput(buttons);
  renewLinkView();
}

std::string linkPage::countLine() const {
  const size_t n = context_.linkCabinets.size();
  if (n < 2) return kNotLinkedText;
  char line[64];
  std::snprintf(line, sizeof line, "%d linked cabinets found.", int(n));
  return line;
}

std::vector<cabinetBox> linkPage::boxes() const {
  std::vector<cabinetBox> out;
  const int n = int(context_.linkCabinets.size());
  if (n < 2) return out;
  const int w = kCabinetRowWidth / n;
  for (int i = 0; i < n; ++i) {
    cabinetBox box;
    box.id = context_.linkCabinets[size_t(i)];
    box.rect = Rect{20 + i * w, kCabinetBoxTop, 20 + i * w + w - 3, kCabinetBoxBottom};
    const bool local = box.id == context_.localCabinetId;
    if (local && context_.linkConflict) box.color = kConflictColor;
    else if (local && currentIndex() == 0) box.color = kLocalCabinetColor;
    else box.color = kCabinetColor;
    out.push_back(box);
  }
  return out;
}

Rgb linkPage::conflictColor() const {
  const uint32_t now = clockOf(stack_).tickMs();
  if (now - blinkStart_ < kConflictBlinkMs && (now & kConflictBlinkBit)) return kConflictDarkColor;
  return kConflictColor;
}

void linkPage::draw(menuStyle& style) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kTransparent);
  if (context_.linkConflict) {
    dc->setFont(&style.titleFont());
    dc->setTextColor(conflictColor());
    dc->drawText(kConflictText, kConflictBox, kTextCenter | kTextBottom | kTextSingleLine);
  }
  dc->setFont(&style.smallFont());
  dc->setTextColor(kLinkCountColor);
  dc->drawText(countLine(), kLinkCountBox, kTextCenter | kTextTop | kTextSingleLine);
  dc->setPen(Pen{kWhite, 1});
  dc->setBrush(Brush{kBlack, true});
  for (const cabinetBox& box : boxes()) {
    dc->rectangle(box.rect);
    dc->setTextColor(box.color);
    dc->drawText(std::to_string(box.id), box.rect, kTextCenter | kTextVCenter | kTextSingleLine);
  }
  menuPage::draw(style);
}

}  // namespace krv::console
