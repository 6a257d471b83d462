// What a typed client of a server throws when a call fails: the call's code with the
// bus's error name and text. Each client derives its own CallError from this, so callers
// tell the servers apart; the codes of the bus's own failures are the same for all.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace krv::platform {

// The server cannot be reached at all (no bus, the server cannot be started, no reply).
inline constexpr int32_t kCallUnreachable = static_cast<int32_t>(0x800706BAu);
// The reply did not come within the call's bound (the server is hung or too busy); the
// request was made once and is not repeated.
inline constexpr int32_t kCallTimeout = static_cast<int32_t>(0x800705B4u);

class BusCallError : public std::runtime_error {
 public:
  BusCallError(int32_t code, std::string name, const std::string& message)
      : std::runtime_error(message), code_(code), name_(std::move(name)) {}
  int32_t code() const { return code_; }
  const std::string& errorName() const { return name_; }

 private:
  int32_t code_;
  std::string name_;
};

}  // namespace krv::platform
