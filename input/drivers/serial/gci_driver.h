// The serial GCI driver (in_serial): the board sends a 14-byte status packet whenever an
// input changes; one reader thread checks each packet and keeps the driver's state, and
// re-opens the port when a packet is bad (which also brings the board back in step).
// There are no outputs.
//
// States: closed --initInput ok--> open --closeInput--> closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "input/drivers/common/reader_thread.h"
#include "input/drivers/input_driver.h"
#include "input/drivers/serial/gci_packet.h"
#include "input/drivers/serial/gci_port.h"

namespace krv::input::gci {

inline constexpr int kOpenAttempts = 3;
inline constexpr uint32_t kOpenRetryMs = 2000;  // between attempts at InitInput
inline constexpr uint32_t kSettleMs = 50;       // after stopping the packets, before discarding
// After a re-open that failed (the port went away), the reader waits this long before
// the next attempt instead of trying again at once.
inline constexpr uint32_t kReopenRetryMs = 2000;

class GciDriver {
 public:
  // Waits `ms` on the caller's thread; returns early (false) when `stop` is set.
  using Pause = std::function<bool(uint32_t ms, const std::atomic<bool>& stop)>;
  struct Options {
    GciPortOpener opener;  // default: openGciPort
    Pause pause;           // default: sleeping
    ReadTimeouts timeouts;
  };

  explicit GciDriver(Options options = {});
  ~GciDriver();  // closes
  GciDriver(const GciDriver&) = delete;
  GciDriver& operator=(const GciDriver&) = delete;

  // The entry points of the driver contract (no SetOutput). initInput opens the port the
  // SerialPort setting names.
  int initInput(void* moduleHandle, InputState* state);
  int pollInput(InputState* state);
  int closeInput();

  // Port re-opens since initInput (for tests and the log).
  int reopens() const { return reopens_.load(); }

 private:
  bool openPort();  // one attempt; the port stays closed on failure
  void closePort();
  bool sendCommand(const uint8_t* bytes, size_t size);
  bool readerStep();
  // What the reader does with what one read gave: a valid packet updates the state, any
  // other (a wrong length included) re-opens the port. Returns whether it was valid.
  bool onPacket(const uint8_t* packet, size_t size);
  void reopen();

  Options options_;
  std::string device_;

  std::mutex mutex_;  // the state; the reader thread and PollInput
  InputState state_{};
  bool open_ = false;

  std::unique_ptr<GciPort> port_;  // the reader's once it runs
  std::atomic<bool> stopping_{false};
  std::atomic<int> reopens_{0};
  std::unique_ptr<ReaderThread> reader_;
};

}  // namespace krv::input::gci
