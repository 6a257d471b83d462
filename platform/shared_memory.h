// A block of memory shared by name between processes of the cabinet (POSIX shared
// memory). Both sides open the same name; the first one creates it, filled with zeros,
// so a layout whose all-zero state is its rest state needs no start-up handshake.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace krv::platform {

class SharedMemory {
 public:
  // Creates the block or opens the existing one (mode 0660), at least `size` bytes.
  // Names look like "/korvane-events-panel": a leading slash, no other slash, at most
  // 200 characters. nullptr with a readable reason in `error` when it cannot be used.
  static std::unique_ptr<SharedMemory> open(const std::string& name, size_t size, std::string* error);
  // Removes the name; processes that have the block open keep it. False when it was absent.
  static bool remove(const std::string& name);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& name() const { return name_; }

 private:
  SharedMemory(std::string name, void* data, size_t size) : name_(std::move(name)), data_(data), size_(size) {}

  std::string name_;
  void* data_;
  size_t size_;
};

}  // namespace krv::platform
