// mdi_none: the motion driver without hardware.
#include "motion/drivers/driver_variant.h"
#include "motion/drivers/none/null_output.h"

namespace krv::motion {

DriverVariant pluginVariant() {
  DriverVariant v;
  v.name = "mdi_none";
  v.nullDriver = true;
  v.makeOutput = [] { return std::make_unique<NullOutput>(); };
  return v;
}

}  // namespace krv::motion
