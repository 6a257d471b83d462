/*
 * Keeps a copy of a serial board's inputs up to date on a reader thread and hands it to callers on
 * request. The reader takes one packet at a time, decodes it and stores it under the mutex; a
 * failed, short or invalid read closes the port and opens it afresh. The port itself has no lock:
 * initInput uses it before the reader exists, closeInput after the reader is gone.
 */
#include "input/drivers/serial/gci_driver.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv::input::gci {
namespace {

// Sleeps in slices of at most 20 ms so a stop is noticed soon; true means the whole time passed.
bool sleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop.load()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
  return false;
}

}  // namespace

GciDriver::GciDriver(Options options) : options_(std::move(options)) {
  if (!options_.opener) options_.opener = openGciPort;
  if (!options_.pause) options_.pause = sleepUnlessStopped;
}

GciDriver::~GciDriver() { closeInput(); }

bool GciDriver::sendCommand(const uint8_t* bytes, size_t size) {
  return port_ && port_->write(bytes, size) == static_cast<long>(size);
}

bool GciDriver::openPort() {
  port_ = options_.opener(device_);
  if (!port_) return false;
  auto command = [&](const char* text) { return sendCommand(reinterpret_cast<const uint8_t*>(text), kCommandLength); };
  const uint8_t resync = kResync;
  // The board has to be quiet before the input is discarded, because a leftover partial packet
  // would shift the fixed-size reads off the packet boundary. Only then are packets turned on
  // again, with one requested at once.
  bool ok = sendCommand(&resync, 1) && command(kStopPeriodicPackets) && command(kStopEventPackets);
  if (ok) {
    options_.pause(kSettleMs, stopping_);
    port_->discardInput();
    ok = command(kPacketOnEveryChange) && command(kSendPacketNow);
  }
  if (!ok) {
    platform::debugOut("GCI: the board on %s takes no commands", device_.c_str());
    port_.reset();
  }
  return ok;
}

void GciDriver::closePort() {
  if (!port_) return;
  sendCommand(reinterpret_cast<const uint8_t*>(kStopEventPackets), kCommandLength);
  port_.reset();
}

// Counts the attempt whether or not it succeeds; on failure port_ stays null and the next
// readerStep waits before trying again.
void GciDriver::reopen() {
  closePort();
  ++reopens_;
  if (!openPort()) platform::debugOut("GCI: re-opening %s failed", device_.c_str());
}

bool GciDriver::readerStep() {
  if (!port_) {
    // The port went away: try again after a pause rather than in a tight loop.
    if (!options_.pause(kReopenRetryMs, stopping_)) return true;
    reopen();
    return true;
  }
  uint8_t packet[kPacketLength];
  int n = port_->read(packet, sizeof packet, options_.timeouts, stopping_);
  // Checked before the result is judged, so a read cut short by closeInput does not trigger a
  // re-open.
  if (stopping_.load()) return true;
  if (n == 0) return true;  // nothing came within the time-out
  if (n != static_cast<int>(kPacketLength)) {
    if (n < 0)
      platform::debugOut("GCI: reading %s failed", device_.c_str());
    else
      platform::debugOut("GCI: %d of %d packet bytes came", n, static_cast<int>(kPacketLength));
    // One byte can never match the packet length, so onPacket takes its re-open path.
    const uint8_t invalid[1] = {kInvalidPacketByte0};
    onPacket(invalid, sizeof invalid);
    return true;
  }
  onPacket(packet, sizeof packet);
  return true;
}

bool GciDriver::onPacket(const uint8_t* packet, size_t size) {
  if (!isValidPacket(packet, size)) {
    platform::debugOut("GCI: bad packet, re-opening %s", device_.c_str());
    // Runs before the mutex is taken, so pollInput is not held up by the settling pause.
    reopen();
    return false;
  }
  GciInputs in = decodePacket(packet);
  std::lock_guard lock(mutex_);
  for (int a = 0; a < 3; ++a) state_.axis[a] = in.axis[a];
  state_.pov = in.pov;
  for (int b = 0; b < 5; ++b) state_.button[b] = in.button[b];
  state_.emo = in.emo;
  state_.aux[0] = in.aux1;
  state_.aux[1] = in.aux2;
  state_.opSwitch[kOpSwitchTest] = in.test;
  state_.opSwitch[kOpSwitchServ] = in.serv;
  state_.opSwitch[kOpSwitchVolUp] = in.volUp;
  state_.opSwitch[kOpSwitchVolDown] = in.volDown;
  for (int c = 0; c < 2; ++c)
    if (in.coin[c]) ++state_.coinCount[c];
  return true;
}

int GciDriver::initInput(void*, InputState* state) {
  if (!state || state->valid <= 0) return kDriverFailed;
  {
    std::lock_guard lock(mutex_);
    if (open_) return kDriverFailed;
  }
  // The defaults go straight into the caller's record.
  std::memset(state, 0, sizeof *state);
  state->valid = 1;
  state->numAxes = 3;
  for (int a = 0; a < 3; ++a) {
    state->axis[a] = 127;
    state->axisMin[a] = 0;
    state->axisMax[a] = 255;
  }
  state->pov = -1;
  state->numButtons = 5;
  state->numMotionSwitches = 3;
  state->emo = 1;
  state->numOpSwitches = 4;
  state->numCoinMechs = 2;
  {
    std::lock_guard lock(mutex_);
    // Stored before the reader starts, so the defaults cannot overwrite a decoded packet.
    state_ = *state;
  }

  device_ = readText(kRootKey, kSerialPortSetting, kDefaultSerialPort);
  // Cleared first because the pauses below return early while it is set.
  stopping_.store(false);
  reopens_.store(0);
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) options_.pause(kOpenRetryMs, stopping_);
    opened = openPort();
  }
  if (!opened) {
    platform::debugOut("GCI: no board on %s", device_.c_str());
    return kDriverFailed;
  }
  reader_ = std::make_unique<ReaderThread>([this] { return readerStep(); });
  std::lock_guard lock(mutex_);
  open_ = true;
  return kDriverOk;
}

// Copies only fields that packets can change; valid, the axis ranges and the counts stay as
// initInput left them in the caller's record.
int GciDriver::pollInput(InputState* state) {
  std::lock_guard lock(mutex_);
  if (!open_ || !state) return kDriverFailed;
  for (int c = 0; c < 2; ++c) state->coinCount[c] = state_.coinCount[c];
  for (int a = 0; a < 3; ++a) state->axis[a] = state_.axis[a];
  state->pov = state_.pov;
  for (int b = 0; b < 5; ++b) state->button[b] = state_.button[b];
  state->emo = state_.emo;
  state->aux[0] = state_.aux[0];
  state->aux[1] = state_.aux[1];
  for (int s = 0; s < 4; ++s) state->opSwitch[s] = state_.opSwitch[s];
  return kDriverOk;
}

int GciDriver::closeInput() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return kDriverFailed;
    open_ = false;
  }
  stopping_.store(true);
  // The mutex is already released here, since the reader may need it in onPacket to finish; the
  // port is closed afterwards because the reader uses it unlocked.
  reader_.reset();  // its read returns within a moment of the stop
  closePort();
  return kDriverOk;
}

}  // namespace krv::input::gci
