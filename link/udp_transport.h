// The link's UDP socket on Linux. Linux delivers a subnet broadcast only to sockets bound
// to the wildcard address, so the socket is bound to 0.0.0.0:3333, restricted to the
// chosen interface (SO_BINDTODEVICE where allowed, and the arrival interface checked
// through IP_PKTINFO in any case), and sends with the interface's address as source.
// Several link objects on one machine share the port (SO_REUSEADDR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "link/interface_choice.h"
#include "link/link_engine.h"

namespace krv::link {

// Engine start codes of the socket setup, in the order the steps run.
enum LinkStartCode : int {
  kStartOk = 0,
  kStartNoSockets = -1,
  kStartSocket = -2,
  kStartBroadcastOption = -3,
  kStartReuseOption = -4,
  kStartBind = -5,
  kStartMessageSize = -6,
  kStartInterfaceList = -7,
  kStartNoInterface = -8,
};

class UdpTransport final : public LinkTransport {
 public:
  // Chooses the interface (KrvNetInterface), opens and binds the socket and reads the
  // node ID of that interface into `identity`. Returns kStartOk or a negative start code.
  static int open(std::unique_ptr<UdpTransport>& out, LinkIdentity& identity);
  ~UdpTransport() override;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  void send(uint32_t ip, const uint8_t* data, size_t length) override;
  // Waits up to timeoutMs (kWaitForever: no limit) for one datagram from the chosen
  // interface; its length, or nullopt on timeout, after wake(), or on a receive error
  // (the datagram is dropped).
  std::optional<size_t> receive(uint8_t* buffer, size_t capacity, uint32_t& fromIp, int timeoutMs);
  static constexpr int kWaitForever = -1;
  // Ends the wait of receive() at once, and every later one: for stopping the receiver.
  // Safe from any thread.
  void wake();
  // Whether wake() was called.
  bool woken() const;

  const NetInterface& interface() const { return interface_; }

 private:
  UdpTransport() = default;
  int fd_ = -1;
  int wakeFd_ = -1;  // an eventfd polled with the socket; readable once wake() was called
  int ifIndex_ = 0;
  NetInterface interface_;
  size_t maxMessageSize_ = 0;  // what the socket allows; kept for diagnostics
};

}  // namespace krv::link
