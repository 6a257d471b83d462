// "Debug Options": service and development switches — the software update tool, a
// command prompt, the input server's test modes, the colour depth forced on games, and
// programs a developer registers under _DebugApps. Programs are never started from here:
// their command lines are queued under RunOnce and the console ends with result 1, so the
// start-up procedure runs them and then starts the console again. Only the update tool's
// check ("KrvUpdate -check", a program of the install root) is run and waited for.
#pragma once

#include <string>
#include <vector>

#include "console/menu/menu_page.h"

namespace krv::console {

struct consoleContext;

inline constexpr const char* kDebugTitle = "Debug Options";
inline constexpr const char* kUpdateTool = "C:\\Korvane\\KrvUpdate.exe";
inline constexpr const char* kUpdateDescription = "C:\\Korvane\\KrvUpdate.txt";
inline constexpr size_t kUpdateDescriptionMax = 255;
inline constexpr const char* kDebugAppsKey = "Software\\Korvane\\_DebugApps";
inline constexpr size_t kDebugAppNameMax = 31;
// The command line "DOS Prompt" queues: a terminal emulator or a shell of this machine.
// Absent or empty: the item is not offered.
inline constexpr const char* kCommandPromptSetting = "CommandPrompt";

// "Yes" for 1, "No" otherwise.
void yesNoText(std::string& text, int32_t value, void* argument);
// "16 bits", "32 bits", else "Automatic".
void colorDepthText(std::string& text, int32_t value, void* argument);

// The version an update description gives ("%d" of its `version`, 0 when missing or not
// a number).
int32_t updateVersion(const std::string& description);

class debugPage : public menuPage {
 public:
  // Builds every item; which are offered depends on the context's flags and on the files
  // and settings present now.
  debugPage(menuStack* stack, consoleContext& context);

 private:
  // The update check: runs the tool with "-check" and queues it when the check says an
  // update is there (a nonzero exit code).
  void runUpdateCheck();
  void queue(const char* name, const std::string& commandLine);

  consoleContext& context_;
};

}  // namespace krv::console
