// What a game has set on the input server since it attached, kept by the game's library
// so that a server started in place of the one the game attached to (killed, crashed,
// ended by KrvKill) can be given the same, without the game knowing.
//
// The new server is told what a game that starts tells it: Attach with the game's own
// key, handle and flags, then each axis range the game set, its volume mode (which also
// puts the game state to ATTRACT in attract), its coin mode, its watchdog timeout and
// whether the watchdog is armed, and its output word. Credits, prices and audits are the
// server's own (it reads them from the store); the plays the game made (StartPlay,
// DeductPlay, EndPlay) are never sent again: each charged or counted once already.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace krv::input {
class InputClient;
}  // namespace krv::input

namespace krv::clientapi {

class GameAttachment {
 public:
  // The server's watchdog timeout after Attach, in ms.
  static constexpr int32_t kAttachWatchdogTimeout = 3000;

  // The server took Attach(appName, handle, flags): what it holds for the game starts
  // again from what Attach leaves.
  void attached(const std::string& appName, int32_t handle, int32_t flags);
  // The game detached, or its server no longer knows it (its key is not set up).
  void detached();
  bool active() const;
  std::string appName() const;

  // Calls the server took, as the game made them.
  void joyRange(int32_t axis, int32_t min, int32_t max);
  void volumeMode(int32_t mode);
  void coinMode(int32_t mode);
  void watchdogTimeout(int32_t millis);  // SetWatchdogTimerTimeout: also arms it
  void watchdogEnabled();
  void watchdogDisabled();
  // The game answered the server's watchdog warning: the server left the watchdog
  // disarmed, and the game arms it again itself.
  void watchdogAnswered();
  void output(uint32_t bits);

  // Attaches the game on `client`'s server (the service name's owner, started by the bus
  // when none runs) and gives it what the game set, then holds that server. False when
  // the server refused the game's key (not set up): the game is detached. Throws
  // input::CallError when a call fails.
  bool attachAgain(input::InputClient& client);

 private:
  struct Range {
    int32_t min = 0, max = 0;
  };
  struct State {
    bool active = false;
    std::string appName;
    int32_t handle = 0, flags = 0;
    std::array<std::optional<Range>, 3> joyRanges{};
    std::optional<int32_t> volumeMode, coinMode;
    int32_t watchdogTimeout = kAttachWatchdogTimeout;
    bool watchdogArmed = false;
    std::optional<uint32_t> output;
  };

  // The game's calls and the watchdog thread's answer may come from different threads.
  mutable std::mutex mutex_;
  State state_;
};

// The library's one (krv_input_api.cpp): the game process's attachment.
GameAttachment& gameAttachment();

}  // namespace krv::clientapi
