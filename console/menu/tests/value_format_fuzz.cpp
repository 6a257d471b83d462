// Value formats can come from the settings store; whatever the text, formatting one
// number must neither crash nor read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/menu/value_format.h"
#include "platform/debug_out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static krv::platform::DebugCapture quiet;  // the fallback is logged; keep the run quiet
  quiet.clear();
  double value = 0;
  if (size >= sizeof value) {
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    size -= sizeof value;
  }
  std::string format(reinterpret_cast<const char*>(data), size);
  std::string text = krv::console::formatNumber(format, value, "%0.0f");
  if (text.size() > 255) __builtin_trap();
  return 0;
}
