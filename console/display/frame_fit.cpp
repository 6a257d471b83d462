/*
 * Scales a frame of 32-bit pixels onto a screen of another size, keeping its proportions and
 * centring it between black bars, and reads it back. The placement is computed in one place and
 * used in both directions, so a frame read back lines up with the one drawn. Both directions
 * sample at pixel centres without blending. Choosing a screen mode is a separate step that shares
 * no state with the rest.
 */
#include "console/display/frame_fit.h"

#include <algorithm>
#include <cstring>

namespace krv::console {

namespace {

// The unused top byte is set: some compositors copy it into their output as alpha.
constexpr uint32_t kOpaque = 0xff000000u;

void fillBlack(uint32_t* out, int count) { std::fill(out, out + std::max(0, count), kOpaque); }

// The stride counts bytes, not pixels, so the row offset is added to a byte pointer before casting
// back.
uint32_t* row(const PixelRows& p, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(p.pixels) + size_t(y) * size_t(p.stride));
}
const uint32_t* row(const ConstPixelRows& p, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(p.pixels) +
                                           size_t(y) * size_t(p.stride));
}

}  // namespace

// The smaller of the two ratios wins, so the whole frame fits: 640x480 on 1920x1080 gives min(3,
// 2.25) = 2.25, a 1440x1080 picture with left 240 and top 0.
FramePlacement placeFrame(int frameWidth, int frameHeight, int screenWidth, int screenHeight) {
  FramePlacement p;
  if (frameWidth <= 0 || frameHeight <= 0 || screenWidth <= 0 || screenHeight <= 0) return p;
  p.scale = std::min(double(screenWidth) / frameWidth, double(screenHeight) / frameHeight);
  p.width = std::min(screenWidth, int(frameWidth * p.scale + 0.5));
  p.height = std::min(screenHeight, int(frameHeight * p.scale + 0.5));
  p.left = (screenWidth - p.width) / 2;
  p.top = (screenHeight - p.height) / 2;
  return p;
}

void fitFrame(const ConstPixelRows& frame, const PixelRows& screen) {
  if (!screen.pixels || screen.width <= 0 || screen.height <= 0) return;
  const FramePlacement at = placeFrame(frame.width, frame.height, screen.width, screen.height);
  const bool unscaled = at.width == frame.width && at.height == frame.height;
  // The source column of each screen column inside the frame, worked out once.
  std::vector<int> sourceX(size_t(std::max(0, at.width)));
  // At scale 2.25, column 1439 maps to int(1439.5 / 2.25) = 639; the min keeps rounding from
  // reading past the row.
  for (int x = 0; x < at.width; ++x) sourceX[size_t(x)] = std::min(frame.width - 1, int((x + 0.5) / at.scale));
  for (int y = 0; y < screen.height; ++y) {
    uint32_t* out = row(screen, y);
    const int fy = y - at.top;
    // Rows above or below the picture, or every row when there is no frame, become black.
    if (!frame.pixels || fy < 0 || fy >= at.height) {
      fillBlack(out, screen.width);
      continue;
    }
    fillBlack(out, at.left);
    fillBlack(out + at.left + at.width, screen.width - at.left - at.width);
    const uint32_t* in = row(frame, unscaled ? fy : std::min(frame.height - 1, int((fy + 0.5) / at.scale)));
    if (unscaled) {
      for (int x = 0; x < at.width; ++x) out[at.left + x] = in[x] | kOpaque;
      continue;
    }
    for (int x = 0; x < at.width; ++x) out[at.left + x] = in[sourceX[size_t(x)]] | kOpaque;
  }
}

std::vector<uint32_t> frameOnScreen(const ConstPixelRows& screen, int frameWidth, int frameHeight) {
  std::vector<uint32_t> frame(size_t(std::max(0, frameWidth)) * size_t(std::max(0, frameHeight)), 0);
  if (!screen.pixels || screen.width <= 0 || screen.height <= 0) return frame;
  const FramePlacement at = placeFrame(frameWidth, frameHeight, screen.width, screen.height);
  for (int y = 0; y < frameHeight; ++y) {
    // Takes the screen pixel under the frame pixel's centre; the clamp keeps it on the screen.
    const int sy = std::clamp(at.top + int((y + 0.5) * at.scale), 0, screen.height - 1);
    const uint32_t* in = row(screen, sy);
    for (int x = 0; x < frameWidth; ++x)
      frame[size_t(y) * size_t(frameWidth) + size_t(x)] =
          in[std::clamp(at.left + int((x + 0.5) * at.scale), 0, screen.width - 1)] & 0x00ffffffu;
  }
  return frame;
}

// Returns an index into modes: an exact size match first, then the first preferred mode, then 0,
// or -1 for an empty list.
int chooseScreenMode(const std::vector<ScreenModeInfo>& modes, int frameWidth, int frameHeight) {
  int exact = -1, preferred = -1;
  for (size_t i = 0; i < modes.size(); ++i) {
    const ScreenModeInfo& m = modes[i];
    // A later exact match replaces an earlier one only to gain 60: refresh rates 75, 60, 60 pick
    // index 1.
    if (m.width == frameWidth && m.height == frameHeight &&
        (exact < 0 || (m.refresh == 60 && modes[size_t(exact)].refresh != 60)))
      exact = int(i);
    if (m.preferred && preferred < 0) preferred = int(i);
  }
  if (exact >= 0) return exact;
  if (preferred >= 0) return preferred;
  return modes.empty() ? -1 : 0;
}

}  // namespace krv::console
