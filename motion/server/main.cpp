// KrvMotion: the motion server process. Started on demand by D-Bus activation, it holds
// the one motion object until KRV_SHUTDOWN is set or it is asked to stop with SIGTERM
// (or SIGINT); it settles the platform before it ends.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/command_line.h"
#include "common/server_stop.h"
#include "common/system_names.h"
#include "motion/client/motion_interface.h"
#include "motion/server/motion_adaptor.h"
#include "motion/server/motion_log.h"
#include "motion/server/motion_object.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace {

// "-RegServer" or "/UnregServer" (any case) as the only argument.
bool registrationRequest(int argc, char** argv) {
  if (argc != 2) return false;
  const char* a = argv[1];
  return (a[0] == '-' || a[0] == '/') && (strcasecmp(a + 1, "RegServer") == 0 || strcasecmp(a + 1, "UnregServer") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krv;
  using namespace krv::motion;
  if (registrationRequest(argc, argv)) {
    // The bus starts the server from activation files installed with the program.
    std::printf("KrvMotion is started by the bus from its activation files:\n  %s (system bus)\n  %s (session bus)\n"
                "Nothing to register or unregister.\n",
                KRV_MOTION_SYSTEM_SERVICE_FILE, KRV_MOTION_SESSION_SERVICE_FILE);
    return 0;
  }
  CLI::App app{
      "The cabinet's motion server: turns the vehicle motion a game reports into platform motion\n"
      "through the washout model and sends it to the motion driver (setting MotionDrv); serves\n"
      "com.korvane.Motion on the bus. It is started on demand by D-Bus activation and ends on\n"
      "KRV_SHUTDOWN (KrvKill) or SIGTERM, settling the platform first.",
      "KrvMotion"};
  app.footer(
      "-RegServer and -UnregServer (alone) do nothing: the bus activation files are installed.\n"
      "Environment: KRV_BUS (system or session), KRV_SETTINGS, KRV_EVENTS.");
  addVersionFlag(app);
  if (int status = parseCommandLine(app, argc, argv); status >= 0) return status;
  ServerStop stop;
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::unique_ptr<sdbus::IConnection> connection = platform::connectBus(&error, kMotionBusName);
  if (!connection) {
    motionLog("cannot serve %s on the bus: %s\n", kMotionBusName, error.c_str());
    return 1;
  }
  // The name is this server's now: a request still standing was for the one before.
  if (stop.clearStandingRequest()) motionLog("a stop request from before this server's start is cleared\n");

  auto motion = std::make_unique<MotionObject>(platform::systemClock(), nextEffectHandleBase());
  auto adaptor = std::make_unique<MotionAdaptor>(*connection, *motion);
  motionLog("serving %s\n", kMotionBusName);
  platform::notifyServerReady(std::string("serving ") + kMotionBusName);

  // The watcher: KrvKill's request (KRV_SHUTDOWN) or a signal.
  std::atomic<bool> loopEnded{false};
  std::thread watcher([&] {
    stop.waitForStop(loopEnded);
    connection->leaveEventLoop();
  });
  try {
    connection->enterEventLoop();
  } catch (const sdbus::Error& e) {
    motionLog("the bus connection was lost: %s\n", e.what());
  }
  loopEnded = true;
  watcher.join();
  platform::notifyServerStopping();

  motionLog("shutting down: settling the platform\n");
  adaptor.reset();
  // Settle, then close the driver (which waits for the platform to come to rest). The
  // name is kept until then: a call meanwhile would start a second server driving the
  // same platform, and this one would then clear that server's MotionProcID.
  motion->Settle();
  motion.reset();
  try {
    connection->releaseName(kMotionBusName);
  } catch (const sdbus::Error&) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return 0;
}
