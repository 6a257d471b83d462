// The driver's record as the server reads it: the driver bound at start, polled at most
// every kDriverPollMinMs, the axes the driver does not have set to the middle of 0..255,
// the coin counters' increases gathered until the poll tick takes them, and the driver's
// own record as it handed it over, for service tools. The object lock guards it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "input/drivers/input_driver.h"
#include "input/server/driver/driver_binding.h"
#include "platform/clock.h"

namespace krv::input {

inline constexpr uint32_t kDriverPollMinMs = 16;

class DriverPoll {
 public:
  explicit DriverPoll(platform::Clock& clock) : clock_(clock) {}

  // Binds `library` (see DriverBinding::bind). False without a usable driver: the record
  // is then all zeros and not valid.
  bool bind(const std::string& library, const std::string& root);
  void unbind() { driver_.unbind(); }
  bool bound() const { return driver_.bound(); }
  const std::string& fileName() const { return driver_.fileName(); }

  // Polls the driver unless it was polled less than kDriverPollMinMs ago. A failed poll
  // keeps the last record.
  void poll();
  // The record the controls are read from.
  const InputState& record() const { return state_; }
  // The record when a driver is bound, else nullptr.
  const InputState* boundRecord() const { return bound() ? &state_ : nullptr; }
  // The driver's own record of its last poll (or of InitInput); all zeros without a driver.
  const InputState& driverRecord() const { return driverRecord_; }
  // The axes as they were before the last poll.
  const std::array<int32_t, kMaxAxes>& previousAxes() const { return previousAxes_; }

  // The buttons, EMO, AUX and operator switches as one word (bit per KRVOP_ value).
  uint32_t buttonWord() const;
  // The coin pulses gathered on each of the record's mechanisms since the last call.
  std::array<int32_t, kMaxCoinMechs> takeCoins();
  // Hands the output word to a bound driver that has SetOutput.
  void sendOutput(uint32_t bits);

 private:
  platform::Clock& clock_;
  DriverBinding driver_;
  InputState state_{};
  InputState driverRecord_{};
  std::array<int32_t, kMaxCoinMechs> coinAccumulator_{};
  std::array<int32_t, kMaxAxes> previousAxes_{};
  uint32_t lastPollTick_ = 0;
};

}  // namespace krv::input
