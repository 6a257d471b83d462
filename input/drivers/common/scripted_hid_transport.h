// A HID transport for tests: the test adds board interfaces with their capabilities,
// queues the input reports the board would send, answers feature reads, sees every
// output report written, and unplugs or re-plugs an interface. Reads block on the
// reader's thread like a real device until a report is queued, the interface goes away
// or the time-out passes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "input/drivers/common/hid_transport.h"

namespace krv::input::hid {

class ScriptedHidTransport final : public HidTransport {
 public:
  ScriptedHidTransport();
  ~ScriptedHidTransport() override;

  // A present interface; the returned id names it below. Interfaces enumerate in the
  // order they were added.
  int addInterface(uint16_t vendorId, uint16_t productId, const HidCaps& caps);
  // Unplugged: not enumerated, cannot be opened, and every call on a handle opened before
  // fails (a read waiting at that moment returns kHidError). plug() makes it present again.
  void unplug(int id);
  void plug(int id);
  void setOpenFails(int id, bool fails);

  // Reports the board sends, read in order.
  void pushInput(int id, const std::vector<uint8_t>& report);
  // A report queued as input right after the next output report written to `id`.
  void replyOnWrite(int id, const std::vector<uint8_t>& reply);
  // What writes to `id` return from now on: a byte count or kHidTimeout/kHidError.
  // By default a write takes all its bytes.
  void setWriteResult(int id, int result);
  void resetWriteResult(int id);
  // The answer to a feature read of `id` (byte 0 the report id). Without one it fails.
  void setFeatureReport(int id, const std::vector<uint8_t>& report);
  // Reads of `id` with nothing queued return kHidTimeout at once instead of waiting.
  void setImmediateTimeouts(int id, bool immediate);

  // Forgets every interface (only while no handle is open), as a fresh transport.
  void reset();

  std::vector<std::vector<uint8_t>> writes(int id) const;
  std::vector<std::vector<uint8_t>> featureRequests(int id) const;  // buffers as passed in
  int openHandles(int id) const;  // handles alive now
  int opens(int id) const;        // successful opens so far

  // Waits until every queued report of `id` has been read and a reader waits in
  // readReport again, so the reports before have been handled. False on time-out.
  bool waitUntilRead(int id, int timeoutMs = 5000) const;
  // Waits until no handle of `id` has a reader waiting and the queue is untouched, i.e.
  // the reader thread ended. False on time-out.
  bool waitUntilNoReader(int id, int timeoutMs = 5000) const;

  std::vector<HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override;
  std::unique_ptr<HidDevice> open(const HidInterfaceInfo& interface) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace krv::input::hid
