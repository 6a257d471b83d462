/*
 * Serves HTTP through one libmicrohttpd daemon, whose internal thread calls onRequest. That lets a
 * request arrive in full, has answerRequest decide the answer and passes it to respond, which
 * queues it. answerRequest touches no connection, so it also works without a daemon. The daemon
 * holds a pointer to page_, so the endpoint must stay alive until stop() has returned; the
 * destructor calls stop() before the members go.
 */
#include "tools/krvexporter/http_endpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>

#include "tools/krvexporter/metrics_page.h"

namespace krv::exporter {
namespace {

constexpr unsigned kConnectionLimit = 8;
constexpr unsigned kIdleTimeoutSeconds = 10;
// Strict parsing (a request HTTP/1.1 forbids, such as one without Host, is 400).
// Per connection: a scrape's request is a few hundred bytes; a longer one gets 414 or 431.
constexpr size_t kConnectionMemory = 16 * 1024;

// A marker the library keeps for a request between its first call and its body.
int gRequestStarted;

// The library may send the body after this returns, when `a` is gone, so it has to make its own
// copy. Queuing takes a reference to r and MHD_destroy_response gives up ours; without that call
// each answer would leak.
MHD_Result respond(MHD_Connection* connection, const HttpAnswer& a) {
  MHD_Response* r = MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  if (!a.contentType.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a.contentType.c_str());
  if (!a.allow.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, a.allow.c_str());
  const MHD_Result result = MHD_queue_response(connection, a.status, r);
  MHD_destroy_response(r);
  return result;
}

// Called several times per request: first with *state null, then for each piece of a body, and
// last with *uploadSize 0, when the answer is queued. A GET without a body takes two calls.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* /*version*/,
                     const char* /*uploadData*/, size_t* uploadSize, void** state) {
  auto* page = static_cast<const PageSource*>(cls);
  if (*state == nullptr) {  // headers only so far: answer once the request is whole
    *state = &gRequestStarted;
    return MHD_YES;
  }
  // Zero tells the library that the whole piece was consumed, so it can go on to the next.
  if (*uploadSize != 0) {  // a body is read and thrown away: nothing here takes one
    *uploadSize = 0;
    return MHD_YES;
  }
  return respond(connection, answerRequest(method ? method : "", url ? url : "", *page));
}

}  // namespace

// page() runs only for GET or HEAD on /metrics, so no other request costs a gathering. HEAD gets
// the same answer as GET; the library leaves out the body when sending.
HttpAnswer answerRequest(const std::string& method, const std::string& url, const PageSource& page) {
  const bool get = method == "GET" || method == "HEAD";
  if (url == "/metrics") {
    if (!get) return {405, "text/plain; charset=utf-8", "Only GET and HEAD are served here.\n", "GET, HEAD"};
    return {200, kMetricsContentType, page(), {}};
  }
  if (url == "/") {
    if (!get) return {405, "text/plain; charset=utf-8", "Only GET and HEAD are served here.\n", "GET, HEAD"};
    return {200, "text/html; charset=utf-8",
            "<html><head><title>Korvane cabinet exporter</title></head><body>"
            "<p>The cabinet's figures for Prometheus: <a href=\"/metrics\">/metrics</a></p></body></html>\n",
            {}};
  }
  return {404, "text/plain; charset=utf-8", "Not found: the figures are at /metrics.\n", {}};
}

HttpEndpoint::~HttpEndpoint() { stop(); }

bool HttpEndpoint::start(const std::string& address, uint16_t port, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    error = "\"" + address + "\" is not an IPv4 address";
    return false;
  }
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG, port, nullptr, nullptr,
                             &onRequest, &page_, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                             MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (!daemon_) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + " (in use, or not an address of this machine)";
    return false;
  }
  // With port 0 the system has picked the port, so the bound one is read back for port() to
  // report.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : port;
  return true;
}

bool HttpEndpoint::startWithoutSocket(std::string& error) {
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET, 0,
                             nullptr, nullptr, &onRequest, &page_, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                             MHD_OPTION_CONNECTION_TIMEOUT, 2u,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                             MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (!daemon_) error = "cannot start the HTTP library";
  return daemon_ != nullptr;
}

bool HttpEndpoint::addConnection(int fd) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return daemon_ && MHD_add_connection(daemon_, fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == MHD_YES;
}

// MHD_stop_daemon waits for the library's thread, so no page is being made once this returns.
// Clearing daemon_ makes a second call, such as the destructor's after main's, do nothing.
void HttpEndpoint::stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace krv::exporter
