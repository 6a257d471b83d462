// How the shell gets the diagnostics and set-up pages: one call adds the "Input
// Diagnostics" and "Motion Diagnostics" entries to the registry the console tree reads,
// and the system setup page's builder is what F1 opens.
//
//   registerDiagnosticPages(parts.pages, &wheel);   // wheel may be null
//   parts.systemSetupPage = buildSystemSetupPage;
//   attachWheel(wheel, [&] { return shell.bootRun(); }, parts.startWheel, parts.wheelFrame, parts.stopWheel);
#pragma once

#include <functional>

#include "console/pages/tree/console_tree.h"

namespace krv::console {

class forceFeedbackWheel;

// The entries' pages are built each time the console opens. The motion check marks
// (which motors were tested, whether the check was recorded) live as long as the
// registry, that is for the whole run of the console program.
void registerDiagnosticPages(consolePageRegistry& registry, forceFeedbackWheel* wheel);

// Builds the system setup page (the stack owns it).
menuPage* buildSystemSetupPage(menuStack& stack, consoleContext& context);

// The run follows a reset of the cabinet: it is the first after a boot (bootRun) and
// that boot came soon after the input server's reset (InputInitFlags 1, written by the
// shell at the boot).
bool runFollowsReset(bool bootRun);

// The shell's three wheel calls: start (range 0..255; then the shake when the run
// follows a reset, else the spring), the frame update and the stop.
void attachWheel(forceFeedbackWheel& wheel, std::function<bool()> bootRun, std::function<bool()>& start,
                 std::function<void()>& frame, std::function<void()>& stop);

}  // namespace krv::console
