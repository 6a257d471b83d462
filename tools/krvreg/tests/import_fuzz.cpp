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
    if (v.type == kSettingText && v.text.size() > kSettingTextMax) std::abort();
    std::string line;
    if (!regValueLine(v, &line)) continue;  // a name with a line break
    std::string file = std::string(kRegHeader5) + "\n[HKEY_LOCAL_MACHINE\\K]\n" + line + "\n";
    RegParseResult back = parseRegFile(file);
    if (!back.ok || back.changes.size() != 2) std::abort();
    const SettingValue& w = back.changes[1].change.value;
    // hex(1) text stops at a NUL; the parser never yields a NUL in quoted text.
    if (w.name != v.name || w.type != v.type || w.dword != v.dword) std::abort();
    if (v.type == kSettingText && w.text != v.text && v.text.find('\0') == std::string::npos) std::abort();
  }
  return 0;
}
