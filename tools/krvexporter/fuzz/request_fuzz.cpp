// Fuzzes the exporter's request path: each input is sent as raw bytes on a connection
// handed to the real HTTP endpoint (libmicrohttpd and answerRequest), with a fixed page.
// Whatever arrives, the endpoint must not crash, and any answer must be an HTTP status
// line that is not a server error: a bad request is the client's fault (4xx; 505 for an
// HTTP version other than 1.0 and 1.1).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/krvexporter/http_endpoint.h"

namespace {

krv::exporter::HttpEndpoint& endpoint() {
  static krv::exporter::HttpEndpoint* e = [] {
    std::signal(SIGPIPE, SIG_IGN);
    auto* ep = new krv::exporter::HttpEndpoint([] { return std::string("korvane_coins_total{mechanism=\"1\"} 3\n"); });
    std::string error;
    if (!ep->startWithoutSocket(error)) std::abort();
    return ep;
  }();
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krv::exporter::HttpEndpoint& e = endpoint();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (!e.addConnection(fds[1])) {
    close(fds[0]);
    return 0;
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  shutdown(fds[0], SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, size_t(n));
  }
  close(fds[0]);
  if (!reply.empty()) {
    if (reply.size() < 12 || reply.compare(0, 7, "HTTP/1.") != 0) std::abort();
    // 505 is the one server status a client earns: an HTTP version nobody speaks.
    if (reply[9] == '5' && reply.compare(9, 3, "505") != 0) std::abort();
  }
  return 0;
}
