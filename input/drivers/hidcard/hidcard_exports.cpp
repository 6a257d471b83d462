// The C exports of in_hidcard over the one driver of the process (unloading the plug-in
// while it is open stops its threads first).
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/common/plugin_environment.h"
#include "input/drivers/hidcard/ugci_driver.h"

KRV_INPUT_DRIVER_EXPORTS(krv::input::ugci::UgciDriver, "in_hidcard", krv::input::pluginHidTransport(),
                         krv::input::pluginClock())
KRV_INPUT_DRIVER_SET_OUTPUT_EXPORT()
