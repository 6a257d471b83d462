// A second process on the same store, for the multi-process tests of the settings.
//   settings_worker write <prefix> <count>      DWORD <prefix><i> = i, prints i after each
//   settings_worker increment <name> <count>    incrementCounter <count> times
//   settings_worker watch <name> <final>        reads the counter until it reaches <final>;
//                                               fails if it ever goes down or a read fails
//   settings_worker read <name>                 prints the DWORD (or "absent")
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"

namespace {
const char* kKey = "Software\\Korvane\\Test";
const char* kLog = "Software\\Korvane\\Log";
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "write" && argc == 4) {
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      std::string name = std::string(argv[2]) + std::to_string(i);
      uint32_t v = uint32_t(i);
      if (krv::writeSetting(kKey, name.c_str(), nullptr, &v) != 0) return 1;
      std::printf("%d\n", i);
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "increment" && argc == 4) {
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i)
      if (krv::incrementCounter(argv[2]) != 0) return 1;
    return 0;
  }
  if (mode == "watch" && argc == 4) {
    uint32_t target = uint32_t(std::atoi(argv[3]));
    uint32_t last = 0;
    for (long reads = 0; reads < 10'000'000; ++reads) {
      uint32_t v = 0;
      int rc = krv::readSetting(kLog, argv[2], nullptr, &v);
      if (rc == krv::kSettingsNotFound) continue;
      if (rc != 0 || v < last) {
        std::fprintf(stderr, "watch: rc=%d value=%u last=%u\n", rc, v, last);
        return 1;
      }
      last = v;
      if (v >= target) return 0;
    }
    return 3;
  }
  if (mode == "read" && argc == 3) {
    uint32_t v = 0;
    if (krv::readSetting(kKey, argv[2], nullptr, &v) != 0)
      std::printf("absent\n");
    else
      std::printf("%u\n", v);
    return 0;
  }
  return 2;
}
