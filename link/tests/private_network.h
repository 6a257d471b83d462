// A network namespace of the test process's own (ctest runs each case in its own process;
// run together, the cases share it), with a veth pair whose one end has 10.9.0.1/24:
// datagrams sent to that address are delivered locally, and nothing leaves the namespace.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>

namespace krv::link::testing {

// False where a namespace cannot be made (needs root).
inline bool privateNetwork() {
  static int done = -1;
  if (done < 0) done = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
  return done == 1;
}

inline bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline bool dummyInterface() {
  static const bool made = sh("ip link set lo up") && sh("ip link add krvv0 type veth peer name krvv1") &&
                           sh("ip addr add 10.9.0.1/24 dev krvv0") && sh("ip link set krvv1 up") &&
                           sh("ip link set krvv0 up");
  return made;
}

}  // namespace krv::link::testing

#define REQUIRE_PRIVATE_NETWORK()                    \
  if (!krv::link::testing::privateNetwork()) \
  GTEST_SKIP() << "skipped: cannot create a private network namespace (needs root)"
