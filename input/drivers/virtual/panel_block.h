// The virtual cabinet panel and its input driver (in_virtual) meet in one small block of
// shared memory: the panel window writes what the developer presses, the driver reads it
// at every PollInput and writes back the output word the lamps show.
//
// The block is named after the cabinet's event table ("<KRV_EVENTS>-panel"), so every
// development cabinet on a machine has a panel of its own. Every field is a 32-bit word
// read and written atomically; the all-zero block is the panel at rest (nothing pressed,
// the stick centred, the emergency stop released, no coins), so whichever side opens it
// first finds a usable panel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace krv::platform {
class SharedMemory;
}

namespace krv::input::virtualpanel {

inline constexpr uint32_t kPanelMagic = 0x4B525650;  // "KRVP"
inline constexpr uint32_t kPanelVersion = 1;

// Bits of PanelBlock::switches, 1 = pressed (or switched to its unusual position).
inline constexpr uint32_t kSwitchEmergencyStop = 1u << 0;  // emo reads 0 while pressed
inline constexpr uint32_t kSwitchAux1 = 1u << 1;           // the motion switch: motion off
inline constexpr uint32_t kSwitchAux2 = 1u << 2;
inline constexpr uint32_t kSwitchAux3 = 1u << 3;
inline constexpr uint32_t kSwitchTest = 1u << 4;
inline constexpr uint32_t kSwitchService = 1u << 5;
inline constexpr uint32_t kSwitchVolumeUp = 1u << 6;
inline constexpr uint32_t kSwitchVolumeDown = 1u << 7;

// The board the panel stands for (what InitInput announces).
inline constexpr int kPanelAxes = 3;
inline constexpr int32_t kAxisMin = 0;
inline constexpr int32_t kAxisMax = 255;
inline constexpr int32_t kAxisCentre = 127;
inline constexpr int kPanelButtons = 6;  // trigger, three switches, thumb; a wheel's six
inline constexpr int kPanelMotionSwitches = 4;
inline constexpr int kPanelOpSwitches = 4;
inline constexpr int kPanelCoinMechs = 2;
inline constexpr int kPanelHatDirections = 8;  // hat 1..8: up, up-right, ... up-left

struct PanelBlock {
  uint32_t magic;    // kPanelMagic once opened
  uint32_t version;  // kPanelVersion
  // Written by the panel.
  uint32_t buttons;        // bit i: player button i pressed
  uint32_t switches;       // kSwitch* bits
  int32_t axisOffset[3];   // X, Y, throttle from the centre; raw = centre + offset, clamped
  uint32_t hat;            // 0 centred, 1..8 clockwise from up
  uint32_t coins[4];       // pulses ever given per mechanism; the driver differences them
  // Written by the driver.
  uint32_t output;         // last output word (low 16 bits)
  uint32_t driverOpen;     // 1 while a driver has the board open
  uint32_t driverPid;      // the process holding it (the input server)
  uint32_t polls;          // PollInput calls, so the panel sees the board is being read
};
static_assert(sizeof(PanelBlock) == 64, "PanelBlock is 16 words");

// Atomic access to one word of the block.
template <typename T>
T load(const T& word) {
  return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}
template <typename T>
void store(T& word, T value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_release);
}
inline void setBits(uint32_t& word, uint32_t bits) { std::atomic_ref<uint32_t>(word).fetch_or(bits); }
inline void clearBits(uint32_t& word, uint32_t bits) { std::atomic_ref<uint32_t>(word).fetch_and(~bits); }
inline void addOne(uint32_t& word) { std::atomic_ref<uint32_t>(word).fetch_add(1); }
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<int32_t>::is_always_lock_free,
              "the block is shared between processes");

// The block's name for this process's cabinet: "<event table name>-panel".
std::string panelBlockName();

// One process's view of the block.
class PanelMapping {
 public:
  // Creates or opens the block of this cabinet (or the named one) and checks that it
  // is a panel block of this version. nullptr with the reason in `error` otherwise.
  static std::unique_ptr<PanelMapping> open(std::string* error, const std::string& name = {});
  ~PanelMapping();
  PanelMapping(const PanelMapping&) = delete;
  PanelMapping& operator=(const PanelMapping&) = delete;

  PanelBlock& block() const { return *block_; }
  const std::string& name() const;

 private:
  PanelMapping(std::unique_ptr<platform::SharedMemory> memory, PanelBlock* block);
  std::unique_ptr<platform::SharedMemory> memory_;
  PanelBlock* block_;
};

}  // namespace krv::input::virtualpanel
