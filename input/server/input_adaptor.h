// The input object on the bus: com.korvane.Input at /com/korvane/Input, interface
// com.korvane.Input1, one method per operation. A failure code becomes a D-Bus error
// reply (kFailureErrorName, message starting with the code in hex).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <memory>

#include "input/server/input_object.h"

namespace krv::input {

class InputAdaptor {
 public:
  InputAdaptor(sdbus::IConnection& connection, InputObject& object);
  ~InputAdaptor();

 private:
  int callerPid() const;
  InputObject& input_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace krv::input
