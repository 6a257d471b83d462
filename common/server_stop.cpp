#include "common/server_stop.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "common/system_names.h"

namespace krv {
namespace {

// Written by the signal handler, read by the thread that waits for the stop: a lock-free
// atomic is both safe in a handler and free of a data race between the threads.
std::atomic<bool> gStopSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onStopSignal(int) { gStopSignal.store(true, std::memory_order_relaxed); }

}  // namespace

ServerStop::ServerStop() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  event_ = platform::NamedEvent::open(KRV_SHUTDOWN, platform::EventReset::Manual);
}

bool ServerStop::clearStandingRequest() {
  if (!event_ || !event_->wait(0)) return false;
  event_->reset();
  return true;
}

ServerStop::~ServerStop() = default;

bool ServerStop::waitForStop(const std::atomic<bool>& done) {
  for (;;) {
    if (gStopSignal.load(std::memory_order_relaxed)) return true;
    if (done) return false;
    if (event_) {
      if (event_->wait(100)) return true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

}  // namespace krv
