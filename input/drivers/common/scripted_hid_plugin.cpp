// The plug-in environment of the test builds: the scripted transport and a clock the
// test chooses, both reachable through the C exports of scripted_hid_plugin.h.
#include "input/drivers/common/scripted_hid_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "input/drivers/common/driver_exports.h"
#include "input/drivers/common/plugin_environment.h"
#include "input/drivers/common/scripted_hid_transport.h"

namespace krv::input {
namespace {

// One transport for the whole plug-in: the driver gets it through pluginHidTransport and the
// exports below script the same object.
hid::ScriptedHidTransport& scripted() {
  static hid::ScriptedHidTransport transport;
  return transport;
}

// Forwards to the clock the test set, so the driver may keep a reference to it while
// the test swaps clocks between its cases.
class ForwardingClock final : public platform::Clock {
 public:
  // Stores only the pointer, so the test must keep its clock alive until it has set another one or
  // null.
  void use(platform::Clock* clock) { target_.store(clock); }
  uint32_t tickMs() const override { return target().tickMs(); }
  int64_t monotonicNs() const override { return target().monotonicNs(); }
  uint32_t secondsSince1970() const override { return target().secondsSince1970(); }
  platform::LocalTime localTime(uint32_t s) const override { return target().localTime(s); }

 private:
  // Loads the pointer once, so the null check and the use see the same clock even if use() runs in
  // between. Null falls back to the system clock.
  platform::Clock& target() const {
    platform::Clock* c = target_.load();
    return c ? *c : platform::systemClock();
  }
  std::atomic<platform::Clock*> target_{nullptr};
};

ForwardingClock& forwardingClock() {
  static ForwardingClock clock;
  return clock;
}

// Copies the report, so the caller's buffer need not outlive the export call. A null pointer or a
// size of 0 gives an empty vector.
std::vector<uint8_t> bytes(const uint8_t* data, size_t size) {
  return data && size ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

}  // namespace

hid::HidTransport& pluginHidTransport() { return scripted(); }
platform::Clock& pluginClock() { return forwardingClock(); }

}  // namespace krv::input

using krv::input::scripted;

KRV_INPUT_EXPORT void ScriptedHidReset() { scripted().reset(); }

// Only usage and report lengths can be chosen here; the collection node and capability counts stay
// 0.
KRV_INPUT_EXPORT int ScriptedHidAddInterface(uint16_t vendorId, uint16_t productId, uint16_t usagePage, uint16_t usage,
                                             uint16_t inputLength, uint16_t outputLength, uint16_t featureLength) {
  krv::input::hid::HidCaps caps;
  caps.usagePage = usagePage;
  caps.usage = usage;
  caps.inputReportLength = inputLength;
  caps.outputReportLength = outputLength;
  caps.featureReportLength = featureLength;
  return scripted().addInterface(vendorId, productId, caps);
}

KRV_INPUT_EXPORT void ScriptedHidPushInput(int id, const uint8_t* report, size_t size) {
  scripted().pushInput(id, krv::input::bytes(report, size));
}

KRV_INPUT_EXPORT void ScriptedHidReplyOnWrite(int id, const uint8_t* report, size_t size) {
  scripted().replyOnWrite(id, krv::input::bytes(report, size));
}

KRV_INPUT_EXPORT void ScriptedHidSetFeature(int id, const uint8_t* report, size_t size) {
  scripted().setFeatureReport(id, krv::input::bytes(report, size));
}

KRV_INPUT_EXPORT void ScriptedHidSetImmediateTimeouts(int id, int immediate) {
  scripted().setImmediateTimeouts(id, immediate != 0);
}

KRV_INPUT_EXPORT void ScriptedHidUnplug(int id) { scripted().unplug(id); }
KRV_INPUT_EXPORT void ScriptedHidPlug(int id) { scripted().plug(id); }

KRV_INPUT_EXPORT int ScriptedHidWriteCount(int id) { return static_cast<int>(scripted().writes(id).size()); }

// Returns the full length of the last report even if less was copied: 9 bytes written and a
// capacity of 4 copy 4 and return 9. A null buffer just asks for the length. Without any write the
// result is 0 and the buffer is left alone.
KRV_INPUT_EXPORT size_t ScriptedHidLastWrite(int id, uint8_t* buffer, size_t capacity) {
  auto writes = scripted().writes(id);
  if (writes.empty()) return 0;
  const auto& last = writes.back();
  if (buffer) std::memcpy(buffer, last.data(), std::min(capacity, last.size()));
  return last.size();
}

KRV_INPUT_EXPORT int ScriptedHidWaitUntilRead(int id, int timeoutMs) {
  return scripted().waitUntilRead(id, timeoutMs) ? 1 : 0;
}

// The pointer must have been a krv::platform::Clock* when it became void*, because the cast back
// cannot adjust the address of a derived class. Null returns the driver to the system clock.
KRV_INPUT_EXPORT void ScriptedHidUseClock(void* clock) {
  krv::input::forwardingClock().use(static_cast<krv::platform::Clock*>(clock));
}
