// The UGCI HID driver (in_hidcard): the board's joystick collection and its coin drop
// collections each get a reader thread that keeps the driver's record; the expansion
// board collection takes the low 8 output bits. A keep-alive timer notices a reader that
// ended (the board went away) and re-opens the board every second until it is back with
// all its collections, then restarts the readers.
//
// States: closed --initInput ok--> open (connected <-> reconnecting) --closeInput--> closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "input/drivers/common/hid_transport.h"
#include "input/drivers/common/reader_thread.h"
#include "input/drivers/hidcard/ugci_reports.h"
#include "input/drivers/input_driver.h"
#include "platform/clock.h"
#include "platform/periodic_timer.h"

namespace krv::input::ugci {

inline constexpr uint32_t kKeepAlivePeriodMs = 1000;

class UgciDriver {
 public:
  UgciDriver(hid::HidTransport& transport, platform::Clock& clock);
  ~UgciDriver();  // closes
  UgciDriver(const UgciDriver&) = delete;
  UgciDriver& operator=(const UgciDriver&) = delete;

  // The four entry points of the driver contract.
  int initInput(void* moduleHandle, InputState* state);
  int pollInput(InputState* state);
  int setOutput(uint32_t bits);
  int closeInput();

  // What the reader threads do with a report, under the driver mutex; a report of
  // another length is ignored.
  void onJoystickReport(const uint8_t* report, size_t size);
  void onCoinDropReport(int collection, const uint8_t* report, size_t size);

  // True while a reader has ended and the board is not back yet.
  bool reconnecting() const { return readerEnded_.load(); }

 private:
  struct Collection {
    hid::HidInterfaceInfo info;
    std::unique_ptr<hid::HidDevice> device;
    const char* name = kUnknownCollection;
  };

  // Under boardMutex_.
  bool openBoard();
  void closeBoard();
  void startReaders();
  // A reader of one collection: a report of another length than `length` is logged
  // (`what` names the collection, `readFunction` the read in the error line) and still
  // handed on, where it is ignored.
  void startReader(hid::HidDevice& device, size_t length, std::string what, const char* readFunction,
                   HidReportHandler handle);
  bool setHardwareRevision();
  bool writeOutputWord(uint32_t bits);
  Collection* find(const char* name);

  void keepAliveTick();

  hid::HidTransport& transport_;
  platform::Clock& clock_;

  std::mutex mutex_;  // the record and the coin counters; reader threads and PollInput
  InputState record_{};
  CoinDropCounter coinDrops_[2];
  bool open_ = false;

  std::mutex boardMutex_;  // the collections and readers: keep-alive against the callers
  std::vector<Collection> collections_;
  std::vector<std::unique_ptr<ReaderThread>> readers_;
  size_t collectionsAtStart_ = 0;
  std::atomic<bool> readerEnded_{false};
  int reconnectAttempt_ = 0;
  std::unique_ptr<platform::PeriodicTimer> keepAlive_;
};

}  // namespace krv::input::ugci
