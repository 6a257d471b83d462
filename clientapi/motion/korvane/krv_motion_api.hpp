/**
 * @file krv_motion_api.hpp
 * @brief C++ games: KrvMotionApi calls that throw instead of returning #KRV_MOTION_CALL_FAILED.
 *
 * @code
 * #include <korvane/krv_motion_api.hpp>
 * if (!krv::api::motionCall(KrvMotionInit)) { } // no motion server
 * krv::api::motionCall(KrvMotionSetWashoutParams, angles, rates, accelerations);
 * @endcode
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "krv_motion_api.h"

namespace krv::api {

/// A call that failed between the game and the motion server; code() is the failure code
/// (KRV_MOTION_E_UNREACHABLE, KRV_MOTION_E_NOT_ATTACHED, ...).
class MotionCallError : public std::runtime_error {
 public:
  /// The failure with its code (what KrvMotionLastCallError() gave).
  explicit MotionCallError(int32_t code) : std::runtime_error(describe(code)), code_(code) {}
  /// The failure code.
  int32_t code() const noexcept { return code_; }

 private:
  static std::string describe(int32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "motion server call failed: 0x%08X", static_cast<unsigned>(code));
    return text;
  }
  int32_t code_;
};

/// Calls f(args...) and returns its result; throws MotionCallError for
/// KRV_MOTION_CALL_FAILED. Other results are returned as they are.
template <class... Params, class... Args>
int32_t motionCall(int32_t (*f)(Params...), Args&&... args) {
  int32_t result = f(std::forward<Args>(args)...);
  if (result == KRV_MOTION_CALL_FAILED) throw MotionCallError(KrvMotionLastCallError());
  return result;
}

}  // namespace krv::api
