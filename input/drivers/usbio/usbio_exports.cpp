// The C exports of in_usbio (and, built with KRV_USBIO_EARLIER_CARD, in_usbio_pre) over
// the one driver of the process (unloading the plug-in while it is open stops the readers
// first, so no thread runs in unmapped code).
#include "input/drivers/common/driver_exports.h"
#include "input/drivers/common/plugin_environment.h"
#include "input/drivers/usbio/usbio_driver.h"

namespace {

#ifdef KRV_USBIO_EARLIER_CARD
constexpr krv::input::usbio::UsbioVariant kVariant = krv::input::usbio::UsbioVariant::kEarlier;
constexpr const char* kName = "in_usbio_pre";
#else
constexpr krv::input::usbio::UsbioVariant kVariant = krv::input::usbio::UsbioVariant::kCurrent;
constexpr const char* kName = "in_usbio";
#endif

}  // namespace

KRV_INPUT_DRIVER_EXPORTS(krv::input::usbio::UsbioDriver, kName, krv::input::pluginHidTransport(),
                         krv::input::pluginClock(), kVariant)
KRV_INPUT_DRIVER_SET_OUTPUT_EXPORT()
