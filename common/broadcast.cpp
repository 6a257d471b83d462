#include "common/broadcast.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/system_names.h"
#include "platform/bus.h"
#include "platform/debug_out.h"

namespace krv {
namespace {

constexpr const char* kBroadcastPath = "/com/korvane/Broadcast";
constexpr const char* kBroadcastInterface = "com.korvane.Broadcast1";

// The messages any process may broadcast, in the order they are documented.
constexpr std::array<const char*, 5> kBroadcastMessages = {
    KRV_COIN_MSG, KRV_ENDPLAY_MSG, KRV_VOLUME_MSG, KRV_OPCONS_MSG, KRV_MESSAGE,
};

const char* knownMessage(const char* name) {
  if (!name) return nullptr;
  for (const char* m : kBroadcastMessages)
    if (std::strcmp(m, name) == 0) return m;
  return nullptr;
}

// Messages waiting to be sent, or received and not yet read; beyond this the oldest go.
constexpr size_t kQueueLimit = 1024;

// The sending side of one process: a thread that owns the bus connection, so that the
// caller of broadcastMessage never waits for the bus (connecting, a slow or frozen
// daemon). The state is shared with the thread and outlives the process's statics.
struct SenderState {
  std::mutex mutex;
  std::condition_variable wake;     // a message was queued, or stop
  std::condition_variable drained;  // the thread ended
  std::deque<Broadcast> queue;
  bool stop = false;
  bool finished = false;
  bool unreachable = false;  // the last attempt to reach the bus failed
};

// Sends the batch on the process's connection, connecting when there is none. A
// connection that broke (the daemon went away) is replaced once and the rest of the
// batch sent on the new one. False with the reason in `error` when the bus cannot be
// reached.
bool sendBatch(std::unique_ptr<sdbus::IConnection>& connection, std::unique_ptr<sdbus::IObject>& object,
               const std::deque<Broadcast>& batch, std::string& error) {
  size_t sent = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection) {
      connection = platform::connectBus(&error);
      if (!connection) return false;
      object = sdbus::createObject(*connection, kBroadcastPath);
    }
    try {
      // Reading first notices a connection the daemon has closed, and drops incoming
      // traffic (name notifications) this connection has no use for.
      for (int i = 0; i < 64 && connection->processPendingRequest(); ++i) {
      }
      for (; sent < batch.size(); ++sent) {
        auto signal = object->createSignal(kBroadcastInterface, batch[sent].message);
        signal << batch[sent].wParam << batch[sent].lParam;
        object->emitSignal(signal);
      }
      // Writes what the socket did not take at once.
      for (int i = 0; i < 64 && connection->processPendingRequest(); ++i) {
      }
      return true;
    } catch (const sdbus::Error& e) {
      error = e.getMessage();
      object.reset();
      connection.reset();
    }
  }
  return false;
}

void senderLoop(std::shared_ptr<SenderState> s) {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> object;
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
    if (s->queue.empty()) break;  // stop with nothing left to send
    std::deque<Broadcast> batch;
    batch.swap(s->queue);
    lock.unlock();

    std::string error;
    const bool failed = !sendBatch(connection, object, batch, error);

    lock.lock();
    if (failed && !s->unreachable)
      platform::debugOut("broadcast: the bus cannot be reached (%s); %zu message(s) dropped", error.c_str(),
                         batch.size());
    if (!failed && s->unreachable) platform::debugOut("broadcast: the bus is reachable again");
    s->unreachable = failed;
  }
  s->finished = true;
  s->drained.notify_all();
  lock.unlock();
  object.reset();
  connection.reset();
}

class Sender {
 public:
  Sender() : state_(std::make_shared<SenderState>()) {
    thread_ = std::thread(senderLoop, state_);
  }

  // At process exit: lets the thread send what is queued, waiting a moment at most; a
  // thread stuck on a frozen bus is left behind (it holds its own state).
  ~Sender() {
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_all();
    bool done = state_->drained.wait_for(lock, std::chrono::milliseconds(1000), [&] { return state_->finished; });
    lock.unlock();
    if (done)
      thread_.join();
    else
      thread_.detach();
  }

  bool post(const char* message, uint32_t wParam, int32_t lParam) {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.size() >= kQueueLimit) state_->queue.pop_front();
    state_->queue.push_back(Broadcast{message, wParam, lParam});
    state_->wake.notify_one();
    return !state_->unreachable;
  }

 private:
  std::shared_ptr<SenderState> state_;
  std::thread thread_;
};

Sender& sender() {
  static Sender s;  // one sender per process
  return s;
}

class BusSubscription final : public BroadcastSubscription {
 public:
  explicit BusSubscription(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {}

  bool start(std::string* error) {
    try {
      const std::string rule = std::string("type='signal',path='") + kBroadcastPath + "',interface='" +
                               kBroadcastInterface + "'";
      slot_ = connection_->addMatch(rule, [this](sdbus::Message& m) { receive(m); });
      connection_->enterEventLoopAsync();
      return true;
    } catch (const sdbus::Error& e) {
      *error = e.getMessage();
      return false;
    }
  }

  ~BusSubscription() override {
    connection_->leaveEventLoop();
    slot_ = {};
  }

  std::optional<Broadcast> next(uint32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); }))
      return std::nullopt;
    Broadcast b = std::move(queue_.front());
    queue_.pop_front();
    return b;
  }

 private:
  void receive(sdbus::Message& m) {
    const char* name = knownMessage(m.getMemberName().c_str());
    if (!name) return;  // not one of ours
    Broadcast b;
    b.message = name;
    try {
      m >> b.wParam >> b.lParam;
    } catch (const sdbus::Error& e) {
      platform::debugOut("broadcast: %s from %s has malformed arguments; ignored", name, m.getSender().c_str());
      return;
    }
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
      queue_.pop_front();
      if (!overflowLogged_) platform::debugOut("broadcast: receive queue full; oldest messages dropped");
      overflowLogged_ = true;
    } else {
      overflowLogged_ = false;
    }
    queue_.push_back(std::move(b));
    arrived_.notify_one();
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  sdbus::Slot slot_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Broadcast> queue_;
  bool overflowLogged_ = false;
};

}  // namespace

bool broadcastMessage(const char* message, uint32_t wParam, int32_t lParam) {
  const char* name = knownMessage(message);
  if (!name) {
    platform::debugOut("broadcast: unknown message \"%s\"", message ? message : "(null)");
    return false;
  }
  return sender().post(name, wParam, lParam);
}

std::unique_ptr<BroadcastSubscription> BroadcastSubscription::create() {
  std::string error;
  auto connection = platform::connectBus(&error);
  if (connection) {
    auto sub = std::make_unique<BusSubscription>(std::move(connection));
    if (sub->start(&error)) return sub;
  }
  platform::debugOut("broadcast: cannot subscribe: %s", error.c_str());
  return nullptr;
}

}  // namespace krv
