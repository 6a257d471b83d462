/*
 * Runs the USB IO card: it opens the card's HID interfaces, and one reader thread each for the
 * joystick and the pin interface turns reports into a single record that pollInput copies out. A
 * start tells the pin interface from the special-mode one, switches the outputs off, settles the
 * stored settings and only then starts the readers and marks the driver open. The mutex guards the
 * record, the coin pulses, the control type and the open flag, which callers and readers share.
 * Shutdown runs the other way: the flag drops first, then the readers stop, then the devices go.
 */
#include "input/drivers/usbio/usbio_driver.h"

#include <cstring>

#include "input/drivers/usbio/usbio_card_settings.h"
#include "platform/debug_out.h"

namespace krv::input::usbio {
namespace {

void logHidDevice(const hid::HidInterfaceInfo& i) {
  const hid::HidCaps& c = i.caps;
  platform::debugOut("HID Device:");
  platform::debugOut("  VendorID=0x%04x ProductID=0x%04x Usage=0x%04x UsagePage=0x%04x", i.vendorId, i.productId,
                     c.usage, c.usagePage);
  platform::debugOut("  InputReportByteLength=%u OutputReportByteLength=%u FeatureReportByteLength=%u",
                     c.inputReportLength, c.outputReportLength, c.featureReportLength);
  platform::debugOut(
      "  NumberLinkCollectionNodes=%u NumberInputButtonCaps=%u NumberInputValueCaps=%u NumberOutputButtonCaps=%u "
      "NumberOutputValueCaps=%u NumberFeatureButtonCaps=%u NumberFeatureValueCaps=%u",
      c.numberLinkCollectionNodes, c.numberInputButtonCaps, c.numberInputValueCaps, c.numberOutputButtonCaps,
      c.numberOutputValueCaps, c.numberFeatureButtonCaps, c.numberFeatureValueCaps);
}

}  // namespace

UsbioDriver::UsbioDriver(hid::HidTransport& transport, platform::Clock& clock, UsbioVariant variant)
    : transport_(transport), clock_(clock), variant_(variant) {}

// Stops the readers while the members they use still exist. closeInput also works on a driver that
// was never opened or is already closed.
UsbioDriver::~UsbioDriver() { closeInput(); }

void UsbioDriver::fillDefaults() {
  std::memset(&record_, 0, sizeof record_);
  record_.valid = 1;
  record_.numAxes = 3;
  for (int a = 0; a < 3; ++a) {
    // The middle of 0..1023, so an axis reads as centred until the first joystick report arrives.
    record_.axis[a] = 511;
    record_.axisMin[a] = 0;
    record_.axisMax[a] = 1023;
  }
  record_.pov = -1;
  record_.numButtons = 9;
  record_.numMotionSwitches = 4;
  record_.emo = 1;
  record_.numOpSwitches = 4;
  record_.numCoinMechs = 2;
  // Forgets a coin that was still in the switch when the driver was last closed; its release after
  // a reopening must not count.
  for (CoinPulse& c : coins_) c = CoinPulse{};
}

std::vector<UsbioDriver::Interface> UsbioDriver::openInterfaces(uint16_t productId) {
  std::vector<Interface> opened;
  for (const hid::HidInterfaceInfo& info : transport_.enumerate(kVendorId, productId)) {
    std::unique_ptr<hid::HidDevice> device = transport_.open(info);
    // An interface that will not open is left out, so the count falls short and initInput treats
    // it as missing.
    if (!device) continue;
    logHidDevice(info);
    opened.push_back({info, std::move(device), nullptr});
  }
  return opened;
}

// Returns the bytes written, with a timeout or an error turned into 0, so callers need only test
// for more than 0. A partial write is logged but still returned as its count.
int UsbioDriver::writeReport(Interface& i, const uint8_t* data, size_t size) {
  int n = i.device->writeReport(data, size);
  if (n == hid::kHidTimeout) {
    platform::debugOut("HidDevice(%04x,%04x)::write timeout error", i.info.vendorId, i.info.productId);
    return 0;
  }
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) != size)
    platform::debugOut("HidDevice(%04x,%04x)::write Error (%d/%d bytes written)", i.info.vendorId, i.info.productId, n,
                       static_cast<int>(size));
  return n;
}

// Serves the one reply read at start, where a timeout is worth logging. The reader threads call
// the device directly, because a timeout is normal for them.
int UsbioDriver::readReport(Interface& i, uint8_t* buffer, size_t size) {
  int n = i.device->readReport(buffer, size, kTransferTimeoutMs);
  if (n == hid::kHidTimeout) {
    platform::debugOut("HidDevice(%04x,%04x)::read timeout error", i.info.vendorId, i.info.productId);
    return 0;
  }
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) != size)
    platform::debugOut("HidDevice(%04x,%04x)::read Error (%d/%d bytes read)", i.info.vendorId, i.info.productId, n,
                       static_cast<int>(size));
  return n;
}

void UsbioDriver::specialModeExchange(Interface& special) {
  // An interface that reports no length gets 8 bytes, so command[0] below always exists.
  size_t outLength = special.info.caps.outputReportLength > 0 ? special.info.caps.outputReportLength : 8;
  size_t inLength = special.info.caps.inputReportLength > 0 ? special.info.caps.inputReportLength : 8;
  std::vector<uint8_t> command(outLength, 0);
  command[0] = kReadAllPins;
  if (writeReport(special, command.data(), command.size()) <= 0) return;
  std::vector<uint8_t> reply(inLength, 0);
  int n = readReport(special, reply.data(), reply.size());
  if (n <= static_cast<int>(kSpecialModePort3Byte)) return;  // no answer that holds port 3
  if (variant_ == UsbioVariant::kCurrent)
    applyDipSwitches(dipByte(reply[kSpecialModePort3Byte]));
  else
    applyEarlierCardSelection();
}

// One turn of a reader thread: true keeps it reading, false ends it. A timeout only means that no
// report came, and is not logged.
bool UsbioDriver::readerStep(Interface& i, ReportHandler handler, std::vector<uint8_t>& buffer) {
  // One byte more than a report, so a longer one shows as such instead of being cut.
  int n = i.device->readReport(buffer.data(), buffer.size(), kReaderPollMs);
  if (n == hid::kHidTimeout) return true;
  size_t expected = buffer.size() - 1;
  // The timeout code was handled above, so what remains is a real read error, such as a card that
  // was unplugged. The thread ends and the record keeps its last values.
  if (n < 0) {
    platform::debugOut("HidDevice(%04x,%04x)::inputThread Error (0x%x)", i.info.vendorId, i.info.productId,
                       static_cast<unsigned>(n));
    return false;
  }
  if (static_cast<size_t>(n) != expected) {
    // One bad report is skipped and the reader reads on, as the UGCI board's readers do:
    // ending here would stop every coin until a restart.
    platform::debugOut("HidDevice(%04x,%04x)::inputThread Error (%d/%d bytes read)", i.info.vendorId,
                       i.info.productId, n, static_cast<int>(expected));
    return true;
  }
  (this->*handler)(buffer.data(), static_cast<size_t>(n));
  return true;
}

void UsbioDriver::startReader(Interface& i, ReportHandler handler) {
  // The closure shares ownership of the buffer, so it lives as long as the reader does. For 9-byte
  // reports it holds 10 bytes, and readerStep takes the expected length back as size() - 1.
  auto buffer = std::make_shared<std::vector<uint8_t>>(size_t(i.info.caps.inputReportLength) + 1, 0);
  // The closure keeps a reference to `i`, so the vector that holds it must not grow or be cleared
  // while the reader runs.
  i.reader = std::make_unique<ReaderThread>([this, &i, handler, buffer] { return readerStep(i, handler, *buffer); });
}

int UsbioDriver::initInput(void*, InputState* state) {
  if (!state || state->valid <= 0) return kDriverFailed;
  {
    std::lock_guard lock(mutex_);
    if (open_) return kDriverFailed;
    fillDefaults();
  }
  joyWarriors_ = openInterfaces(kJoyWarriorProductId);
  ioWarriors_ = openInterfaces(kIoWarriorProductId);
  const int joyCount = static_cast<int>(joyWarriors_.size());
  const int ioCount = static_cast<int>(ioWarriors_.size());

  Interface* pin = nullptr;
  Interface* special = nullptr;
  if (joyCount == kJoyWarriorInterfaces && ioCount == kIoWarriorInterfaces) {
    // The pin interface is known by its report length, as the order of enumeration is not fixed.
    // If the second is the pin interface, the first becomes the special one.
    bool firstIsPin = ioWarriors_[0].info.caps.inputReportLength == kPinReportLength;
    bool secondIsPin = ioWarriors_[1].info.caps.inputReportLength == kPinReportLength;
    if (firstIsPin || secondIsPin) {
      pin = &ioWarriors_[firstIsPin ? 0 : 1];
      special = &ioWarriors_[firstIsPin ? 1 : 0];
    } else {
      platform::debugOut("IOCARD: no IO-Warrior interface with %d-byte pin reports", static_cast<int>(kPinReportLength));
    }
  }
  if (!pin) {
    if (variant_ == UsbioVariant::kCurrent) countCardFailure(joyCount, ioCount);
    // Some interfaces may have been opened even though the card is incomplete; they are closed so
    // that a later start can open them again.
    releaseDevices();
    return kDriverFailed;
  }

  // The timer period of the original platform is not needed: report times come from a
  // monotonic clock of sub-millisecond resolution.
  if (variant_ == UsbioVariant::kCurrent) clearCardFailures();
  auto off = outputReport(0, variant_);
  writeReport(*pin, off.data(), off.size());
  specialModeExchange(*special);
  // Read after the exchange, which may just have written a new ControlType from the DIP switches.
  uint32_t controlType = ensureControlType();
  {
    std::lock_guard lock(mutex_);
    controlType_ = controlType;
  }
  pin_ = pin;
  // Readers start after the control type is set, because the joystick handler decodes with it.
  // Reports that arrive before open_ is set already reach the record and are part of the copy
  // returned below.
  startReader(joyWarriors_[0], &UsbioDriver::onJoyWarriorReport);
  startReader(*pin_, &UsbioDriver::onPinReport);

  std::lock_guard lock(mutex_);
  open_ = true;
  *state = record_;
  return kDriverOk;
}

int UsbioDriver::pollInput(InputState* state) {
  std::lock_guard lock(mutex_);
  if (!open_ || !state) return kDriverFailed;
  *state = record_;
  return kDriverOk;
}

int UsbioDriver::setOutput(uint32_t bits) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return kDriverFailed;
  }
  auto report = outputReport(bits, variant_);
  // A partial write still counts as success; only a write that moved no byte fails.
  return writeReport(*pin_, report.data(), report.size()) > 0 ? kDriverOk : kDriverFailed;
}

int UsbioDriver::closeInput() {
  {
    std::lock_guard lock(mutex_);
    // Cleared first so that new polls and outputs are refused. The lock ends with this block
    // because a reader may need the mutex to finish its handler before releaseDevices can stop it.
    open_ = false;
  }
  releaseDevices();
  return kDriverOk;
}

void UsbioDriver::releaseDevices() {
  // Readers first: they take the driver mutex and use their device.
  for (auto* list : {&joyWarriors_, &ioWarriors_})
    for (Interface& i : *list) i.reader.reset();
  joyWarriors_.clear();
  ioWarriors_.clear();
  // It pointed into ioWarriors_, whose entries are gone now.
  pin_ = nullptr;
}

void UsbioDriver::onJoyWarriorReport(const uint8_t* report, size_t size) {
  std::lock_guard lock(mutex_);
  applyJoyWarriorReport(report, size, controlType_, record_);
}

void UsbioDriver::onPinReport(const uint8_t* report, size_t size) {
  PinSwitches s;
  if (!decodePinReport(report, size, variant_, s)) return;
  // Taken before the lock, so time spent waiting for the mutex does not lengthen or shorten a coin
  // pulse.
  uint32_t now = clock_.tickMs();
  std::lock_guard lock(mutex_);
  // Switches take the latest level, while coins are only ever added, so a pulse that ends between
  // two polls is not lost.
  record_.opSwitch[kOpSwitchTest] = s.test ? 1 : 0;
  record_.opSwitch[kOpSwitchServ] = s.serv ? 1 : 0;
  for (int c = 0; c < 2; ++c)
    if (coins_[c].update(s.coin[c], now)) ++record_.coinCount[c];
}

}  // namespace krv::input::usbio
