// The C exports of in_serial over the one driver of the process (unloading the plug-in
// while it is open stops the reader first). The board's outputs are not driven, so there
// is no SetOutput.
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/serial/gci_driver.h"

KRV_INPUT_DRIVER_EXPORTS(krv::input::gci::GciDriver, "in_serial")
