// The service pages' work per frame and the sound mix per audio period.
// - SoundMix: one audio period (512 frames at 22050 Hz, 23.2 ms of sound) mixed in
//   software for 1 and 4 looping samples, at the file's own rate and at a pitch that
//   needs interpolation. The audio thread must finish far inside the period; the aim is
//   at most 1 % of it (0.23 ms).
// - LinkPageFrame: one console frame of "Link Settings" with eight cabinets and the
//   conflict warning (buttons, the link view refresh, drawing) off screen at 640 x 480.
//   A 60 Hz flip leaves 16.7 ms; the aim is at most 4 ms, as for every page.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "console/display/offscreen_display.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/service/link_page.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "platform/tests/wave_builder.h"

namespace {

using namespace krv;

void SoundMix(benchmark::State& state) {
  testkit::TestWorld world;
  const int voices = int(state.range(0));
  const float pitch = state.range(1) ? 1.37f : 1.0f;
  platform::SoundOutput output{platform::OfflineRendering{}};
  output.start();
  testkit::writeFile(world.path("s.wav"), platform::testing::pcm16Wave(22050, 2, std::vector<int16_t>(44100, 1200)));
  std::vector<std::unique_ptr<platform::Sound>> sounds;
  for (int i = 0; i < voices; ++i) {
    sounds.push_back(output.load(world.path("s.wav")));
    output.play(*sounds.back(), true, 0.8f, 0.1f * float(i), pitch);
  }
  std::vector<int16_t> out(512 * 2);
  for (auto _ : state) {
    output.render(out.data(), 512);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(SoundMix)->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMicrosecond);

void LinkPageFrame(benchmark::State& state) {
  using namespace krv::console;
  testkit::TestWorld world;
  platform::ManualClock clock;
  OffscreenDisplay display;
  menuStyle style(&display, world.dir());
  menuStack stack(style, clock);
  consoleContext context;
  context.linkCabinets = {1, 2, 3, 4, 5, 5, 7, 8};
  context.localCabinetId = 5;
  context.linkConflict = true;
  context.refreshLinkView = [&] { context.linkConflict = true; };
  menuPage* root = stack.create<menuPage>("Operator Console");
  root->add<menuItem_exitMenu>("Exit to Game");
  stack.pushPage(root);
  stack.pushPage(stack.create<linkPage>(context));
  ButtonStates none;
  for (auto _ : state) {
    stack.topPage()->handleInput(none);
    stack.update();
    display.present();
    clock.advanceMs(16);
  }
}
BENCHMARK(LinkPageFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
