// The input object on the bus: com.korvane.Input at /com/korvane/Input, interface
// com.korvane.Input1, one method per operation. A failure code becomes a D-Bus error
// reply (kFailureErrorName, message starting with the code in hex).
//
// Raw mode (_JoyCalibrationMode 0) belongs to the client that set it: when that client
// leaves the bus (it ended, crashed or was killed) the adaptor restores normal mode at
// once, so the cabinet credits coins again without waiting for a console run to end
// normally.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <string>

#include "input/server/input_object.h"

namespace krv::input {

class InputAdaptor {
 public:
  InputAdaptor(sdbus::IConnection& connection, InputObject& object);
  ~InputAdaptor();

 private:
  int callerPid() const;
  void setJoyCalibrationMode(int32_t mode);
  void rawModeOwnerLeft();

  sdbus::IConnection& connection_;
  InputObject& input_;
  std::unique_ptr<sdbus::IObject> object_;
  std::unique_ptr<sdbus::IProxy> busDaemon_;
  std::string rawModeOwner_;  // unique bus name of the client that set raw mode
  sdbus::Slot rawModeOwnerWatch_;
};

}  // namespace krv::input
