// How a 640 x 480 frame fills a screen of another size, the same way on every
// presenter: scaled by the same factor in both directions until it touches two edges,
// centred, with black bars on the sides left over. The pixels are 0x00RRGGBB words.
#pragma once

#include <cstdint>
#include <vector>

namespace krv::console {

// Where the frame lies on the screen, in screen pixels.
struct FramePlacement {
  int left = 0, top = 0, width = 0, height = 0;
  double scale = 1;
};

FramePlacement placeFrame(int frameWidth, int frameHeight, int screenWidth, int screenHeight);

// A picture in memory: `stride` bytes from one row to the next.
struct PixelRows {
  uint32_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};
struct ConstPixelRows {
  const uint32_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};

// Fills `screen` with the frame placed by placeFrame (nearest pixel) and black around it.
void fitFrame(const ConstPixelRows& frame, const PixelRows& screen);

// Reads the frame back out of a screen filled by fitFrame: the screen pixel at the
// middle of each frame pixel, row by row, `frameWidth` x `frameHeight` words.
std::vector<uint32_t> frameOnScreen(const ConstPixelRows& screen, int frameWidth, int frameHeight);

// A video mode a screen offers.
struct ScreenModeInfo {
  int width = 0, height = 0, refresh = 0;
  bool preferred = false;
};

// The mode to show a frame of the given size on: that size itself when the screen
// offers it (at 60 Hz when it can), else the screen's preferred mode, else its first.
// -1 when there is none.
int chooseScreenMode(const std::vector<ScreenModeInfo>& modes, int frameWidth, int frameHeight);

}  // namespace krv::console
