#include <sdbus-c++/sdbus-c++.h>

#include "input/client/input_client.h"
#include "input/input_interface.h"
#include "motion/client/motion_client.h"
#include "motion/client/motion_interface.h"
#include "platform/bus.h"
#include "tools/krvexporter/cabinet_figures.h"

namespace krv::exporter {

// The bus connection and the clients, kept between scrapes; dropped after a failure so
// the next scrape connects afresh (a restarted bus or server).
struct LiveReader::Bus {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IProxy> daemon;
  std::unique_ptr<input::InputClient> input;
  std::unique_ptr<motion::MotionClient> motion;

  bool connect() {
    if (connection && daemon) return true;
    daemon.reset();
    connection = platform::connectBus(nullptr);
    if (!connection) return false;
    try {
      daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    } catch (const sdbus::Error&) {
      daemon.reset();
      connection.reset();
      return false;
    }
    return true;
  }

  // Asks the bus whether the server runs; a call to it would start it by activation.
  bool running(const char* name) {
    bool owned = false;
    try {
      daemon->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(name)).storeResultsTo(owned);
    } catch (const sdbus::Error&) {
      daemon.reset();  // reconnect next time
      return false;
    }
    return owned;
  }
};

LiveReader::LiveReader() : bus_(std::make_unique<Bus>()) {}
LiveReader::~LiveReader() = default;

void LiveReader::read(InputFigures& in, MotionFigures& mo) {
  in = InputFigures{};
  mo = MotionFigures{};
  if (!bus_->connect()) return;

  if (bus_->running(input::kInputBusName)) {
    try {
      if (!bus_->input) bus_->input = std::make_unique<input::InputClient>();
      input::InputClient& c = *bus_->input;
      in.credits = c.GetNumCoins();
      in.price = c.GetCoinsPerPlay();
      in.gameState = c.ServiceGetGameState();
      in.consoleOpen = c.ServiceGetJoyCalibrationMode() == 0;  // raw mode: the console has the cabinet
      in.motionEnabled = c.GetMotionEnabled() != 0;
      // The record as the server's own poll left it: GetJoyInfo would poll the driver
      // itself (and without a driver leave error 77 for the game to find).
      const input::DriverState driver = c.ServiceGetDriverState();
      in.driverLoaded = driver.bound;
      if (driver.bound) in.emergencyStop = driver.record.emo == 0;
      in.up = true;
    } catch (const input::CallError&) {
      bus_->input.reset();
      in = InputFigures{};
    }
  } else {
    bus_->input.reset();
  }

  if (bus_->running(motion::kMotionBusName)) {
    try {
      if (!bus_->motion) bus_->motion = std::make_unique<motion::MotionClient>();
      const motion::MotionStatus s = bus_->motion->ServiceGetStatus();
      mo.attached = s.attached;
      mo.driverOpen = s.driverOpen;
      mo.washoutOn = s.washoutOn;
      mo.up = true;
    } catch (const motion::CallError&) {
      bus_->motion.reset();
      mo = MotionFigures{};
    }
  } else {
    bus_->motion.reset();
  }
}

}  // namespace krv::exporter
