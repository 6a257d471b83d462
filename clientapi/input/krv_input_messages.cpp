// The game's side of the cabinet's system-wide messages and of the watchdog warning:
// a subscription to the broadcasts (trusted senders only, as the console hears them)
// read without blocking or through a descriptor, and the KRV_WATCHDOG_RESET /
// KRV_WATCHDOG_PROCESSED pair. Neither needs the input server's connection.
#include <cstring>
#include <memory>
#include <mutex>

#include "clientapi/input/game_attachment.h"
#include "common/broadcast.h"
#include "common/system_names.h"
#include "korvane/krv_input_api.h"
#include "platform/debug_out.h"
#include "platform/events.h"

namespace {

struct Messages {
  std::mutex mutex;
  std::unique_ptr<krv::BroadcastSubscription> subscription;
};

// Process-wide and never destroyed (a call while the process ends finds it intact).
Messages& messages() {
  static Messages* m = new Messages;
  return *m;
}

struct MessageName {
  int32_t id;
  const char* name;
};
constexpr MessageName kMessageNames[] = {
    {KRV_COIN_MSG, krv::KRV_COIN_MSG},     {KRV_ENDPLAY_MSG, krv::KRV_ENDPLAY_MSG}, {KRV_VOLUME_MSG, krv::KRV_VOLUME_MSG},
    {KRV_OPCONS_MSG, krv::KRV_OPCONS_MSG}, {KRV_MESSAGE, krv::KRV_MESSAGE},
};

int32_t messageId(const std::string& name) {
  for (const MessageName& m : kMessageNames)
    if (name == m.name) return m.id;
  return 0;
}

// The two watchdog events, opened once per process; nullptr when the event table
// cannot be used (logged by the platform).
krv::platform::NamedEvent* watchdogEvent(bool processed) {
  static krv::platform::NamedEvent* reset =
      krv::platform::NamedEvent::open(krv::KRV_WATCHDOG_RESET, krv::platform::EventReset::Auto).release();
  static krv::platform::NamedEvent* done =
      krv::platform::NamedEvent::open(krv::KRV_WATCHDOG_PROCESSED, krv::platform::EventReset::Auto).release();
  return processed ? done : reset;
}

}  // namespace

extern "C" {

int32_t KrvInputOpenMessages(void) {
  Messages& m = messages();
  std::lock_guard lock(m.mutex);
  if (m.subscription) return KRV_SUCCESS;
  try {
    m.subscription = krv::BroadcastSubscription::create();
  } catch (...) {
    m.subscription.reset();
  }
  if (!m.subscription) {
    krv::platform::debugOut("KrvInputApi: system messages cannot be received (no bus)");
    return KRV_ERROR;
  }
  return KRV_SUCCESS;
}

int32_t KrvInputCloseMessages(void) {
  Messages& m = messages();
  std::unique_ptr<krv::BroadcastSubscription> gone;
  {
    std::lock_guard lock(m.mutex);
    if (!m.subscription) return KRV_ERROR;
    gone = std::move(m.subscription);
  }
  return KRV_SUCCESS;  // `gone` stops its bus loop outside the lock
}

int32_t KrvInputPollMessage(KrvInputMessage* message) {
  if (!message) return KRV_ERROR;
  Messages& m = messages();
  std::lock_guard lock(m.mutex);
  if (!m.subscription) return KRV_ERROR;
  try {
    while (std::optional<krv::Broadcast> b = m.subscription->next(0)) {
      int32_t id = messageId(b->message);
      if (id == 0) continue;  // the subscription only passes known names; never guess
      message->message = id;
      message->wParam = b->wParam;
      message->lParam = b->lParam;
      return 1;
    }
  } catch (...) {
    return KRV_ERROR;
  }
  return 0;
}

int32_t KrvInputMessageFd(void) {
  Messages& m = messages();
  std::lock_guard lock(m.mutex);
  if (!m.subscription) return KRV_ERROR;
  return m.subscription->readyFd();
}

const char* KrvInputMessageName(int32_t message) {
  for (const MessageName& m : kMessageNames)
    if (m.id == message) return m.name;
  return "unknown message";
}

int32_t KrvInputWaitWatchdogReset(int32_t timeoutMs) {
  krv::platform::NamedEvent* reset = watchdogEvent(false);
  if (!reset) return KRV_ERROR;
  uint32_t wait = timeoutMs < 0 ? krv::platform::kWaitForever : static_cast<uint32_t>(timeoutMs);
  try {
    return reset->wait(wait) ? 1 : 0;
  } catch (...) {
    return KRV_ERROR;
  }
}

int32_t KrvInputWatchdogProcessed(void) {
  krv::platform::NamedEvent* processed = watchdogEvent(true);
  if (!processed) return KRV_ERROR;
  try {
    processed->set();
  } catch (...) {
    return KRV_ERROR;
  }
  // The server aborts the reset and leaves its watchdog disarmed; the game arms it again.
  krv::clientapi::gameAttachment().watchdogAnswered();
  return KRV_SUCCESS;
}

}  // extern "C"
