// How the shell gets the diagnostics and set-up pages: one call adds the "Input
// Diagnostics" and "Motion Diagnostics" entries to the registry the console tree reads,
// and the system setup page's builder is what F1 opens.
//
//   registerDiagnosticPages(parts.pages, &wheel);   // wheel may be null
//   parts.systemSetupPage = buildSystemSetupPage;
#pragma once

#include "console/pages/console_tree.h"

namespace krv::console {

class forceFeedbackWheel;

// The entries' pages are built each time the console opens. The motion check marks
// (which motors were tested, whether the check was recorded) live as long as the
// registry, that is for the whole run of the console program.
void registerDiagnosticPages(consolePageRegistry& registry, forceFeedbackWheel* wheel);

// Builds the system setup page (the stack owns it).
menuPage* buildSystemSetupPage(menuStack& stack, consoleContext& context);

}  // namespace krv::console
