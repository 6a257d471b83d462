// Builds a sample operator menu tree, drives it with button presses on a manual clock,
// and writes a few frames as PNG files into the folder given on the command line, so
// a person can look at how the console's pages come out.
//
//   menu_sample <output folder>
//
// Settings go to <output folder>/sample-settings.db unless KRV_SETTINGS is set.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/shrink_text.h"
#include "console/menu/value_items.h"
#include "platform/clock.h"

using namespace krv;
using namespace krv::console;

namespace {

// A game name that shrinks to fit its row, as the game list draws them.
class GameNameItem : public menuItem {
 public:
  using menuItem::menuItem;
  void refresh(bool) override {}
  bool handleInput(const ButtonStates&, bool) override { return true; }
  void draw(menuStyle& style, int rowTop, bool isCurrent) override {
    DrawContext* dc = style.drawContext();
    if (!dc) return;
    dc->setFont(&style.titleFont());
    dc->setTextColor(isCurrent ? kCurrentItemColor : kItemColor);
    dc->setBackColor(kBlack);
    dc->setBackgroundMode(BackgroundMode::kOpaque);
    drawShrinkingText(*dc, label_, Rect{170, rowTop, 470, rowTop + kItemRowHeight}, kTextCenter | kTextSingleLine);
  }
};

// A controller picture like the cabinet's joystick.bmp.
bool writeJoystickBitmap(const std::string& path) {
  auto bmp = Bitmap::blank(64, 64);
  if (!bmp) return false;
  DrawContext dc(bmp->surface());
  dc.setPen(Pen{rgb(160, 160, 160), 2});
  dc.setBrush(Brush{rgb(60, 60, 70)});
  dc.rectangle(Rect{6, 40, 58, 60});
  dc.setBrush(Brush{rgb(120, 120, 120)});
  dc.rectangle(Rect{29, 18, 35, 42});
  dc.setBrush(Brush{rgb(220, 30, 30)});
  dc.ellipse(Rect{20, 4, 44, 28});
  dc.setBrush(Brush{rgb(30, 200, 30)});
  dc.ellipse(Rect{44, 44, 54, 54});
  return bmp->saveBmp(path);
}

struct Sample {
  platform::ManualClock clock{1700000000u};
  OffscreenDisplay display;
  std::unique_ptr<menuStyle> style;
  std::unique_ptr<menuStack> stack;
  std::vector<std::string> freePlayChoices{"Off", "On"};

  void frame(const ButtonStates& buttons, bool keep) {
    if (menuPage* top = stack->topPage()) top->handleInput(buttons);
    stack->update();
    if (keep) display.present();
    clock.advanceMs(16);
  }
  void press(int button, bool keep = false) {
    ButtonStates b;
    b[button] = kButtonPressed;
    frame(b, keep);
    frame(ButtonStates{}, false);
  }
  void show() { frame(ButtonStates{}, true); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "menu_sample: cannot create \"%s\": %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  if (!std::getenv("KRV_SETTINGS")) setenv("KRV_SETTINGS", (out + "/sample-settings.db").c_str(), 1);
  writeText(kRootKey, "version", "1.25");
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "HardwareSubVersion", 1);
  writeDword(kRootKey, "ControlType", 0);
  if (!writeJoystickBitmap(out + "/joystick.bmp")) std::fprintf(stderr, "menu_sample: no controller bitmap\n");

  Sample s;
  s.display.setOutputFolder(out);
  s.style = std::make_unique<menuStyle>(&s.display, out);
  s.stack = std::make_unique<menuStack>(*s.style, s.clock);
  s.stack->setDeveloper(true);
  menuStack& stack = *s.stack;

  menuPage* coins = stack.create<menuPage>("Coin Options");
  coins->add<menuItem_integer>("Coins per Credit", nullptr, "CoinsPerCredit", 1, 10, 1, 1);
  coins->add<menuItem_integer>("Credits per Play", nullptr, "CreditsPerPlay", 1, 10, 1, 2);
  auto* freePlay = coins->add<menuItem_integer>("Free Play", nullptr, "FreePlay", 0, 1, 1, 0);
  freePlay->setFormatCallback(choiceListFormat, &s.freePlayChoices);
  auto* scale = coins->add<menuItem_float>("Motion Scale", nullptr, "MotionScale", 0.0f, 1.0f, 0.1f, 1.0f);
  scale->setFormat("%0.0f%%");
  scale->setScale(100.0f);
  coins->add<menuItem_resetMenu>("Reset to defaults");
  coins->add<menuItem_exitMenu>("Exit Menu");

  menuPage* stats = stack.create<menuPage>("Statistics");
  for (int i = 1; i <= 14; ++i) {
    auto* row = stats->add<menuItem_string>("Game " + std::to_string(i) + " plays", "", "");
    row->setValueText(std::to_string(i * 37 % 200));
  }
  stats->add<menuItem_exitMenu>("Exit Menu");

  menuPage* games = stack.create<menuPage>("Game Order");
  games->add<GameNameItem>("Tank");
  games->add<GameNameItem>("Desert Convoy Night Patrol Extended Edition");
  games->add<GameNameItem>("Hover Racer");
  games->add<menuItem_exitMenu>("Exit Menu");
  games->setShowBitmap(false);

  menuPage* root = stack.create<menuPage>("Operator Console");
  auto* heading = root->add<menuItem_string>("Cabinet Settings", "", "");
  heading->setStatic(true);
  root->add<menuItem_subMenu>(coins);
  root->add<menuItem_subMenu>(stats);
  root->add<menuItem_subMenu>(games);
  root->add<menuItem_integer>("Volume", nullptr, "Volume", 0, 15, 1, 8);
  root->add<menuItem_runProgram>("Install Update", "/media/cdrom/setup");
  root->add<menuItem_exitMenu>("Exit Operator Console");
  stack.pushPage(root);

  s.show();                                    // frame-000: the root page
  for (int i = 0; i < 3; ++i) s.press(kSelectButton);
  s.show();                                    // frame-001: focus on Volume
  for (int i = 0; i < 3; ++i) s.press(kPreviousButton);
  s.press(kSetButton);                         // into Coin Options
  s.press(kSetButton);                         // two coins per credit
  s.press(kSelectButton);
  s.press(kSelectButton);
  s.press(kSetButton);                         // Free Play on
  s.press(kSelectButton);
  s.press(kSelectButton);
  s.press(kSetButton);
  s.show();                                    // frame-002: reset armed, one level deep
  s.press(kSelectButton);
  s.press(kSetButton);                         // Exit Menu: back to the root
  s.press(kSelectButton);
  s.press(kSetButton);                         // Statistics
  for (int i = 0; i < 13; ++i) s.press(kSelectButton);
  s.show();                                    // frame-003: scrolled, both arrows
  s.press(kSelectButton);
  s.show();                                    // frame-004: at the end, up arrow only
  s.press(kSetButton);                         // back to the root
  s.press(kSelectButton);
  s.press(kSetButton);                         // Game Order
  s.press(kSelectButton);
  s.show();                                    // frame-005: a game name shrunk to fit

  for (int i = 0; i < s.display.frameCount(); ++i) std::printf("%s/frame-%03d.png\n", out.c_str(), i);
  // The pages' frames were written as they were presented.
  return 0;
}
