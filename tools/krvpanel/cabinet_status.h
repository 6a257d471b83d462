// What the panel shows of the running cabinet: the input server's credits, game state
// and console mode, and the motion platform's pose and actuators. A poller thread reads
// them over the bus, so a slow or starting server never stalls the panel's window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace krv::panel {

struct InputStatus {
  bool running = false;      // the input server is on the bus and answers
  int32_t credits = 0;
  int32_t price = 0;
  int32_t gameState = 0;     // STATE_UNDEFINED 0 .. STATE_CONTINUE 4
  bool consoleOpen = false;  // raw mode: the operator console has the cabinet
  int32_t motionEnabled = 0;
  int32_t volume = 0;
  uint32_t buttons = 0;      // the button word the server reads
};

struct MotionStatus {
  bool running = false;               // the motion server is on the bus and answers
  std::array<double, 6> pose{};       // x, y, z (m), roll, pitch, yaw (rad)
  int actuatorCount = 0;              // 0 while the server reports no actuators
  std::array<double, 6> actuators{};  // -1 lowest .. +1
};

struct CabinetStatus {
  InputStatus input;
  MotionStatus motion;
  uint64_t readings = 0;  // readings taken so far
};

// One reading of the cabinet; may block on the bus.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual CabinetStatus read() = 0;
  // From any thread: a reading under way ends at once, and so does every later one (the
  // panel is ending).
  virtual void stopReading() {}
};

// Reads both servers over the bus (KRV_BUS). A server that is not running is reported
// as such and is not started: the panel watches the cabinet, it does not drive it.
class BusStatusSource final : public StatusSource {
 public:
  BusStatusSource();
  ~BusStatusSource() override;
  CabinetStatus read() override;
  void stopReading() override;

 private:
  struct Connections;
  std::unique_ptr<Connections> bus_;
};

// Takes a reading every `periodMs` on its own thread and keeps the latest.
class StatusPoller {
 public:
  StatusPoller(StatusSource& source, uint32_t periodMs);
  ~StatusPoller();  // stops the thread, ending a reading under way (stopReading)
  StatusPoller(const StatusPoller&) = delete;
  StatusPoller& operator=(const StatusPoller&) = delete;

  CabinetStatus latest() const;

 private:
  void run();

  StatusSource& source_;
  const uint32_t periodMs_;
  mutable std::mutex mutex_;
  CabinetStatus latest_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The game state's name as the input server prints it, without "STATE_" ("GAME").
const char* gameStateName(int32_t state);
// The state for a name ("game", "STATE_GAME", any case); -1 when unknown.
int32_t gameStateFromName(const std::string& name);

}  // namespace krv::panel
