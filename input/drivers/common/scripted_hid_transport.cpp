/*
 * Simulates HID boards in memory: one shared State holds a script and a log for each interface,
 * guarded by one mutex and one condition variable. The test side fills queues and flags through
 * ScriptedHidTransport, while the driver side reads and writes through the ScriptedDevice handles
 * that open() gives out. Both hold the State by shared_ptr, so a handle can outlive the transport.
 * An id is an index into the interface list, so an interface has to be added before its id is
 * used.
 */
#include "input/drivers/common/scripted_hid_transport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace krv::input::hid {

struct ScriptedHidTransport::State {
  struct Interface {
    HidInterfaceInfo info;
    bool present = true;
    bool openFails = false;
    bool immediateTimeouts = false;
    int generation = 0;  // grows at every unplug; handles of an older one are dead
    std::deque<std::vector<uint8_t>> input;
    std::deque<std::vector<uint8_t>> replies;
    bool hasWriteResult = false;
    int writeResult = 0;
    std::vector<uint8_t> feature;
    bool hasFeature = false;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<std::vector<uint8_t>> featureRequests;
    int handles = 0;
    int opens = 0;
    int waitingReaders = 0;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Interface> interfaces;

  // An unknown id gives nullptr, which setters ignore and getters answer with an empty list or 0.
  // The pointer lasts until addInterface grows the vector, so add no interface while a call waits
  // on one.
  Interface* find(int id) {
    return id >= 0 && static_cast<size_t>(id) < interfaces.size() ? &interfaces[static_cast<size_t>(id)] : nullptr;
  }
  const Interface* find(int id) const {
    return id >= 0 && static_cast<size_t>(id) < interfaces.size() ? &interfaces[static_cast<size_t>(id)] : nullptr;
  }
};

namespace {

using State = ScriptedHidTransport::State;

class ScriptedDevice final : public HidDevice {
 public:
  ScriptedDevice(std::shared_ptr<State> state, int id, int generation)
      : state_(std::move(state)), id_(id), generation_(generation) {}
  ~ScriptedDevice() override {
    std::lock_guard lock(state_->mutex);
    // The index stays valid because interfaces are never removed from a State, and after reset()
    // this still counts down in the State the handle was opened on.
    --state_->interfaces[static_cast<size_t>(id_)].handles;
    state_->changed.notify_all();
  }

  int readReport(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    std::unique_lock lock(state_->mutex);
    State::Interface& i = state_->interfaces[static_cast<size_t>(id_)];
    // A dead handle counts as ready, so unplug() ends a blocked read at once with kHidError
    // instead of leaving it to the time-out.
    auto ready = [&] { return !alive(i) || !i.input.empty(); };
    if (!ready()) {
      // Returns before the reader is counted as waiting, so waitUntilRead cannot succeed from such
      // reads.
      if (i.immediateTimeouts) return kHidTimeout;
      ++i.waitingReaders;
      state_->changed.notify_all();
      bool got = state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), ready);
      --i.waitingReaders;
      state_->changed.notify_all();
      if (!got) return kHidTimeout;
    }
    if (!alive(i)) return kHidError;
    std::vector<uint8_t> report = std::move(i.input.front());
    i.input.pop_front();
    state_->changed.notify_all();
    // The report is already off the queue, so bytes beyond capacity are lost: 9 bytes read into a
    // buffer of 5 return 5.
    size_t n = std::min(report.size(), capacity);
    if (n > 0) std::memcpy(buffer, report.data(), n);
    return static_cast<int>(n);
  }

  int writeReport(const uint8_t* data, size_t size) override {
    std::lock_guard lock(state_->mutex);
    State::Interface& i = state_->interfaces[static_cast<size_t>(id_)];
    if (!alive(i)) return kHidError;
    // Logged before the scripted result is looked at, so a write told to fail still shows in
    // writes() and still releases its reply.
    i.writes.emplace_back(data, data + size);
    if (!i.replies.empty()) {
      i.input.push_back(std::move(i.replies.front()));
      i.replies.pop_front();
    }
    state_->changed.notify_all();
    if (i.hasWriteResult) return i.writeResult;
    return static_cast<int>(size);
  }

  int getFeatureReport(uint8_t* buffer, size_t size) override {
    std::lock_guard lock(state_->mutex);
    State::Interface& i = state_->interfaces[static_cast<size_t>(id_)];
    if (!alive(i)) return kHidError;
    // Logged before the checks below, so refused requests are seen too. buffer[0] carries the
    // wanted report id, so size must be at least 1.
    i.featureRequests.emplace_back(buffer, buffer + size);
    if (!i.hasFeature || i.feature.empty() || i.feature[0] != buffer[0]) return kHidError;
    size_t n = std::min(size, i.feature.size());
    std::memcpy(buffer, i.feature.data(), n);
    return static_cast<int>(n);
  }

 private:
  // Plugging in again does not revive an old handle: opened at generation 0, it stays dead after
  // unplug() raises the count to 1, while a new open takes 1.
  bool alive(const State::Interface& i) const { return i.present && i.generation == generation_; }

  std::shared_ptr<State> state_;
  int id_;
  int generation_;
};

}  // namespace

ScriptedHidTransport::ScriptedHidTransport() : state_(std::make_shared<State>()) {}
ScriptedHidTransport::~ScriptedHidTransport() = default;

int ScriptedHidTransport::addInterface(uint16_t vendorId, uint16_t productId, const HidCaps& caps) {
  std::lock_guard lock(state_->mutex);
  State::Interface i;
  int id = static_cast<int>(state_->interfaces.size());
  // The index makes the path unique, "scripted:0" for the first interface, and open() finds the
  // interface by that path.
  i.info = {"scripted:" + std::to_string(id), 0, vendorId, productId, caps};
  state_->interfaces.push_back(std::move(i));
  return id;
}

void ScriptedHidTransport::unplug(int id) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) {
    i->present = false;
    ++i->generation;
    // Unread reports go with the board; queued replies, the feature report and the logs stay for
    // the next plug().
    i->input.clear();
  }
  state_->changed.notify_all();
}

void ScriptedHidTransport::plug(int id) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) i->present = true;
  state_->changed.notify_all();
}

void ScriptedHidTransport::setOpenFails(int id, bool fails) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) i->openFails = fails;
}

void ScriptedHidTransport::pushInput(int id, const std::vector<uint8_t>& report) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) i->input.push_back(report);
  state_->changed.notify_all();
}

void ScriptedHidTransport::replyOnWrite(int id, const std::vector<uint8_t>& reply) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) i->replies.push_back(reply);
}

void ScriptedHidTransport::setWriteResult(int id, int result) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) {
    i->hasWriteResult = true;
    i->writeResult = result;
  }
}

void ScriptedHidTransport::resetWriteResult(int id) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) i->hasWriteResult = false;
}

void ScriptedHidTransport::setFeatureReport(int id, const std::vector<uint8_t>& report) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) {
    i->feature = report;
    i->hasFeature = true;
  }
}

void ScriptedHidTransport::setImmediateTimeouts(int id, bool immediate) {
  std::lock_guard lock(state_->mutex);
  if (State::Interface* i = state_->find(id)) i->immediateTimeouts = immediate;
}

// Starts a new State, so ids begin at 0 again. Swapping state_ is not covered by the mutex, which
// lives inside it, so no other call may run meanwhile.
void ScriptedHidTransport::reset() { state_ = std::make_shared<State>(); }

std::vector<std::vector<uint8_t>> ScriptedHidTransport::writes(int id) const {
  std::lock_guard lock(state_->mutex);
  const State::Interface* i = state_->find(id);
  return i ? i->writes : std::vector<std::vector<uint8_t>>{};
}

std::vector<std::vector<uint8_t>> ScriptedHidTransport::featureRequests(int id) const {
  std::lock_guard lock(state_->mutex);
  const State::Interface* i = state_->find(id);
  return i ? i->featureRequests : std::vector<std::vector<uint8_t>>{};
}

int ScriptedHidTransport::openHandles(int id) const {
  std::lock_guard lock(state_->mutex);
  const State::Interface* i = state_->find(id);
  return i ? i->handles : 0;
}

int ScriptedHidTransport::opens(int id) const {
  std::lock_guard lock(state_->mutex);
  const State::Interface* i = state_->find(id);
  return i ? i->opens : 0;
}

bool ScriptedHidTransport::waitUntilRead(int id, int timeoutMs) const {
  std::unique_lock lock(state_->mutex);
  const State::Interface* i = state_->find(id);
  if (!i) return false;
  // Right after pushInput the sleeping reader is still counted, so the empty queue must be checked
  // too.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return i->input.empty() && i->waitingReaders > 0; });
}

bool ScriptedHidTransport::waitUntilNoReader(int id, int timeoutMs) const {
  std::unique_lock lock(state_->mutex);
  const State::Interface* i = state_->find(id);
  if (!i) return false;
  // A reader that loops on time-outs passes through "not waiting" briefly; it counts as
  // gone only once the handle it read through is closed or no read came for a while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Success takes 200 ms without a waiting reader, and that window may run past the deadline: with
  // timeoutMs 100 and no reader, true comes after about 200 ms. With 0 the loop is skipped and the
  // answer is false.
  while (std::chrono::steady_clock::now() < deadline) {
    if (i->waitingReaders == 0 &&
        !state_->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return i->waitingReaders > 0; }))
      return true;
    state_->changed.wait_until(lock, deadline, [&] { return i->waitingReaders == 0; });
  }
  return false;
}

std::vector<HidInterfaceInfo> ScriptedHidTransport::enumerate(uint16_t vendorId, uint16_t productId) {
  std::lock_guard lock(state_->mutex);
  std::vector<HidInterfaceInfo> out;
  for (const State::Interface& i : state_->interfaces)
    if (i.present && i.info.vendorId == vendorId && i.info.productId == productId) out.push_back(i.info);
  return out;
}

std::unique_ptr<HidDevice> ScriptedHidTransport::open(const HidInterfaceInfo& interface) {
  std::lock_guard lock(state_->mutex);
  for (size_t n = 0; n < state_->interfaces.size(); ++n) {
    State::Interface& i = state_->interfaces[n];
    if (i.info.path != interface.path) continue;
    if (!i.present || i.openFails) return nullptr;
    // Counted down again in the destructor of ScriptedDevice. The handle keeps the current
    // generation, which ties it to this plugged-in period.
    ++i.handles;
    ++i.opens;
    return std::make_unique<ScriptedDevice>(state_, static_cast<int>(n), i.generation);
  }
  return nullptr;
}

}  // namespace krv::input::hid
