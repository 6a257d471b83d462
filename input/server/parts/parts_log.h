// Debug lines of the input server's state, watchdog and VCR parts, prefixed "KrvInput: "
// like every other line of the server.
#pragma once

namespace krv::input {
void partsLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
