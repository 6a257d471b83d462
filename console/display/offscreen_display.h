// A display without a window, for tests and tools: it draws into a back buffer in
// memory exactly as fullDisplay does, and `present` keeps the frame (and, when an
// output folder is set, writes it as "frame-NNN.png" there, counting from 000).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/display/back_buffer.h"
#include "console/display/display.h"

namespace krv::console {

class OffscreenDisplay final : public Display {
 public:
  explicit OffscreenDisplay(int width = 640, int height = 480);
  ~OffscreenDisplay() override;

  void present() override;
  void clear(Rgb color) override;
  bool beginDraw(DrawContext*& context) override;
  int printText(const std::string& text) override;

  // Writes every presented frame into this folder (empty: keep frames in memory only).
  void setOutputFolder(const std::string& folder) { outputFolder_ = folder; }
  // Frames presented so far.
  int frameCount() const { return frames_; }
  // Path of the last frame written, empty when none was.
  const std::string& lastWrittenFrame() const { return lastWritten_; }

  // Acts as a lost surface: beginDraw fails, clear and present change nothing.
  void setSurfaceLost(bool lost) { lost_ = lost; }

  // Colours of the back buffer and of the last presented frame.
  Rgb pixel(int x, int y) const;
  Rgb presentedPixel(int x, int y) const;
  // Writes the last presented frame.
  bool writePresentedPng(const std::string& path) const { return front_.writePng(path); }

  // Every drawing call on the back buffer is appended to `log` while set.
  void setRecorder(std::vector<DrawCall>* log);

 private:
  BackBuffer back_;
  BackBuffer front_;
  bool lost_ = false;
  int frames_ = 0;
  std::string outputFolder_;
  std::string lastWritten_;
};

}  // namespace krv::console
