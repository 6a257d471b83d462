// A typed client's calls to one server object: each method call with its in and out
// values over a BusProxy, and every error reply thrown as the client's own CallError
// with the code the client's rule gives it. The rule starts from busFailureCode, so all
// clients give the bus's own failures the same codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "platform/bus.h"
#include "platform/bus_call_error.h"

namespace krv::platform {

// kCallTimeout for a reply that did not come within the bound (or whose wait a
// CallInterrupt ended), kCallUnreachable for the
// bus's own errors about a missing or silent service, 0 for any other error (the
// server's own replies, which each client reads by its own rule).
int32_t busFailureCode(const sdbus::Error& error);
// Whether an error says the caller's own connection to the bus is lost (the bus daemon
// ended or dropped it): no call on it can succeed again, a fresh connection is needed.
bool busConnectionLost(const std::string& errorName);

// Throws `Error` (a BusCallError) for an error reply, with the reply's text (its name
// when it has none).
template <class Error>
[[noreturn]] void throwCallErrorAs(const sdbus::Error& error, int32_t code) {
  throw Error(code, error.getName(), error.getMessage().empty() ? error.getName() : error.getMessage());
}

template <class Error>
class TypedProxy {
 public:
  using CodeRule = int32_t (*)(const sdbus::Error&);

  // Connects to the bus chosen by KRV_BUS; the server itself is started on first call.
  // Throws Error (kCallUnreachable) when the bus cannot be reached.
  TypedProxy(const std::string& destination, const std::string& path, std::string interface, CodeRule code)
      : interface_(std::move(interface)), code_(code) {
    std::string reason;
    std::unique_ptr<sdbus::IConnection> connection = connectBus(&reason);
    if (!connection) throw Error(kCallUnreachable, "", "the bus cannot be reached: " + reason);
    try {
      proxy_ = std::make_unique<BusProxy>(std::move(connection), destination, path);
    } catch (const sdbus::Error& e) {
      fail(e);
    }
  }

  // Calls `method` of the proxy's interface with `in` and reads the reply into `out`.
  template <class... Out, class... In>
  void call(const char* method, std::tuple<Out&...> out, const In&... in) {
    callOn(interface_.c_str(), method, out, in...);
  }
  // The same on another interface of the object (the bus's peer interface, say).
  template <class... Out, class... In>
  void callOn(const char* interface, const char* method, std::tuple<Out&...> out, const In&... in) {
    try {
      auto m = proxy_->createMethodCall(interface, method);
      if constexpr (sizeof...(In) > 0) (m << ... << in);
      auto reply = proxy_->call(m);
      std::apply([&](auto&... o) { ((reply >> o), ...); }, out);
    } catch (const sdbus::Error& e) {
      fail(e);
    }
  }
  template <class... In>
  void callVoid(const char* method, const In&... in) {
    call(method, std::tuple<>(), in...);
  }
  // A call whose reply is one value.
  template <class T, class... In>
  T callValue(const char* method, const In&... in) {
    T value{};
    call(method, std::tie(value), in...);
    return value;
  }

  void setCallTimeout(std::chrono::milliseconds timeout) { proxy_->setCallTimeout(timeout); }
  std::chrono::milliseconds callTimeout() const { return proxy_->callTimeout(); }
  void setServerStartTimeout(std::chrono::milliseconds timeout) { proxy_->setServerStartTimeout(timeout); }
  // See BusProxy::holdServer.
  bool holdServer() { return proxy_->holdServer(); }
  std::string heldServer() const { return proxy_->heldServer(); }
  void setInterrupt(const CallInterrupt* interrupt) { proxy_->setInterrupt(interrupt); }

 private:
  [[noreturn]] void fail(const sdbus::Error& error) const { throwCallErrorAs<Error>(error, code_(error)); }

  std::string interface_;
  CodeRule code_;
  std::unique_ptr<BusProxy> proxy_;
};

}  // namespace krv::platform
