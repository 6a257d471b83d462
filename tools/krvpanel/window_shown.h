// How the screen shows a window the panel looks for (the console's).
#pragma once

namespace krv::panel {

// The console's window title (its window class is "KmwOpcon").
inline constexpr const char* kConsoleWindowTitle = "KMW Operator Console";
// The selection front end's window title (krvselect; its class is "KrvSelect").
inline constexpr const char* kSelectionWindowTitle = "Korvane Game Selection";

enum class WindowShown {
  kAbsent,  // no such window is mapped
  kBlank,   // mapped, but all black (a window before its first frame)
  kDrawn,   // mapped and showing a picture
};

}  // namespace krv::panel
