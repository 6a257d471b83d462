// Text that must fit its rectangle (game names in the game list): drawn directly when
// it fits, else drawn at its natural size off screen and scaled down into the
// rectangle with smooth filtering. When no off-screen image can be made the rectangle
// shows "sBM"; when no drawing context can be made for it, "sDC".
#pragma once

#include <string_view>

#include "console/display/draw_context.h"

namespace krv::console {

void drawShrinkingText(DrawContext& dc, std::string_view text, const Rect& rect, unsigned format);

}  // namespace krv::console
