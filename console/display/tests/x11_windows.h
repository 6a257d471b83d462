// The top-level windows the X server in DISPLAY has, as a window manager sees them:
// title and WM_CLASS. Kept apart from the tests because Xlib's macros clash with them.
#pragma once

#include <string>
#include <vector>

namespace krv::console::testing {

struct TopLevelWindow {
  std::string title;
  std::string instance;  // WM_CLASS res_name
  std::string className; // WM_CLASS res_class
};

// Empty when no X server can be reached.
std::vector<TopLevelWindow> topLevelWindows();

}  // namespace krv::console::testing
