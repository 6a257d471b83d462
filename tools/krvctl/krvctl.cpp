// krvctl: a service tool for the cabinet's servers over the bus.
//   krvctl input status        driver, credits, price, modes, button word, last error
//   krvctl input coin          a simulated coin (mechanism 1)
//   krvctl input test          the operator switch, as a TEST press
//   krvctl input watch [N]     button word and axes every 100 ms until Ctrl-C (or N lines)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "input/client/input_client.h"
#include "input/input_interface.h"

namespace {

using krv::input::CallError;
using krv::input::InputClient;

volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: krvctl input status | coin | test | watch [count]\n"
               "  status  driver, credits, price, coin and volume mode, buttons, last error\n"
               "          (reading the last error clears it, as for every client)\n"
               "  coin    insert a simulated coin\n"
               "  test    press the operator switch (opens the operator console)\n"
               "  watch   show the button word and axes until interrupted\n");
  return 2;
}

// The button word in words: pressed player buttons and operator switches, emergency stop.
std::string buttonNames(uint32_t b) {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (!(b & (1u << i))) continue;
    s += i == 0 ? " TRIG" : " B" + std::to_string(i);
  }
  for (int i = 0; i < 8; ++i) {
    bool set = b & (1u << (krv::input::KRVOP_EMO + i));
    if (i == 0) {
      s += set ? " EMO-normal" : " EMO-STOP";
    } else if (set) {
      s += std::string(" ") + krv::input::kOpButtonNames[i];
    }
  }
  return s;
}

const char* coinTypeName(int32_t t) {
  switch (t) {
    case krv::input::KRVCOIN_COIN: return "COIN";
    case krv::input::KRVCOIN_CARD: return "CARD";
    case krv::input::KRVCOIN_CREDIT: return "CREDIT";
    default: return "unknown";
  }
}

int status(InputClient& c) {
  bool bound = false;
  std::string driver = c.ServiceGetDriverInfo(&bound);
  int32_t credits = c.GetNumCoins();
  int32_t price = c.GetCoinsPerPlay();
  int32_t coinMode = c.GetCoinMode();
  int32_t coinType = c.GetCoinType();
  int32_t volumeMode = c.GetVolumeMode();
  int32_t volume = c.GetVolume();
  int32_t motion = c.GetMotionEnabled();
  int32_t lastError = c.GetLastError();  // before GetJoyInfo, which sets 77 without a driver
  krv::input::JoyReading j = c.GetJoyInfo();
  std::printf("driver:      %s (%s)\n", driver.empty() ? "-" : driver.c_str(), bound ? "loaded" : "not loaded");
  std::printf("credits:     %d\n", credits);
  std::printf("price:       %d coins per play%s\n", price, price == 0 ? " (free play)" : "");
  std::printf("coin mode:   %s\n", coinMode != 0 ? "CONTINUE" : "NORMAL");
  std::printf("coin type:   %s\n", coinTypeName(coinType));
  std::printf("volume mode: %s, volume %d\n", volumeMode != 0 ? "GAME" : "ATTRACT", volume);
  std::printf("motion:      %s\n", motion ? "enabled" : "disabled (emergency stop)");
  std::printf("buttons:     0x%08X%s\n", j.buttons, buttonNames(j.buttons).c_str());
  std::printf("axes:        x=%d y=%d z=%d pov=%d\n", j.x, j.y, j.z, static_cast<int32_t>(j.pov));
  std::printf("last error:  %d\n", lastError);
  return 0;
}

int watch(InputClient& c, long count) {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  for (long n = 0; !gInterrupted && (count <= 0 || n < count); ++n) {
    krv::input::JoyReading j = c.GetJoyInfo();
    std::printf("x=%6d y=%6d z=%6d pov=%6d buttons=0x%08X%s\n", j.x, j.y, j.z, static_cast<int32_t>(j.pov), j.buttons,
                buttonNames(j.buttons).c_str());
    std::fflush(stdout);
    if (count <= 0 || n + 1 < count) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "input") != 0) return usage();
  std::string command = argv[2];
  long count = 0;
  if (command == "watch" && argc > 3) {
    char* end = nullptr;
    count = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || count < 0) return usage();
  } else if (argc != 3) {
    return usage();
  }
  if (command != "status" && command != "coin" && command != "test" && command != "watch") return usage();
  try {
    InputClient client;
    if (command == "status") return status(client);
    if (command == "coin") {
      client.SimulateCoin();
      std::printf("coin inserted; credits: %d\n", client.GetNumCoins());
      return 0;
    }
    if (command == "test") {
      client.SimulateOperatorSwitch();
      std::printf("operator switch pressed\n");
      return 0;
    }
    return watch(client, count);
  } catch (const CallError& e) {
    if (e.code() == krv::input::kResultUnreachable) {
      std::fprintf(stderr, "krvctl: the input server cannot be reached: %s\n", e.what());
      std::fprintf(stderr, "krvctl: is the bus running (KRV_BUS=%s) and KrvInput installed?\n",
                   std::getenv("KRV_BUS") ? std::getenv("KRV_BUS") : "system");
      return 3;
    }
    std::fprintf(stderr, "krvctl: the input server refused the call: %s (code 0x%08X)\n", e.what(),
                 static_cast<uint32_t>(e.code()));
    return 1;
  }
}
