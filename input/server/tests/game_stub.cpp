// A stand-in game for the bus tests: attaches with the game key of its first argument,
// creates the file named by its second, then waits to be closed (SIGTERM ends it).
// With "--raw" as the first argument it puts the server in raw mode instead, as the
// operator console does. A third argument arms the game's watchdog with that timeout
// (ms) after attaching; the stub never pulses it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/client/input_client.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  try {
    krv::input::InputClient client;
    if (std::strcmp(argv[1], "--raw") == 0) {
      client.ServiceSetJoyCalibrationMode(0);
    } else {
      client.Attach(argv[1], 0, 0);
      if (argc == 4) client.SetWatchdogTimerTimeout(std::atoi(argv[3]));
    }
    if (FILE* marker = std::fopen(argv[2], "w")) std::fclose(marker);
    for (int i = 0; i < 300; ++i) usleep(100 * 1000);
  } catch (const krv::input::CallError& e) {
    std::fprintf(stderr, "game_stub: %s\n", e.what());
    return 1;
  }
  return 0;
}
