// A lock that one process at a time holds across the cabinet: the motion platform is
// driven by one process only (the motion server while a game is attached, else the
// console). It is an exclusive flock on a shared-memory object named after the event
// table, so two cabinets on one machine never share it, and a process that ends (or
// crashes) releases it with its descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace krv::platform {

class ProcessLock {
 public:
  virtual ~ProcessLock() = default;  // releases the lock
  // The object's name ("/korvane-events.<what>").
  virtual const std::string& name() const = 0;

  // Takes the lock named `what` when no other holder has it: null at once when one does
  // (or the object cannot be opened; *error then says why).
  static std::unique_ptr<ProcessLock> tryTake(const std::string& what, std::string* error = nullptr);
  // As tryTake, waiting up to `timeoutMs` for the holder to release it.
  static std::unique_ptr<ProcessLock> take(const std::string& what, uint32_t timeoutMs, std::string* error = nullptr);
};

}  // namespace krv::platform
