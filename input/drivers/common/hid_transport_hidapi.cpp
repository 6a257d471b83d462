// The HID seam on hidapi's hidraw backend. hidraw gives one node per USB interface with
// all of its top-level collections; the node's report descriptor is read here to split
// it into those collections, with their report lengths, and a collection opened on its
// own only sees its own input reports. Reports without ids get the 0 byte in front.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "input/drivers/common/hid_report_descriptor.h"
#include "input/drivers/common/hid_transport.h"
#include "platform/debug_out.h"

namespace krv::input::hid {
namespace {

// hidapi keeps its enumeration and open errors in process-wide state.
std::mutex& hidapiMutex() {
  static std::mutex m;
  return m;
}

// hidapi is started by the first transport and ended (its error texts freed) by the last.
int& hidapiUsers() {
  static int users = 0;
  return users;
}

// Reads and splits the report descriptor of a hidraw node; false (logged) when it cannot.
bool readCollections(const std::string& path, std::vector<TopLevelCollection>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    platform::debugOut("HID: cannot open %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  int size = 0;
  hidraw_report_descriptor descriptor{};
  bool ok = ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE;
  if (ok) {
    descriptor.size = static_cast<uint32_t>(size);
    ok = ::ioctl(fd, HIDIOCGRDESC, &descriptor) == 0;
  }
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    platform::debugOut("HID: cannot read the report descriptor of %s: %s", path.c_str(), std::strerror(savedErrno));
    return false;
  }
  std::string error;
  if (!parseReportDescriptor(descriptor.value, descriptor.size, out, &error)) {
    platform::debugOut("HID: report descriptor of %s not understood: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

class HidapiDevice final : public HidDevice {
 public:
  // `reader` serves readReport only, `writer` the other calls, so a reader thread and a
  // writing caller never share hidapi's per-device state.
  HidapiDevice(hid_device* reader, hid_device* writer, TopLevelCollection collection)
      : reader_(reader), writer_(writer), collection_(std::move(collection)) {}
  ~HidapiDevice() override {
    std::lock_guard lock(hidapiMutex());
    hid_close(reader_);
    hid_close(writer_);
  }

  int readReport(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    if (!buffer || capacity == 0) return kHidError;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
      int n = hid_read_timeout(reader_, raw_, sizeof raw_, wait);
      if (n < 0) return kHidError;
      if (n == 0) return kHidTimeout;
      if (collection_.usesReportIds) {
        const auto& ids = collection_.inputReportIds;
        if (std::find(ids.begin(), ids.end(), raw_[0]) == ids.end()) continue;  // another collection's report
        size_t copy = std::min(static_cast<size_t>(n), capacity);
        std::memcpy(buffer, raw_, copy);
        return static_cast<int>(copy);
      }
      buffer[0] = 0;
      size_t copy = std::min(static_cast<size_t>(n), capacity - 1);
      std::memcpy(buffer + 1, raw_, copy);
      return static_cast<int>(copy + 1);
    }
  }

  int writeReport(const uint8_t* data, size_t size) override {
    if (!data || size == 0) return kHidError;
    std::lock_guard lock(writeMutex_);
    errno = 0;
    int n = hid_write(writer_, data, size);
    if (n >= 0) return n;
    return errno == ETIMEDOUT ? kHidTimeout : kHidError;
  }

  int getFeatureReport(uint8_t* buffer, size_t size) override {
    if (!buffer || size == 0) return kHidError;
    std::lock_guard lock(writeMutex_);
    int n = hid_get_feature_report(writer_, buffer, size);
    return n >= 0 ? n : kHidError;
  }

 private:
  hid_device* reader_;
  hid_device* writer_;
  TopLevelCollection collection_;
  std::mutex writeMutex_;
  uint8_t raw_[kMaxReportBytes + 1];
};

class HidapiTransport final : public HidTransport {
 public:
  HidapiTransport() {
    std::lock_guard lock(hidapiMutex());
    if (hidapiUsers()++ == 0 && hid_init() != 0) platform::debugOut("HID: hid_init failed");
  }
  ~HidapiTransport() override {
    std::lock_guard lock(hidapiMutex());
    if (--hidapiUsers() == 0) hid_exit();
  }

  std::vector<HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(hidapiMutex());
      hid_device_info* list = hid_enumerate(vendorId, productId);
      for (hid_device_info* d = list; d; d = d->next) {
        if (!d->path || d->vendor_id != vendorId || d->product_id != productId) continue;
        if (std::find(paths.begin(), paths.end(), d->path) == paths.end()) paths.emplace_back(d->path);
      }
      hid_free_enumeration(list);
    }
    std::vector<HidInterfaceInfo> found;
    for (const std::string& path : paths) {
      std::vector<TopLevelCollection> collections;
      if (!readCollections(path, collections) || collections.empty()) {
        // Still listed, so a driver that needs every interface sees one it cannot open.
        found.push_back({path, -1, vendorId, productId, HidCaps{}});
        continue;
      }
      for (size_t c = 0; c < collections.size(); ++c)
        found.push_back({path, static_cast<int>(c), vendorId, productId, collections[c].caps});
    }
    return found;
  }

  std::unique_ptr<HidDevice> open(const HidInterfaceInfo& interface) override {
    std::vector<TopLevelCollection> collections;
    if (interface.collection < 0 || !readCollections(interface.path, collections) ||
        static_cast<size_t>(interface.collection) >= collections.size()) {
      platform::debugOut("HID: %s has no collection %d", interface.path.c_str(), interface.collection);
      return nullptr;
    }
    std::lock_guard lock(hidapiMutex());
    hid_device* reader = hid_open_path(interface.path.c_str());
    hid_device* writer = reader ? hid_open_path(interface.path.c_str()) : nullptr;
    if (!reader || !writer) {
      const wchar_t* why = hid_error(nullptr);
      platform::debugOut("HID: cannot open %s: %ls", interface.path.c_str(), why ? why : L"unknown error");
      if (reader) hid_close(reader);
      return nullptr;
    }
    return std::make_unique<HidapiDevice>(reader, writer, collections[static_cast<size_t>(interface.collection)]);
  }
};

}  // namespace

std::unique_ptr<HidTransport> makeHidapiTransport() { return std::make_unique<HidapiTransport>(); }

}  // namespace krv::input::hid
