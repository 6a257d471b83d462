// "Debug Options": service and development switches — the software update tool, a
// command prompt, the input server's test modes, the colour depth forced on games, and
// programs a developer registers under _DebugApps. Programs are never started from here:
// their command lines are queued under RunOnce and the console ends with result 1, so the
// start-up procedure runs them and then starts the console again. Only the update tool's
// check ("KrvUpdate -check", a program of the install root) is run here, watched frame
// by frame (the console never waits for it) and ended when it overruns its time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"
#include "platform/process.h"

namespace krv::console {

struct consoleContext;

inline constexpr const char* kDebugTitle = "Debug Options";
inline constexpr const char* kUpdateTool = "C:\\Korvane\\KrvUpdate.exe";
inline constexpr const char* kUpdateDescription = "C:\\Korvane\\KrvUpdate.txt";
inline constexpr size_t kUpdateDescriptionMax = 255;
inline constexpr const char* kDebugAppsKey = "Software\\Korvane\\_DebugApps";
inline constexpr size_t kDebugAppNameMax = 31;
// The command line "DOS Prompt" queues: a terminal emulator or a shell of this machine.
// Empty: the item is not offered. Absent: on a development PC (HardwareVersion 0) the
// system's terminal, kSystemTerminal found on PATH; on a cabinet the item is not offered.
inline constexpr const char* kCommandPromptSetting = "CommandPrompt";
// Debian's alternatives name for the terminal emulator the system prefers.
inline constexpr const char* kSystemTerminal = "x-terminal-emulator";

// How long the update check may run before it counts as failed and is ended.
inline constexpr uint32_t kUpdateCheckLimitMs = 30000;
inline constexpr const char* kUpdateChecking = "Checking...";
inline constexpr const char* kUpdateCheckFailed = "Check failed";  // followed by ": " and the reason

// "Yes" for 1, "No" otherwise.
void yesNoText(std::string& text, int32_t value, void* argument);
// "16 bits", "32 bits", else "Automatic".
void colorDepthText(std::string& text, int32_t value, void* argument);

// The version an update description gives ("%d" of its `version`, 0 when missing or not
// a number).
int32_t updateVersion(const std::string& description);

// The full path of `program` found in the folders of `searchPath` (a PATH value; empty
// means the system's default folders); empty when none holds an executable file by that
// name.
std::string findOnPath(const std::string& program, const char* searchPath);

// The command line "DOS Prompt" offers: the setting, else on a development PC the
// system's terminal; empty when none is offered.
std::string commandPromptLine(const consoleContext& context);

// "Update": once confirmed, starts "KrvUpdate -check" and shows kUpdateChecking; every
// frame looks whether it has ended, without waiting. An exit code other than 0 queues
// the tool and ends the console; 0 leaves "Done". A check that cannot start,
// whose code is lost, or that overruns kUpdateCheckLimitMs (it is then killed) shows
// kUpdateCheckFailed with the reason; the item can then be confirmed again.
class updateCheckItem : public menuItem_confirm {
 public:
  using Queue = std::function<void(const char* name, const std::string& commandLine)>;
  updateCheckItem(std::string label, std::string tool, Queue queue);
  ~updateCheckItem() override;

  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  bool checking() const { return check_ != nullptr; }
  // Tests: waits up to timeoutMs for a running check to end (its result is taken in the
  // next frame); true when it has ended or none runs.
  bool waitForCheck(uint32_t timeoutMs);

 protected:
  void act() override;

 private:
  void poll();
  void fail(const std::string& shown, const std::string& detail);

  std::string tool_;
  Queue queue_;
  std::unique_ptr<platform::ChildProcess> check_;
  uint32_t started_ = 0;
};

class debugPage : public menuPage {
 public:
  // Builds every item; which are offered depends on the context's flags and on the files
  // and settings present now.
  debugPage(menuStack* stack, consoleContext& context);

 private:
  void queue(const char* name, const std::string& commandLine);

  consoleContext& context_;
};

}  // namespace krv::console
