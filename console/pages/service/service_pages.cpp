/*
 * Fills the console's page registry with functions that create each service page on the menu stack
 * when it is opened, and gathers the machine's sound, mixer and volume objects into the one set of
 * parts those pages take.
 */
#include "console/pages/service/service_pages.h"

#include "console/menu/menu_stack.h"
#include "console/pages/service/debug_page.h"
#include "console/pages/service/link_page.h"
#include "platform/paths.h"

namespace krv::console {

void registerServicePages(consolePageRegistry& registry, servicePageParts& parts) {
  registry.add(consoleEntry::link,
               [](menuStack& stack, consoleContext& context) -> menuPage* { return stack.create<linkPage>(context); });
  // Holds parts by reference, so its pointers are read when the page is created, not at
  // registration.
  registry.add(
      consoleEntry::volume,
      [&parts](menuStack& stack, consoleContext& context) -> menuPage* {
        audioPage* page = stack.create<audioPage>(context, parts.audio);
        page->setShowBitmap(false);
        return page;
      },
      kVolumeTitle);
  registry.add(
      consoleEntry::softwareUpgrade,
      [&parts](menuStack& stack, consoleContext& context) -> menuPage* {
        return stack.create<upgradePage>(context, parts.media);
      },
      kUpgradeTitle);
  registry.add(consoleEntry::debug,
               [](menuStack& stack, consoleContext& context) -> menuPage* { return stack.create<debugPage>(context); });
}

servicePageHardware::servicePageHardware(std::string mountTable) : volumes_(std::move(mountTable)) {
  // These point at this object's own members; a copy would still point into its source, hence the
  // deleted copying.
  parts_.audio.sound = &sound_;
  parts_.audio.mixer = &mixer_;
  parts_.media.volumes = &volumes_;
  parts_.media.floppyFolder = platform::mapPath(kFloppyRoot, platform::kDefaultRootPath);
}

}  // namespace krv::console
