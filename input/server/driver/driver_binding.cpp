#include "input/server/driver/driver_binding.h"

#include "common/settings.h"
#include "input/server/input_log.h"
#include "platform/paths.h"

namespace krv::input {

std::string chooseDriverLibrary(uint32_t hardwareVersion) {
  std::string lib = readText(kRootKey, "InputLib", "");
  if (!lib.empty()) return lib;
  for (const DriverChoice& c : kDriverChoices) {
    if (hardwareVersion >= c.minHardwareVersion) {
      lib = c.library;
      break;
    }
  }
  writeText(kRootKey, "InputLib", lib);
  return lib;
}

DriverBinding::~DriverBinding() { unbind(); }

bool DriverBinding::bind(const std::string& library, const std::string& root, InputState& state) {
  unbind();
  fileName_ = library;
  std::string path = platform::findLibrary(library, root);
  std::string error;
  std::unique_ptr<platform::Plugin> plugin = platform::Plugin::load(path, &error);
  if (!plugin) {
    inputLog("InitDriver: cannot load \"%s\": %s\n", path.c_str(), error.c_str());
    return false;
  }
  auto init = plugin->function<InitInputFn>(kInitInputName);
  auto poll = plugin->function<PollInputFn>(kPollInputName);
  auto close = plugin->function<CloseInputFn>(kCloseInputName);
  auto setOutput = plugin->function<SetOutputFn>(kSetOutputName);  // optional
  if (!init || !poll || !close) {
    inputLog("InitDriver: \"%s\" lacks %s\n", path.c_str(),
             !init ? kInitInputName : (!poll ? kPollInputName : kCloseInputName));
    return false;
  }
  if (init(nullptr, &state) != kDriverOk) {
    inputLog("InitDriver: InitInput of \"%s\" failed\n", path.c_str());
    close();
    return false;
  }
  plugin_ = std::move(plugin);
  init_ = init;
  poll_ = poll;
  close_ = close;
  setOutput_ = setOutput;
  inputLog("InitDriver: \"%s\"\n", path.c_str());
  return true;
}

void DriverBinding::unbind() {
  if (plugin_ && close_) close_();
  init_ = nullptr;
  poll_ = nullptr;
  close_ = nullptr;
  setOutput_ = nullptr;
  plugin_.reset();
}

}  // namespace krv::input
