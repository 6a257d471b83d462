// Starting the chosen game and staying with it: its process id published as ProcessId
// under Apps while it runs (the input server finds the game through it), the motion
// object attached with the game's key, and on a stop request the game asked to close
// (and ended when it does not).
#pragma once

#include <csignal>
#include <optional>
#include <string>

#include "cabinet/frontend/selection_screen.h"

namespace krv::frontend {

// The game's exit code; nullopt when it could not be started (the operator is told
// through the error record). `stop` (set by a signal handler, may be null) asks the game
// to close.
std::optional<int> runGame(const selectionEntry& game, const std::string& root,
                           const volatile std::sig_atomic_t* stop);

}  // namespace krv::frontend
