// The tuning run the washout model starts on at Attach: a path without extension, to
// which the engine appends ".in" (the tuning file it reads), ".out" and ".log".
//   motionTune (under Software\Korvane) when present: that path, mapped to this machine;
//   else <root>/krvmo<MotionType> when that ".in" file exists;
//   else <root>/krvmo.
// <root> is the RootPath setting (default /opt/korvane). So a cabinet keeps one tuning
// file per platform kind (krvmo4.in, krvmo5.in) beside the default krvmo.in.
#pragma once

#include <string>

namespace krv::motion {

std::string tuningRunName();

}  // namespace krv::motion
