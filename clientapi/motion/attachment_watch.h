// Whether the motion object is attached for the game. Until it is, the platform follows
// nothing the game sends, so the library says so once on standard error and fails the
// motion calls instead of answering 0. The answer is looked up again at most once per
// `recheck`, so an attach made after the game connected is seen.
#pragma once

#include <chrono>
#include <functional>

namespace krv::clientapi {

class AttachmentWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Lookup = std::function<bool()>;  // asks the server; may throw

  explicit AttachmentWatch(std::chrono::milliseconds recheck = std::chrono::milliseconds(1000)) : recheck_(recheck) {}

  // True when attached; `lookup` runs when nothing is known yet or the last "no" is older
  // than the recheck interval. Once attached, it stays so until forget().
  bool attached(const Lookup& lookup, Clock::time_point now);
  // A new connection: nothing is known.
  void forget() {
    known_ = false;
    attached_ = false;
    warned_ = false;
  }

 private:
  std::chrono::milliseconds recheck_;
  bool known_ = false, attached_ = false, warned_ = false;
  Clock::time_point checked_{};
};

}  // namespace krv::clientapi
