// The console's window as the shell sees it: the display it draws on, and the window
// system's events (keys, visibility, the request to end). The real one is an SDL
// window (sdl_console_window.h); a headless one draws off screen and writes PNG frames
// (headless_console_window.h); tests bring a scripted one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/display/display.h"
#include "console/shell/button_mapping.h"

namespace krv::console {

struct windowEvent {
  enum class Kind {
    kQuit,        // the window was closed or the process was asked to end (SIGTERM, SIGINT, SIGHUP)
    kKeyDown,
    kKeyUp,
    kVisibility,  // the window was minimised or restored
  };
  Kind kind = Kind::kQuit;
  consoleKey key = consoleKey::kOther;
  bool repeat = false;   // a key-down made by the keyboard's auto-repeat
  bool visible = true;   // kVisibility
};

// How the window takes the screen.
struct windowMode {
  bool fullScreen = false;  // a cabinet: full screen; a development PC: a window
  // The screen mode the shell wants on a cabinet: 640 x 480 at this depth (0 = keep
  // what the display chooses).
  int wantedDepth = 0;
};

class consoleWindow {
 public:
  virtual ~consoleWindow() = default;

  virtual Display& display() = 0;
  // Shows the frame drawn into the display's back buffer.
  virtual void present() = 0;
  // The next waiting event, without waiting.
  virtual bool nextEvent(windowEvent& event) = 0;
  // Waits up to timeoutMs for an event to arrive (it is then taken with nextEvent).
  virtual void waitForEvent(uint32_t timeoutMs) = 0;
  // Whether the window shows (is not minimised) now.
  virtual bool visible() const = 0;
};

// The window class and title of the console's window.
inline constexpr const char* kWindowClass = "KmwOpcon";
inline constexpr const char* kWindowTitle = "KMW Operator Console";

// SIGTERM, SIGINT and SIGHUP become the window's quit event while a window is open: the
// handler only sets a flag that the windows read.
void watchTerminationRequest();
bool terminationRequested();

}  // namespace krv::console
