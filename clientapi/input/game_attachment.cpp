/*
 * Keeps the latest value of each setting a game makes on its input server, and replays them on
 * another server. The setters overwrite fields of one State under the mutex, whether or not a game
 * is attached, so the order of the calls is not kept. attached and detached replace the State
 * whole, and attachAgain sends a copy of it, Attach first because Attach resets the rest.
 */
#include "clientapi/input/game_attachment.h"

#include "input/client/input_client.h"
#include "korvane/krv_input_api.h"

namespace krv::clientapi {

void GameAttachment::attached(const std::string& appName, int32_t handle, int32_t flags) {
  std::lock_guard lock(mutex_);
  state_ = State{};
  state_.active = true;
  state_.appName = appName;
  state_.handle = handle;
  state_.flags = flags;
}

void GameAttachment::detached() {
  std::lock_guard lock(mutex_);
  state_ = State{};
}

bool GameAttachment::active() const {
  std::lock_guard lock(mutex_);
  return state_.active;
}

std::string GameAttachment::appName() const {
  std::lock_guard lock(mutex_);
  return state_.appName;
}

void GameAttachment::joyRange(int32_t axis, int32_t min, int32_t max) {
  std::lock_guard lock(mutex_);
  // Valid indexes are 0 to 2; axis 3 or -1 is ignored and never reaches the array.
  if (axis >= 0 && axis < int32_t(state_.joyRanges.size())) state_.joyRanges[size_t(axis)] = Range{min, max};
}

void GameAttachment::volumeMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  state_.volumeMode = mode;
}

void GameAttachment::coinMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  state_.coinMode = mode;
}

void GameAttachment::watchdogTimeout(int32_t millis) {
  std::lock_guard lock(mutex_);
  if (millis < 10) return;  // the server refuses it and changes nothing
  state_.watchdogTimeout = millis;
  state_.watchdogArmed = true;
}

void GameAttachment::watchdogEnabled() {
  std::lock_guard lock(mutex_);
  state_.watchdogArmed = true;
}

void GameAttachment::watchdogDisabled() {
  std::lock_guard lock(mutex_);
  state_.watchdogArmed = false;
}

void GameAttachment::watchdogAnswered() { watchdogDisabled(); }

void GameAttachment::output(uint32_t bits) {
  std::lock_guard lock(mutex_);
  state_.output = bits;
}

bool GameAttachment::attachAgain(input::InputClient& client) {
  State s;
  {
    // The lock covers only the copy: detached() below takes the same non-recursive mutex, and the
    // client calls may block.
    std::lock_guard lock(mutex_);
    s = state_;
  }
  if (!s.active) return false;
  try {
    client.Attach(s.appName, s.handle, s.flags);
  } catch (const input::CallError& e) {
    // Any other failure leaves the State intact, so a later attempt can replay it.
    if (e.code() != KRV_INPUT_ERROR_NOT_SET_UP) throw;
    detached();
    return false;
  }
  client.holdServer();
  for (size_t axis = 0; axis < s.joyRanges.size(); ++axis)
    if (s.joyRanges[axis]) client.SetJoyRange(int32_t(axis), s.joyRanges[axis]->min, s.joyRanges[axis]->max);
  if (s.volumeMode) client.SetVolumeMode(*s.volumeMode);
  if (s.coinMode) client.SetCoinMode(*s.coinMode);
  // Attach left the timeout at 3000 ms and the watchdog disarmed.
  if (s.watchdogArmed || s.watchdogTimeout != kAttachWatchdogTimeout) {
    // Setting the timeout also arms, so 5000 ms with the watchdog off needs both calls, in this
    // order.
    client.SetWatchdogTimerTimeout(s.watchdogTimeout);
    if (!s.watchdogArmed) client.DisableWatchdog();
  }
  // Tests for presence, not value: a recorded 0 is still sent.
  if (s.output) client.SetOutput(*s.output);
  return true;
}

}  // namespace krv::clientapi
