/*
 * Turns the input object's requests into platform calls: broadcasts, named events, signals to the
 * game's process and a restart of the PC after a delay. Setting and pulsing an event go through
 * one lookup that keeps opened events for reuse. One mutex guards that cache together with the
 * stop flag and the start of the restart thread, which the destructor wakes and joins.
 */
#include "input/server/system_effects.h"

#include <chrono>

#include "common/broadcast.h"
#include "common/restart.h"
#include "common/settings.h"
#include "common/system_names.h"
#include "input/server/input_log.h"
#include "platform/process.h"

namespace krv::input {

SystemEffects::SystemEffects(std::chrono::milliseconds restartDelay) : restartDelay_(restartDelay) {
  for (const char* name : {KRV_NET_EVENT, KRV_MOTION_ENABLE, KRV_MOTION_DISABLE, KRV_WATCHDOG_RESET}) event(name);
}

SystemEffects::~SystemEffects() {
  {
    // Set under the mutex so the waiting thread cannot check the flag, miss the change and sleep
    // through the notify. The block ends before the join because the thread retakes the mutex to
    // leave its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancel_.notify_all();
  if (rebootThread_.joinable()) rebootThread_.join();
}

// The returned pointer stays valid after the lock is released, since entries are not erased while
// the object lives.
platform::NamedEvent* SystemEffects::event(const char* name) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(name);
  if (it != events_.end()) return it->second.get();
  auto opened = platform::NamedEvent::open(name, platform::EventReset::Auto);
  platform::NamedEvent* e = opened.get();
  if (e) events_[name] = std::move(opened);  // a failure is retried at the next use
  return e;
}

void SystemEffects::broadcast(const char* message, uint32_t wParam, int32_t lParam) {
  broadcastMessage(message, wParam, lParam);
}

void SystemEffects::setEvent(const char* name) {
  if (platform::NamedEvent* e = event(name)) e->set();
}

void SystemEffects::pulseEvent(const char* name) {
  if (platform::NamedEvent* e = event(name)) e->pulse();
}

int SystemEffects::ownProcessId() { return platform::currentProcessId(); }

bool SystemEffects::processAlive(int pid) { return platform::processAlive(pid); }

bool SystemEffects::requestClose(int pid) {
  inputLog("Close request to process %d\n", pid);
  return platform::requestClose(pid);
}

bool SystemEffects::terminateProcess(int pid) {
  inputLog("Terminating process %d\n", pid);
  return platform::terminateProcess(pid);
}

void SystemEffects::rebootAfterDelay() {
  std::lock_guard lock(mutex_);
  // A finished thread stays joinable until joined, so later requests are ignored too.
  if (rebootThread_.joinable() || stopping_) return;  // one reboot is enough
  rebootThread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // True means the destructor cancelled the wait; false means the delay ran out.
    if (cancel_.wait_for(lock, restartDelay_, [this] { return stopping_; })) return;
    lock.unlock();
    // The reset set ShellState 0x2; the start-up procedure usually takes it first, once
    // the game has ended. Only who clears the bit restarts.
    if (!restartIfPending("input server reset")) inputLog("Reset: the restart was taken by the start-up procedure\n");
  });
}

}  // namespace krv::input
