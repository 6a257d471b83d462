/**
 * @file krv_input_api.hpp
 * @brief C++ games: KrvInputApi calls that throw instead of returning
 * #KRV_INPUT_CALL_FAILED, and the system messages as callbacks.
 *
 * @code
 * #include <korvane/krv_input_api.hpp>
 * krv::api::SystemMessages messages;                            // before attaching
 * messages.on(KRV_VOLUME_MSG, [&](const KrvInputMessage&) { volume = KrvInputGetVolume(); });
 * krv::api::inputAttach("MYGAME");                              // throws when it cannot connect
 * int32_t credits = krv::api::inputCall(KrvInputNumCoins);
 * krv::api::inputCall(KrvInputSetJoyRange, KRVJOY_X, -100, 100);  // throws InputCallError
 * messages.dispatch();                                          // every frame: runs the callbacks
 * @endcode
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "krv_input_api.h"

namespace krv::api {

/// A call that failed between the game and the input server; code() is the failure code
/// (KRV_INPUT_E_FAIL, KRV_INPUT_E_UNREACHABLE, ...).
class InputCallError : public std::runtime_error {
 public:
  /// The failure with its code (what KrvInputLastCallError() gave).
  explicit InputCallError(int32_t code) : std::runtime_error(describe(code)), code_(code) {}
  /// The failure code.
  int32_t code() const noexcept { return code_; }

 private:
  static std::string describe(int32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "input server call failed: 0x%08X", static_cast<unsigned>(code));
    return text;
  }
  int32_t code_;
};

/// Calls f(args...) and returns its result; throws InputCallError for KRV_INPUT_CALL_FAILED.
/// Other results (-1 while not connected, values) are returned as they are.
template <class... Params, class... Args>
int32_t inputCall(int32_t (*f)(Params...), Args&&... args) {
  int32_t result = f(std::forward<Args>(args)...);
  if (result == KRV_INPUT_CALL_FAILED) throw InputCallError(KrvInputLastCallError());
  return result;
}

/// KrvInputAttach that throws for every failure, including a connection that cannot be made.
inline void inputAttach(const char* appName, int32_t handle = 0, int32_t flags = 0) {
  if (KrvInputAttach(appName, handle, flags) != 0) {
    int32_t code = KrvInputLastCallError();
    throw InputCallError(code != 0 ? code : KRV_INPUT_E_UNREACHABLE);
  }
}

/**
 * The system messages with a callback per message, run on the game's own thread by
 * dispatch() (call it every frame, or when fd() polls readable). One object per
 * process: it opens the messages and closes them when destroyed.
 */
class SystemMessages {
 public:
  /// Opens the messages; throws std::runtime_error when the bus cannot be reached.
  SystemMessages() {
    if (KrvInputOpenMessages() != KRV_SUCCESS) throw std::runtime_error("system messages: the bus cannot be reached");
  }
  ~SystemMessages() { KrvInputCloseMessages(); }
  SystemMessages(const SystemMessages&) = delete;
  SystemMessages& operator=(const SystemMessages&) = delete;

  /// Runs `handler` for each message number `message` (a KrvInputMessages value); a
  /// later call for the same number replaces it. Messages without a handler are dropped.
  void on(int32_t message, std::function<void(const KrvInputMessage&)> handler) {
    handlers_[message] = std::move(handler);
  }
  /// Runs the handlers of every waiting message, in arrival order; never blocks.
  /// @return the number of messages taken
  int dispatch() {
    int n = 0;
    KrvInputMessage m;
    while (KrvInputPollMessage(&m) == 1) {
      ++n;
      auto h = handlers_.find(m.message);
      if (h != handlers_.end() && h->second) h->second(m);
    }
    return n;
  }
  /// The descriptor for the game's own poll()/select() (see KrvInputMessageFd()).
  int fd() const { return KrvInputMessageFd(); }

 private:
  std::map<int32_t, std::function<void(const KrvInputMessage&)>> handlers_;
};

}  // namespace krv::api
