// C++ games: KrvInputApi calls that throw instead of returning KRV_INPUT_CALL_FAILED.
//
//   #include <korvane/krv_input_api.hpp>
//   krv::api::inputAttach("MYGAME");                              // throws when it cannot connect
//   int32_t credits = krv::api::inputCall(KrvInputNumCoins);
//   krv::api::inputCall(KrvInputSetJoyRange, KRVJOY_X, -100, 100);  // throws InputCallError
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "krv_input_api.h"

namespace krv::api {

// A call that failed between the game and the input server; code() is the failure code
// (KRV_INPUT_E_FAIL, KRV_INPUT_E_UNREACHABLE, ...).
class InputCallError : public std::runtime_error {
 public:
  explicit InputCallError(int32_t code) : std::runtime_error(describe(code)), code_(code) {}
  int32_t code() const noexcept { return code_; }

 private:
  static std::string describe(int32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "input server call failed: 0x%08X", static_cast<unsigned>(code));
    return text;
  }
  int32_t code_;
};

// Calls f(args...) and returns its result; throws InputCallError for KRV_INPUT_CALL_FAILED.
// Other results (-1 while not connected, values) are returned as they are.
template <class... Params, class... Args>
int32_t inputCall(int32_t (*f)(Params...), Args&&... args) {
  int32_t result = f(std::forward<Args>(args)...);
  if (result == KRV_INPUT_CALL_FAILED) throw InputCallError(KrvInputLastCallError());
  return result;
}

// KrvInputAttach that throws for every failure, including a connection that cannot be made.
inline void inputAttach(const char* appName, int32_t handle = 0, int32_t flags = 0) {
  if (KrvInputAttach(appName, handle, flags) != 0) {
    int32_t code = KrvInputLastCallError();
    throw InputCallError(code != 0 ? code : KRV_INPUT_E_UNREACHABLE);
  }
}

}  // namespace krv::api
