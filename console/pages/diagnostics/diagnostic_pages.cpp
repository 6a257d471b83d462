#include "console/pages/diagnostics/diagnostic_pages.h"

#include <memory>

#include "common/settings.h"
#include "console/menu/menu_stack.h"
#include "console/pages/diagnostics/joystick_page.h"
#include "console/pages/diagnostics/motion_pages.h"
#include "console/pages/diagnostics/system_setup_page.h"
#include "console/wheel/force_feedback_wheel.h"

namespace krv::console {

void registerDiagnosticPages(consolePageRegistry& registry, forceFeedbackWheel* wheel) {
  registry.add(consoleEntry::inputDiagnostics, [wheel](menuStack& stack, consoleContext& context) -> menuPage* {
    return stack.create<joystickPage>(context, wheel);
  });
  auto marks = std::make_shared<motionCheckMarks>();
  registry.add(consoleEntry::motionDiagnostics, [marks](menuStack& stack, consoleContext& context) -> menuPage* {
    return stack.create<motionPage>(context, *marks);
  });
}

menuPage* buildSystemSetupPage(menuStack& stack, consoleContext& context) {
  return stack.create<systemSetupPage>(context);
}

bool runFollowsReset(bool bootRun) { return bootRun && readDword(kRootKey, "InputInitFlags", 0) == 1; }

void attachWheel(forceFeedbackWheel& wheel, std::function<bool()> bootRun, std::function<bool()>& start,
                 std::function<void()>& frame, std::function<void()>& stop) {
  start = [&wheel, bootRun = std::move(bootRun)] {
    if (!wheel.startWheel(kWheelMinimum, kWheelMaximum)) return false;
    wheel.wheelAfterStart(runFollowsReset(bootRun && bootRun()));
    return true;
  };
  frame = [&wheel] { wheel.wheelFrame(); };
  stop = [&wheel] { wheel.stopWheel(); };
}

}  // namespace krv::console
