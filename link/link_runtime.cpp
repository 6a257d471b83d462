#include "link/link_runtime.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "common/broadcast.h"
#include "common/error_record.h"
#include "common/system_names.h"
#include "platform/debug_out.h"
#include "platform/events.h"

namespace krv::link {
namespace {

// How often the counter looks at the stop flag when it has no wake-up of its own (the
// event table had no room for one), and its pause after a wait the table refused.
constexpr int kStopPollMs = 100;

// A name for this object's stop event that no other object, here or in another process,
// uses.
std::string stopEventName() {
  static std::atomic<uint32_t> next{0};
  return "KrvNet.stop." + std::to_string(getpid()) + "." + std::to_string(next.fetch_add(1));
}

// The receive and tick threads keep clock readings accurate; a real-time priority is
// taken where the process may, otherwise they run at normal priority.
void raisePriority(std::thread& t) {
  sched_param p{};
  p.sched_priority = 1;
  (void)pthread_setschedparam(t.native_handle(), SCHED_FIFO, &p);
}

}  // namespace

class LinkRuntime::Signals final : public LinkSignals {
 public:
  void requestOperatorConsole() override { broadcastMessage(KRV_OPCONS_MSG, 0, 0); }
  void reportError(uint32_t code, const std::string& message) override { setError(code, message.c_str()); }
};

LinkRuntime::LinkRuntime() : signals_(std::make_unique<Signals>()) {
  LinkIdentity identity;
  startCode_ = UdpTransport::open(transport_, identity);
  if (startCode_ != kStartOk) {
    platform::debugOut("KrvNet: link not started (code %d)", startCode_);
    transport_.reset();
    identity = LinkIdentity{};
  }
  engine_ = std::make_unique<LinkEngine>(platform::systemClock(), *signals_, transport_.get(), identity);
  if (!transport_) {
    engine_->start();
    return;
  }
  stopEvent_ = platform::NamedEvent::open(stopEventName(), platform::EventReset::Manual);
  eventThread_ = std::thread([this] { eventCountLoop(); });
  receiveThread_ = std::thread([this] { receiveLoop(); });
  tickThread_ = std::thread([this] { tickLoop(); });
  raisePriority(receiveThread_);
  raisePriority(tickThread_);
  engine_->start();
}

LinkRuntime::~LinkRuntime() {
  stop_.store(true);
  {
    std::lock_guard lock(wakeMutex_);
    wake_.notify_all();
  }
  if (stopEvent_) stopEvent_->set();
  if (transport_) transport_->wake();
  for (std::thread* t : {&eventThread_, &receiveThread_, &tickThread_})
    if (t->joinable()) t->join();
}

void LinkRuntime::update() {
  std::lock_guard lock(wakeMutex_);
  updateRequested_ = true;
  wake_.notify_all();
}

void LinkRuntime::eventCountLoop() {
  auto event = platform::NamedEvent::open(KRV_NET_EVENT, platform::EventReset::Auto);
  if (!event) return;
  // The stop event comes first, so a stopping counter never takes a signal that another
  // link object or process may still count.
  const std::vector<platform::NamedEvent*> events = {stopEvent_.get(), event.get()};
  while (!stop_.load()) {
    if (!stopEvent_) {
      if (event->wait(kStopPollMs)) eventCounter_.fetch_add(1);
      continue;
    }
    const int which = platform::waitForAny(events, platform::kWaitForever);
    if (which == 1) {
      eventCounter_.fetch_add(1);
    } else if (which == 0 && !stop_.load()) {
      stopEvent_->reset();  // set by someone else (the destructor sets the flag first): not a stop
    } else if (which < 0) {
      // The table refused the wait (logged): try again after a pause that a stop ends.
      std::unique_lock lock(wakeMutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kStopPollMs), [this] { return stop_.load(); });
    }
  }
}

void LinkRuntime::receiveLoop() {
  std::array<uint8_t, kDatagramBufferSize> buffer;
  while (!stop_.load()) {
    uint32_t from = 0;
    if (auto n = transport_->receive(buffer.data(), buffer.size(), from, UdpTransport::kWaitForever))
      engine_->handleDatagram(buffer.data(), *n, from);
  }
}

void LinkRuntime::tickLoop() {
  // The engine starts once the threads run; ticks before that do nothing.
  while (!stop_.load()) {
    {
      std::lock_guard lock(wakeMutex_);
      updateRequested_ = false;
    }
    engine_->tick(eventCounter_.load());
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(kTickIntervalMs), [this] { return stop_.load() || updateRequested_; });
  }
}

}  // namespace krv::link
