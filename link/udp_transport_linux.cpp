/*
 * Opens the link's UDP socket on one chosen IPv4 interface and moves datagrams through it. Opening
 * picks the interface from the system's list, sets up the socket and hands over the object and the
 * identity only after the bind has succeeded; on an earlier return the destructor closes what was
 * opened. Sending names the interface's index and address for each datagram, and receiving
 * compares the arrival interface with the same index. The receiver waits on the socket and an
 * eventfd together, so another thread can end the wait.
 */
#include "link/udp_transport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv::link {
namespace {

// Our addresses keep the first octet in the lowest byte whatever the host's byte order.
uint32_t fromInAddr(in_addr a) {
  uint32_t h = ntohl(a.s_addr);
  return (h >> 24) | ((h >> 8) & 0xFF00u) | ((h << 8) & 0xFF0000u) | (h << 24);
}

in_addr toInAddr(uint32_t ip) {
  // Reversing the bytes twice restores them, so the same shifts undo fromInAddr.
  uint32_t h = (ip >> 24) | ((ip >> 8) & 0xFF00u) | ((ip << 8) & 0xFF0000u) | (ip << 24);
  in_addr a{};
  a.s_addr = htonl(h);
  return a;
}

// getifaddrs reports the hardware address as a separate AF_PACKET entry, joined to the IPv4 entry
// by interface name. The ID stays all zero when there is no such entry or its address is not six
// bytes long.
NodeId readNodeId(const ifaddrs* list, const std::string& name) {
  NodeId node{};
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || name != i->ifa_name) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen == node.size()) std::memcpy(node.data(), ll->sll_addr, node.size());
  }
  return node;
}

}  // namespace

int UdpTransport::open(std::unique_ptr<UdpTransport>& out, LinkIdentity& identity) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return kStartInterfaceList;
  std::vector<NetInterface> interfaces;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // ifa_addr may be null, and an interface appears once per address, so one with two IPv4
    // addresses becomes two candidates.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    NetInterface n;
    n.name = i->ifa_name;
    n.address = fromInAddr(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
    n.netmask = fromInAddr(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr);
    interfaces.push_back(n);
  }
  std::optional<uint32_t> wanted;
  std::string wantedText = readText(kRootKey, "KrvNetInterface", "");
  if (!wantedText.empty()) {
    wanted = parseDottedAddress(wantedText);
    // After a bad setting wanted stays empty, so the choice runs as if nothing had been set.
    if (!wanted) platform::debugOut("KrvNet: KrvNetInterface \"%s\" is not a dotted address; ignored", wantedText.c_str());
  }
  auto chosen = chooseInterface(wanted, interfaces);
  if (!chosen) {
    freeifaddrs(list);
    platform::debugOut("KrvNet: no network interface for the link");
    return kStartNoInterface;
  }
  std::unique_ptr<UdpTransport> t(new UdpTransport());
  t->interface_ = interfaces[*chosen];
  t->ifIndex_ = int(if_nametoindex(t->interface_.name.c_str()));
  // The node ID is read from the same list, which therefore must not be freed earlier.
  NodeId node = readNodeId(list, t->interface_.name);
  freeifaddrs(list);

  t->fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (t->fd_ < 0) return kStartSocket;
  // The eventfd is created before the object is handed out, so wake() has a descriptor to write to
  // from the start.
  t->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t->wakeFd_ < 0) return kStartSocket;
  int on = 1;
  // Without this option Linux refuses to send to a broadcast address.
  if (setsockopt(t->fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return kStartBroadcastOption;
  // Has to come before bind(), which is where a port already in use would be refused.
  if (setsockopt(t->fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return kStartReuseOption;
  // Best effort: the arrival check below restricts the socket when this is not allowed.
  setsockopt(t->fd_, SOL_SOCKET, SO_BINDTODEVICE, t->interface_.name.c_str(), socklen_t(t->interface_.name.size()));
  // Makes recvmsg() deliver the arrival interface as a control message, which receive() looks for.
  setsockopt(t->fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kLinkPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(t->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    platform::debugOut("KrvNet: cannot bind port %u: %s", kLinkPort, std::strerror(errno));
    return kStartBind;
  }
  t->maxMessageSize_ = 65507;  // the IPv4 UDP limit; Linux has no per-socket query
  // Written only now, so a failed open leaves the caller's identity and out as they were.
  identity.node = node;
  identity.ip = t->interface_.address;
  identity.broadcast = t->interface_.broadcast();
  platform::debugOut("KrvNet: interface %s %s, broadcast %s", t->interface_.name.c_str(),
                     formatAddress(identity.ip).c_str(), formatAddress(identity.broadcast).c_str());
  out = std::move(t);
  return kStartOk;
}

UdpTransport::~UdpTransport() {
  // A descriptor of -1 was never opened, which happens when open() gives up midway.
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void UdpTransport::wake() {
  // The counter is never read, so the eventfd stays readable: a wait that starts after
  // this returns at once as well.
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

bool UdpTransport::woken() const {
  // A zero timeout only looks at the state, and polling does not consume the counter, so the
  // answer stays true.
  pollfd p{wakeFd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

void UdpTransport::send(uint32_t ip, const uint8_t* data, size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kLinkPort);
  to.sin_addr = toInAddr(ip);
  iovec iov{const_cast<uint8_t*>(data), length};
  // CMSG_SPACE includes the padding the buffer needs, while cmsg_len below takes CMSG_LEN, which
  // leaves out the trailing padding.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // The socket is bound to the wildcard address, so routing would otherwise pick the outgoing
  // interface and the source address. The index sets the first and ipi_spec_dst the second.
  info.ipi_ifindex = ifIndex_;
  info.ipi_spec_dst = toInAddr(interface_.address);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  // Send errors are ignored: the protocol repeats everything that matters.
  (void)sendmsg(fd_, &msg, MSG_NOSIGNAL);
}

std::optional<size_t> UdpTransport::receive(uint8_t* buffer, size_t capacity, uint32_t& fromIp, int timeoutMs) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  // An error pending on the socket (POLLERR) is read below as well, which clears it.
  if (poll(p, 2, timeoutMs < 0 ? -1 : timeoutMs) <= 0 || p[1].revents || !p[0].revents) return std::nullopt;
  sockaddr_in from{};
  iovec iov{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // Linux can report a datagram as ready and then drop it, for example on a bad checksum. A
  // blocking read would then hang where wake() cannot reach it.
  ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
  // A datagram larger than the buffer is dropped whole, not passed on cut. An empty one is valid
  // and returns length 0.
  if (n < 0 || (msg.msg_flags & MSG_TRUNC)) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // The datagram has already left the queue, so returning here discards it; fromIp is not
      // touched.
      if (ifIndex_ && info.ipi_ifindex != ifIndex_) return std::nullopt;
    }
  }
  fromIp = fromInAddr(from.sin_addr);
  return size_t(n);
}

}  // namespace krv::link
