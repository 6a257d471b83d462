/*
 * Reports travel from the reader threads through the decoders into one shared record, which
 * polling copies out, while output bits go straight to a collection's device. Two locks split the
 * work: mutex_ guards the record and coin counters, boardMutex_ the collections and readers, and
 * no method here holds both at once. Opening the board and starting its readers are separate
 * steps, used by the first start and the reconnect alike. A reader that ends merely sets a flag;
 * the timer tick does the reopening.
 */
#include "input/drivers/hidcard/ugci_driver.h"

#include <cstring>
#include <string>

#include "platform/debug_out.h"

namespace krv::input::ugci {

UgciDriver::UgciDriver(hid::HidTransport& transport, platform::Clock& clock) : transport_(transport), clock_(clock) {}

UgciDriver::~UgciDriver() { closeInput(); }

// Returns the first match, as a pointer into collections_ that is good only until that vector
// changes.
UgciDriver::Collection* UgciDriver::find(const char* name) {
  for (Collection& c : collections_)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

void UgciDriver::closeBoard() {
  // Readers first: they use the handles.
  readers_.clear();
  collections_.clear();
}

bool UgciDriver::openBoard() {
  // Starting from empty lets a reconnect drop the old readers and handles before the board is
  // enumerated again.
  closeBoard();
  std::vector<hid::HidInterfaceInfo> found = transport_.enumerate(kVendorId, kProductId);
  if (found.empty()) {
    platform::debugOut("UGCI: board not found");
    return false;
  }
  for (const hid::HidInterfaceInfo& info : found) {
    std::unique_ptr<hid::HidDevice> device = transport_.open(info);
    if (!device) {
      platform::debugOut("UGCI: a collection of the board cannot be opened");
      closeBoard();
      return false;
    }
    collections_.push_back({info, std::move(device), collectionName(info.caps.usagePage, info.caps.usage)});
  }
  if (!setHardwareRevision()) {
    closeBoard();
    return false;
  }
  // The result is ignored, so a board without an expansion collection still opens. After a
  // reconnect the outputs stay at zero until the next setOutput.
  writeOutputWord(0);
  return true;
}

bool UgciDriver::setHardwareRevision() {
  Collection* eeprom = find(kReadEeprom);
  std::vector<uint8_t> report(kEepromReportLength, 0xFF);
  report[0] = kEepromReportId;
  // Fewer than 2 bytes would leave report[1] at its 0xFF filler, where the revision bit looks set.
  // An unreadable EEPROM fails the whole open, unlike the later steps, which just log.
  if (!eeprom || eeprom->device->getFeatureReport(report.data(), report.size()) < 2) {
    platform::debugOut("SetHWRev() : Unable to read EEPROM");
    return false;
  }
  if (report[1] & kEepromRevisionBit) return true;
  Collection* rev = find(kSetHardwareRev);
  if (!rev) {
    platform::debugOut("SetHWRev() : SET HARDWARE REV not found");
    return true;
  }
  std::vector<uint8_t> set = hardwareRevisionReport(rev->info.caps.outputReportLength);
  if (rev->device->writeReport(set.data(), set.size()) <= 0) platform::debugOut("SetHWRev() : write failed");
  return true;
}

bool UgciDriver::writeOutputWord(uint32_t bits) {
  Collection* expansion = find(kExpansionBoard);
  if (!expansion) return false;
  // The report carries the bits inverted: bits 0x05 are sent as 0xFA, and 0 as 0xFF.
  std::vector<uint8_t> report = expansionOutputReport(bits, expansion->info.caps.outputReportLength);
  return expansion->device->writeReport(report.data(), report.size()) > 0;
}

void UgciDriver::startReader(hid::HidDevice& device, size_t length, std::string what, const char* readFunction,
                             HidReportHandler handle) {
  readers_.push_back(startHidReportReader(
      device, length,
      [what, length, handle = std::move(handle)](const uint8_t* report, size_t got) {
        if (got > length)
          platform::debugOut("UGCI: %s report longer than %d bytes ignored", what.c_str(), static_cast<int>(length));
        else if (got < length)
          platform::debugOut("UGCI: %s report of %d bytes ignored", what.c_str(), static_cast<int>(got));
        handle(report, got);
      },
      [readFunction](int code) {
        platform::debugOut("Error: %s() returned %x", readFunction, static_cast<unsigned>(code));
      },
      [this] { readerEnded_.store(true); }));
}

void UgciDriver::startReaders() {
  int coinIndex = 0;
  for (Collection& c : collections_) {
    if (std::strcmp(c.name, kCoinDrop) != 0) continue;
    // Enumeration order decides the number, and with it the coin mechanism and operator switch
    // that the collection feeds.
    int n = coinIndex++;
    startReader(*c.device, kCoinDropReportLength, "COIN DROP " + std::to_string(n), "ReadCoindropReportFunction",
                [this, n](const uint8_t* report, size_t size) { onCoinDropReport(n, report, size); });
  }
  Collection* joystick = find(kJoystick);
  if (!joystick) {
    platform::debugOut("ugciSetJoyCB() : JOYSTICK device not found.");
    return;
  }
  startReader(*joystick->device, kJoystickReportLength, "JOYSTICK", "ReadJoyReportFunction",
              [this](const uint8_t* report, size_t size) { onJoystickReport(report, size); });
}

void UgciDriver::keepAliveTick() {
  if (!readerEnded_.load()) return;
  std::lock_guard board(boardMutex_);
  platform::debugOut("ugciKeepAlive() : Re-connect. (%d)", ++reconnectAttempt_);
  if (!openBoard()) return;
  // A board that is only partly back, say 4 collections where the start had 5, is closed again.
  // The flag stays set, so the next tick retries.
  if (collections_.size() < collectionsAtStart_) {
    closeBoard();
    return;
  }
  readerEnded_.store(false);  // before the readers start, so an end right away is seen
  startReaders();
  reconnectAttempt_ = 0;
  platform::debugOut("ugciKeepAlive() : Connection successfull.");
}

int UgciDriver::initInput(void*, InputState* state) {
  if (!state || state->valid <= 0) return kDriverFailed;
  {
    std::lock_guard lock(mutex_);
    if (open_) return kDriverFailed;
    std::memset(&record_, 0, sizeof record_);
    record_.valid = 1;
    record_.numAxes = 3;
    for (int a = 0; a < 3; ++a) {
      // Until the first joystick report, polling sees a stick near the middle of 0..255, a centred
      // hat and a normal emergency stop.
      record_.axis[a] = 127;
      record_.axisMin[a] = 0;
      record_.axisMax[a] = 255;
    }
    record_.pov = -1;
    record_.numButtons = 5;
    record_.numMotionSwitches = 4;
    record_.emo = 1;
    record_.numOpSwitches = 4;
    record_.numCoinMechs = 2;
    for (CoinDropCounter& c : coinDrops_) c = CoinDropCounter{};
  }
  {
    std::lock_guard board(boardMutex_);
    if (!openBoard()) return kDriverFailed;
    collectionsAtStart_ = collections_.size();
    readerEnded_.store(false);
    reconnectAttempt_ = 0;
    startReaders();
  }
  keepAlive_ = platform::startPeriodicTimer(clock_, {kKeepAlivePeriodMs}, [this] { keepAliveTick(); });
  // The readers already run, so the copied record may hold a first report instead of the defaults.
  std::lock_guard lock(mutex_);
  open_ = true;
  *state = record_;
  return kDriverOk;
}

// During a reconnect this still succeeds and returns the last record.
int UgciDriver::pollInput(InputState* state) {
  std::lock_guard lock(mutex_);
  if (!open_ || !state) return kDriverFailed;
  *state = record_;
  return kDriverOk;
}

int UgciDriver::setOutput(uint32_t bits) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return kDriverFailed;
  }
  // Waits while a tick is reopening the board. Between failed attempts no collection is open, so
  // the write reports failure.
  std::lock_guard board(boardMutex_);
  return writeOutputWord(bits) ? kDriverOk : kDriverFailed;
}

int UgciDriver::closeInput() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return kDriverFailed;
    open_ = false;
  }
  // The timer goes before boardMutex_ is taken: a running tick needs that mutex, and waiting for
  // it while holding the lock would deadlock. It also keeps a tick from reopening the board after
  // the close.
  if (keepAlive_) {
    keepAlive_.reset();  // waits for a running tick
    platform::debugOut("ugciKeepAlive(): Thread has ended.");
  }
  std::lock_guard board(boardMutex_);
  writeOutputWord(0);
  closeBoard();
  readerEnded_.store(false);
  return kDriverOk;
}

void UgciDriver::onJoystickReport(const uint8_t* report, size_t size) {
  std::lock_guard lock(mutex_);
  applyJoystickReport(report, size, record_);
}

void UgciDriver::onCoinDropReport(int collection, const uint8_t* report, size_t size) {
  // Readers of a third or later coin drop collection still run, but their reports stop here,
  // within the bounds of coinDrops_.
  if (collection < 0 || collection > 1) return;
  uint16_t counter = 0;
  uint8_t switchByte = 0;
  if (!decodeCoinDropReport(report, size, counter, switchByte)) return;
  std::lock_guard lock(mutex_);
  CoinDropCounter::Result r = coinDrops_[collection].onReport(counter, switchByte);
  // A counter going from 65534 to 1 adds 3 coins, while a jump of 20 adds 1. A report with coins
  // leaves the switch entry as it was.
  if (r.coins > 0)
    record_.coinCount[collection] += r.coins;
  else
    record_.opSwitch[collection == 0 ? kOpSwitchTest : kOpSwitchServ] = r.switchOn ? 1 : 0;
}

}  // namespace krv::input::ugci
