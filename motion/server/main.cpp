// KrvMotion: the motion server process. Started on demand by D-Bus activation, it holds
// the one motion object until KRV_SHUTDOWN is set or it is asked to stop with SIGTERM
// (or SIGINT); it settles the platform before it ends.
#include <cstdio>
#include <memory>

#include "common/command_line.h"
#include "common/server_stop.h"
#include "motion/client/motion_interface.h"
#include "motion/server/motion_adaptor.h"
#include "motion/server/motion_log.h"
#include "motion/server/motion_object.h"
#include "platform/bus_server.h"
#include "platform/clock.h"

namespace {

using namespace krv;
using namespace krv::motion;

// The motion object served on the bus. When serving stops it settles, then closes the
// driver (which waits for the platform to come to rest), all with the name kept: a call
// meanwhile would start a second server driving the same platform, and this one would
// then clear that server's MotionProcID.
class MotionService final : public platform::BusService {
 public:
  explicit MotionService(sdbus::IConnection& connection)
      : motion_(std::make_unique<MotionObject>(platform::systemClock(), nextEffectHandleBase())),
        adaptor_(std::make_unique<MotionAdaptor>(connection, *motion_)) {}
  void stopServing() override {
    adaptor_.reset();
    motion_->Settle();
    motion_.reset();
  }

 private:
  std::unique_ptr<MotionObject> motion_;
  std::unique_ptr<MotionAdaptor> adaptor_;
};

}  // namespace

int main(int argc, char** argv) {
  if (platform::registrationRequest(argc, argv)) {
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
  return platform::runBusServer<ServerStop>(
      {kMotionBusName, &motionLog, "shutting down: settling the platform",
       [](sdbus::IConnection& connection) { return std::make_unique<MotionService>(connection); }});
}
