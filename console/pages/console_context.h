// What the shell knows about this run, filled by the shell before it builds the
// console tree and read by every page while the console is open. The shell owns the
// struct and keeps it alive (and in place) as long as its menuStack; pages keep a
// reference to it. Fields are only ever appended, never renamed.
#pragma once

#include <array>
#include <cstdint>

namespace krv::input {
class InputClient;  // input/client/input_client.h
}
namespace krv::link {
class KrvNet;  // link/krv_net.h
}
namespace krv::motion {
// The motion driver binding: the shell's loaded motion driver library with its
// wrappers (initMotion, updateMotion, ...), used by the motion pages.
class MotionDriverBinding;
}  // namespace krv::motion

namespace krv::console {

class gameCatalogue;  // console/shell/
class consolePageRegistry;  // console/pages/console_tree.h

// Tick times (milliseconds, platform::Clock::tickMs) of the last coin message per
// coin mechanism; entries 0..2 are written, 3 and 4 stay 0.
using coinTickTable = std::array<uint32_t, 5>;

struct consoleContext {
  // The shell's flags for this run.
  bool consoleRequested = false;  // the console is (or is to be) open with full rights
  bool extendedAccess = false;    // RunOpCons bit 0x4 or 0x8: service-only items shown
  bool developer = false;         // _KrvDev is nonzero
  bool motionPresent = false;     // a motion platform is fitted
  bool linkConflict = false;      // the cabinet ID is 0 or used by another active cabinet
  bool statisticsView = false;    // opened only to show the statistics

  // Seconds added to the PC clock for every clock the console shows, 0..604799: the
  // tree reads it from ClockOffset (whole weeks dropped), leaving the clock page sets it.
  int32_t clockOffset = 0;

  // Non-owning; any of them may be null (tests, or a part that could not be set up).
  krv::input::InputClient* input = nullptr;
  krv::link::KrvNet* link = nullptr;
  krv::motion::MotionDriverBinding* motion = nullptr;
  gameCatalogue* catalogue = nullptr;
  const coinTickTable* coinTicks = nullptr;

  // The pages later parts add to the root page; null = none besides the tree's own.
  const consolePageRegistry* pages = nullptr;
};

}  // namespace krv::console
