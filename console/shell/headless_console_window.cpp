#include "console/shell/headless_console_window.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/debug_out.h"

namespace krv::console {

headlessConsoleWindow::headlessConsoleWindow(std::string frameFolder) : folder_(std::move(frameFolder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) platform::debugOut("opconsole: cannot create the frame folder \"%s\": %s", folder_.c_str(), ec.message().c_str());
  watchTerminationRequest();
}

void headlessConsoleWindow::present() {
  // Paced like a 60 Hz screen, so the frame loop does not spin.
  auto due = lastPresent_ + std::chrono::microseconds(16667);
  if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
  lastPresent_ = std::chrono::steady_clock::now();
  display_.present();
  if (lastPresent_ - lastWritten_ < std::chrono::milliseconds(kHeadlessFrameIntervalMs)) return;
  lastWritten_ = lastPresent_;
  if (framesFailed_) return;
  // Written under another name first, so a reader never sees half a file.
  const std::string latest = folder_ + "/latest.png", partial = folder_ + "/.latest.png";
  bool ok = display_.writePresentedPng(partial) && std::rename(partial.c_str(), latest.c_str()) == 0;
  if (ok && written_ < kHeadlessNumberedFrames) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", written_);
    ok = display_.writePresentedPng(folder_ + name);
    ++written_;
  }
  if (!ok) {
    // Said once: the console runs on, drawing off screen.
    framesFailed_ = true;
    platform::debugOut("opconsole: frames are no longer written to \"%s\"", folder_.c_str());
  }
}

bool headlessConsoleWindow::nextEvent(windowEvent& event) {
  if (!terminationRequested()) return false;
  event = windowEvent{windowEvent::Kind::kQuit};
  return true;
}

void headlessConsoleWindow::waitForEvent(uint32_t timeoutMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

}  // namespace krv::console
