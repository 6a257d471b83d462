// How the screen shows a window the panel looks for (the console's).
#pragma once

namespace krv::panel {

// The console's window title (its window class is "KmwOpcon").
inline constexpr const char* kConsoleWindowTitle = "KMW Operator Console";

enum class WindowShown {
  kAbsent,  // no such window is mapped
  kBlank,   // mapped, but all black (a window before its first frame)
  kDrawn,   // mapped and showing a picture
};

}  // namespace krv::panel
