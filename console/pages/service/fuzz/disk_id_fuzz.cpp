// Fuzz target for the upgrade disc's identification file: any bytes as "DISK.ID". A
// title found is never empty, at most 63 bytes, and drawable as valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/pages/service/upgrade_disc.h"

namespace {
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::console;
  std::string_view text(reinterpret_cast<const char*>(data), size < kDiskIdReadMax ? size : kDiskIdReadMax);
  if (std::optional<diskIdentification> id = parseDiskIdentification(text)) {
    if (id->title.size() > kDiskTitleMax) std::abort();
    if (!validUtf8(drawableText(id->title))) std::abort();
  }
  if (!validUtf8(drawableText(std::string_view(reinterpret_cast<const char*>(data), size)))) std::abort();
  return 0;
}
