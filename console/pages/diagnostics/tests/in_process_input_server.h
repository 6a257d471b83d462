// The input server object run inside a test process on the test's clock and served on
// the (private) bus the test set up, so pages reach it through the input client as in
// the shell. Its own translation unit: the server's types share names with the client's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace krv::console::testing {

class inProcessInputServer {
 public:
  // Creates the object (reading the settings as the server does at start) and takes
  // the server's bus name. `error` receives the reason when the bus cannot be used.
  inProcessInputServer(platform::Clock& clock, std::string* error);
  ~inProcessInputServer();
  inProcessInputServer(const inProcessInputServer&) = delete;
  inProcessInputServer& operator=(const inProcessInputServer&) = delete;

  bool ok() const;
  // The output word the server holds (lamps and meters).
  uint32_t outputWord();

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
};

}  // namespace krv::console::testing
