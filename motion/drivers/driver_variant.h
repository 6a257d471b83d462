// Each plug-in names its variant: its output layer and the kind-5 pose rule.
#pragma once

#include "motion/drivers/motion_driver.h"

namespace krv::motion {

// Defined once in each plug-in (daq/ or none/).
DriverVariant pluginVariant();

}  // namespace krv::motion
