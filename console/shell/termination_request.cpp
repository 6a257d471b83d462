#include <csignal>

#include "console/shell/console_window.h"

namespace krv::console {

namespace {
// Signals are process-wide; the handler only records that one came.
volatile std::sig_atomic_t gTerminationRequested = 0;

void onTerminate(int) { gTerminationRequested = 1; }
}  // namespace

void watchTerminationRequest() {
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  // A close request, Ctrl-C and a lost terminal all end the run as closing the window
  // does; killed outright the shell would leave the input server in raw mode, where it
  // credits no coin.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool terminationRequested() { return gTerminationRequested != 0; }

}  // namespace krv::console
