// Time to draw and present one frame of a full operator page off screen at 640 x 480:
// 11 items, legends, title, status and clock lines, the controller bitmap and the
// depth frame. A 60 Hz flip leaves 16.7 ms per frame; the aim is at most 4 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/settings.h"
#include "common/testing/test_world.h"
#include "console/display/bitmap.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/value_items.h"
#include "platform/clock.h"

namespace {

using namespace krv;
using namespace krv::console;

struct FullPage {
  testkit::TestWorld world;
  platform::ManualClock clock;
  OffscreenDisplay display;
  std::unique_ptr<menuStyle> style;
  std::unique_ptr<menuStack> stack;

  FullPage() {
    writeText(kRootKey, "version", "1.25");
    writeDword(kRootKey, "HardwareVersion", 1);
    writeDword(kRootKey, "HardwareSubVersion", 1);
    auto bmp = Bitmap::blank(64, 64);
    bmp->saveBmp(world.path("joystick.bmp"));
    style = std::make_unique<menuStyle>(&display, world.dir());
    stack = std::make_unique<menuStack>(*style, clock);
    stack->setDeveloper(true);
    menuPage* root = stack->create<menuPage>("Operator Console");
    for (int i = 0; i < 9; ++i)
      root->add<menuItem_integer>("Setting number " + std::to_string(i + 1), nullptr, nullptr, 0, 100, 1, i * 11);
    root->add<menuItem_resetMenu>("Reset to defaults");
    root->add<menuItem_exitMenu>("Exit Operator Console");
    stack->pushPage(root);
  }
};

void BM_FullPageFrameOffscreen(benchmark::State& state) {
  FullPage page;
  for (auto _ : state) {
    page.stack->update();
    page.display.present();
    page.clock.advanceMs(16);
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullPageFrameOffscreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
