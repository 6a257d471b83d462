// What the shell knows about this run, filled by the shell before it builds the
// console tree and read by every page while the console is open. The shell owns the
// struct and keeps it alive (and in place) as long as its menuStack; pages keep a
// reference to it. Fields are only ever appended, never renamed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krv::input {
class InputClient;  // input/client/input_client.h
}
namespace krv::link {
class KrvNet;  // names no class: the link object's class is ::KrvNet (see linkObject)
}
namespace krv::motion {
// The motion driver binding: the shell's loaded motion driver library with its
// wrappers (initMotion, updateMotion, ...), used by the motion pages.
class MotionDriverBinding;
}  // namespace krv::motion

class KrvNet;  // link/krv_net.h (the link object's class is not in a namespace)

namespace krv::console {

class gameCatalogue;  // console/shell/
class consolePageRegistry;  // console/pages/tree/console_tree.h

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
  krv::link::KrvNet* link = nullptr;  // always null; kept so the field list stays stable
  krv::motion::MotionDriverBinding* motion = nullptr;
  gameCatalogue* catalogue = nullptr;
  const coinTickTable* coinTicks = nullptr;

  // The pages later parts add to the root page; null = none besides the tree's own.
  const consolePageRegistry* pages = nullptr;

  // The link object (the class of link/krv_net.h; `link` above cannot point at it).
  ::KrvNet* linkObject = nullptr;
  // The shell's run state that pages read.
  uint32_t hardwareVersion = 0;  // HardwareVersion; 0 = development PC
  uint32_t controlType = 0;      // ControlType as the shell uses it
  bool afterUpgrade = false;     // UpgradeState was nonzero at start
  // Upgrade discs: the disc root as stored ("D:\"), its folder on this machine, the
  // disc state (0 no change seen, 1 a medium arrived, 2 it was removed) and the tick
  // time of its last change.
  std::string discRoot;
  std::string discFolder;
  int discState = 0;
  uint32_t discChangeTime = 0;
  // The rest of the shell's link view, beside linkConflict: the active cabinets' IDs in
  // ascending order and this cabinet's ID, as the last refresh found them, and the
  // refresh itself (null where no link view is kept), which renews all three.
  std::vector<int32_t> linkCabinets;
  int32_t localCabinetId = 0;
  std::function<void()> refreshLinkView;
};

}  // namespace krv::console
