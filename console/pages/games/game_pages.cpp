/*
 * Puts the two game entries into the registry; of the two, just the game options entry passes a
 * label of its own.
 */
#include "console/pages/games/game_pages.h"

#include "console/pages/games/game_list_page.h"
#include "console/pages/games/statistics_page.h"

namespace krv::console {

void registerGamePages(consolePageRegistry& registry) {
  registry.add(consoleEntry::gameOptions, buildGameOptionsPage, "Game Options");
  registry.add(consoleEntry::statistics, buildStatisticsPage);
}

}  // namespace krv::console
