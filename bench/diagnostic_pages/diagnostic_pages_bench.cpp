// The cost of one frame of the diagnostics pages, as the shell runs it (draw, present,
// buttons), on a cabinet's real parts: Input Diagnostics against the input server on a
// private bus (about nine calls per frame: the controls, each axis calibrated and read
// back, the lights) for each controller type, and the Motion Test sending a pose to the
// null motion driver every frame. A 60 Hz flip leaves 16.7 ms per frame for everything.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "common/settings.h"
#include "common/testing/private_bus_world.h"
#include "console/display/offscreen_display.h"
#include "console/menu/menu_page.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/pages/tree/console_context.h"
#include "console/pages/tree/console_tree.h"
#include "console/pages/diagnostics/diagnostic_pages.h"
#include "input/client/input_client.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/testdriver/test_board.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/clock.h"

namespace {

using namespace krv;
using namespace krv::console;

// One cabinet for the whole run: settings, bus, the input server and the null driver.
struct Cabinet {
  testkit::PrivateBusWorld world;
  std::unique_ptr<input::InputClient> input;
  motion::MotionDriverBinding motion;

  Cabinet() {
    input::InputState board = input::testdriver::defaultBoard(8);
    for (int i = 0; i < 3; ++i) board.axis[i] = 100 + 20 * i;
    board.numMotionSwitches = 0;
    input::testdriver::writeBoard(board);
    writeText(kRootKey, "InputLib", testkit::buildLibDir() + "/in_test.so");
    writeText(kRootKey, "MotionDrv", testkit::buildLibDir() + "/mdi_none.so");
    writeDword(kRootKey, "ClockOffset", 0);
    world.startBus();
    input = std::make_unique<input::InputClient>();
    input->ServiceSetJoyCalibrationMode(0);
    for (int axis = 0; axis < 3; ++axis) input->SetJoyRange(axis, 0, 255);
    motion.bind();
    motion.initMotion(10);
  }
  ~Cabinet() {
    motion.closeMotion();
    motion.unbind();
    input.reset();
    world.stopBus();
  }
};

Cabinet& cabinet() {
  static Cabinet c;
  return c;
}

// A console opened on one page of the tree.
struct Console {
  Cabinet& cab = cabinet();  // first: its bus starts before the display's font thread exists
  platform::ManualClock clock;
  OffscreenDisplay display;
  consoleContext context;
  consolePageRegistry registry;
  coinTickTable coins{};
  std::unique_ptr<menuStyle> style;
  std::unique_ptr<menuStack> stack;

  explicit Console(uint32_t controlType) {
    Cabinet& c = cab;
    registerDiagnosticPages(registry, nullptr);
    context.pages = &registry;
    context.input = c.input.get();
    context.motion = &c.motion;
    context.motionPresent = true;
    context.controlType = controlType;
    context.coinTicks = &coins;
    style = std::make_unique<menuStyle>(&display);
    stack = std::make_unique<menuStack>(*style, clock);
    buildConsoleTree(*stack, context);
  }
  void frame(const ButtonStates& b) {
    stack->update();
    display.present();
    if (menuPage* top = stack->topPage()) top->handleInput(b);
    clock.advanceMs(16);
  }
  void open(const std::string& label) {
    menuPage* page = stack->topPage();
    for (int i = 0; i < page->itemCount() && page->currentItem()->label() != label; ++i) {
      ButtonStates b;
      b[kSelectButton] = kButtonPressed;
      frame(b);
      frame({});
    }
    ButtonStates b;
    b[kSetButton] = kButtonPressed;
    frame(b);
    frame({});
  }
};

void BM_InputDiagnosticsFrame(benchmark::State& state) {
  Console console(uint32_t(state.range(0)));
  console.open("Input Diagnostics");
  for (auto _ : state) console.frame({});
  state.SetLabel(state.range(0) == 0 ? "flight stick" : state.range(0) == 1 ? "driving, light test" : "gun turret, lights");
}
BENCHMARK(BM_InputDiagnosticsFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MotionTestFrame(benchmark::State& state) {
  Console console(0);
  console.open("Motion Diagnostics");
  console.open("Motion Test");
  ButtonStates select;
  select[kSelectButton] = kButtonPressed;
  console.frame(select);  // the first axis sweeps
  for (auto _ : state) console.frame({});
}
BENCHMARK(BM_MotionTestFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
