// VCR control: short commands to a video recorder on the serial port at fixed points of
// the game cycle (play starts, some time after play ends, the first game after a boot).
// Off while the setting VCR is 0: the triggers still run but no port is opened and
// nothing is sent. The object lock is never needed here; a lock of its own guards the
// port and the stop timer, so the timer step can run after the poll tick released the
// object lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/server/vcr/serial_line.h"
#include "platform/clock.h"

namespace krv::input {

inline constexpr int32_t kVcrDeviceAddress = 32;
inline constexpr int kVcrCommandFirstGame = 16;  // first attach after a boot
inline constexpr int kVcrCommandPlayStarts = 31;
inline constexpr int kVcrCommandPlayOver = 27;
inline constexpr uint32_t kVcrStopDelayMs = 30000;
inline constexpr uint32_t kVcrRtsSettleMs = 20;
inline constexpr uint32_t kVcrFirstGamePauseMs = 300;

// The 6-byte packet of a short command (numbers below 256).
std::vector<uint8_t> vcrShortPacket(int command, int32_t address = kVcrDeviceAddress);
// The stored sequence of a long command (length byte included); empty when none exists
// for that number and address.
std::vector<uint8_t> vcrLongSequence(int command, int32_t address = kVcrDeviceAddress);

class VcrControl {
 public:
  using Opener = std::function<std::unique_ptr<SerialLine>(const std::string& device)>;
  using Pause = std::function<void(uint32_t ms)>;

  // `pause` waits (the real clock sleeps; tests advance their manual clock).
  VcrControl(platform::Clock& clock, Opener opener, Pause pause);
  ~VcrControl();
  VcrControl(const VcrControl&) = delete;
  VcrControl& operator=(const VcrControl&) = delete;

  // At every settings load: on opens the port (turning it on starts the stop timer
  // idle; a running one survives a reload), off closes it.
  void configure(bool on, const std::string& device);
  void close();
  bool on() const;
  bool portOpen() const;

  // Sends command c: short below 256, else a stored long command.
  void sendCommand(int command);

  // The triggers of the game cycle.
  void playStarts();         // stop the timer, send 31
  void playOverLater();      // run the stop timer for 30 s (27 follows)
  void playOverNow();        // stop the timer, send 27 at once
  void firstGameAfterBoot(); // send 16, then wait 300 ms

  // Each poll tick: counts the stop timer down; at 0 it stops and 27 is sent. Skipped
  // (never waits) while a command or the start pause is in progress.
  void timerStep();
  uint32_t stopTimerRemainingMs() const;

 private:
  void sendLocked(int command);
  bool ensureOpenLocked();

  platform::Clock& clock_;
  Opener opener_;
  Pause pause_;
  mutable std::mutex mutex_;
  bool on_ = false;
  std::string device_ = kDefaultSerialPort;
  std::unique_ptr<SerialLine> line_;
  uint32_t timerLastTick_ = 0;
  uint32_t timerRemainingMs_ = 0;  // 0 = not running
};

}  // namespace krv::input
