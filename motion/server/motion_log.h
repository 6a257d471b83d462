// The motion server's debug lines, each prefixed "KrvMotion: ".
#pragma once

namespace krv::motion {

inline constexpr const char* kMotionLogPrefix = "KrvMotion: ";

void motionLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace krv::motion
