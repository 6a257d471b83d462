/*
 * Lists the root window's direct children as the X server reports them and copies each one's names
 * into strings of its own, so that what Xlib allocated can be freed before the connection closes.
 */
#include "x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace krv::console::testing {

std::vector<TopLevelWindow> topLevelWindows() {
  std::vector<TopLevelWindow> found;
  ::Display* x = XOpenDisplay(nullptr);
  if (!x) return found;
  Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      TopLevelWindow w;
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) && name) {
        w.title = name;
        XFree(name);
      }
      XClassHint hint{};
      if (XGetClassHint(x, children[i], &hint)) {
        if (hint.res_name) w.instance = hint.res_name;
        if (hint.res_class) w.className = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      // An instance name alone does not keep a window: it needs a title or a class name.
      if (!w.title.empty() || !w.className.empty()) found.push_back(w);
    }
    XFree(children);
  }
  XCloseDisplay(x);
  return found;
}

}  // namespace krv::console::testing
