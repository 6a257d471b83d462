// Session scripts come from files a developer writes: any bytes must parse or be refused
// with a line number, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/krvpanel/session_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const krv::panel::ParsedScript s = krv::panel::parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s.ok() && s.error.rfind("line ", 0) != 0) __builtin_trap();
  for (const auto& step : s.steps) (void)krv::panel::describe(step);
  return 0;
}
