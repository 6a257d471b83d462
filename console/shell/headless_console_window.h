// The console without a screen (a development PC without a display, demonstrations,
// tests of the whole program): it draws off screen at the pace of a 60 Hz screen and
// writes what it shows as PNG files into a folder: "latest.png", replaced every 250 ms,
// and the first 240 of those frames as "frame-NNNN.png" (after a write fails, none
// are written). It has no keyboard; SIGTERM, SIGINT and SIGHUP end it as closing the
// window does.
#pragma once

#include <chrono>
#include <string>

#include "console/display/offscreen_display.h"
#include "console/shell/console_window.h"

namespace krv::console {

inline constexpr int kHeadlessFrameIntervalMs = 250;
inline constexpr int kHeadlessNumberedFrames = 240;

class headlessConsoleWindow final : public consoleWindow {
 public:
  explicit headlessConsoleWindow(std::string frameFolder);

  Display& display() override { return display_; }
  void present() override;
  bool nextEvent(windowEvent& event) override;
  void waitForEvent(uint32_t timeoutMs) override;
  bool visible() const override { return true; }

 private:
  OffscreenDisplay display_;
  std::string folder_;
  std::chrono::steady_clock::time_point lastPresent_{}, lastWritten_{};
  int written_ = 0;
  bool framesFailed_ = false;  // a frame could not be written: no more are tried
};

}  // namespace krv::console
