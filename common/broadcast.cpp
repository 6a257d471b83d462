#include "common/broadcast.h"

#include <grp.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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

// A subscriber asks the bus who sent a message when it first hears from that sender, so
// a sender stays connected this long after its last message before its process ends.
constexpr auto kLingerAfterLastMessage = std::chrono::milliseconds(250);

// Senders whose trust was decided, by their unique bus name (never reused while the bus
// runs); beyond this the memory starts over.
constexpr size_t kSenderMemoryLimit = 256;

// A user/group database lookup's buffer size.
size_t lookupBufferSize(int which) {
  long n = sysconf(which);
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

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
    }
    try {
      // Inside the try: an exception would end the process from this thread.
      if (!object) object = sdbus::createObject(*connection, kBroadcastPath);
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
  std::optional<std::chrono::steady_clock::time_point> lastSent;
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
    if (s->queue.empty() && lastSent) {
      // Stopping: linger, so subscribers can still learn who sent the last messages.
      s->wake.wait_until(lock, *lastSent + kLingerAfterLastMessage, [&] { return !s->queue.empty(); });
      if (s->queue.empty()) break;
    }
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
    if (!failed) lastSent = std::chrono::steady_clock::now();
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
  BusSubscription(std::unique_ptr<sdbus::IConnection> connection, std::string group)
      : connection_(std::move(connection)),
        group_(std::move(group)),
        ownUid_(static_cast<uint32_t>(geteuid())),
        readyFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (readyFd_ < 0) platform::debugOut("broadcast: no descriptor for the subscription (%s)", std::strerror(errno));
  }

  bool start(std::string* error) {
    try {
      const std::string rule = std::string("type='signal',path='") + kBroadcastPath + "',interface='" +
                               kBroadcastInterface + "'";
      slot_ = connection_->addMatch(rule, [this](sdbus::Message& m) { receive(m); });
    } catch (const sdbus::Error& e) {
      *error = e.getMessage();
      return false;
    }
    loop_ = std::thread([this] { eventLoop(); });
    return true;
  }

  ~BusSubscription() override {
    try {
      connection_->leaveEventLoop();
    } catch (const sdbus::Error& e) {
      platform::debugOut("broadcast: cannot stop the subscription's bus loop (%s)", e.getMessage().c_str());
    }
    if (loop_.joinable()) loop_.join();
    slot_ = {};
    if (readyFd_ >= 0) close(readyFd_);
  }

  int readyFd() const override { return readyFd_; }

  std::optional<Broadcast> next(uint32_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); }))
      return std::nullopt;
    Broadcast b = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) markReady(false);
    return b;
  }

 private:
  // Whether the sender may be heard, decided once per sender connection from the uid the
  // bus reports for it (the bus daemon vouches for it; the message cannot forge it).
  bool trusted(sdbus::Message& m, uint32_t& uid) {
    const std::string sender = m.getSender();
    uid = UINT32_MAX;
    auto known = senders_.find(sender);
    if (known != senders_.end()) {
      uid = known->second.uid;
      return known->second.trusted;
    }
    bool ok = false;
    if (!sender.empty()) {
      try {
        uid = static_cast<uint32_t>(m.getCredsUid());
        ok = broadcastSenderTrusted(uid, ownUid_, group_);
      } catch (const sdbus::Error& e) {
        platform::debugOut("broadcast: the bus does not tell who %s is (%s)", sender.c_str(), e.getMessage().c_str());
      }
    }
    if (senders_.size() >= kSenderMemoryLimit) senders_.clear();
    senders_[sender] = Sender{uid, ok};
    return ok;
  }

  // The descriptor is readable exactly while the queue holds a message (called with
  // mutex_ held, on each change between empty and not).
  void markReady(bool ready) {
    if (readyFd_ < 0) return;
    uint64_t value = 1;
    ssize_t n = ready ? write(readyFd_, &value, sizeof value) : read(readyFd_, &value, sizeof value);
    (void)n;  // a full or empty counter is already in the wanted state
  }

  // Counted in the log at the 1st, 2nd, 4th, 8th ... drop, so a flood cannot fill it.
  void dropped(const char* name, uint32_t uid) {
    ++dropped_;
    if ((dropped_ & (dropped_ - 1)) != 0) return;
    const std::string who = uid == UINT32_MAX ? std::string("an unknown user") : "uid " + std::to_string(uid);
    platform::debugOut("broadcast: %s from %s dropped: only root, group %s and this process's user may broadcast "
                       "(%llu dropped in all)",
                       name, who.c_str(), group_.c_str(), static_cast<unsigned long long>(dropped_));
  }

  void receive(sdbus::Message& m) {
    const char* name = knownMessage(m.getMemberName().c_str());
    if (!name) return;  // not one of ours
    uint32_t uid = UINT32_MAX;
    if (!trusted(m, uid)) {
      dropped(name, uid);
      return;
    }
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
    if (queue_.empty()) markReady(true);
    queue_.push_back(std::move(b));
    arrived_.notify_one();
  }

  // The connection's event loop on a thread of our own, not the library's: the loop
  // throws once the daemon has gone (the machine stopping), and an exception on the
  // library's thread would end the process. Here it is one log line and the thread ends;
  // next() then finds nothing more.
  void eventLoop() {
    try {
      connection_->enterEventLoop();
    } catch (const sdbus::Error& e) {
      platform::debugOut("broadcast: the bus connection was lost (%s); no more broadcasts are received",
                         e.getMessage().c_str());
    }
  }

  struct Sender {
    uint32_t uid;
    bool trusted;
  };

  std::unique_ptr<sdbus::IConnection> connection_;
  const std::string group_;
  const uint32_t ownUid_;
  // Used only on the connection's event-loop thread.
  std::unordered_map<std::string, Sender> senders_;
  uint64_t dropped_ = 0;
  sdbus::Slot slot_;
  std::thread loop_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Broadcast> queue_;
  bool overflowLogged_ = false;
  const int readyFd_;
};

}  // namespace

bool broadcastSenderTrusted(uint32_t uid, uint32_t ownUid, const std::string& group) {
  if (uid == 0 || uid == ownUid) return true;
  std::vector<char> buf(lookupBufferSize(_SC_GETGR_R_SIZE_MAX));
  ::group g{};
  ::group* found = nullptr;
  while (getgrnam_r(group.c_str(), &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 24))
    buf.resize(buf.size() * 2);
  if (!found) return false;  // no such group: no members
  const gid_t gid = found->gr_gid;

  std::vector<char> pbuf(lookupBufferSize(_SC_GETPW_R_SIZE_MAX));
  passwd p{};
  passwd* user = nullptr;
  while (getpwuid_r(static_cast<uid_t>(uid), &p, pbuf.data(), pbuf.size(), &user) == ERANGE && pbuf.size() < (1u << 24))
    pbuf.resize(pbuf.size() * 2);
  if (!user) return false;  // a uid without an account
  if (user->pw_gid == gid) return true;
  std::vector<gid_t> groups(64);
  int n = static_cast<int>(groups.size());
  while (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &n) < 0 && groups.size() < 65536) {
    groups.resize(std::max<size_t>(static_cast<size_t>(n), groups.size() * 2));
    n = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(std::max(n, 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

bool broadcastMessage(const char* message, uint32_t wParam, int32_t lParam) {
  const char* name = knownMessage(message);
  if (!name) {
    platform::debugOut("broadcast: unknown message \"%s\"", message ? message : "(null)");
    return false;
  }
  return sender().post(name, wParam, lParam);
}

std::unique_ptr<BroadcastSubscription> BroadcastSubscription::create(const std::string& group) {
  std::string error;
  auto connection = platform::connectBus(&error);
  if (connection) {
    auto sub = std::make_unique<BusSubscription>(std::move(connection), group);
    if (sub->start(&error)) return sub;
  }
  platform::debugOut("broadcast: cannot subscribe: %s", error.c_str());
  return nullptr;
}

}  // namespace krv
