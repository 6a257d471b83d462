// System-wide messages (KRV_COIN_MSG and the others of common/system_names.h) carried
// as signals on the bus: object /com/korvane/Broadcast, interface com.korvane.Broadcast1,
// member = the message name, arguments (uint32 wParam, int32 lParam).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace krv {

struct Broadcast {
  std::string message;  // e.g. "KRV_COIN_MSG"
  uint32_t wParam = 0;
  int32_t lParam = 0;
};

// Sends a message to every subscriber on the bus chosen by KRV_BUS. Never blocks the
// caller and succeeds also when no one listens; false only when the message name is
// unknown or the bus cannot be reached (logged, at most once per failure streak).
bool broadcastMessage(const char* message, uint32_t wParam, int32_t lParam);

// Receives the broadcasts into a queue the process reads from its own loop.
class BroadcastSubscription {
 public:
  // nullptr when the bus cannot be reached (logged).
  static std::unique_ptr<BroadcastSubscription> create();
  virtual ~BroadcastSubscription() = default;
  // The next message, waiting at most timeoutMs (0 = do not wait).
  virtual std::optional<Broadcast> next(uint32_t timeoutMs) = 0;
};

}  // namespace krv
