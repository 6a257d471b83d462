// Writes what the console stores in groups, for the crash-point sweep: "order" reverses
// the launch order of the catalogue's games, "remove" removes the game "gone", "boot"
// stores the first run after a boot. The sweep kills it at every write.
#include <algorithm>
#include <cstring>
#include <vector>

#include "console/shell/console_shell.h"
#include "console/shell/game_catalogue.h"

int main(int argc, char** argv) {
  using namespace krv::console;
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "order") == 0) {
    gameCatalogue catalogue = buildCatalogue();
    std::vector<gameRecord*> order;
    for (gameRecord& r : catalogue.records()) order.push_back(&r);
    std::sort(order.begin(), order.end(), [](gameRecord* a, gameRecord* b) { return a->launchPriority < b->launchPriority; });
    std::vector<launchPriorityChange> changes;
    for (size_t i = 0; i < order.size(); ++i) changes.push_back({order[order.size() - 1 - i], int32_t(10 + i)});
    return setLaunchPriorities(changes) ? 0 : 3;
  }
  if (std::strcmp(argv[1], "remove") == 0) {
    removeGame(loadGameRecord("gone"));
    return 0;
  }
  if (std::strcmp(argv[1], "boot") == 0) return storeFirstRunAfterBoot(kShellBootRun | 0x4, 5000, true) == 0 ? 0 : 3;
  return 2;
}
