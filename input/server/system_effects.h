// The input object's effects on a real cabinet: bus broadcasts, the named events, signals
// to the game's process and the delayed reboot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "input/server/input_effects.h"
#include "platform/events.h"

namespace krv::input {

class SystemEffects final : public InputEffects {
 public:
  // Creates or opens the server's auto-reset events. `restartDelay`: the wait between a
  // reset and the server's own restart of the PC.
  explicit SystemEffects(std::chrono::milliseconds restartDelay = std::chrono::seconds(10));
  ~SystemEffects() override;  // cancels a pending reboot

  void broadcast(const char* message, uint32_t wParam, int32_t lParam) override;
  void setEvent(const char* name) override;
  void pulseEvent(const char* name) override;
  int ownProcessId() override;
  bool processAlive(int pid) override;
  bool requestClose(int pid) override;
  bool terminateProcess(int pid) override;
  void rebootAfterDelay() override;

 private:
  platform::NamedEvent* event(const char* name);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<platform::NamedEvent>> events_;
  std::condition_variable cancel_;
  const std::chrono::milliseconds restartDelay_;
  bool stopping_ = false;
  std::thread rebootThread_;
};

}  // namespace krv::input
