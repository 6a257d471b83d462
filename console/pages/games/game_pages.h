// The game pages of the operator console: "Game Options" (Launcher Selection, Launcher
// Order, Game Settings with each game's option page) and "Statistics". The shell makes
// two calls:
//   registerGamePages(registry)  where it fills the registry of the root page's entries;
//   writeOptionDefaults()        when the console closes after a software upgrade.
#pragma once

#include "console/pages/tree/console_tree.h"
#include "console/pages/games/game_option_pages.h"

namespace krv::console {

// Adds the "Game Options" and "Statistics" entries.
void registerGamePages(consolePageRegistry& registry);

}  // namespace krv::console
