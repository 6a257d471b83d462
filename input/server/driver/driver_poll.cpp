#include "input/server/driver/driver_poll.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "input/input_interface.h"
#include "input/server/input_log.h"

namespace krv::input {
namespace {

// The axes from `first` on, which the driver does not have: the middle of 0..255.
void fillMissingAxes(InputState& state, int first) {
  for (int i = std::clamp(first, 0, kMaxAxes); i < kMaxAxes; ++i) {
    state.axis[i] = 127;
    state.axisMin[i] = 0;
    state.axisMax[i] = 255;
  }
}

}  // namespace

bool DriverPoll::bind(const std::string& library, const std::string& root) {
  std::memset(&state_, 0, sizeof state_);
  driverRecord_ = InputState{};
  coinAccumulator_.fill(0);
  state_.valid = 1;
  lastPollTick_ = clock_.tickMs();
  bool bound = driver_.bind(library, root, state_);
  if (!bound) {
    std::memset(&state_, 0, sizeof state_);
    state_.valid = 0;
    inputLog("InitDriver: running without an input driver\n");
  } else {
    driverRecord_ = state_;
    fillMissingAxes(state_, state_.numAxes);
  }
  std::copy(std::begin(state_.axis), std::end(state_.axis), previousAxes_.begin());
  return bound;
}

void DriverPoll::poll() {
  if (!driver_.bound()) return;
  uint32_t now = clock_.tickMs();
  if (now - lastPollTick_ < kDriverPollMinMs) return;
  lastPollTick_ = now;
  int32_t coins[kMaxCoinMechs];
  std::copy(std::begin(state_.coinCount), std::end(state_.coinCount), coins);
  std::copy(std::begin(state_.axis), std::end(state_.axis), previousAxes_.begin());
  int32_t valid = state_.valid;
  if (driver_.poll(state_) != kDriverOk) return;
  driverRecord_ = state_;
  state_.valid = valid;
  fillMissingAxes(state_, state_.numAxes);
  for (int i = 0; i < kMaxCoinMechs; ++i) {
    int64_t delta = static_cast<int64_t>(state_.coinCount[i]) - coins[i];
    coinAccumulator_[i] = static_cast<int32_t>(std::clamp<int64_t>(coinAccumulator_[i] + delta, INT32_MIN, INT32_MAX));
  }
}

uint32_t DriverPoll::buttonWord() const {
  uint32_t b = 0;
  int buttons = std::clamp(state_.numButtons, 0, kMaxButtons);
  for (int i = 0; i < buttons; ++i)
    if (state_.button[i]) b |= 1u << i;
  if (state_.emo) b |= 1u << KRVOP_EMO;
  for (int i = 0; i < 3; ++i)
    if (state_.aux[i]) b |= 1u << (KRVOP_AUX1 + i);
  for (int i = 0; i < 4; ++i)
    if (state_.opSwitch[i]) b |= 1u << (KRVOP_TEST + i);
  return b;
}

std::array<int32_t, kMaxCoinMechs> DriverPoll::takeCoins() {
  std::array<int32_t, kMaxCoinMechs> pulses{};
  int mechs = std::clamp(state_.numCoinMechs, 0, kMaxCoinMechs);
  for (int i = 0; i < mechs; ++i) {
    pulses[i] = coinAccumulator_[i];
    coinAccumulator_[i] = 0;
  }
  return pulses;
}

void DriverPoll::sendOutput(uint32_t bits) {
  if (driver_.bound() && driver_.hasSetOutput() && state_.valid > 0) driver_.setOutput(bits);
}

}  // namespace krv::input
