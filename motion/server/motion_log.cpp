/*
 * Formats a printf-style message, cut to 1023 characters by the buffer, then adds the prefix,
 * drops trailing newlines and hands it to debugOut.
 */
#include "motion/server/motion_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_out.h"

namespace krv::motion {

void motionLog(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::string line = std::string(kMotionLogPrefix) + buf;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Passed as an argument so that a percent sign in the text is not read as a format.
  platform::debugOut("%s", line.c_str());
}

}  // namespace krv::motion
