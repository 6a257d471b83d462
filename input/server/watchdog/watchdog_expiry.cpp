/*
 * Warns the game, then either stops after counting the reset or carries the reset through to the
 * end. The count comes before the abort check, so aborted expiries are included.
 */
#include "input/server/watchdog/watchdog_expiry.h"

#include "common/system_names.h"
#include "input/server/input_log.h"
#include "platform/events.h"

namespace krv::input {

NamedEventAcknowledge::NamedEventAcknowledge()
    : reset_(platform::NamedEvent::open(KRV_WATCHDOG_RESET, platform::EventReset::Auto)),
      processed_(platform::NamedEvent::open(KRV_WATCHDOG_PROCESSED, platform::EventReset::Auto)) {}

NamedEventAcknowledge::~NamedEventAcknowledge() = default;

bool NamedEventAcknowledge::warnAndWait(uint32_t timeoutMs) {
  // An event that could not be opened earlier is tried again at each warning.
  if (!processed_) processed_ = platform::NamedEvent::open(KRV_WATCHDOG_PROCESSED, platform::EventReset::Auto);
  if (!reset_) reset_ = platform::NamedEvent::open(KRV_WATCHDOG_RESET, platform::EventReset::Auto);
  // Only an answer to this warning counts: one left from an earlier warning is dropped.
  if (processed_) processed_->reset();
  if (reset_) reset_->pulse();
  // Without the answer event this returns false at once, which the expiry treats as no answer.
  return processed_ && processed_->wait(timeoutMs);
}

bool runWatchdogExpiry(WatchdogAcknowledge& acknowledge, WatchdogExpiryTarget& target) {
  bool aborted = acknowledge.warnAndWait(kWatchdogAcknowledgeMs);  // 1
  // Checked after the warning, so a development cabinet's game is still warned and given its time
  // to answer.
  if (target.developmentCabinet()) aborted = true;                 // 2
  target.countReset();                                              // 3
  inputLog("Watchdog Reset: %s\n", aborted ? "Reboot aborted" : "Rebooting");  // 4
  if (aborted) return false;
  target.resetWithoutReboot();                                      // 5
  if (int pid = target.heldProcess(); pid > 0) target.terminateProcess(pid);  // 6
  if (target.realHardware()) target.rebootAfterDelay();             // 7
  target.clearHeldProcess();                                        // 8
  return true;
}

}  // namespace krv::input
