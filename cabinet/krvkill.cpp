// KrvKill: asks the input and motion servers to quit by setting the manual-reset event
// KRV_SHUTDOWN; they are started again on demand with the current settings and drivers.
#include <cstdio>

#include "common/system_names.h"
#include "platform/events.h"

int main() {
  auto shutdown = krv::platform::NamedEvent::open(krv::KRV_SHUTDOWN, krv::platform::EventReset::Manual);
  if (!shutdown) {
    std::fprintf(stderr, "KrvKill: cannot open the event %s\n", krv::KRV_SHUTDOWN);
    return 1;
  }
  shutdown->set();
  return 0;
}
