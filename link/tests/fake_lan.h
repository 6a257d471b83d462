// An in-process network of link engines on manual clocks: datagrams are queued with a
// transit delay and delivered as the clocks advance; every engine ticks every 200 ms.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"
#include "link/link_engine.h"
#include "platform/clock.h"

namespace krv::link::testing {

struct RecordingSignals : LinkSignals {
  int opconsRequests = 0;
  std::vector<std::pair<uint32_t, std::string>> errors;
  void requestOperatorConsole() override { ++opconsRequests; }
  void reportError(uint32_t code, const std::string& message) override { errors.emplace_back(code, message); }
};

class FakeLan;

struct Datagram {
  int from = 0;
  uint32_t ip = 0;
  std::vector<uint8_t> bytes;
  uint64_t deliverAt = 0;
};

class FakeTransport final : public LinkTransport {
 public:
  FakeTransport(FakeLan& lan, int index) : lan_(lan), index_(index) {}
  void send(uint32_t ip, const uint8_t* data, size_t length) override;
  std::vector<Datagram> sent;  // everything this node sent, in order

 private:
  FakeLan& lan_;
  int index_;
};

inline constexpr uint32_t kLanBroadcast = 0xFF00000Au;  // 10.0.0.255

struct LanNode {
  std::unique_ptr<platform::ManualClock> clock;
  RecordingSignals signals;
  std::unique_ptr<FakeTransport> transport;
  std::unique_ptr<LinkEngine> engine;
  LinkIdentity identity;
  uint32_t tickPhase = 0;
  uint32_t events = 0;
  bool running = true;
};

class FakeLan {
 public:
  explicit FakeLan(uint32_t transitMs = 0) : transitMs_(transitMs) {}

  // Adds and starts a cabinet with this ID; `clockStart` is its tick at start.
  LinkEngine& add(int cabinetId, uint32_t clockStart = 100000) {
    int index = int(nodes_.size());
    auto node = std::make_unique<LanNode>();
    node->clock = std::make_unique<platform::ManualClock>(1'700'000'000u, clockStart);
    node->transport = std::make_unique<FakeTransport>(*this, index);
    node->identity.node = {0x02, 0, 0, 0, 0, uint8_t(0x10 + index)};
    node->identity.ip = 0x0000000Au | uint32_t(index + 1) << 24;  // 10.0.0.(index+1)
    node->identity.broadcast = kLanBroadcast;
    node->tickPhase = uint32_t(index * 37) % kTickIntervalMs;
    writeDword(kRootKey, "CabinetID", uint32_t(cabinetId));
    node->engine = std::make_unique<LinkEngine>(*node->clock, node->signals, node->transport.get(), node->identity);
    nodes_.push_back(std::move(node));
    nodes_.back()->engine->start();
    return *nodes_.back()->engine;
  }

  // Replaces node i's engine by a fresh one (a restarted cabinet: sequence numbers from 1).
  LinkEngine& restart(int i) {
    LanNode& n = *nodes_[size_t(i)];
    n.engine = std::make_unique<LinkEngine>(*n.clock, n.signals, n.transport.get(), n.identity);
    n.engine->start();
    return *n.engine;
  }

  LanNode& node(int i) { return *nodes_[size_t(i)]; }
  LinkEngine& engine(int i) { return *nodes_[size_t(i)]->engine; }

  // A node that stops: nothing from it is sent or delivered any more, and it does not tick.
  void silence(int i) { nodes_[size_t(i)]->running = false; }
  // Drops everything from `from` to `to`.
  void cut(int from, int to) { cuts_.insert({from, to}); }

  void post(int from, uint32_t ip, const uint8_t* data, size_t length) {
    if (!nodes_[size_t(from)]->running) return;
    Datagram d{from, ip, std::vector<uint8_t>(data, data + length), now_ + transitMs_};
    nodes_[size_t(from)]->transport->sent.push_back(d);
    queue_.push_back(std::move(d));
  }

  // Advances every clock in 1 ms steps, delivering due datagrams and ticking the engines.
  void run(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      ++now_;
      for (auto& n : nodes_) n->clock->advanceMs(1);
      deliverDue();
      for (auto& n : nodes_)
        if (n->running && now_ % kTickIntervalMs == n->tickPhase) n->engine->tick(n->events);
    }
  }
  // Delivers what is due without moving the clocks.
  void deliverDue() {
    while (!queue_.empty() && queue_.front().deliverAt <= now_) {
      Datagram d = std::move(queue_.front());
      queue_.pop_front();
      for (size_t j = 0; j < nodes_.size(); ++j) {
        LanNode& n = *nodes_[j];
        if (!n.running || cuts_.count({d.from, int(j)})) continue;
        if (d.ip == kLanBroadcast || d.ip == n.identity.ip)
          n.engine->handleDatagram(d.bytes.data(), d.bytes.size(), nodes_[size_t(d.from)]->identity.ip);
      }
    }
  }
  uint64_t now() const { return now_; }

 private:
  uint32_t transitMs_;
  uint64_t now_ = 0;
  std::vector<std::unique_ptr<LanNode>> nodes_;
  std::deque<Datagram> queue_;
  std::set<std::pair<int, int>> cuts_;
};

inline void FakeTransport::send(uint32_t ip, const uint8_t* data, size_t length) { lan_.post(index_, ip, data, length); }

// The local record of an engine.
inline CabinetRecord localOf(const LinkEngine& e) { return e.records()[0]; }
inline LinkState stateOf(const LinkEngine& e) { return localOf(e).state; }

}  // namespace krv::link::testing
