// A second process for the driver tests: sets each named event given on the command
// line (in the event namespace of KRV_EVENTS) and exits 0, or 1 when one cannot be opened.
#include "platform/events.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    auto event = krv::platform::NamedEvent::open(argv[i], krv::platform::EventReset::Auto);
    if (!event) return 1;
    event->set();
  }
  return 0;
}
