#include "console/pages/diagnostic_pages.h"

#include <memory>

#include "console/menu/menu_stack.h"
#include "console/pages/joystick_page.h"
#include "console/pages/motion_pages.h"
#include "console/pages/system_setup_page.h"

namespace krv::console {

void registerDiagnosticPages(consolePageRegistry& registry, forceFeedbackWheel* wheel) {
  registry.add(consoleEntry::inputDiagnostics, [wheel](menuStack& stack, consoleContext& context) -> menuPage* {
    return stack.create<joystickPage>(context, wheel);
  });
  // The builder's copy of this pointer keeps the marks alive, and each motion page it builds
  // refers to the same object, so they survive the page being closed.
  auto marks = std::make_shared<motionCheckMarks>();
  registry.add(consoleEntry::motionDiagnostics, [marks](menuStack& stack, consoleContext& context) -> menuPage* {
    return stack.create<motionPage>(context, *marks);
  });
}

menuPage* buildSystemSetupPage(menuStack& stack, consoleContext& context) {
  return stack.create<systemSetupPage>(context);
}

}  // namespace krv::console
