// Helper process for the broadcast tests: sends messages given on the command line
// ("NAME:wParam:lParam" ...) and exits right away.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/broadcast.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto a = arg.find(':');
    auto b = arg.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return 2;
    uint32_t w = uint32_t(std::strtoul(arg.substr(a + 1, b - a - 1).c_str(), nullptr, 0));
    int32_t l = int32_t(std::strtol(arg.substr(b + 1).c_str(), nullptr, 0));
    if (!krv::broadcastMessage(arg.substr(0, a).c_str(), w, l)) std::fprintf(stderr, "not sent: %s\n", argv[i]);
  }
  return 0;
}
