// Random bytes as an import file: the parser must refuse with a line and a reason or
// accept, never read out of bounds; every value it accepts must survive being written
// as an export line and read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/krvreg/reg_text.h"

using namespace krv;
using namespace krv::krvreg;

namespace {

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RegParseResult r = parseRegFile(bytes);
  if (!r.ok) {
    if (r.error.empty() || r.errorLine < 0) std::abort();
    return 0;
  }
  for (const RegChange& c : r.changes) {
    if (c.line < 2) std::abort();  // line 1 is the header at the earliest
    if (c.change.kind != SettingsChange::Kind::kSetValue) continue;
    const SettingValue& v = c.change.value;
    std::string line;
    if (!regValueLine(v, &line)) std::abort();  // the parser takes no name an export cannot write
    // A text with a line break goes out as hex(1) (UTF-16LE): exact for UTF-8 text; bytes
    // that are not UTF-8 come back as the Latin-1 characters they stand for (longer).
    bool viaHex = v.type == kSettingText && v.text.find_first_of("\r\n") != std::string::npos;
    if (viaHex && !validUtf8(v.text)) continue;
    std::string file = std::string(kRegHeader5) + "\n[HKEY_LOCAL_MACHINE\\K]\n" + line + "\n";
    RegParseResult back = parseRegFile(file);
    if (!back.ok || back.changes.size() != 2) std::abort();
    const SettingValue& w = back.changes[1].change.value;
    if (w.name != v.name || w.type != v.type || w.dword != v.dword) std::abort();
    if (v.type == kSettingText && w.text != v.text) std::abort();
  }
  return 0;
}
