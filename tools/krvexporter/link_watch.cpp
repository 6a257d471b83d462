/*
 * Listens to link broadcasts on a thread of its own and sums them up for a scrape. The LinkWatch
 * constructor picks the interface, finds its hardware address, binds the socket and starts run(),
 * which passes each datagram to LinkHearing::heard. figures() is called from the scrape's thread,
 * so LinkHearing's mutex guards the table both sides use. When a step of the setup fails, reason_
 * is set, no thread starts and hearing_ stays null.
 */
#include "tools/krvexporter/link_watch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/settings.h"
#include "link/interface_choice.h"
#include "platform/debug_out.h"

namespace krv::exporter {

// This cabinet's own datagrams never enter nodes_, so it is neither counted as another cabinet nor
// in conflict with itself. Any type of message renews ownLast_, but only a Status that decodes
// replaces ownStatus_.
void LinkHearing::heard(const uint8_t* data, size_t length, Clock::time_point now) {
  link::Header h;
  if (link::decodeHeader(data, length, h) != link::HeaderCheck::Ok) return;
  std::lock_guard lock(mutex_);
  if (h.node == ownNode_) {
    ownHeard_ = true;
    ownLast_ = now;
    if (h.type == uint16_t(link::MessageType::Status))
      if (auto s = link::decodeStatus(data, length)) ownStatus_ = *s;
    return;
  }
  nodes_[h.node] = Node{h.cabinetId, now};
}

// Silent nodes stay in the table and are skipped here by age: one last heard 5000 ms ago still
// counts, one at 5001 ms does not. The members are the bits set in the mask, so 0b1011 gives 3.
LinkFigures LinkHearing::figures(Clock::time_point now) const {
  LinkFigures f;
  f.listening = true;
  std::lock_guard lock(mutex_);
  for (const auto& [node, n] : nodes_) {
    if (now - n.last > kPresence) continue;
    ++f.cabinetsSeen;
    if (n.cabinetId == ownCabinetId_) f.idConflict = true;
  }
  if (ownHeard_ && now - ownLast_ <= kPresence) {
    f.localHeard = true;
    f.linkState = ownStatus_.linkState;
    f.members = uint32_t(std::popcount(ownStatus_.memberMask));
  }
  return f;
}

namespace {

// The link's addresses keep the first octet in the lowest byte, whatever the byte order.
uint32_t linkAddress(const sockaddr* a) {
  const uint32_t h = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
  return (h >> 24) | ((h >> 8) & 0xFF00u) | ((h << 8) & 0xFF0000u) | (h << 24);
}

in_addr inAddr(uint32_t ip) {
  in_addr a{};
  a.s_addr = htonl((ip >> 24) | ((ip >> 8) & 0xFF00u) | ((ip << 8) & 0xFF0000u) | (ip << 24));
  return a;
}

}  // namespace

LinkWatch::LinkWatch(uint32_t cabinetId) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    reason_ = "the network interfaces cannot be listed";
    return;
  }
  std::vector<link::NetInterface> interfaces;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    interfaces.push_back({i->ifa_name, linkAddress(i->ifa_addr), linkAddress(i->ifa_netmask)});
  }
  std::optional<uint32_t> wanted;
  const std::string wantedText = readText(kRootKey, "KrvNetInterface", "");
  if (!wantedText.empty()) wanted = link::parseDottedAddress(wantedText);
  const auto chosen = link::chooseInterface(wanted, interfaces);
  if (!chosen) {
    freeifaddrs(list);
    reason_ = "no network interface for the link";
    return;
  }
  const link::NetInterface net = interfaces[*chosen];
  link::NodeId node{};
  // getifaddrs gives one entry per address, so the hardware address is in a separate AF_PACKET
  // entry with the same interface name. It becomes the node ID by which heard() recognises this
  // cabinet's own broadcasts.
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || net.name != i->ifa_name) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen == node.size()) std::memcpy(node.data(), ll->sll_addr, node.size());
  }
  freeifaddrs(list);

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(link::kLinkPort);
  addr.sin_addr = inAddr(net.broadcast());
  // Bound to the broadcast address: a datagram sent to this cabinet's own address never
  // matches this socket, so the link objects sharing the port keep all of theirs.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reason_ = "cannot listen on " + link::formatAddress(net.broadcast()) + ":" + std::to_string(link::kLinkPort) + ": " +
              std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    ::close(fd);
    reason_ = "no eventfd";
    return;
  }
  // Set only once both descriptors exist, since listening() goes by fd_. hearing_ must be in place
  // before the thread starts, because run() uses it unchecked.
  fd_ = fd;
  hearing_ = std::make_unique<LinkHearing>(node, cabinetId);
  platform::debugOut("krvexporter: hearing the link on %s (broadcast %s)", net.name.c_str(),
                     link::formatAddress(net.broadcast()).c_str());
  thread_ = std::thread([this] { run(); });
}

// The eventfd ends the endless poll in run(). The join comes before the closes, so the thread
// never polls or reads a closed descriptor.
LinkWatch::~LinkWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

LinkFigures LinkWatch::figures() const {
  if (!hearing_) return LinkFigures{};
  return hearing_->figures(LinkHearing::Clock::now());
}

void LinkWatch::run() {
  std::vector<uint8_t> buffer(link::kDatagramBufferSize);
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    // MSG_DONTWAIT because a datagram reported by poll can still be dropped before it is read; a
    // blocking recv would then miss the wake-up and hold up the destructor.
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) hearing_->heard(buffer.data(), size_t(n), LinkHearing::Clock::now());
  }
}

}  // namespace krv::exporter
