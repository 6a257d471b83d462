/*
 * Sends commands to the recorder and keeps the delayed play-over timer. The triggers, sendCommand
 * and an expired timer all end in sendLocked, which opens the port if needed, raises RTS, writes
 * and drops RTS. One mutex covers port, timer and pauses, so commands never overlap. timerStep has
 * to be called regularly, since nothing else counts the timer down.
 */
#include "input/server/vcr/vcr_control.h"

#include "input/server/input_log.h"

namespace krv::input {
namespace {

// Long commands: number, device address, then the stored sequence (length byte first).
struct LongCommand {
  int command;
  int32_t address;
  std::vector<uint8_t> sequence;
};

const std::vector<LongCommand>& longCommands() {
  static const std::vector<LongCommand> table = {
      {256, 32, {35,   0x10, 0x00, 0x02, 0x10, 0x00, 0x02, 0x1B, 0x00, 0xC7, 0x04, 0x01, 0x00, 0x2D, 0x48, 0x04, 0xB6, 0x01, 0x20,
                 0x02, 0x61, 0x01, 0x27, 0x01, 0x36, 0x01, 0x25, 0x8D, 0x12, 0x22, 0x23, 0x32, 0x22, 0x32, 0x00, 0x00}},
      {257, 32, {35,   0x10, 0x00, 0x01, 0x10, 0x00, 0x01, 0x1B, 0x00, 0xC7, 0x04, 0x01, 0x00, 0x2F, 0x9D, 0x04, 0xB6, 0x01, 0x23,
                 0x02, 0x55, 0x01, 0x32, 0x01, 0x36, 0x01, 0x26, 0x8D, 0x13, 0x33, 0x22, 0x32, 0x22, 0x32, 0x00, 0x00}},
  };
  return table;
}

constexpr int kLongCommandRepeats = 4;

}  // namespace

// The address is split over two bytes, the high one combined with 0x40: address 300 gives 0x41
// 0x2C. Only the low 8 bits of the command are kept.
std::vector<uint8_t> vcrShortPacket(int command, int32_t address) {
  return {0x05, 0x01, static_cast<uint8_t>(0x40 | ((address >> 8) & 0xFF)), static_cast<uint8_t>(address & 0xFF),
          static_cast<uint8_t>(command & 0xFF), 0x00};
}

std::vector<uint8_t> vcrLongSequence(int command, int32_t address) {
  for (const LongCommand& c : longCommands())
    if (c.command == command && c.address == address) return c.sequence;
  return {};
}

VcrControl::VcrControl(platform::Clock& clock, Opener opener, Pause pause)
    : clock_(clock), opener_(std::move(opener)), pause_(std::move(pause)) {}

VcrControl::~VcrControl() { close(); }

void VcrControl::configure(bool on, const std::string& device) {
  std::lock_guard lock(mutex_);
  // An empty device name means the default port, and it is resolved before the comparison so that
  // both spellings count as the same port.
  std::string wanted = device.empty() ? kDefaultSerialPort : device;
  if (!on || wanted != device_) line_.reset();
  // Turning it on starts with an idle stop timer; a reload while on keeps a pending 27.
  if (on && !on_) timerRemainingMs_ = 0;
  on_ = on;
  device_ = wanted;
  // A failed open leaves the control on without a line; the next command tries again.
  if (on_) ensureOpenLocked();
}

void VcrControl::close() {
  std::lock_guard lock(mutex_);
  // on_ is not changed, so a command sent after this opens the port again.
  line_.reset();
}

bool VcrControl::on() const {
  std::lock_guard lock(mutex_);
  return on_;
}

bool VcrControl::portOpen() const {
  std::lock_guard lock(mutex_);
  return line_ != nullptr;
}

// The caller holds mutex_. The opener runs under that lock too, so it must not call back into this
// object.
bool VcrControl::ensureOpenLocked() {
  if (line_) return true;
  if (opener_) line_ = opener_(device_);
  return line_ != nullptr;
}

void VcrControl::sendCommand(int command) {
  std::lock_guard lock(mutex_);
  sendLocked(command);
}

// The caller holds mutex_, which is not recursive: calling sendCommand from a method that has
// locked would deadlock.
void VcrControl::sendLocked(int command) {
  if (!on_ || !ensureOpenLocked()) return;
  if (command < 256) {
    std::vector<uint8_t> packet = vcrShortPacket(command);
    line_->setRts(true);
    pause_(kVcrRtsSettleMs);
    long n = line_->write(packet.data(), packet.size());
    if (n < 0)
      inputLog("_vcrSend() bad return val %ld\n", n);
    else if (n != static_cast<long>(packet.size()))
      inputLog("_vcrSend() did not write 6 bytes\n");
    // write() may return while bytes are still queued. Six bytes take about 3 ms at 19200 baud (10
    // bits each), so they are out before RTS drops.
    pause_(kVcrRtsSettleMs);
    line_->setRts(false);
    line_->discardInput();
    return;
  }
  std::vector<uint8_t> sequence = vcrLongSequence(command);
  if (sequence.empty()) return;  // nothing stored for this number and address
  line_->setRts(true);
  pause_(kVcrRtsSettleMs);
  for (int i = 0; i < kLongCommandRepeats; ++i) {
    long n = line_->write(sequence.data(), sequence.size());
    if (n != static_cast<long>(sequence.size())) inputLog("_vcrSend() long command %d: short write\n", command);
  }
  pause_(kVcrRtsSettleMs);
  line_->setRts(false);
}

void VcrControl::playStarts() {
  std::lock_guard lock(mutex_);
  // Cleared first and even while off, so an earlier playOverLater cannot stop the recording that
  // starts now.
  timerRemainingMs_ = 0;
  sendLocked(kVcrCommandPlayStarts);
}

void VcrControl::playOverLater() {
  std::lock_guard lock(mutex_);
  timerRemainingMs_ = kVcrStopDelayMs;
  // Without a fresh start tick the first step would also count time from before this call.
  timerLastTick_ = clock_.tickMs();
}

void VcrControl::playOverNow() {
  std::lock_guard lock(mutex_);
  timerRemainingMs_ = 0;
  sendLocked(kVcrCommandPlayOver);
}

void VcrControl::firstGameAfterBoot() {
  std::lock_guard lock(mutex_);
  if (!on_) return;
  sendLocked(kVcrCommandFirstGame);
  // Waits with the lock held, so other commands queue up behind the pause.
  pause_(kVcrFirstGamePauseMs);
}

void VcrControl::timerStep() {
  // While a command or the start pause holds the line, this step waits for the next tick,
  // which counts the time since the last step that ran.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;
  uint32_t now = clock_.tickMs();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF6 to 0x5A is 100
  // ms.
  uint32_t elapsed = now - timerLastTick_;
  timerLastTick_ = now;
  if (timerRemainingMs_ == 0) return;
  // Stops at 0 instead of wrapping: with 50 ms left and 100 ms elapsed the timer has run out.
  timerRemainingMs_ = elapsed >= timerRemainingMs_ ? 0 : timerRemainingMs_ - elapsed;
  if (timerRemainingMs_ == 0) sendLocked(kVcrCommandPlayOver);
}

uint32_t VcrControl::stopTimerRemainingMs() const {
  std::lock_guard lock(mutex_);
  return timerRemainingMs_;
}

}  // namespace krv::input
