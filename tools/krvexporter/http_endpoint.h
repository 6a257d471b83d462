// The exporter's HTTP side on libmicrohttpd: GET (or HEAD) /metrics gives the page, / a
// short pointer to it; another path is 404, another method 405, and a request the
// library cannot parse gets its own 4xx. Requests are answered one at a time on the
// library's thread, with a limit on connections and an idle timeout, so a stuck client
// cannot hold the cabinet's resources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct MHD_Daemon;

namespace krv::exporter {

struct HttpAnswer {
  unsigned status = 200;
  std::string contentType;
  std::string body;
  std::string allow;  // the Allow header of a 405
};

// The metrics page, made when a scrape asks for it.
using PageSource = std::function<std::string()>;

// What a request gets, decided from its method and path alone.
HttpAnswer answerRequest(const std::string& method, const std::string& url, const PageSource& page);

class HttpEndpoint {
 public:
  HttpEndpoint(PageSource page) : page_(std::move(page)) {}
  ~HttpEndpoint();
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  // Listens on IPv4 `address`:`port` (port 0: one the system picks). False with a reason
  // when the address is not a dotted IPv4 address or cannot be bound.
  bool start(const std::string& address, uint16_t port, std::string& error);
  // Starts without a listening socket; connections come through addConnection (fuzzing).
  bool startWithoutSocket(std::string& error);
  // Hands the library a connected socket (it closes it).
  bool addConnection(int fd);
  uint16_t port() const { return port_; }
  void stop();

 private:
  PageSource page_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace krv::exporter
