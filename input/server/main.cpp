// KrvInput: the input server process. Started on demand by D-Bus activation, it holds the
// one input object until KRV_SHUTDOWN is set (or it is asked to stop with SIGTERM/SIGINT).
#include <memory>

#include "common/command_line.h"
#include "common/server_stop.h"
#include "input/input_interface.h"
#include "input/server/input_adaptor.h"
#include "input/server/input_log.h"
#include "input/server/input_object.h"
#include "input/server/mixer_lines.h"
#include "input/server/system_effects.h"
#include "platform/bus_server.h"
#include "platform/clock.h"

namespace {

using namespace krv;
using namespace krv::input;

// The input object with its effects, mixer and sounds, served on the bus. The object (and
// with it the board) goes while the bus name is still held, as the motion server does: a
// call arriving meanwhile cannot start a second server that would find the board busy or
// have its InputProcID cleared by this one.
class InputService final : public platform::BusService {
 public:
  explicit InputService(sdbus::IConnection& connection)
      : mixer_(card_),
        sounds_("KrvInput: "),
        input_(std::make_unique<InputObject>(platform::systemClock(), effects_, mixer_, sounds_, InputObject::Options{})),
        adaptor_(std::make_unique<InputAdaptor>(connection, *input_)) {}
  void stopServing() override {
    adaptor_.reset();
    input_.reset();
  }
  void nameReleased() override {}

 private:
  SystemEffects effects_;
  platform::AlsaMixer card_;
  MixerLines mixer_;
  platform::SdlSoundPlayer sounds_;
  std::unique_ptr<InputObject> input_;
  std::unique_ptr<InputAdaptor> adaptor_;
};

}  // namespace

int main(int argc, char** argv) {
  if (platform::registrationRequest(argc, argv)) {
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
  return platform::runBusServer<ServerStop>(
      {kInputBusName, &inputLog, "shutting down",
       [](sdbus::IConnection& connection) { return std::make_unique<InputService>(connection); }});
}
