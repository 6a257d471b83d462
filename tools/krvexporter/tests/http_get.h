// A plain HTTP/1.0 GET for the exporter's tests, from this network namespace or from
// inside another one (a thread of its own joins it, so the test's own threads stay).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace krv::exporter::testing {

// GET `target` from host:port, connecting from inside network namespace `ns` (a thread
// of its own joins it) or from this one when `ns` is empty.
inline std::string httpGet(const std::string& ns, const std::string& host, uint16_t port, const std::string& target) {
  std::string reply;
  std::thread t([&] {
    if (!ns.empty()) {
      const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      const bool joined = nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
      if (nsFd >= 0) close(nsFd);
      if (!joined) return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 &&
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
      }
    }
    close(fd);
  });
  t.join();
  return reply;
}

}  // namespace krv::exporter::testing
