// motionDrv: the motion driver on the analog-output board.
#include "motion/drivers/daq/daq_output.h"
#include "motion/drivers/driver_variant.h"

namespace krv::motion {

DriverVariant pluginVariant() {
  DriverVariant v;
  v.name = "motionDrv";
  v.nullDriver = false;
  v.makeOutput = [] { return std::make_unique<DaqOutput>(comediBoardFromSettings()); };
  return v;
}

}  // namespace krv::motion
