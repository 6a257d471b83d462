// System-wide messages (KRV_COIN_MSG and the others of common/system_names.h) carried
// as signals on the bus: object /com/korvane/Broadcast, interface com.korvane.Broadcast1,
// member = the message name, arguments (uint32 wParam, int32 lParam).
//
// Every local process may send a signal, so a subscriber takes a message only from a
// sender the bus reports as root, as a member of group korvane, or as the subscriber's
// own user (who could act on its processes anyway); the rest are dropped and counted in
// the log. Otherwise another local account could end the running game or fake a coin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace krv {

// The group whose members may broadcast, besides root.
inline constexpr const char* kBroadcastGroup = "korvane";

struct Broadcast {
  std::string message;  // e.g. "KRV_COIN_MSG"
  uint32_t wParam = 0;
  int32_t lParam = 0;
};

// Sends a message to every subscriber on the bus chosen by KRV_BUS. Never blocks the
// caller and succeeds also when no one listens; false only when the message name is
// unknown or the bus cannot be reached (logged, at most once per failure streak).
bool broadcastMessage(const char* message, uint32_t wParam, int32_t lParam);

// True when a message sent by user `uid` may be acted on by a process of user `ownUid`:
// root, the same user, or a member of `group` (primary or supplementary, by the user
// and group databases). A group that does not exist has no members.
bool broadcastSenderTrusted(uint32_t uid, uint32_t ownUid, const std::string& group = kBroadcastGroup);

// Receives the broadcasts of trusted senders into a queue the process reads from its
// own loop.
class BroadcastSubscription {
 public:
  // nullptr when the bus cannot be reached (logged). `group`: whose members are trusted.
  static std::unique_ptr<BroadcastSubscription> create(const std::string& group = kBroadcastGroup);
  virtual ~BroadcastSubscription() = default;
  // The next message, waiting at most timeoutMs (0 = do not wait).
  virtual std::optional<Broadcast> next(uint32_t timeoutMs) = 0;
  // A descriptor that polls readable while a message waits (for a caller's own
  // poll/select loop; read it only through next()). -1 when there is none.
  virtual int readyFd() const { return -1; }
};

}  // namespace krv
