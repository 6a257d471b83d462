// What happens when a game misses its watchdog: it is warned through KRV_WATCHDOG_RESET
// and has 500 ms to answer with KRV_WATCHDOG_PROCESSED; otherwise the cabinet is reset
// (the game closed, the credits kept) and, on real hardware, the PC restarted. Runs
// outside the object lock; the steps that touch the object take it themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace krv::platform {
class NamedEvent;
}

namespace krv::input {

inline constexpr uint32_t kWatchdogAcknowledgeMs = 500;

// The warning to the game and its answer.
class WatchdogAcknowledge {
 public:
  virtual ~WatchdogAcknowledge() = default;
  // Pulses KRV_WATCHDOG_RESET and waits up to `timeoutMs` for KRV_WATCHDOG_PROCESSED;
  // true when the game answered.
  virtual bool warnAndWait(uint32_t timeoutMs) = 0;
};

// The named events of the cabinet (created or opened at construction).
class NamedEventAcknowledge final : public WatchdogAcknowledge {
 public:
  NamedEventAcknowledge();
  ~NamedEventAcknowledge() override;
  bool warnAndWait(uint32_t timeoutMs) override;

 private:
  std::unique_ptr<platform::NamedEvent> reset_;
  std::unique_ptr<platform::NamedEvent> processed_;
};

// The input object as the expiry sees it.
class WatchdogExpiryTarget {
 public:
  virtual ~WatchdogExpiryTarget() = default;
  virtual bool developmentCabinet() = 0;  // _KrvDev nonzero
  virtual bool realHardware() = 0;        // HardwareVersion nonzero
  virtual void countReset() = 0;          // Resets + 1 under the held game's Log key, if any
  virtual void resetWithoutReboot() = 0;
  virtual int heldProcess() = 0;          // the game's process still held (raw mode), else 0
  virtual void terminateProcess(int pid) = 0;
  virtual void rebootAfterDelay() = 0;    // waits 10 s, then restarts the PC
  virtual void clearHeldProcess() = 0;
};

// The expiry, in order. True when the reset ran ("Rebooting"), false when it was aborted.
bool runWatchdogExpiry(WatchdogAcknowledge& acknowledge, WatchdogExpiryTarget& target);

}  // namespace krv::input
