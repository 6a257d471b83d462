#include "tools/krvpanel/cabinet_status.h"

#include <sdbus-c++/sdbus-c++.h>
#include <strings.h>

#include <algorithm>
#include <chrono>

#include "input/client/input_client.h"
#include "input/input_interface.h"
#include "motion/client/motion_client.h"
#include "platform/bus.h"
#include "platform/bus_call.h"

namespace krv::panel {
namespace {

// The position in this array is the state number, and both conversions below rely on it, so the
// order must not change.
constexpr const char* kStateNames[] = {"UNDEFINED", "ATTRACT", "SELECT", "GAME", "CONTINUE"};

}  // namespace

// Numbers outside the table, including the -1 that gameStateFromName gives for an unknown name,
// become "?".
const char* gameStateName(int32_t state) {
  return state >= 0 && state < int32_t(std::size(kStateNames)) ? kStateNames[state] : "?";
}

// Ignores case and an optional prefix: "state_game" loses six characters, matches GAME and gives
// 3. An unknown name, or the prefix alone, gives -1.
int32_t gameStateFromName(const std::string& name) {
  std::string bare = name;
  if (strncasecmp(bare.c_str(), "STATE_", 6) == 0) bare = bare.substr(6);
  for (int32_t i = 0; i < int32_t(std::size(kStateNames)); ++i)
    if (strcasecmp(bare.c_str(), kStateNames[i]) == 0) return i;
  return -1;
}

// Every call of the panel's has the client libraries' bound (KRV_CALL_TIMEOUT_MS, else
// 2 s), its first call too: the panel never starts a server, so it never waits for one
// to start. A stopped server (SIGSTOP) costs one bound per reading; the panel's exit ends
// the reading under way at once (`interrupt`).
struct BusStatusSource::Connections {
  platform::CallInterrupt interrupt;  // outlives the proxies below
  std::unique_ptr<platform::BusProxy> busDaemon;
  std::unique_ptr<input::InputClient> input;
  std::unique_ptr<motion::MotionClient> motion;

  // (Re)connects when there is no connection yet; false while the bus is unreachable.
  bool connect() {
    if (busDaemon) return true;
    std::unique_ptr<sdbus::IConnection> connection = platform::connectBus(nullptr);
    if (!connection) return false;
    try {
      busDaemon = std::make_unique<platform::BusProxy>(std::move(connection), "org.freedesktop.DBus",
                                                       "/org/freedesktop/DBus");
    } catch (const sdbus::Error&) {
      return false;
    }
    busDaemon->setServerStartTimeout(std::chrono::milliseconds(0));
    busDaemon->setInterrupt(&interrupt);
    return true;
  }

  bool hasOwner(const char* name) {
    if (!busDaemon) return false;
    bool owned = false;
    try {
      auto call = busDaemon->createMethodCall("org.freedesktop.DBus", "NameHasOwner");
      call << std::string(name);
      busDaemon->call(call) >> owned;
    } catch (const sdbus::Error& e) {
      // A lost bus is opened again at the next reading.
      if (platform::busConnectionLost(e.getName())) busDaemon.reset();
      return false;
    }
    return owned;
  }

  template <class Client>
  Client& client(std::unique_ptr<Client>& c) {
    if (!c) {
      c = std::make_unique<Client>();
      c->setServerStartTimeout(std::chrono::milliseconds(0));
      c->setInterrupt(&interrupt);
    }
    return *c;
  }
};

BusStatusSource::BusStatusSource() : bus_(std::make_unique<Connections>()) { bus_->connect(); }

// Defined here because Connections must be a complete type where its unique_ptr is destroyed.
BusStatusSource::~BusStatusSource() = default;

void BusStatusSource::stopReading() { bus_->interrupt.interrupt(); }

CabinetStatus BusStatusSource::read() {
  CabinetStatus s;
  if (bus_->interrupt.interrupted() || !bus_->connect()) return s;

  if (bus_->hasOwner(input::kInputBusName)) {
    try {
      input::InputClient& in = bus_->client(bus_->input);
      s.input.credits = in.GetNumCoins();
      s.input.price = in.GetCoinsPerPlay();
      s.input.gameState = in.ServiceGetGameState();
      s.input.consoleOpen = in.ServiceGetJoyCalibrationMode() == 0;
      s.input.motionEnabled = in.GetMotionEnabled();
      s.input.volume = in.GetVolume();
      // Without a driver GetJoyInfo would leave error 77 for the game to find; and the
      // panel never reads LastError, which would take a game's code away from it.
      bool bound = false;
      in.ServiceGetDriverInfo(&bound);
      s.input.buttons = bound ? in.GetJoyInfo().buttons : 0;
      s.input.running = true;
    } catch (const input::CallError&) {
      bus_->input.reset();
      s.input = InputStatus{};
    }
  } else {
    bus_->input.reset();
  }

  if (bus_->hasOwner(motion::kMotionBusName)) {
    try {
      motion::MotionClient& m = bus_->client(bus_->motion);
      // The command as the driver left it and the actuators its loop has reached, through
      // the service calls: unlike GetPosition they leave the last error to the game.
      const motion::MotionCommandState command = m.ServiceGetCommand();
      for (int i = 0; i < 6; ++i) s.motion.pose[i] = command.command[i];
      const motion::MotionFeedback feedback = m.ServiceGetFeedback();
      s.motion.actuatorCount = feedback.result > 0 ? std::min(feedback.result, 6) : 0;
      for (int i = 0; i < s.motion.actuatorCount; ++i) s.motion.actuators[i] = feedback.positions[i];
      s.motion.running = true;
    } catch (const motion::CallError&) {
      bus_->motion.reset();
      s.motion = MotionStatus{};
    }
  } else {
    bus_->motion.reset();
  }
  return s;
}

// The thread starts inside the initializer list, so every member run() uses must be declared
// before thread_. The source is held by reference and must outlive the poller.
StatusPoller::StatusPoller(StatusSource& source, uint32_t periodMs)
    : source_(source), periodMs_(periodMs), thread_([this] { run(); }) {}

StatusPoller::~StatusPoller() {
  stop_ = true;
  source_.stopReading();
  thread_.join();
}

CabinetStatus StatusPoller::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void StatusPoller::run() {
  uint64_t count = 0;
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    // Read outside the lock, so a slow bus call does not hold up latest().
    CabinetStatus s = source_.read();
    s.readings = ++count;
    {
      std::lock_guard lock(mutex_);
      latest_ = s;
    }
    // Counted from the previous deadline, not from now, so the time a read takes does not stretch
    // the period.
    next += std::chrono::milliseconds(periodMs_);
    // Short sleeps, so stopping never waits a whole period.
    while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After a delay of more than one period the schedule restarts from now instead of catching up
    // with a burst of reads. With a period of 100, a deadline of 200 and the clock at 350, next
    // becomes 350.
    if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(periodMs_)) next = std::chrono::steady_clock::now();
  }
}

}  // namespace krv::panel
