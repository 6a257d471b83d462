// in_virtual: the input driver of a development PC. Its board is the virtual cabinet
// panel (tools/krvpanel), reached through the panel block of this cabinet. The block is
// plain memory, so the driver needs no reader thread: PollInput reads it directly.
#include <unistd.h>

#include <mutex>
#include <string>

#include "input/drivers/input_driver.h"
#include "input/drivers/virtual/panel_block.h"
#include "input/drivers/virtual/virtual_board.h"
#include "platform/debug_out.h"

using krv::input::InputState;
using namespace krv::input::virtualpanel;

namespace {

struct Driver {
  std::unique_ptr<PanelMapping> panel;  // set while open
  CoinBase coinBase{};
  InputState record{};
};

// The driver's lock around its record, made on first use.
std::mutex& driverMutex() {
  static std::mutex m;
  return m;
}

Driver& driver() {
  static Driver d;
  return d;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int InitInput(void*, InputState* state) {
  std::lock_guard lock(driverMutex());
  Driver& d = driver();
  if (!state || state->valid <= 0 || d.panel) return krv::input::kDriverFailed;
  std::string error;
  auto panel = PanelMapping::open(&error);
  if (!panel) {
    krv::platform::debugOut("in_virtual: %s", error.c_str());
    return krv::input::kDriverFailed;
  }
  d.panel = std::move(panel);
  PanelBlock& block = d.panel->block();
  d.coinBase = coinBaseOf(block);
  d.record = boardDefaults();
  readBoard(block, d.coinBase, d.record);
  store(block.output, 0u);
  store(block.driverPid, uint32_t(getpid()));
  store(block.driverOpen, 1u);
  krv::platform::debugOut("in_virtual: panel \"%s\" open", d.panel->name().c_str());
  *state = d.record;
  return krv::input::kDriverOk;
}

__attribute__((visibility("default"))) int PollInput(InputState* state) {
  std::lock_guard lock(driverMutex());
  Driver& d = driver();
  if (!state || !d.panel) return krv::input::kDriverFailed;
  readBoard(d.panel->block(), d.coinBase, d.record);
  addOne(d.panel->block().polls);
  *state = d.record;
  return krv::input::kDriverOk;
}

__attribute__((visibility("default"))) int SetOutput(uint32_t bits) {
  std::lock_guard lock(driverMutex());
  Driver& d = driver();
  if (!d.panel) return krv::input::kDriverFailed;
  store(d.panel->block().output, bits & 0xFFFFu);
  return krv::input::kDriverOk;
}

__attribute__((visibility("default"))) int CloseInput() {
  std::lock_guard lock(driverMutex());
  Driver& d = driver();
  if (!d.panel) return krv::input::kDriverOk;
  PanelBlock& block = d.panel->block();
  store(block.driverOpen, 0u);
  store(block.driverPid, 0u);
  d.panel.reset();
  return krv::input::kDriverOk;
}

}  // extern "C"
