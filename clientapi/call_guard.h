// The C boundary of the game client libraries: one process-wide connection to a server
// proxy, and no exception leaving an export. A call that throws gives kCallFailed and
// leaves its code for the library's LastCallError export.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace krv::clientapi {

inline constexpr int32_t kNotConnected = -1;
inline constexpr int32_t kCallFailed = -2;
inline constexpr int32_t kCodeFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kCodeOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// Client: the typed proxy. CallErrorT: the proxy's exception, with code().
// The lock serialises calls from several threads and keeps a disconnect from freeing the
// proxy under a call; a game calls from one thread, so it is never contended there.
template <class Client, class CallErrorT>
class Connection {
 public:
  // Runs f(client) when connected: its result, kNotConnected, or kCallFailed.
  template <class F>
  int32_t call(F&& f) noexcept {
    std::lock_guard lock(mutex_);
    if (!client_) return kNotConnected;
    return guarded([&] { return f(*client_); });
  }

  // Makes the connection when there is none: make() returns the proxy with the server
  // running, or throws. True when connected afterwards; the failure's code is kept.
  template <class Make>
  bool connect(Make&& make) noexcept {
    std::lock_guard lock(mutex_);
    if (client_) return true;
    guarded([&] {
      client_ = make();
      return 0;
    });
    return client_ != nullptr;
  }

  // Runs the last call f(client) and drops the connection whatever it gave:
  // kNotConnected, 0, or kCallFailed.
  template <class F>
  int32_t disconnect(F&& f) noexcept {
    std::lock_guard lock(mutex_);
    if (!client_) return kNotConnected;
    int32_t result = guarded([&] {
      f(*client_);
      return 0;
    });
    client_.reset();
    return result;
  }

  // Drops the connection without a last call (the library is unloaded).
  void drop() noexcept {
    std::lock_guard lock(mutex_);
    client_.reset();
  }

  // The code of the last failure, 0 when none; reading clears it.
  int32_t takeLastCallError() noexcept {
    std::lock_guard lock(mutex_);
    return std::exchange(lastCallError_, 0);
  }

 private:
  template <class F>
  int32_t guarded(F&& f) noexcept {
    try {
      return f();
    } catch (const CallErrorT& e) {
      lastCallError_ = e.code();
    } catch (const std::bad_alloc&) {
      lastCallError_ = kCodeOutOfMemory;
    } catch (...) {
      lastCallError_ = kCodeFail;
    }
    return kCallFailed;
  }

  std::mutex mutex_;
  std::unique_ptr<Client> client_;
  int32_t lastCallError_ = 0;
};

}  // namespace krv::clientapi
