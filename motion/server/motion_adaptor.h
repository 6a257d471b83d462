// The motion object on the bus: com.korvane.Motion at /com/korvane/Motion, interface
// com.korvane.Motion1, one method per operation (see motion/client/motion_interface.h).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <memory>

#include "motion/server/motion_object.h"

namespace krv::motion {

class MotionAdaptor {
 public:
  MotionAdaptor(sdbus::IConnection& connection, MotionObject& object);
  ~MotionAdaptor();

 private:
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace krv::motion
