// KrvInput: the input server process. Started on demand by D-Bus activation, it holds the
// one input object until KRV_SHUTDOWN is set (or it is asked to stop with SIGTERM/SIGINT).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/command_line.h"
#include "common/server_stop.h"
#include "common/system_names.h"
#include "input/input_interface.h"
#include "input/server/input_adaptor.h"
#include "input/server/input_log.h"
#include "input/server/input_object.h"
#include "input/server/mixer_lines.h"
#include "input/server/system_effects.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace {

// "-RegServer" or "/UnregServer" (any case) as the only argument: nothing to register
// here, the activation files are installed with the program.
bool registrationRequest(int argc, char** argv) {
  if (argc != 2) return false;
  const char* a = argv[1];
  return (a[0] == '-' || a[0] == '/') && (strcasecmp(a + 1, "RegServer") == 0 || strcasecmp(a + 1, "UnregServer") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krv;
  using namespace krv::input;
  if (registrationRequest(argc, argv)) {
    inputLog("Registration is done by the installed bus activation file.\n");
    return 0;
  }
  CLI::App app{
      "The cabinet's input server: owns the input board through its driver (setting InputLib),\n"
      "turns coins into credits and serves com.korvane.Input on the bus. It is started on\n"
      "demand by D-Bus activation and ends on KRV_SHUTDOWN (KrvKill) or SIGTERM.",
      "KrvInput"};
  app.footer(
      "-RegServer and -UnregServer (alone) do nothing: the bus activation files are installed.\n"
      "Environment: KRV_BUS (system or session), KRV_SETTINGS, KRV_EVENTS.");
  addVersionFlag(app);
  if (int status = parseCommandLine(app, argc, argv); status >= 0) return status;
  ServerStop stop;
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::unique_ptr<sdbus::IConnection> connection = platform::connectBus(&error, kInputBusName);
  if (!connection) {
    inputLog("cannot serve %s on the bus: %s\n", kInputBusName, error.c_str());
    return 1;
  }
  // The name is this server's now: a request still standing was for the one before.
  if (stop.clearStandingRequest()) inputLog("a stop request from before this server's start is cleared\n");

  SystemEffects effects;
  platform::AlsaMixer card;
  MixerLines mixer(card);
  platform::SdlSoundPlayer sounds("KrvInput: ");
  auto input = std::make_unique<InputObject>(platform::systemClock(), effects, mixer, sounds, InputObject::Options{});
  auto adaptor = std::make_unique<InputAdaptor>(*connection, *input);
  inputLog("serving %s\n", kInputBusName);
  platform::notifyServerReady(std::string("serving ") + kInputBusName);

  // The watcher: KrvKill's request (KRV_SHUTDOWN) or a signal.
  std::atomic<bool> loopEnded{false};
  std::thread watcher([&] {
    stop.waitForStop(loopEnded);
    connection->leaveEventLoop();
  });
  try {
    connection->enterEventLoop();
  } catch (const sdbus::Error& e) {
    inputLog("the bus connection was lost: %s\n", e.what());
  }
  loopEnded = true;
  watcher.join();
  platform::notifyServerStopping();

  inputLog("shutting down\n");
  adaptor.reset();
  try {
    connection->releaseName(kInputBusName);
  } catch (const sdbus::Error&) {
  }
  input.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return 0;
}
